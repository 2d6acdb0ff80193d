// The meeting's card, banner and join: the texts the card shows for each kind of summary, the
// duration's rounding, the avatar strip's fitting, the join's error texts, the banner host's
// switch and its compact height. With VANTERY_SHOT_DIR set, pictures of the card and the
// banner in light and dark.

#include <gtest/gtest.h>
#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <qcoro/qcorosignal.h>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/calls/application/live_calls.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/calls/presentation/meeting_views.h"
#include "vantery/core/l10n/app_language.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {
namespace {

// Ada's id is also written out inside the JSON bodies below, in their joined lists. Changing it
// here alone would leave those lists naming an id that members() does not hold.
const QString kAda = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kBen = QStringLiteral("22222222-2222-4222-8222-222222222222");

// The directory the card looks names up in, keyed by user id. It holds Ada and Ben and nobody
// else, and the stranger's case depends on that: "someone-else" has no entry, so the title falls
// back to "Someone".
QHash<QString, MemberProfile> members() {
    QHash<QString, MemberProfile> out;
    for (const auto &[id, name] : {std::pair{kAda, QStringLiteral("Ada")}, std::pair{kBen, QStringLiteral("Ben")}}) {
        MemberProfile p;
        p.userId = id;
        p.displayName = name;
        out.insert(id, p);
    }
    return out;
}

// Builds the chat message a meeting card is made from. The body is the summary as raw JSON text,
// so a test can also pass text that does not parse. With withCall false, callSessionId stays
// empty, which is enough to turn a live summary into the plain card, as there is no call to join.
Message meetingMessage(const QString &body, std::optional<QString> sender = kAda, bool withCall = true) {
    Message m;
    m.id = QStringLiteral("m1");
    m.conversationId = QStringLiteral("c1");
    m.senderId = sender;
    m.kind = MessageKind::meeting;
    m.body = body;
    if (withCall) m.callSessionId = QStringLiteral("call-1");
    m.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
    return m;
}

// A live summary with Ada alone in it. Its start is the same moment as the createdAt that
// meetingMessage sets.
const char *kLive = R"({"v":1,"state":"live","joined":["11111111-1111-4111-8111-111111111111"],"count":1,"people":1,"started_at":"2026-12-01T09:00:00Z"})";

TEST(MeetingCard, SaysWhatTheSummaryHolds) {
    const AppLocalizations &l = englishL10n();
    // Titles with a member's name are expected in the form isolatedName gives it, while the
    // fallbacks "Someone" and "Deleted user" are expected bare.
    const QString ada = isolatedName(QStringLiteral("Ada"));
    // One row for each shape of summary. From 09:00:00 to 09:01:01 is 61 seconds, which rounds up
    // to "2 min", and with one person the title leaves the head count out. From 09:00 to 10:05 is
    // 65 minutes, so "1 h 5 min", and two people are counted. A summary that lacks what its state
    // needs, such as an ended one with no start, falls back to the plain "Meeting" with an empty
    // second line.
    const struct {
        const char *what;
        Message message;
        MeetingCardText::Kind kind;
        QString title;
        QString second;
    } cases[] = {
        {"live", meetingMessage(kLive), MeetingCardText::Kind::live, ada + " started a meeting", "1 person in the meeting"},
        {"live without a call to join", meetingMessage(kLive, kAda, false), MeetingCardText::Kind::plain, "Meeting", ""},
        {"live, nobody in it",
         meetingMessage(R"({"v":1,"state":"live","joined":[],"count":0,"started_at":"2026-12-01T09:00:00Z"})"),
         MeetingCardText::Kind::live, ada + " started a meeting", "Nobody has joined yet"},
        {"ended alone",
         meetingMessage(R"({"v":1,"state":"ended","people":1,"started_at":"2026-12-01T09:00:00Z","ended_at":"2026-12-01T09:01:01Z"})"),
         MeetingCardText::Kind::ended, "Meeting ended · 2 min", ada + " started a meeting"},
        {"ended with two",
         meetingMessage(R"({"v":1,"state":"ended","people":2,"started_at":"2026-12-01T09:00:00Z","ended_at":"2026-12-01T10:05:00Z"})"),
         MeetingCardText::Kind::ended, "Meeting ended · 1 h 5 min · 2 people", ada + " started a meeting"},
        {"ended without a start", meetingMessage(R"({"v":1,"state":"ended","people":2,"ended_at":"2026-12-01T10:05:00Z"})"),
         MeetingCardText::Kind::plain, "Meeting", ""},
        {"unreadable", meetingMessage(QStringLiteral("not json")), MeetingCardText::Kind::plain, "Meeting", ""},
        {"a stranger started it", meetingMessage(kLive, QStringLiteral("someone-else")), MeetingCardText::Kind::live,
         "Someone started a meeting", "1 person in the meeting"},
        {"a deleted user started it", meetingMessage(kLive, kDeletedUserId), MeetingCardText::Kind::live,
         "Deleted user started a meeting", "1 person in the meeting"},
    };
    for (const auto &c : cases) {
        // The card needs both arguments: the summary gives state, times and counts, and the
        // message gives the sender and the call to join. For the unreadable body, parse must hand
        // back something the card can still show as plain instead of throwing.
        const MeetingCardText text =
            meetingCardText(c.message, MeetingSummary::parse(c.message.body), l, members());
        EXPECT_EQ(text.kind, c.kind) << c.what;
        EXPECT_EQ(text.title, c.title) << c.what;
        EXPECT_EQ(text.second, c.second) << c.what;
    }
}

TEST(MeetingCard, DurationsRoundUpToTheMinute) {
    const AppLocalizations &l = englishL10n();
    // Any started minute counts as a whole one, and zero seconds still shows "1 min". The rounding
    // comes before the split into hours: 3570 seconds is 59.5 minutes, which becomes 60 and so "1
    // h", not "60 min" and with no "0 min" behind it. 125 * 60 seconds gives 120 + 5 minutes, "2 h
    // 5 min".
    const std::pair<qint64, const char *> cases[] = {
        {0, "1 min"},   {1, "1 min"},  {60, "1 min"},       {61, "2 min"},
        {3570, "1 h"}, {3600, "1 h"}, {3660, "1 h 1 min"}, {125 * 60, "2 h 5 min"},
    };
    for (const auto &[seconds, text] : cases) EXPECT_EQ(meetingDurationText(l, seconds), QString::fromUtf8(text)) << seconds;
}

TEST(MeetingCard, TheAvatarStripKeepsWhatFitsAndCountsTheRest) {
    QFont font;
    font.setPointSizeF(9);
    // One known avatar, four people in total, room for at most five. A width of -1 sets no limit,
    // so the one id there is sets the result, and the rest is counted from the total: 4 - 1 = 3.
    const MeetingAvatarStrip one{{kAda}, 4, 5};
    EXPECT_EQ(one.fitting(-1, font), 1);
    EXPECT_EQ(one.more(1), 3);
    QStringList eight;
    for (int i = 0; i < 8; ++i) eight << QStringLiteral("user-%1").arg(i);
    // Eight ids for eight people with a cap of five: even without a width limit five are shown,
    // and 8 - 5 = 3 are left for the counter.
    const MeetingAvatarStrip many{eight, 8, 5};
    EXPECT_EQ(many.fitting(-1, font), 5);
    EXPECT_EQ(many.more(5), 3);
    // Narrowing drops one avatar at a time, down to one and +7.
    int last = 5;
    // The walk starts at exactly the width five avatars ask for, measured with the same font that
    // fitting gets, so both sides agree on the text's size. Each step takes 4 off, and the checks
    // allow the count to stay or fall by one, never to rise or to skip a number.
    for (qreal width = many.widthFor(5, font); width > 0; width -= 4) {
        const int shown = many.fitting(width, font);
        EXPECT_LE(shown, last);
        EXPECT_GE(last - shown, 0);
        EXPECT_LE(last - shown, 1) << width;
        last = shown;
    }
    // However narrow the strip gets, one avatar stays, and the counter takes the other seven. Zero
    // is the answer for a strip with no ids at all, checked last.
    EXPECT_EQ(last, 1);
    EXPECT_EQ(many.more(1), 7);
    EXPECT_EQ(MeetingAvatarStrip{}.fitting(100, font), 0);
}

TEST(MeetingJoin, AnEndedOrFullMeetingSaysSoInItsOwnWords) {
    // Takes the same path as an error on its way to the user: any exception becomes an
    // AppException, whose localized text is then asked for in English.
    const auto text = [](const std::exception_ptr &e) {
        return AppException::from(e)->localized()(englishL10n());
    };
    // The exceptions differ in their code alone and share the generic text key, so the special
    // wording can only come from meetingJoinError reading the code.
    const auto failed = [](const char *code) {
        return std::make_exception_ptr(AppException(ErrorTextKey::Generic, QString::fromLatin1(code)));
    };
    EXPECT_EQ(text(meetingJoinError(failed("P0002"))), QStringLiteral("This meeting has ended."));
    EXPECT_EQ(text(meetingJoinError(failed("54000"))), QStringLiteral("This call is full."));
    const std::exception_ptr other = failed("42501");
    // Two exception_ptr values are equal when they refer to the same exception object, so this
    // proves that an error with another code is passed through and not wrapped anew.
    EXPECT_EQ(meetingJoinError(other), other);
}

// The ids match those of meetingMessage, so a card and a banner in one test speak of the same
// meeting. The count is given apart from the joined list and is the number the banner's title
// shows.
LiveMeeting live(qint64 count, QStringList joined) {
    return LiveMeeting{QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("call-1"), std::move(joined), count,
                       QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)};
}

// Fixes the language for a widget and what is built under it, so the literal English texts compare
// equal on a machine with another locale. The tests call it before they create the child widgets.
void english(QWidget *w) {
    L10nScope::install(w, ResolvedLocale{AppLanguage::english, appLanguage::locale(AppLanguage::english)});
}

// Builds a container whose live meeting is the given one for whatever conversation is asked about;
// nullopt means there is none. Other overrides come first in the list and the meeting's is added
// to them. The caller owns the returned pointer, and the tests put it in a unique_ptr at once.
ProviderContainer *containerWith(std::optional<LiveMeeting> meeting, std::vector<ProviderOverride> more = {}) {
    more.push_back(liveMeetingProvider.overrideWith(
        [meeting](Ref &, const QString &) -> std::optional<LiveMeeting> { return meeting; }));
    return new ProviderContainer(std::move(more));
}

TEST(MeetingBanner, TheHostShowsItForChannelsAndIsCompactWhenShort) {
    // Declared before the window on purpose of lifetime: locals are destroyed in reverse order, so
    // the widgets that were given a reference to the container go first.
    std::unique_ptr<ProviderContainer> container(containerWith(live(2, {kAda, kBen})));
    QWidget window;
    english(&window);
    AppTheme::applyTo(&window, AppTheme::light());
    auto *off = new MeetingBannerHost(*container, QStringLiteral("c1"), new QLabel(QStringLiteral("tabs")), false, &window);
    off->resize(800, 600);
    EXPECT_EQ(off->banner(), nullptr) << "a direct conversation never shows a meeting banner";

    auto *host = new MeetingBannerHost(*container, QStringLiteral("c1"), new QLabel(QStringLiteral("tabs")), true, &window);
    window.show();
    // The two heights sit on both sides of the limit: at 319 the banner is compact, at 320 it is
    // not. Events are drained after each resize, before the banner's state is read.
    host->resize(800, 319);
    test::drainEvents();
    ASSERT_NE(host->banner(), nullptr);
    EXPECT_TRUE(host->banner()->compact());
    host->resize(800, 320);
    test::drainEvents();
    EXPECT_FALSE(host->banner()->compact());
    EXPECT_EQ(host->banner()->objectName(), QStringLiteral("meeting-banner-c1"));
    auto *title = host->banner()->findChild<QLabel *>(QStringLiteral("meeting-banner-title"));
    ASSERT_NE(title, nullptr);
    // The two people come from the meeting's count in the override.
    EXPECT_EQ(title->text(), QStringLiteral("Meeting in progress · 2 people"));
    auto *join = host->banner()->findChild<MeetingJoinButton *>(QStringLiteral("meeting-banner-join"));
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->text(), QStringLiteral("Join"));
}

// A DM shows its live call above the chat while it lasts: "Join" takes this device back into it
// through the rejoiner, "Return" once this device runs it; it goes when the call ends, and a
// channel's host shows none. With VANTERY_SHOT_DIR set, pictures in light and dark.
TEST(LiveCallBanner, ShowsTheDirectConversationsLiveCallWhileItLasts) {
    // Shared so that the test can change the answer while the container lives. The provider
    // override reads through this pointer, and a change shows once the provider is invalidated and
    // asks again.
    auto current =
        std::make_shared<std::optional<LiveCall>>(LiveCall{QStringLiteral("call-9"), QStringLiteral("dm1"), false});
    QStringList joins;
    // The meeting is nullopt, so no meeting banner can appear beside the call's. The call override
    // compares conversation ids and answers for dm1 only. The rejoiner notes the call id and
    // finishes at once; it writes to joins by reference, which is why joins is declared before the
    // container.
    std::unique_ptr<ProviderContainer> container(containerWith(
        std::nullopt, {liveCallProvider.overrideWith([current](Ref &, const QString &id) -> std::optional<LiveCall> {
                           if (*current && (*current)->conversationId == id) return *current;
                           return std::nullopt;
                       }),
                       callRejoinerProvider.overrideWithValue([&joins](QWidget *, QString callId) -> QCoro::Task<void> {
                           joins << callId;
                           co_return;
                       })}));
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    // The light pass walks through the whole life of the banner, and the dark one stops after the
    // first checks and the picture. Both share one container, so the light pass has to leave the
    // call running and not held by this device.
    for (const bool dark : {false, true}) {
        QWidget window;
        english(&window);
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        // The same conversation id as the host below, but set up as a channel: a live call exists
        // for this id and still no call banner may show.
        auto *channel = new MeetingBannerHost(*container, QStringLiteral("dm1"), new QLabel(QStringLiteral("tabs")),
                                              true, &window, false);
        EXPECT_EQ(channel->callBanner(), nullptr);
        auto *host = new MeetingBannerHost(*container, QStringLiteral("dm1"), new QLabel(QStringLiteral("chat")), false,
                                           &window, true);
        host->resize(720, 400);
        window.resize(720, 400);
        window.show();
        test::drainEvents();
        ASSERT_NE(host->callBanner(), nullptr);
        EXPECT_EQ(host->banner(), nullptr);
        auto *title = host->callBanner()->findChild<QLabel *>(QStringLiteral("live-call-banner-title"));
        auto *join = host->callBanner()->findChild<MeetingJoinButton *>(QStringLiteral("live-call-banner-join"));
        ASSERT_TRUE(title && join);
        EXPECT_EQ(title->text(), QStringLiteral("Call in progress"));
        EXPECT_EQ(join->text(), QStringLiteral("Join"));
        // The button changes its word in place, so its width must already hold the longer "Return"
        // while it says "Join".
        EXPECT_GE(join->width(), QFontMetrics(join->font()).horizontalAdvance(QStringLiteral("Return")));
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            EXPECT_TRUE(window.grab().toImage().save(
                QStringLiteral("%1/live_call_banner_%2.png").arg(dir, dark ? "dark" : "light")));
        }
        if (dark) break;
        join->click();
        test::drainEvents();
        EXPECT_EQ(joins, QStringList{QStringLiteral("call-9")});

        // Holding the call marks it as run on this device. The same button, found before, must
        // change its word, so the banner is updated and not rebuilt. The release afterwards lets
        // the dark pass start from "Join" again.
        container->read(myCallsProvider)->hold(QStringLiteral("call-9"));
        test::drainEvents();
        EXPECT_EQ(join->text(), QStringLiteral("Return"));
        container->read(myCallsProvider)->release(QStringLiteral("call-9"));

        current->reset();  // the call ended
        // Without this the container would go on giving the value it worked out earlier, and the
        // banner would stay after the call is gone.
        container->invalidate(liveCallProvider(QStringLiteral("dm1")));
        test::drainEvents();
        EXPECT_EQ(host->callBanner(), nullptr);
        *current = LiveCall{QStringLiteral("call-9"), QStringLiteral("dm1"), true};
        // Brings the call back for the dark pass, which expects a banner right after its window is
        // shown.
        container->invalidate(liveCallProvider(QStringLiteral("dm1")));
        test::drainEvents();
    }
}

TEST(MeetingJoin, ADoublePressStartsOneJoin) {
    int joins = 0;
    // Holds the fake join open for as long as the test wants: the joiner counts the call and then
    // waits for this timer, which is not started until both clicks are done.
    QTimer gate;  // the join in flight ends when it fires
    gate.setSingleShot(true);
    QTimer *g = &gate;
    std::unique_ptr<ProviderContainer> container(containerWith(
        live(1, {kAda}), {meetingJoinerProvider.overrideWithValue([&joins, g](QWidget *, QString) -> QCoro::Task<void> {
            ++joins;
            co_await qCoro(g, &QTimer::timeout);
        })}));
    QWidget window;
    english(&window);
    auto *button = new MeetingJoinButton(*container, QStringLiteral("call-1"), false, &window);
    window.show();
    // The joiner's coroutine runs up to its first wait inside click(), so the count is already 1
    // when click() returns. The second click meets a disabled button, and Qt ignores click() on
    // one.
    button->click();
    button->click();
    EXPECT_EQ(joins, 1);
    EXPECT_FALSE(button->isEnabled());
    // A zero timeout fires on the next pass of the event loop. That ends the waiting join, and the
    // button's return to enabled shows that it followed the join to its end.
    gate.start(0);
    EXPECT_TRUE(test::processUntil([&] { return button->isEnabled(); }));
    EXPECT_EQ(joins, 1);
    // The guard lasts for one join, not for the button's life: a later press starts a second one.
    // The timer is fired again so that this join ends too before the button and the timer are
    // destroyed.
    button->click();
    EXPECT_EQ(joins, 2);
    gate.start(0);
    EXPECT_TRUE(test::processUntil([&] { return button->isEnabled(); }));
}

// The live card's join button has room for "Return" too, in a bold face: a width for "Join" cut it.
TEST(MeetingCard, TheJoinButtonHasRoomForReturn) {
    std::unique_ptr<ProviderContainer> container(containerWith(live(2, {kAda, kBen})));
    MeetingCardRows rows(*container);
    const Message liveCard = meetingMessage(
        R"({"v":1,"state":"live","joined":["11111111-1111-4111-8111-111111111111"],"count":1,"people":1,"started_at":"2026-12-01T09:00:00Z"})");
    QWidget host;
    english(&host);
    const ThemePtr theme = AppTheme::light();
    const AppFormats formats = AppFormats::of(&host);
    // The environment holds plain pointers to the theme and the formats, so both are locals that
    // outlive it.
    timeline::RowContentEnv env;
    env.theme = theme.get();
    env.formats = &formats;
    QFont font = host.font();
    font.setPointSizeF(14);  // a large text setting
    env.font = font;
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    // The width is measured in bold at the enlarged size, with 18 and 48 added to the text's own
    // width.
    const qreal needed = QFontMetricsF(bold).horizontalAdvance(formats.l10n().callsMeetingReturn()) + 18 + 48;
    int slots = 0;
    for (const auto &content : rows.contentsFor(liveCard, 500, env)) {
        for (const auto &slot : content->widgetSlots()) {
            ++slots;
            EXPECT_GE(slot.rect.width(), needed);
        }
    }
    // Proves that the loop checked a button at all; a card without a widget slot would otherwise
    // pass with no comparison made.
    EXPECT_EQ(slots, 1);
}

// Pictures of the live and ended cards and of the banner, in light and dark.
TEST(MeetingGallery, CardsAndBannerInBothThemes) {
    // The pictures are for a person to look at, so without a directory the test is skipped. Beyond
    // that it checks just that each file could be saved.
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VANTERY_SHOT_DIR not set";
    QDir().mkpath(dir);
    std::unique_ptr<ProviderContainer> container(containerWith(live(2, {kAda, kBen})));
    MeetingCardRows rows(*container);
    const Message liveCard = meetingMessage(
        R"({"v":1,"state":"live","joined":["11111111-1111-4111-8111-111111111111","22222222-2222-4222-8222-222222222222"],"count":2,"people":2,"started_at":"2026-12-01T09:00:00Z"})");
    const Message ended = meetingMessage(
        R"({"v":1,"state":"ended","people":2,"started_at":"2026-12-01T09:00:00Z","ended_at":"2026-12-01T09:42:00Z"})");
    for (const bool dark : {false, true}) {
        const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
        QWidget host;
        english(&host);
        AppTheme::applyTo(&host, theme);
        const AppFormats formats = AppFormats::of(&host);
        timeline::RowContentEnv env;
        env.theme = theme.get();
        env.formats = &formats;
        env.font = host.font();
        env.threadOpener = true;
        // The cards are laid out 500 wide and painted from x = 10, which leaves 10 on each side of
        // the 520 wide picture. Going down, each content starts 10 below the end of the one
        // before.
        QImage shot(520, 260, QImage::Format_ARGB32_Premultiplied);
        shot.fill(theme->color(ColorRole::surface));
        QPainter p(&shot);
        qreal y = 10;
        for (const Message &m : {liveCard, ended}) {
            for (const auto &content : rows.contentsFor(m, 500, env)) {
                content->paint(p, QRectF(QPointF(10, y), content->size()), {});
                y += content->size().height() + 10;
            }
        }
        // The painter must let go of the image before it is saved.
        p.end();
        EXPECT_TRUE(shot.save(QStringLiteral("%1/meeting_cards_%2.png").arg(dir, dark ? "dark" : "light")));

        QWidget window;
        english(&window);
        AppTheme::applyTo(&window, theme);
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *bannerHost =
            new MeetingBannerHost(*container, QStringLiteral("c1"), new QLabel(QStringLiteral("Chat · Docs")), true, &window);
        column->addWidget(bannerHost);
        window.resize(720, 400);
        window.show();
        test::drainEvents();
        EXPECT_TRUE(window.grab().toImage().save(QStringLiteral("%1/meeting_banner_%2.png").arg(dir, dark ? "dark" : "light")));
    }
}

}  // namespace
}  // namespace vantery::calls
