// What a feedback card shows its viewer: the author's buttons on a confirm card and everyone
// else's note, a closed confirm card, the +1 rules of a report and a guest's form card.
#include <gtest/gtest.h>

#include "vantery/features/feedback/tests/print_qstring.h"

#include "vantery/core/models/cards/card_state.h"
#include "vantery/features/feedback/presentation/feedback_cards.h"
#include "vantery/l10n/app_localizations.h"


namespace vantery::feedback {
namespace {

// A fixed clock in UTC. Closing times are given relative to it, so the results depend on neither
// the day nor the time zone of the run.
const QDateTime kNow(QDate(2030, 5, 5), QTime(12, 0), Qt::UTC);

// A viewer with just an account and the fixed time. Offline, guest and +1 flags keep their
// defaults, so a test sets the one it is about.
FeedbackCardViewer viewer(const char *user = "ada") {
    FeedbackCardViewer v;
    v.userId = QString::fromLatin1(user);
    v.now = kNow;
    return v;
}

// Strips U+2068 and U+2069, the invisible isolates that surround names inserted into a text. With
// them left in, a comparison with a plain literal would fail. The argument is a copy because
// remove() edits in place.
QString plain(QString t) { return t.remove(QChar(0x2068)).remove(QChar(0x2069)); }

QStringList lineKeys(const FeedbackCardModel &m) {
    QStringList keys;
    for (const auto &l : m.lines) keys << l.key;
    return keys;
}

TEST(FeedbackCards, ConfirmCardByViewerAndTime) {
    const AppLocalizations l(QStringLiteral("en"));
    const FeedbackConfirmTemplate confirm{FeedbackConfirmState::open, "ada", "Ada", QStringLiteral("src"), std::nullopt};
    // The viewer "ada" matches the template's author id, which is what brings the buttons.
    const FeedbackCardModel author = feedbackCardModel(l, confirm, "m1", std::nullopt, std::nullopt, std::nullopt, viewer());
    ASSERT_EQ(author.buttons.size(), 3);
    EXPECT_EQ(author.buttons[0].key, QStringLiteral("feedback-button-bug-m1"));
    EXPECT_EQ(author.buttons[0].target, QStringLiteral("src"));

    FeedbackCardViewer offline = viewer();
    offline.offline = true;
    // Same card and author, with the connection as the sole difference: the first button stays
    // usable, while the third is disabled and says why.
    const FeedbackCardModel off = feedbackCardModel(l, confirm, "m1", std::nullopt, std::nullopt, std::nullopt, offline);
    EXPECT_TRUE(off.buttons[0].enabled) << "bug and feature stay enabled offline";
    EXPECT_FALSE(off.buttons[2].enabled);
    EXPECT_EQ(off.buttons[2].hint, QStringLiteral("Needs a connection"));

    const FeedbackCardModel other = feedbackCardModel(l, confirm, "m1", std::nullopt, std::nullopt, std::nullopt, viewer("ben"));
    EXPECT_TRUE(other.buttons.isEmpty());
    // This has to be an ASSERT: last() on the next line needs a list that isn't empty.
    ASSERT_TRUE(lineKeys(other).contains(QStringLiteral("feedback-confirm-only-author-m1")));
    EXPECT_EQ(plain(other.lines.last().text), QStringLiteral("Only Ada can send this"));

    // The time passed is 11:59 against a clock of 12:00. The template's state is still open, so
    // this shows that a passed closing time alone removes the author's buttons.
    const FeedbackCardModel expired =
        feedbackCardModel(l, confirm, "m1", std::nullopt, kNow.addSecs(-60), std::nullopt, viewer());
    EXPECT_TRUE(expired.buttons.isEmpty());
    EXPECT_EQ(expired.lines.last().text, QStringLiteral("Closed without sending"));
}

TEST(FeedbackCards, PlusOneRules) {
    const AppLocalizations l(QStringLiteral("en"));
    FeedbackSubmissionTemplate report;
    report.kind = FeedbackKind::bug;
    report.title = QStringLiteral("Crash");
    report.reporterId = QStringLiteral("ada");
    report.reporterName = QStringLiteral("Ada");
    // `enabled` and `selected` are checked separately, because a +1 already given stays marked on
    // a card that no longer takes one.
    struct Case {
        const char *name;
        const char *user;
        FeedbackPublicStatus status;
        bool sent;
        bool guest;
        bool enabled, selected;
        QString hint;
    };
    // "own" is decided by the user id equalling the report's reporterId, "ada". The two "done"
    // rows differ just in `sent`, which changes `selected` but neither `enabled` nor the hint.
    const std::vector<Case> cases{
        {"own", "ada", FeedbackPublicStatus::sent, false, false, false, false, "Your report counts as your +1"},
        {"colleague", "ben", FeedbackPublicStatus::sent, false, false, true, false, ""},
        {"done, not given", "ben", FeedbackPublicStatus::done, false, false, false, false, "The card is closed"},
        {"done, given", "ben", FeedbackPublicStatus::done, true, false, false, true, "The card is closed"},
        {"guest", "gus", FeedbackPublicStatus::sent, false, true, false, false, "Only members can answer"},
    };
    for (const Case &c : cases) {
        report.status = c.status;
        FeedbackCardViewer v = viewer(c.user);
        v.plusOneSent = c.sent;
        v.guest = c.guest;
        const FeedbackCardModel m = feedbackCardModel(l, report, "m2", std::nullopt, std::nullopt, std::nullopt, v);
        ASSERT_EQ(m.buttons.size(), 1) << c.name;
        EXPECT_EQ(m.buttons[0].enabled, c.enabled) << c.name;
        EXPECT_EQ(m.buttons[0].selected, c.selected) << c.name;
        EXPECT_EQ(m.buttons[0].hint, c.hint) << c.name;
    }
    // `report` still carries the status of the last row, sent. The label joins the kind and the
    // title.
    EXPECT_EQ(plain(feedbackCardModel(l, report, "m2", std::nullopt, std::nullopt, std::nullopt, viewer()).label),
              QStringLiteral("Bug: Crash"));
}

TEST(FeedbackCards, GuestFormCardAndNarrowWidths) {
    const AppLocalizations l(QStringLiteral("en"));
    FeedbackCardViewer guest = viewer("gus");
    guest.guest = true;
    const FeedbackCardModel form =
        feedbackCardModel(l, FeedbackFormTemplate{}, "m3", std::nullopt, std::nullopt, std::nullopt, guest);
    // Indexing buttons[0] below needs at least one button; the guest still sees the buttons,
    // disabled and with a reason.
    ASSERT_GE(form.buttons.size(), 2);
    EXPECT_FALSE(form.buttons[0].enabled);
    EXPECT_EQ(form.buttons[0].hint, QStringLiteral("Guests can read the reports here but can't send them."));
    // The boundary itself: 347 is the widest narrow card and 348 is the first that isn't narrow.
    EXPECT_TRUE(feedbackCardNarrow(347));
    EXPECT_FALSE(feedbackCardNarrow(348));
}

}  // namespace
}  // namespace vantery::feedback
