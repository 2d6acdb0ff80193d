// The cards awaiting the member, followed from the organisation database into the banner and the
// conversation's mark.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtWidgets/QVBoxLayout>
#include "vantery/core/theme/app_theme.h"
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/fake_time.h"
#include "tests/support/query_plan.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/features/polls/data/poll_data.h"
#include "vantery/features/polls/domain/poll_draft.h"
#include "vantery/features/polls/presentation/awaiting_banner.h"
#include "vantery/l10n/l10n_scope.h"

// Each test here runs against a fresh in-memory database and a provider container whose clock and
// timers both come from one fake time. The tests write messages and answers with plain SQL, then
// process events until the banner or a watched query has caught up, because the rows arrive
// asynchronously. Closing times are reached by advancing the fake time, not by waiting. Some tests
// leave the banner out and check the query, its plan or the closing timer directly. Failed
// comparisons print a QString as quoted text through this function.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::polls {
namespace {

using test::await;

// The same id opens the database, is the signed-in user and owns the rows in card_responses, so
// those answers count as the member's own. The polls come from 'someone' else.
const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kRoom = QStringLiteral("room");

class Awaiting : public ::testing::Test {
protected:
    Awaiting() {
        // The expectations compare exact wording, such as "3 waiting for your answer", so the
        // locale is set here before any banner is built.
        L10nScope::installForApplication(&host, ResolvedLocale{});
        executor = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, kMe);
        await(db->ensureOpen());
        OrgMembership membership;
        membership.orgId = QStringLiteral("org");
        // The clock and the timer factory must share one FakeTime: advancing it then moves both
        // what "now" is and which timers are due. The database override ignores the id it is asked
        // for, so the banner reads the very database the tests write to.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            local_db::localDataCurrentOrgIdProvider.overrideWithValue(QStringLiteral("org")),
            local_db::orgDbProvider.overrideWith([this](Ref &, const QString &) { return db; }),
            currentUserIdProvider.overrideWithValue(kMe),
            currentOrgProvider.overrideWithValue(membership),
            clockProvider.overrideWithValue(time->nowFn()),
            timerFactoryProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
            prefsStoreProvider.overrideWithValue(prefs),
        });
    }
    ~Awaiting() override {
        // The banner was built on a reference to the container, so it goes first. Events left over
        // from both are then run while the database and the fake time, which are members, still
        // exist.
        banner.reset();
        container.reset();
        test::drainEvents();
    }

    // createdAt goes into the row as given and serves only to order the polls; it has no link to
    // the fake clock. closesIn is in seconds from the fake now, so 60 closes the poll one minute
    // ahead.
    void addPoll(const QString &id, const QString &question, int createdAt,
                 std::optional<qint64> closesIn = std::nullopt) {
        messages::CreatePollPayload p;
        p.question = question;
        p.options = {QStringLiteral("Tea"), QStringLiteral("Coffee")};
        p.closesIn = closesIn;
        const QString card = QString::fromStdString(pollCard(p, time->now()).dump());
        await(db->customUpdate(QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, created_at, card) "
                                              "VALUES (?, ?, 'someone', ?, ?)"),
                               {id, kRoom, qint64(createdAt), card}));
    }
    // The row id is built from the poll id, so a second call for the same poll meets the conflict
    // and changes only the status. That is how one answer goes from recorded to rejected without a
    // second row.
    void answer(const QString &id, const QString &status) {
        await(db->customUpdate(
            QStringLiteral("INSERT INTO card_responses (id, conversation_id, message_id, user_id, answer, status) "
                           "VALUES (?, ?, ?, ?, '{}', ?) ON CONFLICT (id) DO UPDATE SET status = excluded.status"),
            {QStringLiteral("r-") + id, kRoom, id, kMe, status}));
    }
    void show() {
        banner = std::make_unique<AwaitingCardsBanner>(*container, kRoom, [this](const QString &id) { opened << id; });
    }
    // The conversation's row is marked (the conversation list paints the mark from this set).
    bool marked() const { return container->read(conversationsAwaitingMeProvider).contains(kRoom); }
    // An empty string stands for "no card", so waitShown(QString()) waits for the banner to run
    // out of cards.
    QString shownId() const { return banner->shown() ? banner->shown()->id : QString(); }
    // Returns false when the wait runs out instead of failing the test, so callers wrap it in
    // ASSERT_TRUE where later steps need the card.
    bool waitShown(const QString &id) {
        return test::processUntil([&] { return shownId() == id; }, std::chrono::seconds(30));
    }

    QWidget host;
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<AwaitingCardsBanner> banner;
    QStringList opened;
};

TEST_F(Awaiting, AnAnswerTakesThePollAwayAndARejectedOneBringsItBack) {
    addPoll(QStringLiteral("p1"), QStringLiteral("Lunch?"), 1);
    show();
    ASSERT_TRUE(waitShown(QStringLiteral("p1")));
    // The tooltip is compared because the label's own text may be shortened to fit. U+2068 and
    // U+2069 open and close a directional isolate around the title.
    EXPECT_EQ(banner->findChild<QLabel *>(QStringLiteral("awaiting-banner-text"))->toolTip(),
              QStringLiteral("Poll: \u2068Lunch?\u2069"));
    EXPECT_TRUE(marked());
    banner->findChild<QPushButton *>(QStringLiteral("awaiting-banner-open"))->click();
    EXPECT_EQ(opened, QStringList{"p1"});

    answer(QStringLiteral("p1"), QStringLiteral("recorded"));
    ASSERT_TRUE(waitShown(QString()));
    EXPECT_TRUE(banner->isHidden());
    EXPECT_FALSE(marked());

    answer(QStringLiteral("p1"), QStringLiteral("rejected"));
    EXPECT_TRUE(waitShown(QStringLiteral("p1")));
}

// A title written reversed reads as typed: it cannot turn the banner's own words around.
TEST_F(Awaiting, AReversedTitleIsIsolatedInTheBanner) {
    // The title starts with U+202E, the right-to-left override. The expected tooltip no longer has
    // that character, and the rest sits inside the isolate.
    addPoll(QStringLiteral("p1"), QStringLiteral("\u202Eeno?"), 1);
    show();
    ASSERT_TRUE(waitShown(QStringLiteral("p1")));
    EXPECT_EQ(banner->findChild<QLabel *>(QStringLiteral("awaiting-banner-text"))->toolTip(),
              QStringLiteral("Poll: \u2068eno?\u2069"));
}

TEST_F(Awaiting, APollLeavesTheBannerASecondAfterItCloses) {
    addPoll(QStringLiteral("p1"), QStringLiteral("Quick?"), 1, 60);
    show();
    ASSERT_TRUE(waitShown(QStringLiteral("p1")));
    time->advance(std::chrono::milliseconds(60500));
    // Lets any change caused by the advance reach the banner first; otherwise the next check could
    // pass merely because nothing had been processed yet.
    test::drainEvents();
    EXPECT_EQ(shownId(), QStringLiteral("p1"));  // closed, but the recompute waits one more second
    // 60.5 s plus 0.5 s makes 61 s: the 60 s closing time and the one extra second.
    time->advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(waitShown(QString()));
}

// Timers as the app's, with the delays asked for kept.
class RecordingTimers final : public TimerFactory {
public:
    explicit RecordingTimers(std::shared_ptr<test::FakeTime> time) : _time(std::move(time)) {}
    std::unique_ptr<Timer> oneShot(std::chrono::milliseconds delay, std::function<void()> callback) override {
        // The delay is noted and the timer is still made by the fake time, so callbacks keep
        // firing when the test advances it.
        delays.push_back(delay.count());
        return _time->oneShot(delay, std::move(callback));
    }
    // Periodic timers are passed on without being noted, so delays holds one-shot waits only.
    std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> callback) override {
        return _time->periodic(interval, std::move(callback));
    }
    std::vector<qint64> delays;

private:
    std::shared_ptr<test::FakeTime> _time;
};

TEST_F(Awaiting, APollClosingMonthsAheadIsLookedAtAgainEveryDay) {
    // One day in milliseconds, 86,400,000. The poll's 40 days come to 3,456,000,000 ms, more than
    // a signed 32-bit count can hold (2,147,483,647), whereas waits of a day at most stay far
    // below that.
    constexpr qint64 kDay = 24LL * 60 * 60 * 1000;
    addPoll(QStringLiteral("p1"), QStringLiteral("Next year?"), 1, 40LL * 24 * 60 * 60);
    auto timers = std::make_shared<RecordingTimers>(time);
    std::shared_ptr<AwaitingRowsValue> rows(watchAwaitingRows(*db, kMe));
    // Built by hand, not read from the container, so that it asks the recording factory for its
    // timers.
    CardsAwaitingMe awaiting(rows, false, time->nowFn(), timers);
    ASSERT_TRUE(test::processUntil([&] { return awaiting.state().size() == 1; }, std::chrono::seconds(30)));
    // With no delays recorded, the loop below would pass without checking anything.
    ASSERT_FALSE(timers->delays.empty());
    for (const qint64 wait : timers->delays) EXPECT_LE(wait, kDay);
    const std::size_t before = timers->delays.size();
    time->advance(std::chrono::milliseconds(kDay));
    EXPECT_GT(timers->delays.size(), before);  // re-armed after a day
    EXPECT_EQ(awaiting.state().size(), 1);
    // One day has already gone by, so this ends on day 41, past the closing on day 40.
    time->advance(std::chrono::milliseconds(40 * kDay));
    EXPECT_TRUE(test::processUntil([&] { return awaiting.state().isEmpty(); }, std::chrono::seconds(30)));
}

TEST_F(Awaiting, NextWrapsAndHidingKeepsTheRowMarker) {
    addPoll(QStringLiteral("p1"), QStringLiteral("One?"), 1);
    addPoll(QStringLiteral("p2"), QStringLiteral("Two?"), 2);
    addPoll(QStringLiteral("p3"), QStringLiteral("Three?"), 3);
    show();
    ASSERT_TRUE(waitShown(QStringLiteral("p1")));
    EXPECT_EQ(banner->findChild<QLabel *>(QStringLiteral("awaiting-banner-count"))->text(),
              QStringLiteral("3 waiting for your answer"));
    auto *next = banner->findChild<QToolButton *>(QStringLiteral("awaiting-banner-next"));
    QStringList seen;
    // Starting from p1, three clicks give p2, p3 and p1 again. The card is read straight after
    // each click, so the step must happen at once, without waiting for events.
    for (int i = 0; i < 3; ++i) {
        next->click();
        seen << shownId();
    }
    EXPECT_EQ(seen, (QStringList{"p2", "p3", "p1"}));

    // Moves to p2 so that a card in the middle is hidden. The banner must then fall back to p1,
    // not go on to p3.
    next->click();
    banner->findChild<QToolButton *>(QStringLiteral("awaiting-banner-hide"))->click();
    ASSERT_TRUE(waitShown(QStringLiteral("p1")));  // the first remaining card
    EXPECT_EQ(prefs->getString(QStringLiteral("polls.banner.hidden")), QStringLiteral("[\"p2\"]"));
    // No events are processed between these two clicks, so the first must hide p1 and bring up p3
    // at once for the second to hide p3.
    banner->findChild<QToolButton *>(QStringLiteral("awaiting-banner-hide"))->click();
    banner->findChild<QToolButton *>(QStringLiteral("awaiting-banner-hide"))->click();
    ASSERT_TRUE(waitShown(QString()));
    EXPECT_TRUE(marked());  // hidden cards still mark the conversation
}

// The list is read again on every change to the messages: a burst into a long history must not
// walk every message each time, only the few with a card.
TEST_F(Awaiting, TheListReadsOnlyTheMessagesWithACard) {
    // Adds 3000 messages without a card, created at 1 to 3000, so that the history is long
    // compared with the three polls added next.
    await(db->customUpdate(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                       "INSERT INTO messages (id, conversation_id, sender_id, created_at, body) "
                       "SELECT 'plain-' || i, ?, 'someone', i, 'hello' FROM n"),
        {kRoom}));
    // The later poll is inserted first, so rows returned in insertion order would give p2, p1 and
    // fail the order check below.
    addPoll(QStringLiteral("p2"), QStringLiteral("Later?"), 5000);
    addPoll(QStringLiteral("p1"), QStringLiteral("Lunch?"), 4000);
    addPoll(QStringLiteral("gone"), QStringLiteral("Removed?"), 4500);
    await(db->customUpdate(QStringLiteral("UPDATE messages SET deleted_at = 1 WHERE id = 'gone'")));

    const QStringList plan = test::queryPlan(
        *db, awaitingRowsSql(), {QStringLiteral("text"), kMe, QStringLiteral("poll"), QStringLiteral("rejected")});
    const QString shown = plan.join(QLatin1Char('\n'));
    // Finding the index in the plan is not enough, since another step could still walk the table.
    // The list of walks over m outside that index must be empty as well.
    EXPECT_TRUE(shown.contains(QStringLiteral("messages_card_idx"))) << shown.toStdString();
    EXPECT_TRUE(test::walksOutside(plan, QStringLiteral("m"), QStringLiteral("messages_card_idx")).isEmpty())
        << shown.toStdString();

    auto rows = watchAwaitingRows(*db, kMe);
    ASSERT_TRUE(test::processUntil([&] { return rows->hasValue(); }));
    QStringList ids;
    for (const AwaitingRow &row : rows->value()) ids << row.id;
    EXPECT_EQ(ids, (QStringList{"p1", "p2"}));  // oldest first, the removed one left out
}

TEST_F(Awaiting, OwnAnswersAreReadBackForTheCards) {
    // The watch starts before any answer is stored, so the answers have to reach it as changes to
    // the table.
    auto mine = watchMyPollAnswers(*db, kMe);
    // A plain insert with an id built from the poll id, so each poll can be stored only once per
    // test.
    const auto store = [&](const QString &id, const QString &answer, const QString &status, const QString &state) {
        await(db->customUpdate(
            QStringLiteral("INSERT INTO card_responses (id, conversation_id, message_id, user_id, answer, status, "
                           "local_state) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {QStringLiteral("r-") + id, kRoom, id, kMe, answer, status, state}));
    };
    // A single choice is stored as a bare string and must be read back as a list of one, while p2
    // below stores an array.
    store(QStringLiteral("p1"), QStringLiteral(R"({"inputs":{"choice":"o2"}})"), QStringLiteral("recorded"),
          QStringLiteral("synced"));
    store(QStringLiteral("p2"), QStringLiteral(R"({"inputs":{"choice":["o1","o3"]}})"), QStringLiteral("recorded"),
          QStringLiteral("pending"));
    store(QStringLiteral("p3"), QStringLiteral(R"({"inputs":{"choice":"o1"}})"), QStringLiteral("rejected"),
          QStringLiteral("synced"));
    // A vote the backend refused for good (a read-only organisation) stays, marked failed.
    store(QStringLiteral("p4"), QStringLiteral(R"({"inputs":{"choice":"o1"}})"), QStringLiteral("recorded"),
          QStringLiteral("failed"));
    // Four answers are stored but three are expected: the rejected one for p3 is left out, as if
    // the member had not voted.
    ASSERT_TRUE(test::processUntil([&] { return mine->hasValue() && mine->value().size() == 3; }));
    EXPECT_EQ(mine->value().value("p1"), (MyPollAnswer{{"o2"}, false}));
    // The second value is true for a vote whose local state is pending. The failed vote for p4 has
    // it false and sets the third value instead.
    EXPECT_EQ(mine->value().value("p2"), (MyPollAnswer{{"o1", "o3"}, true}));
    EXPECT_EQ(mine->value().value("p4"), (MyPollAnswer{{"o1"}, false, true}));
}

TEST_F(Awaiting, GalleryRendersTheBanner) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    addPoll(QStringLiteral("p1"), QStringLiteral("Which day suits everyone for the quarterly planning session?"), 1);
    addPoll(QStringLiteral("p2"), QStringLiteral("Two?"), 2);
    for (const bool dark : {false, true}) {
        QWidget window;
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        // The window owns this banner, so it is destroyed at the end of each pass, before the
        // fixture lets go of the container. The open callback is left empty because nothing is
        // clicked.
        auto *shownBanner = new AwaitingCardsBanner(*container, kRoom, {}, &window);
        column->addWidget(shownBanner);
        column->addStretch();
        // The width is fixed so that the long question does not fit on one line; the ellipsis
        // check below depends on it.
        window.resize(520, 150);
        window.show();
        // The rows load asynchronously, so a picture taken earlier could show the banner without
        // its card.
        ASSERT_TRUE(test::processUntil([&] { return shownBanner->shown().has_value(); }, std::chrono::seconds(30)));
        test::drainEvents();
        const QImage shot = window.grab().toImage();
        const QString name = dir + (dark ? QStringLiteral("/awaiting_banner_dark.png") : QStringLiteral("/awaiting_banner_light.png"));
        EXPECT_TRUE(shot.save(name));
        // The text is cut to one line with an ellipsis (the title's isolate still closed after it).
        const auto *text = shownBanner->findChild<QLabel *>(QStringLiteral("awaiting-banner-text"));
        EXPECT_TRUE(text->text().endsWith(QStringLiteral("…\u2069"))) << text->text().toStdString();
    }
}

}  // namespace
}  // namespace vantery::polls
