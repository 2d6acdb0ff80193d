/*
 * Runs the database providers in a ProviderContainer on a temporary folder, with a fake keychain
 * and a fake clock, and checks what they open, close, rescue and leave on disk. The fixture
 * changes user and organisation through one selection provider; the tests then send SQL to the
 * database objects the container hands out. Opens and closes are tasks, so order matters: select,
 * drain the event loop, advance the clock, and await the registry before looking. In tests that do
 * not start the lifecycle provider, it tells the registry nothing about the current organisation.
 */
#include "vantery/core/local_db/lifecycle/local_db_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/async/shared_task.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/database_opener.h"
#include "vantery/core/local_db/lifecycle/local_data_reset_notice.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {
namespace {

using namespace std::chrono_literals;
using test::await;

const QString U = QStringLiteral("0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
const QString A = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString B = QStringLiteral("22222222-2222-4333-8444-555555555555");

using store_test::selectionProvider;

// Opens the database too when this is its first statement, which is why a plain SELECT 1 serves as
// a probe. An SQL error is recorded as a failure and gives -1, which no count can equal.
qint64 scalar(GeneratedDatabase &db, const QString &sql) {
    try {
        return std::get<qint64>(await(db.customSelect(sql)).rows.at(0).at(0));
    } catch (const SqliteException &e) {
        ADD_FAILURE() << e.message.toStdString() << " in " << sql.toStdString();
        return -1;
    }
}

class ProvidersTest : public ::testing::Test {
protected:
    ProvidersTest() {
        container = std::make_unique<ProviderContainer>(store_test::overrides(dir.path(), keychain, time));
    }
    // The subscription ends first, so that closing the store does not make a live listener build
    // databases again. Events are drained last, while the temporary folder still exists: it is the
    // first member declared and so the last destroyed.
    ~ProvidersTest() override {
        lifecycle.close();
        store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
    }

    // Draining lets the rebuilds and closes started by the new selection run before the test goes
    // on.
    void select(std::optional<QString> user, std::optional<QString> org) {
        container->read(selectionProvider)->set(std::move(user), std::move(org));
        test::drainEvents();
    }
    void startLifecycle() {
        // A subscription, not a single read, so that the provider is rebuilt when the selection
        // changes.
        lifecycle = container->listen<bool>(localDataLifecycleProvider, [](const bool &) {});
    }
    // Asks the container each time: after a close this gives a new object, while one kept by the
    // test stays closed.
    std::shared_ptr<OrgDatabase> org(const QString &orgId) { return container->read(orgDbProvider(orgId)); }
    std::shared_ptr<LocalDatabases> registry() { return container->read(localDatabasesProvider); }
    QString orgFile(const QString &orgId) const { return LocalDataPaths(dir.path()).orgDb(U, orgId); }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription lifecycle;
};

TEST_F(ProvidersTest, SignedOutTheUserDatabaseIsAbsentAndOrganisationsLiveInMemory) {
    std::vector<LocalDbReset> resets;
    QObject::connect(registry().get(), &LocalDatabases::resets, [&](const LocalDbReset &r) { resets.push_back(r); });
    EXPECT_EQ(container->read(userDbProvider), nullptr);
    auto db = org(A);
    EXPECT_EQ(db->userId(), std::nullopt);
    await(db->customStatement(QStringLiteral("INSERT INTO drafts (conversation_id, updated_at) VALUES ('c', 1)")));
    EXPECT_EQ(scalar(*db, QStringLiteral("SELECT count(*) FROM drafts")), 1);
    EXPECT_EQ(scalar(*container->read(filesDbProvider(A)), QStringLiteral("SELECT count(*) FROM file_entries")), 0);
    // Two statements have run on two databases by now, so an opening on disk would have left a key
    // name or a folder.
    EXPECT_TRUE(keychain->names().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("local_data"))));
    EXPECT_TRUE(resets.empty());
}

TEST_F(ProvidersTest, ARebuildIsReportedOnceAndRescuedWritesReachTheUserDatabase) {
    select(U, A);
    startLifecycle();
    auto notice = container->read(localDataResetNoticeProvider);
    std::vector<LocalDbReset> resets;
    QObject::connect(registry().get(), &LocalDatabases::resets, [&](const LocalDbReset &r) { resets.push_back(r); });
    {
        // Scoped so that the test holds no reference to the old object when the organisation is
        // opened again.
        auto db = org(A);
        await(db->customStatement(QStringLiteral("DROP TABLE outbox")));
        await(db->customStatement(
            QStringLiteral("CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, op TEXT, entity_table TEXT, "
                           "entity_id TEXT, payload TEXT, state TEXT)")));
        // One queued row, number 4, in a table of another shape, inside a file that the next open
        // will rebuild.
        await(
            db->customStatement(QStringLiteral("INSERT INTO outbox VALUES (4, 'insert', 'messages', 'm', '{}', "
                                               "'queued'); PRAGMA application_id = 9")));
    }
    EXPECT_TRUE(QFileInfo::exists(orgFile(A)));
    // The altered database is still open and nothing has been reported: the change is found only
    // by the next open.
    EXPECT_TRUE(resets.empty());
    EXPECT_FALSE(notice->state());

    await(registry()->closeOrg(A));
    auto reopened = org(A);
    // The first statement on the new object runs the rebuild: the outbox is empty and the row has
    // moved to the user database, checked below.
    EXPECT_EQ(scalar(*reopened, QStringLiteral("SELECT count(*) FROM outbox")), 0);
    EXPECT_EQ(resets, (std::vector<LocalDbReset>{{LocalDbKind::org, LocalDbResetReason::schemaChanged}}));
    EXPECT_TRUE(notice->state());
    auto userDb = container->read(userDbProvider);
    const auto exported =
        await(userDb->customSelect(QStringLiteral("SELECT org_id, seq, exported_at FROM exported_outbox")));
    ASSERT_EQ(exported.rows.size(), 1u);
    EXPECT_EQ(std::get<QString>(exported.rows[0][0]), A);
    EXPECT_EQ(std::get<qint64>(exported.rows[0][1]), 4);
    // The fake clock has not been advanced, so the time stamped during the rebuild can be compared
    // exactly, from milliseconds to microseconds.
    EXPECT_EQ(std::get<qint64>(exported.rows[0][2]), time->now().toMSecsSinceEpoch() * 1000);
}

TEST_F(ProvidersTest, AnotherOrganisationsDatabasesCloseThirtySecondsAfterTheSwitch) {
    select(U, A);
    startLifecycle();
    auto a = org(A);
    EXPECT_EQ(scalar(*a, QStringLiteral("SELECT 1")), 1);
    select(U, B);
    time->advance(10s);
    select(U, A);
    // 70 s have passed since the switch to B, well over 30, so a close not called off by the
    // return to A would have run by now.
    time->advance(60s);
    EXPECT_EQ(org(A), a) << "switching back within 30 s keeps them";
    EXPECT_EQ(scalar(*a, QStringLiteral("SELECT 1")), 1);

    select(U, B);
    time->advance(30s);
    // Advancing the clock only starts the close; waiting until A may open again makes sure it has
    // finished.
    await(registry()->openable(U, A));
    EXPECT_THROW(await(a->customSelect(QStringLiteral("SELECT 1"))), LocalDbClosed);
    EXPECT_FALSE(registry()->openOrgIds().contains(A));
    auto fresh = org(A);
    // `a` is still held, so the new object cannot have its address by chance.
    EXPECT_NE(fresh, a);
    EXPECT_EQ(scalar(*fresh, QStringLiteral("SELECT 1")), 1) << "a new object opens again";
}

// Every file and folder under `root`, one a line, for a check that nothing was made.
std::string everythingUnder(const QString &root) {
    QStringList found;
    // Hidden entries are included, so that a leftover dot file counts as well.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << it.next();
    }
    return found.join(u'\n').toStdString();
}

// An open that was under way when the owner let its database go (its object closed while it
// read the key, or the whole store disposed while it waited to be let open) makes no folder and
// no file afterwards, however long the event loop and the timers run: the owner may already have
// removed them.
TEST_F(ProvidersTest, AnOpenUnderWayWhenItsOwnerLetsGoWritesNothingAfterwards) {
    select(U, A);
    // Makes the key read suspend, so that the close below falls in the middle of the open.
    keychain->setAsync(true);
    auto userDb = container->read(userDbProvider);
    auto *executor = dynamic_cast<DeferredExecutor *>(&userDb->executor());
    ASSERT_NE(executor, nullptr);
    // Started but not awaited; its failure is collected after the close.
    auto opening = userDb->customSelect(QStringLiteral("SELECT 1"));
    await(executor->close());
    EXPECT_FALSE(QFileInfo::exists(LocalDataPaths(dir.path()).userDb(U))) << "the open went on after its object closed";
    EXPECT_THROW(await(std::move(opening)), LocalDbClosed);
    // Stands in for the owner's own removal: whatever is found afterwards was made by the open
    // going on.
    QDir(LocalDataPaths(dir.path()).userDir(U)).removeRecursively();
    time->advance(5min);
    test::drainEvents();
    EXPECT_EQ(everythingUnder(dir.path()), "");
}

TEST_F(ProvidersTest, AnOpenHeldClosedWhenTheStoreIsDisposedWritesNothing) {
    select(U, A);
    auto userDb = container->read(userDbProvider);
    // A hold that never ends keeps the open waiting in waitUntilOpenable, so only disposing the
    // registry can release it. It then finds the registry no longer alive and throws
    // LocalDbClosed.
    registry()->holdClosed(U, store_test::neverEnds());
    auto opening = userDb->customSelect(QStringLiteral("SELECT 1"));
    // Lets the open reach that wait before the registry is disposed.
    test::drainEvents();
    registry()->dispose();
    time->advance(5min);
    test::drainEvents();
    EXPECT_THROW(await(std::move(opening)), LocalDbClosed);
    EXPECT_EQ(everythingUnder(dir.path()), "");
}

TEST_F(ProvidersTest, KeepNothingAnswersFromSettingsAndMembership) {
    select(U, std::nullopt);
    auto userDb = container->read(userDbProvider);
    struct Case {
        const char *setup;
        bool keepsNothing;
    };
    // Each case works on the rows the earlier ones left. The fourth has keep_on_device 0 beside
    // NULL offline days, the fifth 1 beside 0 days, the last 1 beside 3 days, which gives false
    // again.
    const std::vector<Case> cases{
        {"DELETE FROM device_settings; DELETE FROM memberships", false},
        {"INSERT INTO memberships (org_id, offline_max_days) VALUES ('x', NULL)", false},
        {"INSERT INTO device_settings (id, keep_on_device) VALUES (1, 1)", false},
        {"UPDATE device_settings SET keep_on_device = 0", true},
        {"UPDATE device_settings SET keep_on_device = 1; UPDATE memberships SET offline_max_days = 0", true},
        {"UPDATE memberships SET offline_max_days = 3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setup);
        await(userDb->customStatement(QString::fromUtf8(c.setup)));
        EXPECT_EQ(await(orgKeepsNothingOnDevice(*userDb, QStringLiteral("x"))), c.keepsNothing);
    }
}

TEST_F(ProvidersTest, ARemovedOrganisationOpensAgainOnceItsMembershipReturns) {
    select(U, A);
    // The mark is set directly, and the user database has no membership row for B, so
    // refuseRemoved finds no reason to clear it.
    registry()->orgRemoved(U, B);
    auto b = org(B);
    // A try block instead of EXPECT_THROW, because the message is checked as well: a plain close
    // throws the same type.
    try {
        await(b->customSelect(QStringLiteral("SELECT 1")));
        ADD_FAILURE() << "a removed organisation opened";
    } catch (const LocalDbClosed &e) {
        EXPECT_EQ(e.message, QStringLiteral("The org was removed from this device."));
    }
    EXPECT_FALSE(QFileInfo::exists(orgFile(B)));
    await(
        container->read(userDbProvider)
            ->customStatement(QStringLiteral("INSERT INTO memberships (org_id) VALUES ('") + B + QStringLiteral("')")));
    // The refusal was not final for the object: its next statement runs the open again, which
    // finds the membership row and clears the mark.
    EXPECT_EQ(scalar(*b, QStringLiteral("SELECT 1")), 1) << "the same object opens on the next query";
    EXPECT_FALSE(registry()->isRemoved(U, B));
}

// A service built on an organisation's database (the sync engine reading its state at its
// start, a followed query) across a sign-out and a sign-in on the same app. The sign-out's wipe
// closes the databases while holding them closed, so the service is built again on a database
// that cannot open, and its first read waits; signing out then closes that one too. The read's
// failure must find the service already gone (a live one would report it, or keep a closed
// store), and after the sign-in the service reads the new database.
struct StoreReader {
    std::shared_ptr<OrgDatabase> db;
    // Shared, so that a read still waiting can look at it after its reader has been destroyed.
    std::shared_ptr<bool> live = std::make_shared<bool>(true);
};
struct ReadFailures {
    int whileLive = 0;
    int afterDisposal = 0;
};

// Everything is taken by value, since this coroutine outlives the reader that started it. `live`
// is looked at when the failure arrives, and that decides which counter goes up.
QCoro::Task<void> readAtStart(std::shared_ptr<OrgDatabase> db, std::shared_ptr<bool> live,
                              std::shared_ptr<ReadFailures> failures) {
    try {
        co_await db->customSelect(QStringLiteral("SELECT 1"));
    } catch (const LocalDbClosed &) {
        ++(*live ? failures->whileLive : failures->afterDisposal);
    }
}

QCoro::Task<void> untilSet(std::shared_ptr<OneShotEvent> done) { co_await done->wait(); }

TEST_F(ProvidersTest, AServiceOnTheStoreIsGoneBeforeASignOutClosesItAndReadsTheNewOneAfterTheSignIn) {
    auto failures = std::make_shared<ReadFailures>();
    const Provider<std::shared_ptr<StoreReader>> readerProvider(QStringLiteral("storeReader"), [failures](Ref &ref) {
        auto reader = std::make_shared<StoreReader>();
        reader->db = ref.watch(orgDbProvider(A));
        ref.onDispose([live = reader->live] { *live = false; });
        // Not awaited: the read may wait on a held database while the provider is already built.
        readAtStart(reader->db, reader->live, failures);
        return reader;
    });
    select(U, A);
    startLifecycle();
    // The listener keeps the reader in use, so that closing its database builds a new reader.
    auto readerSub = container->listen<std::shared_ptr<StoreReader>>(readerProvider, [](const auto &) {});
    test::drainEvents();
    const std::shared_ptr<OrgDatabase> first = container->read(readerProvider)->db;
    EXPECT_EQ(scalar(*first, QStringLiteral("SELECT 1")), 1);

    // The sign-out: the wipe holds the user's databases closed and closes them, then the user
    // is signed out.
    auto wiped = std::make_shared<OneShotEvent>();
    // The hold must come before closeAll(): the reader built again by the close then gets a
    // database that cannot open, and its first read waits.
    registry()->holdClosed(U, untilSet(wiped));
    await(registry()->closeAll());
    EXPECT_NE(container->read(readerProvider)->db, first);
    select(std::nullopt, A);
    // Ended only after the sign-out has closed the held database, so the waiting read fails by
    // that close instead of opening.
    wiped->set();
    test::drainEvents();
    EXPECT_EQ(failures->whileLive, 0) << "a live service read a store closed under it";

    select(U, A);
    const std::shared_ptr<OrgDatabase> now = container->read(readerProvider)->db;
    EXPECT_EQ(now, org(A));
    EXPECT_NE(now, first);
    EXPECT_EQ(scalar(*now, QStringLiteral("SELECT 1")), 1);
    test::drainEvents();
    EXPECT_EQ(failures->whileLive, 0);
    // Without this check a read that hung for ever would also leave whileLive at 0 and let the
    // test pass.
    EXPECT_GT(failures->afterDisposal, 0) << "the held database's read never ended";
}

}  // namespace
}  // namespace vantery::local_db
