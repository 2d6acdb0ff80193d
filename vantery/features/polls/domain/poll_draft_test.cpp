/*
 * Checks a poll draft from typing to sending: cleaning of texts, limits and duplicates, closing
 * choices, the payload and the card document made from it. Most cases start from a valid draft and
 * change only what they are about, so a failure points at one rule. The present is a fixed time
 * handed to each call. Calendar cases use the local zone because the closing choices do, while
 * payload and card cases use UTC or a fixed offset so that the expected instants are the same on
 * any machine.
 */
#include "vantery/features/polls/domain/poll_draft.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include "vantery/core/models/cards/card_validation.h"
#include "vantery/core/models/cards/message_card.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/local_db/access/column_converters.h"

// Must be global, where QString is declared, for GoogleTest to find it and print texts readably.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::polls {
namespace {

// Built in the machine's own zone, the one closingFrom converts to, so the expected dates hold
// wherever the tests run.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// A draft that passes the check as it is, with no closing time.
PollDraft fine(QStringList options = {QStringLiteral("Tea"), QStringLiteral("Coffee")}) {
    PollDraft d;
    d.question = QStringLiteral("Lunch?");
    d.options = std::move(options);
    return d;
}

// Each of these is one code point but two QChars, which tells the two ways of counting apart.
QString emoji(int n) {
    QString s;
    for (int i = 0; i < n; ++i) {
        s += QStringLiteral("😀");
    }
    return s;
}

TEST(PollText, ControlCharactersBecomeSpacesAndTheEndsAreTrimmed) {
    EXPECT_EQ(cleanPollText(QStringLiteral("\t  \n")), QString());
    // U+0085 and U+007F are in the control ranges: the first becomes the space between b and c,
    // the last is trimmed off with the end.
    EXPECT_EQ(cleanPollText(QStringLiteral(" a\tb\u0085c\u007f ")), QStringLiteral("a b c"));
    // U+00E9 lies above U+009F, the last control character, and must pass unchanged.
    EXPECT_EQ(cleanPollText(QStringLiteral("caf\u00e9")), QStringLiteral("caf\u00e9"));
}

TEST(PollCheckTest, LimitsCountCodePointsOfTheCleanedText) {
    const QDateTime now = local(2030, 5, 5, 12, 0);
    PollDraft d = fine();
    // 150 emoji take 300 QChars, and the spaces and the tab add three more. The text only fits
    // because it is cleaned first and then counted in code points.
    d.question = QStringLiteral("  ") + emoji(150) + QStringLiteral("\t");
    EXPECT_EQ(d.check(now).question, std::nullopt);
    EXPECT_TRUE(d.check(now).isValid());
    d.question = emoji(151);
    EXPECT_EQ(d.check(now).question, PollFieldProblem::tooLong);
    d.question = QStringLiteral(" \t");
    EXPECT_EQ(d.check(now).question, PollFieldProblem::empty);

    // One text at the limit of 80 and one just over it.
    d = fine({QString(80, u'a'), QString(81, u'b')});
    EXPECT_EQ(d.check(now).options, (QList<std::optional<PollFieldProblem>>{std::nullopt, PollFieldProblem::tooLong}));
}

TEST(PollCheckTest, OptionProblemsAreReportedPerRow) {
    const QDateTime now = local(2030, 5, 5, 12, 0);
    // " yES " is trimmed and folded to match "Yes". The later row gets the mark, and the first
    // stays free of it.
    const PollCheck check =
        fine({QStringLiteral("Yes"), QStringLiteral(" yES "), QStringLiteral("\t  "), QStringLiteral("No")})
            .check(now);
    EXPECT_EQ(check.options, (QList<std::optional<PollFieldProblem>>{std::nullopt, PollFieldProblem::duplicate,
                                                                      PollFieldProblem::empty, std::nullopt}));
    EXPECT_EQ(check.optionCount, 4);  // the empty row still counts
    // Four options are within the allowed number, so the draft fails through its marked rows
    // alone.
    EXPECT_FALSE(check.isValid());
}

TEST(PollCheckTest, TwoToTenOptionsAreValid) {
    const QDateTime now = local(2030, 5, 5, 12, 0);
    const struct {
        int count;
        bool valid;
    } cases[] = {{1, false}, {2, true}, {10, true}, {11, false}};
    for (const auto &c : cases) {
        QStringList options;
        for (int i = 0; i < c.count; ++i) {
            // The texts differ, so no duplicate can interfere and the count alone decides.
            options << QStringLiteral("option %1").arg(i);
        }
        EXPECT_EQ(fine(options).check(now).isValid(), c.valid) << c.count;
    }
}

TEST(PollClosingTest, ChoicesGiveATimeOrADelay) {
    // The last day of a month, so that "tomorrow" has to cross into February.
    const QDateTime lastOfMonth = local(2030, 1, 31, 10, 0);
    PollDraft d = fine();
    const struct {
        PollCloseChoice choice;
        std::optional<QDateTime> at;
        std::optional<qint64> in;
    } cases[] = {
        {PollCloseChoice::none, std::nullopt, std::nullopt},
        {PollCloseChoice::oneHour, std::nullopt, 3600},
        {PollCloseChoice::today, local(2030, 1, 31, 23, 59), std::nullopt},
        {PollCloseChoice::tomorrow, local(2030, 2, 1, 23, 59), std::nullopt},
        {PollCloseChoice::week, std::nullopt, 604800},
        {PollCloseChoice::date, std::nullopt, std::nullopt},
    };
    // closesOn stays unset throughout, so the date choice yields neither a time nor a delay.
    for (const auto &c : cases) {
        d.close = c.choice;
        const PollClosing closing = d.closingFrom(lastOfMonth);
        EXPECT_EQ(closing.at, c.at) << toString(c.choice).toStdString();
        EXPECT_EQ(closing.inSeconds, c.in) << toString(c.choice).toStdString();
    }
    d.close = PollCloseChoice::tomorrow;
    // The same step across the end of a year.
    EXPECT_EQ(d.closingFrom(local(2030, 12, 31, 8, 0)).at, local(2031, 1, 1, 23, 59));
}

TEST(PollClosingTest, FixedTimesNotAfterNowAreInThePastAndDelaysNeverAre) {
    // Still 5 May, but 30 seconds after the 23:59:00 at which "today" ends.
    const QDateTime lateNight = local(2030, 5, 5, 23, 59, 30);
    PollDraft d = fine();
    d.close = PollCloseChoice::today;
    EXPECT_EQ(d.check(lateNight).closing, PollFieldProblem::past);
    EXPECT_FALSE(d.check(lateNight).isValid());
    for (const PollCloseChoice c : {PollCloseChoice::oneHour, PollCloseChoice::week, PollCloseChoice::tomorrow}) {
        d.close = c;
        EXPECT_EQ(d.check(lateNight).closing, std::nullopt) << toString(c).toStdString();
    }
    d.close = PollCloseChoice::date;
    // Choosing a date without picking one is reported as empty and not taken as "no closing time".
    EXPECT_EQ(d.check(lateNight).closing, PollFieldProblem::empty);
    // A closing time equal to now already counts as past; one second later is accepted.
    d.closesOn = lateNight;
    EXPECT_EQ(d.check(lateNight).closing, PollFieldProblem::past);
    d.closesOn = lateNight.addSecs(1);
    EXPECT_EQ(d.check(lateNight).closing, std::nullopt);
}

TEST(PollPayloadTest, CleansTextsAndCarriesTheClosing) {
    PollDraft d = fine({QStringLiteral(" Tea\t"), QStringLiteral("Coffee")});
    d.question = QStringLiteral("\nLunch?  ");
    d.multiple = true;
    d.anonymous = true;
    d.results = PollResultsChoice::onClose;
    d.guests = false;
    d.close = PollCloseChoice::date;
    // Two hours ahead of UTC, so a payload that kept the wall-clock time and dropped the offset
    // would be 7200 seconds off.
    const QDateTime at(QDate(2030, 5, 5), QTime(11, 3, 7), QTimeZone(7200));
    d.closesOn = at;
    const messages::CreatePollPayload p = d.toPayload(at.addDays(-1));
    EXPECT_EQ(p.question, QStringLiteral("Lunch?"));
    EXPECT_EQ(p.options, (QStringList{QStringLiteral("Tea"), QStringLiteral("Coffee")}));
    EXPECT_TRUE(p.multiple && p.anonymous && p.resultsOnClose && !p.guests);
    // Milliseconds times 1000, as the payload counts in microseconds.
    EXPECT_EQ(p.closesAt, at.toMSecsSinceEpoch() * 1000);
    EXPECT_EQ(p.closesIn, std::nullopt);

    d.close = PollCloseChoice::week;
    const messages::CreatePollPayload weekly = d.toPayload(at);
    // The payload carries one form of closing or the other, so the picked date, still in closesOn,
    // must not leak into a weekly poll.
    EXPECT_EQ(weekly.closesAt, std::nullopt);
    EXPECT_EQ(weekly.closesIn, 604800);
}

TEST(PollCardTest, MembersInTheirOrderAndOptionalOnesOnlyWhenTheyApply) {
    messages::CreatePollPayload p;
    p.question = QStringLiteral("Lunch?");
    p.options = {QStringLiteral("Tea"), QStringLiteral("Coffee")};
    const QDateTime now(QDate(2030, 5, 5), QTime(8, 3, 7), Qt::UTC);
    // Comparing the dumped text also fixes the order of the members, which a comparison of parsed
    // objects would not notice. "multiple" and "closes_at" are absent because they do not apply
    // here.
    EXPECT_EQ(QString::fromStdString(pollCard(p, now).dump()),
              QStringLiteral(R"({"v":1,"source":"poll","header":{"title":"Lunch?"},"inputs":[{"type":"choice",)"
                             R"("id":"choice","label":"Lunch?","required":true,"options":[{"id":"o1","label":"Tea"},)"
                             R"({"id":"o2","label":"Coffee"}]}],"actions":[{"type":"submit"}],"responses":{"mode":)"
                             R"("changeable","visibility":"shared","results":"live","guests":true}})"));

    p.multiple = true;
    p.anonymous = true;
    p.resultsOnClose = true;
    p.guests = false;
    // Counted from the now given to pollCard: 08:03:07 plus 3600 seconds is the 09:03:07 expected
    // below.
    p.closesIn = 3600;
    const local_db::JsonMap card = pollCard(p, now);
    EXPECT_EQ(QString::fromStdString(card["inputs"][0].dump()),
              QStringLiteral(R"({"type":"choice","id":"choice","label":"Lunch?","required":true,"options":)"
                             R"([{"id":"o1","label":"Tea"},{"id":"o2","label":"Coffee"}],"multiple":true})"));
    EXPECT_EQ(QString::fromStdString(card["responses"].dump()),
              QStringLiteral(R"({"mode":"changeable","visibility":"anonymous","results":"on_close","guests":false,)"
                             R"("closes_at":"2030-05-05T09:03:07Z"})"));

    // The document passes the card rules and reads back as a member's poll.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(card.dump()));
    EXPECT_TRUE(validateCard(doc.object()).isEmpty());
    const MessageCard read = MessageCard::fromJson(doc.object());
    // Has to stop the test on failure, because the lines after it use the pointer from card().
    ASSERT_EQ(read.kind(), MessageCard::Kind::supported);
    EXPECT_EQ(read.card()->source(), CardSource::poll);
    EXPECT_EQ(read.card()->responses().closesAt, QDateTime(QDate(2030, 5, 5), QTime(9, 3, 7), Qt::UTC));
}

TEST(PollCardTest, TimeTextBodyAndSheetShape) {
    // Fractions of a second are cut off, not rounded: 7.999 seconds stay 07.
    EXPECT_EQ(pollTimeText(QDateTime(QDate(2030, 5, 5), QTime(9, 3, 7, 999), Qt::UTC)),
              QStringLiteral("2030-05-05T09:03:07Z"));
    // 11:03:07 at two hours ahead of UTC is written as 09:03:07Z.
    EXPECT_EQ(pollTimeText(QDateTime(QDate(2030, 5, 5), QTime(11, 3, 7), QTimeZone(7200))),
              QStringLiteral("2030-05-05T09:03:07Z"));
    // A year below 1000 is padded to four digits.
    EXPECT_EQ(pollTimeText(QDateTime(QDate(987, 1, 2), QTime(3, 4, 5), Qt::UTC)), QStringLiteral("0987-01-02T03:04:05Z"));
    EXPECT_EQ(pollFallback(QStringLiteral("Lunch?")), QStringLiteral("\U0001F4CA Poll: Lunch?"));
    // The width is compared as a fraction: 599.5 would count as 600 if it were rounded first.
    EXPECT_TRUE(pollSheetIsPhone(599.5));
    EXPECT_FALSE(pollSheetIsPhone(600));
}

}  // namespace
}  // namespace vantery::polls
