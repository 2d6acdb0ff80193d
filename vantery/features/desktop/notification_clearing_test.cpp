/*
 * Tests how delivered notifications are matched with what has been read, and how new ones are
 * shown. The database tests insert rows and run the production SQL over them; the reconciler,
 * lifecycle and message notifier tests replace their surroundings with fakes that record calls.
 * Times are small offsets from one fixed instant, so the expected results do not depend on the
 * real clock. Coroutines are driven with test::await or test::processUntil, and gates hold a fake
 * call open while a test checks the state in between.
 */
#include "vantery/features/desktop/application/notification_clearing.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <algorithm>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/local_db/org_schema/org_test_db.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/features/desktop/application/badge_snapshot.h"
#include "vantery/features/desktop/application/desktop_notifications.h"

namespace vantery {
namespace clearing_test {
namespace {

// The rows the fixture writes belong to this user unless a test passes another one.
const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kOther = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kOrg2 = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

// Builds a readable id: id('c', 1) is "cccccccc-0000-4000-8000-000000000001". The letter tells the
// kinds of row apart within a test.
QString id(char c, int n) {
    return QString(8, QLatin1Char(c)) + QStringLiteral("-0000-4000-8000-") + QStringLiteral("%1").arg(n, 12, 10, QLatin1Char('0'));
}

// All test times count in seconds from this base, so at(50) lies 50 s after at(0). micros gives
// the same instant in the unit the database columns hold.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'800'000'000 + seconds, Qt::UTC); }
qint64 micros(qint64 seconds) { return local_db::toMicros(at(seconds)); }

class ClearingDb : public local_db::test_support::OrgDbTest {
protected:
    // Writes the conversation and this user's state for it, as two rows. `readAt` is in
    // microseconds, and leaving it out stores NULL, meaning no read position.
    void conversation(const QString &cid, const QString &kind, const QString &level, qint64 unread, qint64 mentions,
                      std::optional<qint64> readAt = std::nullopt) {
        exec("INSERT INTO conversations (id, org_id, kind, name) VALUES (?, ?, ?, ?)", {cid, kOrg, kind, cid});
        exec("INSERT INTO conversation_state (conversation_id, org_id, user_id, notify_level, unread_count, "
             "mention_count, last_read_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
             {cid, kOrg, kMe, level, unread, mentions,
              readAt ? local_db::SqlValue(*readAt) : local_db::SqlValue(nullptr)});
    }
    // The conversation should be inserted first, since the thread's notify level comes from that
    // conversation's state.
    void thread(const QString &root, const QString &cid, bool following, qint64 unread, qint64 mentions) {
        exec("INSERT INTO thread_state (root_id, org_id, conversation_id, following, unread_count, mention_count) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             {root, kOrg, cid, qint64(following ? 1 : 0), unread, mentions});
    }
    void inbox(const QString &entry, const QString &user, const QString &item, std::optional<qint64> readAt) {
        // `readAt` only has to be non-null for the entry to count as read, which is why the tests
        // pass small numbers such as 5 or 7.
        exec("INSERT INTO work_inbox (id, org_id, user_id, work_item_id, event, read_at) VALUES (?, ?, ?, ?, 'assigned', ?)",
             {entry, kOrg, user, item, readAt ? local_db::SqlValue(*readAt) : local_db::SqlValue(nullptr)});
    }
    // Sync state is a single row with id 1, so a second call moves the time instead of adding a
    // row.
    void synced(qint64 seconds) {
        exec("INSERT INTO sync_state (id, last_success_at) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET "
             "last_success_at = excluded.last_success_at",
             {micros(seconds)});
    }
};

// What the badge counts: conversations (not messages), counted threads and unread inbox
// entries of this user; a muted conversation's threads count nothing.
TEST_F(ClearingDb, TheSnapshotCountsConversationsThreadsAndTheInboxInOneRead) {
    const QString channel = id('c', 1), dm = id('c', 2), muted = id('c', 3);
    // Ten unread messages but no mention: at level "mentions" this conversation adds nothing to
    // the badge.
    conversation(channel, "channel", "mentions", 10, 0);
    conversation(dm, "dm", "all", 3, 0);
    // Unread messages and mentions alike are ignored at level "none", and so is the followed
    // thread added to this conversation below.
    conversation(muted, "channel", "none", 4, 2);
    thread(id('f', 1), channel, true, 2, 0);
    thread(id('f', 2), channel, false, 5, 0);  // not followed, no mention: not read at all
    thread(id('f', 3), muted, true, 1, 1);
    inbox(id('e', 1), kMe, id('d', 1), std::nullopt);
    // Already read, and the next entry belongs to another user, so of the three inbox rows one is
    // left to count.
    inbox(id('e', 2), kMe, id('d', 2), 5);
    inbox(id('e', 3), kOther, id('d', 3), std::nullopt);
    BadgeSnapshot s = BadgeSnapshot::fromRows(select(BadgeSnapshot::sql(), {kMe, kOrg}));
    // No sync row exists yet, so the time is absent rather than zero.
    EXPECT_FALSE(s.syncedAt);
    EXPECT_EQ(s.workUnread, 1);
    EXPECT_EQ(s.badge(true), (OrgBadge{1 + 1 + 1, true}));  // the DM, the followed thread, the entry
    // Without the work part, the inbox entry drops out and the direct message and the followed
    // thread remain.
    EXPECT_EQ(s.badge(false).badge, 2);
    synced(100);
    // Binds NULL as the user. The sync time is still read, which shows that the two parts of the
    // query do not depend on each other.
    s = BadgeSnapshot::fromRows(select(BadgeSnapshot::sql(), {local_db::SqlValue(nullptr), kOrg}));
    EXPECT_EQ(s.syncedAt, at(100));
    EXPECT_EQ(s.workUnread, 0);  // a database that does not know its user counts no entries
}

TEST_F(ClearingDb, UnreadIdsAndWhatLeftThem) {
    const QString a = id('c', 1), b = id('c', 2), root = id('f', 1), item = id('d', 1);
    conversation(a, "channel", "all", 1, 0);
    // No unread messages, but one mention; that is enough for the conversation to be listed as
    // unread.
    conversation(b, "dm", "all", 0, 1);
    thread(root, a, true, 1, 0);
    // Stored in upper case on purpose: the expected work item below is in lower case, the form
    // that tags are compared in.
    inbox(id('e', 1), kMe, item.toUpper(), std::nullopt);
    inbox(id('e', 2), kOther, id('d', 2), std::nullopt);
    const UnreadIds before = UnreadIds::fromRows(select(UnreadIds::sql(), {kMe}));
    EXPECT_EQ(before.conversations, (QStringList{a, b}));
    EXPECT_EQ(before.threads, QStringList{root});
    EXPECT_EQ(before.workItems, QStringList{item});  // lower case
    // From here each of the three kinds is marked as read in its own table, so the second snapshot
    // has lost all of them.
    exec("UPDATE conversation_state SET unread_count = 0 WHERE conversation_id = ?", {a});
    exec("UPDATE thread_state SET unread_count = 0");
    exec("UPDATE work_inbox SET read_at = 1 WHERE user_id = ?", {kMe});
    const UnreadIds after = UnreadIds::fromRows(select(UnreadIds::sql(), {kMe}));
    // Called on the newer snapshot with the older one as argument: the result is what was unread
    // before and no longer is, in the order conversations, threads, work items.
    const QList<ClearTarget> read = after.readSince(before);
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read[0].tag(), "conv:" + a);
    EXPECT_EQ(read[1].tag(), "thread:" + root);
    EXPECT_EQ(read[2].tag(), "work:" + item);
    // Comparing a snapshot with itself gives nothing to clear, so an unchanged database causes no
    // work.
    EXPECT_TRUE(before.readSince(before).isEmpty());
    UnreadIds shuffled = before;
    // Equality must not depend on the row order, or a mere reordering by the query would look like
    // a change.
    std::reverse(shuffled.conversations.begin(), shuffled.conversations.end());
    EXPECT_EQ(shuffled, before);
    EXPECT_FALSE(after == before);
}

TEST_F(ClearingDb, TheLocalVerdictOnOneTarget) {
    const QString readConv = id('c', 1), unreadConv = id('c', 2), quietConv = id('c', 3), root = id('f', 1);
    const QString readItem = id('d', 1), unreadItem = id('d', 2);
    // Four messages are unread, yet the read position at 50 s covers a notification sent at 50 s.
    // The position decides here, not the count.
    conversation(readConv, "channel", "all", 4, 0, micros(50));
    conversation(unreadConv, "channel", "all", 1, 0, micros(10));
    conversation(quietConv, "channel", "all", 0, 0);
    // The thread has no read position, so its verdict rests on the zero counts and on how recent
    // the last sync is.
    thread(root, readConv, true, 0, 0);
    inbox(id('e', 1), kMe, readItem.toUpper(), 7);
    // Two entries for the same item, one read and one not: the item counts as read only when none
    // of its entries is unread.
    inbox(id('e', 2), kMe, unreadItem, 7);
    inbox(id('e', 3), kMe, unreadItem, std::nullopt);
    // The app came to the front at 0 s, so the sync at 100 s is later than that.
    const QDateTime front = at(0);
    const auto verdict = [&](const ClearTarget &t, std::optional<QDateTime> sent) {
        return test::await(readLocally(*db, kMe, t, front, sent));
    };
    // Each case is judged twice against the same rows. What changes between `before` and `after`
    // is only the sync time, so a difference shows where a zero count needs a fresh sync to be
    // believed.
    struct Case {
        const char *what;
        ClearTarget target;
        std::optional<QDateTime> sent;
        ReadVerdict before;  // no sync yet
        ReadVerdict after;   // synced at 100 s
    };
    const QList<Case> cases{
        {"read position at the sent time", ClearTarget::conversation(readConv), at(50), ReadVerdict::read,
         ReadVerdict::read},
        {"unread and sent after the position", ClearTarget::conversation(unreadConv), at(20), ReadVerdict::notRead,
         ReadVerdict::notRead},
        {"nothing unread, no time", ClearTarget::conversation(quietConv), std::nullopt, ReadVerdict::undecided,
         ReadVerdict::read},
        {"nothing unread, sent 80 s: sync at 100 s is not 30 s later", ClearTarget::thread(root), at(80),
         ReadVerdict::undecided, ReadVerdict::undecided},
        {"nothing unread, sent 60 s", ClearTarget::thread(root), at(60), ReadVerdict::undecided, ReadVerdict::read},
        {"no state row", ClearTarget::conversation(id('c', 9)), at(1), ReadVerdict::undecided, ReadVerdict::undecided},
        {"every entry read", ClearTarget::workItem(readItem), std::nullopt, ReadVerdict::undecided, ReadVerdict::read},
        {"one entry unread", ClearTarget::workItem(unreadItem), std::nullopt, ReadVerdict::notRead,
         ReadVerdict::notRead},
        {"no entry", ClearTarget::workItem(id('d', 9)), std::nullopt, ReadVerdict::undecided, ReadVerdict::undecided},
    };
    // The first pass has to come before synced(100), because nothing takes the sync row away
    // again.
    for (const Case &c : cases) EXPECT_EQ(verdict(c.target, c.sent), c.before) << c.what;
    synced(100);
    for (const Case &c : cases) EXPECT_EQ(verdict(c.target, c.sent), c.after) << c.what;
    // The bound is inclusive: a sync at 100 s satisfies a demand for 100 s but not for 101 s.
    EXPECT_FALSE(test::await(localCaughtUp(*db, at(101), std::nullopt)));
    EXPECT_TRUE(test::await(localCaughtUp(*db, at(100), std::nullopt)));
}

TEST(ReadPositions, OnlyTheUsersMovedReadPositionsOfConversationsAndThreads) {
    const QString cid = id('c', 1);
    const auto change = [](const QString &table, DbEvent event, QJsonObject row) {
        DbChange c;
        c.table = table;
        c.event = event;
        c.newRecord = std::move(row);
        return c;
    };
    // One record holds both a conversation and a thread id, so the table name has to decide which
    // becomes the target. The upper-case id and the short fraction ".5" check that both are
    // brought to the usual form.
    const QJsonObject mine{{"user_id", kMe}, {"conversation_id", cid.toUpper()},
                           {"root_id", id('f', 1)}, {"last_read_at", "2027-01-15T10:00:00.5+00:00"}};
    const auto conv = readPositionOf(change("conversation_user_state", DbEvent::Update, mine), kMe);
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->second.tag(), "conv:" + cid);
    EXPECT_EQ(conv->first, QDateTime::fromString("2027-01-15T10:00:00.500Z", Qt::ISODateWithMs));
    const auto thread = readPositionOf(change("thread_user_state", DbEvent::Insert, mine), kMe);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->second.tag(), "thread:" + id('f', 1));
    // A time that cannot be parsed and an id that is a number must each lead to no result, not to
    // a target with a broken value.
    QJsonObject noTime = mine;
    noTime.insert("last_read_at", "yesterday");
    QJsonObject numberId = mine;
    numberId.insert("conversation_id", 7);
    // Each of these differs from the accepted change in one respect: the event, the user, the
    // time, the id's type or the table.
    EXPECT_FALSE(readPositionOf(change("conversation_user_state", DbEvent::Delete, mine), kMe));
    EXPECT_FALSE(readPositionOf(change("conversation_user_state", DbEvent::Update, mine), kOther));
    EXPECT_FALSE(readPositionOf(change("conversation_user_state", DbEvent::Update, noTime), kMe));
    EXPECT_FALSE(readPositionOf(change("conversation_user_state", DbEvent::Update, numberId), kMe));
    EXPECT_FALSE(readPositionOf(change("messages", DbEvent::Update, mine), kMe));
    // A pull at exactly the required time is enough; an earlier one, or none, is not.
    EXPECT_TRUE(pulledSince(at(5), at(5)));
    EXPECT_FALSE(pulledSince(at(5), at(4)));
    EXPECT_FALSE(pulledSince(at(5), std::nullopt));
}

// The gate a fake server check waits at.
class Gate final : public QObject {
    Q_OBJECT
public:
    bool open = false;
    void release() {
        // Set before the signal, so a check that starts later finds the gate open and does not
        // wait for a signal that has already passed.
        open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// The functions from deps() capture `this`, so the world must outlive the reconciler built from
// it; the tests declare it first. Changing a field between two calls changes what the next call
// sees.
struct FakeWorld {
    QList<DeliveredNotification> delivered;
    QHash<QString, ReadVerdict> local;  // by tag; missing = undecided
    QSet<QString> serverRead;
    bool serverFails = false;
    Gate *gate = nullptr;
    QList<QList<QString>> asked;
    QStringList cleared;
    int listings = 0;

    NotificationReconciler::Deps deps() {
        NotificationReconciler::Deps d;
        d.userId = [] { return std::optional<QString>(kMe); };
        // Upper case here, lower case in the notifications: the expected results need the
        // comparison of organizations to ignore case.
        d.currentOrg = [] { return std::optional<QString>(kOrg.toUpper()); };
        d.delivered = [this] {
            ++listings;
            return delivered;
        };
        d.readLocally = [this](QString, ClearTarget t, QDateTime, std::optional<QDateTime>) -> QCoro::Task<ReadVerdict> {
            // A tag without an entry is undecided, which is what sends a target on to the server
            // check.
            co_return local.value(t.tag(), ReadVerdict::undecided);
        };
        d.readOnServer = [this](QString, QList<UndecidedTarget> entries) -> QCoro::Task<QList<ClearTarget>> {
            QList<QString> tags;
            for (const UndecidedTarget &e : entries) tags << e.target.tag();
            // Recorded before the wait and before the failure, so a check that is held or fails is
            // counted too.
            asked << tags;
            if (gate && !gate->open) co_await qCoro(gate, &Gate::opened);
            // Thrown inside the coroutine, so the caller meets it where it awaits the task, as
            // with a real request that fails.
            if (serverFails) throw std::runtime_error("offline");
            QList<ClearTarget> read;
            for (const UndecidedTarget &e : entries) {
                if (serverRead.contains(e.target.tag())) read << e.target;
            }
            co_return read;
        };
        d.clearRead = [this](ClearTarget t) -> QCoro::Task<void> {
            cleared << t.tag();
            co_return;
        };
        d.now = [] { return at(0); };
        return d;
    }
};

// By default a notification belongs to the current organization and was sent one second after the
// front time; tests pass nullopt where that information is missing.
DeliveredNotification note(const QString &tag, const std::optional<QString> &org = kOrg,
                           std::optional<QDateTime> sent = at(1)) {
    return DeliveredNotification{tag, org, sent};
}

const QString kOrg3 = QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc");

TEST(Reconcile, ClearsWhatIsReadAndNeverWhatIsStillUnread) {
    FakeWorld w;
    const QString read = "conv:" + id('c', 1), unread = "conv:" + id('c', 2), thread = "thread:" + id('f', 1);
    const QString work = "work:" + id('d', 1), readThere = "conv:" + id('c', 3), unreadThere = "conv:" + id('c', 4);
    w.local = {{read, ReadVerdict::read}, {unread, ReadVerdict::notRead}};
    // The list mixes duplicates, a notification without organization or time, two from other
    // organizations and a tag that does not parse. The last one must be skipped without disturbing
    // the rest.
    w.delivered = {note(read),           note(thread),          note(unread),
                   note(unread),         note(work, std::nullopt, std::nullopt),
                   note(readThere, kOrg2), note(unreadThere, kOrg3), note(QStringLiteral("not a tag")),
                   note(thread)};
    // `unread` is listed although the device says it is not read. If it were asked about, it would
    // be cleared, so its absence from the result proves that the local verdict wins.
    w.serverRead = {work, unreadThere, unread};
    BadgeSummary summary;
    // An organization with nothing unread settles its notifications without a request; the one
    // with a badge of 2 leaves its notification to the server.
    summary.orgs.insert(kOrg2, OrgBadge{0, false});
    summary.orgs.insert(kOrg3, OrgBadge{2, true});
    NotificationReconciler r(w.deps());
    // Four are cleared: one by the local verdict, one by the summary and two by the server. The
    // thread was asked about, but the server does not report it as read.
    EXPECT_EQ(test::await(r.reconcile(summary)), 4);
    // Read sets first, then what the server confirmed; the locally unread one is never asked.
    EXPECT_EQ(w.cleared, (QStringList{read, readThere, work, unreadThere}));
    // The thread appears twice because it was delivered twice; the request keeps duplicates and
    // the order of delivery.
    EXPECT_EQ(w.asked, (QList<QList<QString>>{{thread, work, unreadThere, thread}}));

    // Without the server: only what the device and the summary know.
    w.cleared.clear();
    // With false the undecided ones simply stay, and the size of `asked` below confirms that no
    // request was made.
    EXPECT_EQ(test::await(r.reconcile(summary, false)), 2);
    EXPECT_EQ(w.cleared, (QStringList{read, readThere}));
    EXPECT_EQ(w.asked.size(), 1);
    // A failing server check clears the read ones all the same.
    w.cleared.clear();
    // The failure must neither escape from reconcile nor hold back what was already known to be
    // read.
    w.serverFails = true;
    EXPECT_EQ(test::await(r.reconcile(summary)), 2);
    EXPECT_EQ(w.cleared, (QStringList{read, readThere}));
}

TEST(Reconcile, CallsWhileOneRunsBecomeOneFollowUpThatAsksTheServerIfAnyDid) {
    FakeWorld w;
    Gate gate;
    w.gate = &gate;
    const QString thread = "thread:" + id('f', 1);
    w.delivered = {note(thread)};
    w.serverRead = {thread};
    NotificationReconciler r(w.deps());
    int first = -1;
    // The lambda takes its references as parameters, not captures: the closure object is gone
    // after this statement while the coroutine is still suspended at the gate.
    [](NotificationReconciler &r, int &first) -> QCoro::Task<void> {
        auto running = r.reconcile(std::nullopt, true);
        first = co_await std::move(running);
    }(r, first);
    ASSERT_TRUE(r.running());
    // A call during a run returns 0 at once and only leaves a wish behind. The call with true sits
    // between two with false, so the merge has to keep it whichever comes last.
    EXPECT_EQ(test::await(r.reconcile(std::nullopt, false)), 0);
    EXPECT_EQ(test::await(r.reconcile(std::nullopt, true)), 0);
    EXPECT_EQ(test::await(r.reconcile(std::nullopt, false)), 0);
    gate.release();
    // Waits for both the first result and the end of the follow-up, since the first caller gets
    // its count before the follow-up need be over.
    ASSERT_TRUE(test::processUntil([&] { return first == 1 && !r.running(); }));
    // One follow-up, asking the server because one of the merged calls did.
    EXPECT_EQ(w.listings, 2);
    EXPECT_EQ(w.asked.size(), 2);
    // Cleared twice because the fake does not remove a cleared notification from its list, so the
    // follow-up finds it again.
    EXPECT_EQ(w.cleared, (QStringList{thread, thread}));
}

TEST(Reconcile, FrontPeriodsCatchUpOnce) {
    FakeWorld w;
    NotificationReconciler r(w.deps());
    r.started();
    EXPECT_EQ(r.frontAt(), at(0));
    // A sync from before the front period does not count, and asking about it does not use up the
    // period's one positive answer.
    EXPECT_FALSE(r.caughtUpAfterFront(at(-1)));
    EXPECT_TRUE(r.caughtUpAfterFront(at(0)));
    // Already answered with true for this period, so a later sync gives false until cameToFront
    // begins a new one.
    EXPECT_FALSE(r.caughtUpAfterFront(at(5)));
    r.cameToFront();
    EXPECT_TRUE(r.caughtUpAfterFront(at(5)));
    // Signed out: nothing is listed or cleared.
    NotificationReconciler::Deps d = w.deps();
    d.userId = [] { return std::optional<QString>(); };
    w.delivered = {note("conv:" + id('c', 1))};
    NotificationReconciler nobody(std::move(d));
    // The waiting notification makes this meaningful: zero comes from the missing user, and the
    // listing count shows that the run stopped before looking.
    EXPECT_EQ(test::await(nobody.reconcile(std::nullopt)), 0);
    EXPECT_EQ(w.listings, 0);
}

class RecordingNotifier final : public LocalNotifier {
public:
    // Switching this off plays a desktop without a notification service, which sends the lifecycle
    // to its banner.
    bool system = true;
    QList<PushPayload> shown;
    bool showsSystemNotifications() const override { return system; }
    QCoro::Task<void> show(PushPayload payload) override {
        shown << payload;
        co_return;
    }
    QCoro::Task<void> cancel(QString) override { co_return; }
    QCoro::Task<void> clearRead(ClearTarget) override { co_return; }
    QList<DeliveredNotification> delivered() const override { return {}; }
};

// Keeps the bookkeeping of the base class but closes nothing, so no real notification service is
// needed.
class NoClose final : public NotificationClearer {
protected:
    void close(quint32) override {}
};

// Shown notifications are noted with their sent time; without a notification service they
// become banners; do not disturb holds back everything but rings, which go elsewhere.
TEST(PushLifecycle, PresentsThroughTheServiceOrABannerAndNotesWhatWasShown) {
    auto notifier = std::make_shared<RecordingNotifier>();
    auto clearer = std::make_shared<NoClose>();
    bool dnd = false;
    QList<PushPayload> banners;
    PushLifecycle::Deps deps;
    deps.notifier = notifier;
    deps.clearer = clearer;
    // A default viewing state, so that no open conversation is the reason for a notification being
    // held back.
    deps.viewing = [] { return ViewingState{}; };
    deps.dndActive = [&] { return dnd; };
    deps.banner = [&](const PushPayload &p) { banners << p; };
    PushLifecycle lifecycle(deps);
    PushPayload p;
    p.kind = PushKind::message;
    p.orgId = kOrg;
    p.conversationId = id('c', 1);
    p.createdAt = at(3);
    p.body = QStringLiteral("hello");
    test::await(lifecycle.handleForeground(p));
    ASSERT_EQ(notifier->shown.size(), 1);
    // The noted time is the message's own, at(3), not the moment of showing; later reads are
    // compared with it.
    EXPECT_EQ(clearer->shownSentAt(ClearTarget::conversation(id('c', 1))), at(3));
    dnd = true;
    test::await(lifecycle.handleForeground(p));
    PushPayload ring = p;
    ring.kind = PushKind::callIncoming;
    // Do not disturb is off again for the ring, so its absence from `shown` is due to its kind
    // alone. The one count check below covers this call and the silenced message before it.
    dnd = false;
    test::await(lifecycle.handleForeground(ring));
    EXPECT_EQ(notifier->shown.size(), 1);
    notifier->system = false;
    test::await(lifecycle.handleForeground(p));
    EXPECT_EQ(notifier->shown.size(), 1);
    ASSERT_EQ(banners.size(), 1);
    EXPECT_EQ(banners.front().body, QStringLiteral("hello"));
}

// What takes a notification's text back off the screen (the banner's too): a read of its
// conversation or thread up to it, a deletion or an edit of its message; nothing else.
TEST(PushLifecycle, AReadADeletionOrAnEditWithdrawsWhatWasShown) {
    PushPayload dm;
    dm.kind = PushKind::message;
    dm.orgId = kOrg;
    dm.conversationId = id('c', 1);
    dm.createdAt = at(3);
    // Same conversation and time, with a thread added, so the differing results below come from
    // the thread id.
    PushPayload reply = dm;
    reply.threadId = id('r', 1);
    struct Read {
        const char *what;
        const PushPayload &shown;
        ClearTarget target;
        std::optional<QDateTime> readAt;
        bool covers;
    } reads[] = {
        {"its conversation read", dm, ClearTarget::conversation(id('c', 1)), std::nullopt, true},
        {"read up to it", dm, ClearTarget::conversation(id('c', 1)), at(3), true},
        {"read up to before it", dm, ClearTarget::conversation(id('c', 1)), at(2), false},
        {"another conversation read", dm, ClearTarget::conversation(id('c', 2)), std::nullopt, false},
        {"its thread read", reply, ClearTarget::thread(id('r', 1)), at(4), true},
        {"the conversation, not the thread, read", reply, ClearTarget::conversation(id('c', 1)), std::nullopt, false},
    };
    // Without a read time the whole target counts as read. With one, the bound is inclusive: a
    // message sent at 3 s is covered by a read at 3 s but not by one at 2 s.
    for (const Read &r : reads) EXPECT_EQ(readCovers(r.shown, r.target, r.readAt), r.covers) << r.what;

    // edited_at is present but null, as in a message that was not edited; the reply-count case
    // keeps it null and so must not withdraw anything.
    const QJsonObject plain{{"id", id('m', 1)}, {"body", "hello"}, {"edited_at", QJsonValue::Null}};
    struct Change {
        const char *what;
        QJsonObject now, before;
        bool deleted, withdrawn;
    } changes[] = {
        {"deleted (the row gone)", {}, plain, true, true},
        {"deleted (marked)", {{"id", id('m', 1)}, {"deleted_at", "2026-03-02T10:00:00Z"}}, plain, false, true},
        {"edited", {{"id", id('m', 1)}, {"edited_at", "2026-03-02T10:00:00Z"}}, plain, false, true},
        {"edited, the old row only its id",
         {{"id", id('m', 1)}, {"edited_at", "2026-03-02T10:00:00Z"}},
         {{"id", id('m', 1)}},
         false,
         true},
        {"another change (a reply counted)",
         {{"id", id('m', 1)}, {"reply_count", 2}, {"edited_at", QJsonValue::Null}},
         plain,
         false,
         false},
    };
    // The case whose old row holds only an id matters: an edit has to be recognized although the
    // earlier edited_at is not there to compare.
    for (const Change &c : changes) EXPECT_EQ(messageWithdrawn(c.now, c.before, c.deleted), c.withdrawn) << c.what;

    // Each read through the clearer is told on, for the banner.
    auto notifier = std::make_shared<RecordingNotifier>();
    NotifierClearer clearer(notifier);
    QList<std::pair<ClearTarget, std::optional<QDateTime>>> told;
    // Both ways of clearing have to reach this callback, in call order. clearRead passes no time,
    // meaning all of the target, while clearReadUpTo passes its limit on.
    clearer.setOnClear([&](const ClearTarget &t, const std::optional<QDateTime> &readAt) { told.append({t, readAt}); });
    clearer.clearRead(ClearTarget::conversation(id('c', 1)));
    clearer.clearReadUpTo(ClearTarget::conversation(id('c', 2)), at(5));
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told[0].first, ClearTarget::conversation(id('c', 1)));
    EXPECT_FALSE(told[0].second);
    EXPECT_EQ(told[1].second, at(5));
}

}  // namespace
}  // namespace clearing_test
}  // namespace vantery

#include "notification_clearing_test.moc"

namespace vantery {
namespace notifier_test {
namespace {

// Reads that wait until the gate's timer fires, counting how many wait at once.
class GatedMessages final : public DesktopMessageRepository {
public:
    QTimer gate;
    int inFlight = 0;
    int most = 0;
    int done = 0;
    // Single shot, so one firing wakes the reads waiting at that moment and those started
    // afterwards wait for the next.
    GatedMessages() { gate.setSingleShot(true); }
    QCoro::Task<std::optional<IncomingMessage>> fetchIncoming(QString, QString) override {
        ++inFlight;
        // The high-water mark is taken before the wait, while this read is counted, so it catches
        // the greatest overlap of the whole burst.
        most = std::max(most, inFlight);
        co_await nextSignal(&gate, &QTimer::timeout);
        --inFlight;
        ++done;
        // No message is returned, so the test measures the reading alone and needs no dependency
        // for showing one.
        co_return std::nullopt;
    }
};

// A burst into a conversation nobody looks at: thousands of messages wait as ids while a few
// are read at a time, and every one is read in the end, once.
TEST(DesktopMessageNotifier, ABurstIsReadAFewAtATimeAndEveryOneOnce) {
    auto messages = std::make_shared<GatedMessages>();
    DesktopMessageNotifier::Deps deps;
    deps.userId = QStringLiteral("me");
    deps.repository = messages;
    DesktopMessageNotifier notifier(std::move(deps));
    constexpr int kBurst = 300;
    for (int n = 0; n < kBurst; ++n) {
        const QJsonObject record{{"id", QStringLiteral("m%1").arg(n)}, {"kind", "text"}, {"sender_id", "ben"},
                                 {"parent_id", QJsonValue::Null}};
        notifier.onInsert(record);
        notifier.onInsert(record);  // a repeat of the same row is not read again
    }
    // Checked before the event loop runs: reads start within onInsert and then stop at the gate,
    // so the limit is already reached and the rest wait. A repeat that was taken in would make the
    // waiting count too high.
    EXPECT_EQ(notifier.readsInFlight(), DesktopMessageNotifier::kReadsAtOnce);
    EXPECT_EQ(notifier.waiting(), kBurst - DesktopMessageNotifier::kReadsAtOnce);
    ASSERT_TRUE(test::processUntil([&] {
        // The timer is started again whenever it is idle, so the burst drains in rounds: a firing
        // finishes the reads in flight, and the notifier fills the free places from those waiting.
        if (!messages->gate.isActive()) messages->gate.start(0);
        return messages->done == kBurst && notifier.readsInFlight() == 0;
    }));
    // Equality checks both sides: the limit was not passed in any round, and it was used in full.
    EXPECT_EQ(messages->most, DesktopMessageNotifier::kReadsAtOnce);
    EXPECT_EQ(notifier.waiting(), 0);
}

}  // namespace
}  // namespace notifier_test
}  // namespace vantery
