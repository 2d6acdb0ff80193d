#include "vantery/features/work_item/application/item_thread.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include "tests/support/fake_time.h"
#include "vantery/core/errors/sqlite_exception.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/features/messages/data/message_store_test_support.h"

namespace vantery::work {
namespace {

using messages::test_support::StoreDevice;

// The item's id doubles as the thread's root id: a row or draft is a comment of the item because
// its parent is this id.
const QString kItem = QStringLiteral("f9900000-0000-4000-8000-000000000077");

// The deleter does nothing because the device goes on owning the store. The pointer is therefore
// good only while `d` lives, and each test declares the device before whatever uses it.
std::shared_ptr<messages::LocalMessageRepository> shared(StoreDevice &d) {
    return std::shared_ptr<messages::LocalMessageRepository>(d.store.get(), [](messages::LocalMessageRepository *) {});
}

TEST(ItemThread, AWindowOfTheNewestCommentsOldestFirstAndWhetherMoreExist) {
    StoreDevice d;
    // One row more than the window holds. Ids c-00 to c-50 are padded to two digits and times run
    // from 1000 to 1050, so id order and time order agree.
    for (int i = 0; i < 51; ++i) d.row(QStringLiteral("c-%1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i, QStringLiteral("text"), kItem);
    d.row(QStringLiteral("elsewhere"), 5000);  // a top-level message is no comment
    ItemThreadData data = test::await(readItemThread(shared(d), kItem, kItemThreadWindow));
    ASSERT_EQ(data.comments.size(), 50);
    EXPECT_TRUE(data.moreExists);
    EXPECT_EQ(data.comments.first().id, QStringLiteral("c-01"));  // the oldest is left out
    EXPECT_EQ(data.comments.last().id, QStringLiteral("c-50"));
    // One click more shows all 51 from the device.
    data = test::await(readItemThread(shared(d), kItem, kItemThreadWindow + kItemThreadMore));
    // The limit is now 50 + 50 = 100, above the 51 rows, so nothing is left over to report.
    EXPECT_EQ(data.comments.size(), 51);
    EXPECT_FALSE(data.moreExists);
}

TEST(ItemThread, TheFirstCommentIsAReplyToTheItemInTheProjectsChannelAlsoOffline) {
    StoreDevice d;
    // Declared after the device, so it is destroyed first, while the store it reads still exists.
    ItemThreadSource source(shared(d), kItem, test::kGeneralId);
    // An absent value means no read has finished yet; an empty list means the item has no
    // comments. The wait ends at the first read, so the next check sees a real empty thread.
    ASSERT_TRUE(test::processUntil([&] { return source.data().has_value(); }));
    EXPECT_TRUE(source.data()->comments.isEmpty());
    MessageDraft draft;
    draft.body = QStringLiteral("First look");
    draft.parentId = kItem;
    test::await(d.store->send(test::kGeneralId, draft, messages::test_support::newUuid()));
    // Nothing here asks the source to read again: the send's own change notice has to bring the
    // new comment in.
    ASSERT_TRUE(test::processUntil([&] { return source.data() && source.data()->comments.size() == 1; }));
    const Message &m = source.data()->comments.first();
    EXPECT_EQ(m.parentId, kItem);
    EXPECT_EQ(m.conversationId, test::kGeneralId);
    EXPECT_EQ(d.outboxCount(), 1);  // queued while the queue is offline
}

// The time sets a comment's place in the merged thread, and the id is what the kept comments are
// looked up by.
Message comment(const QString &id, qint64 micros, const QString &body) {
    Message m;
    m.id = id;
    m.conversationId = test::kGeneralId;
    m.parentId = kItem;
    m.createdAtMicros = micros;
    m.body = body;
    return m;
}

// A comment the full disk refuses is kept: its thread shows it among the stored comments, in
// its place, and the quit warning counts it; it is tried again by itself until stored, and then
// the stored row takes its place. One the user discards is tried no more.
TEST(ItemThread, ACommentTheFullDiskRefusedIsShownUntilStoredOrDiscarded) {
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "stored once there is room");
        auto time = std::make_shared<test::FakeTime>();
        auto writes = std::make_shared<local_db::DiskFullWrites>(time);
        auto kept = std::make_shared<KeptItemComments>();
        int tries = 0;
        int fullFor = 2;
        // Fails on tries 1 and 2 with SQLite's code for a full disk and succeeds on try 3. The
        // counters are captured by reference so the test can read them after the retries.
        auto store = [&tries, &fullFor]() -> QCoro::Task<void> {
            ++tries;
            if (tries <= fullFor) throw local_db::SqliteException(13, QStringLiteral("database or disk is full"));
            co_return;
        };
        const QString id = discard ? QStringLiteral("k-discarded") : QStringLiteral("k-stored");
        KeptItemComments::Kept c{comment(id, 2000, QStringLiteral("Written on a full disk")), test::kGeneralId, {}};
        c.draft.body = c.shown.body;
        c.draft.parentId = kItem;
        // Try 1 happens inside this call.
        EXPECT_ANY_THROW(test::await(storeCommentOrKeep(writes, test::kOrgId, kept, c, store)));
        ASSERT_TRUE(kept->keeps(id));
        EXPECT_TRUE(writes->keeps(keptCommentWriteId(id)));
        EXPECT_TRUE(local_db::appUnstoredWrites().texts().contains(QStringLiteral("Written on a full disk")));

        const QList<Message> stored{comment(QStringLiteral("a"), 1000, QStringLiteral("older")),
                                    comment(QStringLiteral("b"), 3000, QStringLiteral("newer"))};
        // Times 1000, 2000 and 3000 put the kept comment at index 1, between the stored ones.
        QList<Message> shown = withKeptComments(stored, kept->of(kItem));
        ASSERT_EQ(shown.size(), 3);
        EXPECT_EQ(shown[1].id, id) << "in its place among the stored comments";
        EXPECT_TRUE(kept->of(QStringLiteral("another item")).isEmpty());

        // A discard takes both calls: the first ends the retries, the second takes the comment out
        // of the thread.
        if (discard) {
            writes->drop(keptCommentWriteId(id));
            kept->drop(id);
        }
        // Try 2 still fails, as 2 <= `fullFor`; the next step makes try 3, which stores it. After
        // a discard neither step tries anything, so the count stays at 1.
        time->advance(local_db::DiskFullWrites::kRetry);  // still full
        time->advance(local_db::DiskFullWrites::kRetry);  // room again
        ASSERT_TRUE(test::processUntil([&] { return !writes->keeps(keptCommentWriteId(id)); }));
        EXPECT_FALSE(kept->keeps(id));
        EXPECT_EQ(tries, discard ? 1 : 3);
        EXPECT_FALSE(local_db::appUnstoredWrites().texts().contains(QStringLiteral("Written on a full disk")));
        // Stored, the row from the store is the one shown, once.
        QList<Message> after = stored;
        // The stored row carries the kept comment's id. Three rows in all shows it is not listed
        // twice.
        if (!discard) after.insert(1, comment(id, 2000, QStringLiteral("Written on a full disk")));
        EXPECT_EQ(withKeptComments(after, kept->of(kItem)).size(), discard ? 2 : 3);
    }
}

}  // namespace
}  // namespace vantery::work
