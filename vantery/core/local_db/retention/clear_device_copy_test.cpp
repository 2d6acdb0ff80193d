/*
 * Runs LocalDataClearer on databases opened through the providers in a temporary directory, with
 * keychain, time, user and pull callback replaced. Both tests start from the same seed, which
 * mixes rows that can be fetched again with a queued edit, a pending reaction and drafts. One
 * clears with the queue kept and checks which rows survive; the other discards the queue and
 * checks what is left, including the upload directory and the sync row.
 */
#include "vantery/core/local_db/retention/clear_device_copy.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {
namespace {

using test::await;

// U is the signed-in user and A the organisation. The tests build the upload path from the same
// two values that the overrides supply, so they look at the directory clearOrg works on.
const QString U = QStringLiteral("0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
const QString A = QStringLiteral("11111111-2222-4333-8444-555555555555");

// Rows from the server and rows only this device has, ready to be cleared.
const char *kSeed =
    "INSERT INTO org (id) VALUES ('o');"
    "INSERT INTO sync_state (id, cursor, round_upto, round_after) VALUES (1, 'cur', 5, 'x');"
    "INSERT INTO conversations (id, org_id) VALUES ('c', 'o'), ('drafted', 'o'), ('empty', 'o');"
    "INSERT INTO messages (id, conversation_id, created_at, parent_id, reply_to_id) VALUES "
    "  ('parent', 'c', 1, NULL, NULL), ('quoted', 'c', 2, NULL, NULL), ('edited', 'c', 3, 'parent', 'quoted'),"
    "  ('reacted', 'c', 4, NULL, NULL), ('pinned', 'c', 5, NULL, NULL), ('plain', 'c', 6, NULL, NULL),"
    "  ('root', 'c', 7, NULL, NULL);"
    "INSERT INTO outbox (op, entity_table, entity_id, conversation_id, payload, created_at) VALUES "
    "  ('update', 'messages', 'edited', 'c', '{}', 1);"
    "INSERT INTO reactions (id, message_id, user_id, emoji, conversation_id, local_state) VALUES "
    "  ('pending', 'reacted', 'u', 'x', 'c', 'pending'), ('synced', 'plain', 'u', 'y', 'c', 'synced');"
    "INSERT INTO message_pins (id, message_id, conversation_id, pinned_at) VALUES ('p', 'pinned', 'c', 1);"
    "INSERT INTO drafts (conversation_id, root_id, updated_at) VALUES ('c', 'root', 1), ('drafted', '', 1);"
    "INSERT INTO work_items (id, project_id) VALUES ('kept', 'p'), ('gone', 'p');"
    "INSERT INTO work_drafts (item_id, base_version, description, updated_at) VALUES ('kept', 1, '', 1);"
    "INSERT INTO projects (id, channel_id) VALUES ('p', 'c');";

class ClearTest : public ::testing::Test {
protected:
    // The members have default initialisers, so keychain and time already exist when the overrides
    // copy them. The pull callback captures this, so the container must not outlive the fixture.
    ClearTest() {
        const QString root = dir.path();
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            nativeSecureValuesProvider.overrideWithValue(keychain),
            localDbLocationProvider.overrideWith(
                [root](Ref &) { return std::make_shared<LocalDbLocation>([root] { return rootAt(root); }); }),
            timerFactoryProvider.overrideWithValue(time),
            clockProvider.overrideWithValue(time->nowFn()),
            localDataUserIdProvider.overrideWithValue(std::optional<QString>(U)),
            localDataCurrentOrgIdProvider.overrideWithValue(std::optional<QString>(A)),
            orgPullNowProvider.overrideWithValue(
                PullNow([this](QString org, QString reason) { pulls << org + QLatin1Char(' ') + reason; })),
        });
    }
    // Closing the store needs the container and therefore comes before the reset. Events are
    // drained last, while the temporary directory still exists.
    ~ClearTest() override {
        store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
    }
    // A function with a by-value parameter, so the path lives in the coroutine's own frame.
    // Captures of a lambda that is itself a coroutine would be gone once the closure is destroyed.
    static QCoro::Task<QString> rootAt(QString root) { co_return root; }

    // Rows that name no local_state take the column's default. The expectations rely on that being
    // 'synced': the work item 'gone', for example, is deleted only in that state.
    void seed(OrgDatabase &org, FilesDatabase &files) {
        await(org.customStatement(QString::fromUtf8(kSeed)));
        await(files.customStatement(QStringLiteral(
            "INSERT INTO file_entries (file_id, variant, size, complete, last_used_at, created_at) VALUES "
            "  ('f', 'full', 1, 1, 1, 1);"
            "INSERT INTO file_chunks (file_id, variant, chunk, bytes) VALUES ('f', 'full', 0, x'00')")));
    }
    // Expects text in the first column; std::get throws on NULL or a number. Queries that may
    // return several rows need their own ORDER BY for a stable comparison.
    QStringList ids(GeneratedDatabase &db, const QString &sql) {
        QStringList out;
        for (const auto &row : await(db.customSelect(sql)).rows) {
            out << std::get<QString>(row.at(0));
        }
        return out;
    }
    qint64 count(GeneratedDatabase &db, const QString &table) {
        return std::get<qint64>(await(db.customSelect(QStringLiteral("SELECT count(*) FROM ") + table)).rows[0][0]);
    }

    // Declared first and so destroyed last, after the members that may still use files in it.
    QTemporaryDir dir;
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    // One "organisation reason" string per pull request, in the order of the calls.
    QStringList pulls;
    std::unique_ptr<ProviderContainer> container;
};

// Survivors are kept for different reasons: 'edited' has the outbox entry, 'reacted' carries the
// pending reaction, and 'root' is the thread a draft answers. 'plain' has just a synced reaction,
// which protects nothing, so both go.
TEST_F(ClearTest, KeepingQueuedWritesKeepsWhatTheyNeed) {
    auto org = container->read(orgDbProvider(A));
    auto files = container->read(filesDbProvider(A));
    seed(*org, *files);
    auto clearer = container->read(localDataClearerProvider);
    EXPECT_EQ(await(clearer->queuedCount(A)), 1);
    // The directory has to exist beforehand, or the check below that it was left alone would fail.
    QDir().mkpath(LocalDataPaths(dir.path()).outboxFilesDir(U, A));

    await(clearer->clearOrg(A));

    EXPECT_EQ(ids(*org, QStringLiteral("SELECT id FROM messages ORDER BY id")),
              (QStringList{"edited", "parent", "quoted", "reacted", "root"}))
        << "a queued edit keeps its parent and the message it quotes; a pinned synced message goes";
    EXPECT_EQ(ids(*org, QStringLiteral("SELECT id FROM reactions")), QStringList{"pending"});
    EXPECT_EQ(count(*org, QStringLiteral("message_pins")), 0);
    // 'c' still has messages, 'drafted' has no message but a draft, and 'empty' has nothing that
    // refers to it.
    EXPECT_EQ(ids(*org, QStringLiteral("SELECT id FROM conversations ORDER BY id")), (QStringList{"c", "drafted"}));
    // 'kept' has no outbox entry; its row in work_drafts is enough.
    EXPECT_EQ(ids(*org, QStringLiteral("SELECT id FROM work_items")), QStringList{"kept"});
    EXPECT_EQ(count(*org, QStringLiteral("projects")), 0);
    EXPECT_EQ(count(*org, QStringLiteral("outbox")), 1);
    // Counts are never negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(count(*files, QStringLiteral("file_entries")) + count(*files, QStringLiteral("file_chunks")), 0);
    EXPECT_TRUE(QFileInfo::exists(LocalDataPaths(dir.path()).outboxFilesDir(U, A))) << "uploads of kept entries stay";
    EXPECT_EQ(pulls, QStringList{A + QStringLiteral(" device_copy_cleared")});
}

// Starts from the same rows, so what survived in the test above through a draft or queued write
// must now be gone as well.
TEST_F(ClearTest, DiscardingQueuedWritesEmptiesEverythingButTheOrganisationAndItsSyncRow) {
    auto org = container->read(orgDbProvider(A));
    auto files = container->read(filesDbProvider(A));
    seed(*org, *files);
    QDir().mkpath(LocalDataPaths(dir.path()).outboxFilesDir(U, A));

    await(container->read(localDataClearerProvider)->clearOrg(A, true));

    for (const char *table : {"outbox", "outbox_blobs", "drafts", "page_drafts", "work_drafts", "messages",
                              "conversations", "work_items"}) {
        EXPECT_EQ(count(*org, QString::fromLatin1(table)), 0) << table;
    }
    EXPECT_EQ(count(*org, QStringLiteral("org")), 1);
    const auto sync =
        await(org->customSelect(QStringLiteral("SELECT cursor, round_upto, round_after FROM sync_state")));
    // Stops the test if the row is missing, before rows[0] is read. The seed had set all three
    // columns to values, so NULL in each shows that the reset took place.
    ASSERT_EQ(sync.rows.size(), 1u);
    for (const SqlValue &v : sync.rows[0]) {
        EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(v));
    }
    EXPECT_EQ(count(*files, QStringLiteral("file_entries")), 0);
    // The directory was created above, so its absence proves a deletion.
    EXPECT_FALSE(QFileInfo::exists(LocalDataPaths(dir.path()).outboxFilesDir(U, A)))
        << "the discarded entries' upload files go too";
    // Asks through the provider again, which also shows that the database still answers queries
    // after the clearing.
    EXPECT_EQ(await(container->read(localDataClearerProvider)->queuedCount(A)), 0);
}

}  // namespace
}  // namespace vantery::local_db
