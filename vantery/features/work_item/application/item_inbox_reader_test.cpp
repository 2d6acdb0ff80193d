/*
 * Tests when an item's inbox entries count as read, and how the inbox watches recover from a
 * refused read. The reader tests hand entries and presence to a real ItemInboxReader, drive its
 * timers with a fake clock, and look at which ids reached FakeInbox. Marking is a coroutine, so
 * the event loop has to be drained after a trigger or a clock step before the result is checked.
 * The last test runs the local repository on an executor that throws at first, and waits on the
 * event loop instead of the fake clock.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>

#include "tests/support/fake_time.h"
#include "tests/support/idle_query_executor.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/sqlite_exception.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"

namespace vantery::work {
namespace {

// The watch it hands out is a bare QObject that never calls back, so entries reach the reader only
// through setEntries in these tests.
class FakeInbox final : public WorkInboxRepository {
public:
    QList<QStringList> marked;
    bool fail = false;
    std::unique_ptr<QObject> watchItemUnread(const QString &, std::function<void(const QList<InboxEntry> &)>) override {
        return std::make_unique<QObject>();
    }
    QCoro::Task<void> markRead(QStringList ids) override {
        // Recorded before the throw, so `marked` counts refused attempts too; the failure test
        // relies on that. The exception surfaces where the task is awaited, not at the call
        // itself.
        marked.push_back(ids);
        if (fail) throw std::runtime_error("refused");
        co_return;
    }
};

InboxEntry entry(const char *id, InboxEvent event, const char *messageId = nullptr, WorkTime at = 100) {
    InboxEntry e;
    e.id = id;
    e.event = event;
    e.createdAt = at;
    // The pointer is tested, not the text: "" still stores an empty message_id, which the rules
    // test needs, while null leaves the key out.
    if (messageId) e.detail["message_id"] = messageId;
    return e;
}

struct ItemInboxReaderTest : ::testing::Test {
    std::shared_ptr<FakeInbox> inbox = std::make_shared<FakeInbox>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    bool offline = false;
    QSet<QString> waiting;
    int cleaned = 0;
    std::unique_ptr<ItemInboxReader> reader() {
        ItemInboxReader::Deps d;
        d.repository = inbox;
        // These lambdas read the fixture's fields when called, so a test can change `offline` or
        // `waiting` after the reader exists. They hold `this`, so a reader must not outlive the
        // fixture.
        d.offline = [this] { return offline; };
        d.waitingCards = [this] { return waiting; };
        d.cleanUp = [this] { ++cleaned; };
        d.timers = time;
        return std::make_unique<ItemInboxReader>(QStringLiteral("i1"), d);
    }
};

TEST(ItemInboxReadRules, ByEvent) {
    struct Case {
        InboxEntry entry;
        ItemInboxReadRule rule;
    };
    // A mention depends on its message id: with one it waits for the thread, without one the item
    // is enough. A thread reply needs the thread even when it carries no id.
    const Case cases[] = {
        {entry("a", InboxEvent::assigned), ItemInboxReadRule::item},
        {entry("a", InboxEvent::statusChanged), ItemInboxReadRule::item},
        {entry("a", InboxEvent::unknown), ItemInboxReadRule::item},
        {entry("a", InboxEvent::mentioned), ItemInboxReadRule::item},
        {entry("a", InboxEvent::mentioned, "M1"), ItemInboxReadRule::thread},
        {entry("a", InboxEvent::threadReply), ItemInboxReadRule::thread},
        {entry("a", InboxEvent::agentWaiting, "m1"), ItemInboxReadRule::untilAnswered},
        {entry("a", InboxEvent::memberLeft), ItemInboxReadRule::never},
        {entry("a", InboxEvent::sprintEnding), ItemInboxReadRule::never},
        {entry("a", InboxEvent::agentRequestWaiting), ItemInboxReadRule::never},
    };
    for (const Case &c : cases) EXPECT_EQ(itemInboxReadRule(c.entry), c.rule) << int(c.entry.event);
    EXPECT_EQ(parseInboxEvent(QStringLiteral("member_left")), InboxEvent::memberLeft);
    EXPECT_EQ(parseInboxEvent(QStringLiteral("something_new")), InboxEvent::unknown);
    // Message ids come back in lower case, and an empty id counts as no id.
    EXPECT_EQ(inboxEntryMessageId(entry("a", InboxEvent::mentioned, "AbC")), QStringLiteral("abc"));
    EXPECT_EQ(inboxEntryMessageId(entry("a", InboxEvent::mentioned, "")), std::nullopt);
}

TEST_F(ItemInboxReaderTest, MarksOnlyWhileLookedAtAndOnline) {
    auto r = reader();
    r->setEntries({entry("e1", InboxEvent::assigned), entry("left", InboxEvent::memberLeft)});
    EXPECT_TRUE(inbox->marked.isEmpty());  // not looked at yet
    offline = true;
    r->setItemPresent(true);
    test::drainEvents();
    EXPECT_TRUE(inbox->marked.isEmpty());  // offline
    offline = false;
    // Flipping the bool tells the reader nothing, so a new check has to be asked for.
    r->schedule();
    time->advance(std::chrono::seconds(1));
    test::drainEvents();
    ASSERT_EQ(inbox->marked.size(), 1);
    EXPECT_EQ(inbox->marked[0], QStringList{"e1"});  // never the member who left
    EXPECT_EQ(cleaned, 1);
    // Still listed while the read mark travels: not sent twice.
    r->setEntries({entry("e1", InboxEvent::assigned), entry("left", InboxEvent::memberLeft)});
    time->advance(std::chrono::seconds(1));
    test::drainEvents();
    EXPECT_EQ(inbox->marked.size(), 1);
}

TEST_F(ItemInboxReaderTest, ThreeListsWithinASecondGiveOneCheck) {
    auto r = reader();
    r->setItemPresent(true);
    r->setEntries({});
    // Taken after presence and the empty list are set, so checks caused by the setup are not
    // counted.
    const int before = r->checks();
    for (int n = 0; n < 3; ++n) {
        r->setEntries({entry("e1", InboxEvent::assigned)});
        time->advance(std::chrono::milliseconds(300));
    }
    // The lists arrive at 0, 300 and 600 ms and the loop leaves the clock at 900. This step
    // completes the second that began with the first list.
    time->advance(std::chrono::milliseconds(100));
    test::drainEvents();
    EXPECT_EQ(r->checks(), before + 1);
    EXPECT_EQ(inbox->marked.size(), 1);
}

TEST_F(ItemInboxReaderTest, ThreadEntriesWaitForTheThreadAndCardsForTheirAnswer) {
    auto r = reader();
    r->setItemPresent(true);
    r->setEntries({entry("mention", InboxEvent::mentioned, "m1", 500), entry("card", InboxEvent::agentWaiting, "m2", 900)});
    test::drainEvents();
    EXPECT_TRUE(inbox->marked.isEmpty());
    // The upper-case id has to match the card's "m2". If case mattered, the card would be marked
    // together with the mention below.
    waiting = {QStringLiteral("M2")};
    r->threadShowing(ItemThreadShown{400, {QStringLiteral("m1"), QStringLiteral("m2")}});
    test::drainEvents();
    ASSERT_EQ(inbox->marked.size(), 1);
    EXPECT_EQ(inbox->marked[0], QStringList{"mention"});
    // With no card waiting any more, the same entry becomes markable; the thread does not have to
    // be shown again.
    waiting.clear();
    r->schedule();
    time->advance(std::chrono::seconds(1));
    test::drainEvents();
    ASSERT_EQ(inbox->marked.size(), 2);
    EXPECT_EQ(inbox->marked[1], QStringList{"card"});
}

TEST_F(ItemInboxReaderTest, AFailedMarkingLeavesTheEntriesForTheNextTrigger) {
    auto r = reader();
    inbox->fail = true;
    r->setItemPresent(true);
    r->setEntries({entry("e1", InboxEvent::assigned)});
    test::drainEvents();
    EXPECT_EQ(inbox->marked.size(), 1);
    // Clean-up follows a marking that succeeded, so the refused attempt leaves the count at zero.
    EXPECT_EQ(cleaned, 0);
    inbox->fail = false;
    r->schedule();
    time->advance(std::chrono::seconds(1));
    test::drainEvents();
    EXPECT_EQ(inbox->marked.size(), 2);
    EXPECT_EQ(cleaned, 1);
}

// Its reads fail as a full disk fails them (SQLITE_FULL) the first `full` times, then answer.
class FillingExecutor final : public test::IdleQueryExecutor {
public:
    QCoro::Task<local_db::SqlResultSet> runSelect(const QString &, const local_db::SqlArgs &) override {
        // Answered later, as the store's thread answers.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // With `full` at 1, the first read compares 1 <= 1 and throws; the second compares 2 <= 1
        // and gets an empty result.
        if (++selects <= full) throw local_db::SqliteException(13, QStringLiteral("database or disk is full"));
        co_return local_db::SqlResultSet{};
    }
    int full = 1;
    int selects = 0;
};

// The reads made once at the start (the desktop's notices of new entries, the inbox's list) that
// a first copy filling the disk refused are read again by themselves once there is room: left
// failed, they stayed empty until the next start.
TEST(WorkInboxWatches, ReadsTheFullDiskRefusedAtTheStartAnswerOnceThereIsRoom) {
    for (const bool recent : {true, false}) {
        SCOPED_TRACE(recent ? "the desktop's recent entries" : "the inbox's list");
        // A new executor for each pass, so its count of reads starts at zero and the first read is
        // refused again.
        auto executor = std::make_shared<FillingExecutor>();
        LocalWorkInboxRepository::Deps deps;
        deps.db = std::make_shared<local_db::OrgDatabase>(executor, QStringLiteral("u1"));
        deps.userId = QStringLiteral("u1");
        LocalWorkInboxRepository repository(deps);
        int lists = 0;
        int errors = 0;
        auto onList = [&lists](const QList<InboxEntry> &) { ++lists; };
        auto onError = [&errors] { ++errors; };
        const std::unique_ptr<QObject> watch =
            recent ? repository.watchRecentInbox(0, onList, onError)
                   : repository.watchInbox(QStringLiteral("o1"), false, onList, onError);
        ASSERT_TRUE(test::processUntil([&] { return errors == 1; }));
        EXPECT_EQ(lists, 0);
        // An empty result still counts as a delivered list. The long limit leaves room for the
        // delay before the watch reads again.
        ASSERT_TRUE(test::processUntil([&] { return lists == 1; }, std::chrono::seconds(30)))
            << "the refused read was never tried again";
        EXPECT_EQ(errors, 1);
    }
}

}  // namespace
}  // namespace vantery::work
