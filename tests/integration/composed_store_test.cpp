// The local store, its wipes and the organisation queues as the app composes them
// (createDataContainer), on hand-driven time and without a network, so nothing is sent or
// pulled behind the test's back. Only the platform and the backend are stood in for.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QTemporaryDir>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/os_network_source.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/database_opener.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/application/sign_out_hooks.h"
#include "vantery/core/local_db/lifecycle/user_memberships.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/data/org_repository.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/main/data_container.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::kAliceId;
using test::kOrgId;
using test::kOtherOrgId;

class NoNetwork final : public OsNetworkSource {
public:
    std::function<void()> listen(std::function<void(bool)> onChange) override {
        onChange(false);
        return [] {};
    }
};

// The organisation on screen, as the organisation switcher would set it.
class OnScreen final : public Controller<std::optional<QString>> {
public:
    OnScreen() { setState(kOrgId); }
    void show(std::optional<QString> orgId) { setState(std::move(orgId)); }
};
const Provider<std::shared_ptr<OnScreen>> onScreenProvider(
    QStringLiteral("composedStoreOnScreen"), [](Ref &) { return std::make_shared<OnScreen>(); },
    ProviderLifetime::KeepAlive);

class ComposedStore : public ::testing::Test {
protected:
    ComposedStore() {
        client = std::move(test::WorldClient(backend, test::aliceEmail(), QStringLiteral("alice-pass-1")).client);
        const QString localRoot = root();
        container = createDataContainer({
            supabaseClientProvider.overrideWithValue(client.get()),
            local_db::nativeSecureValuesProvider.overrideWithValue(keychain),
            local_db::localDbLocationProvider.overrideWith([localRoot](Ref &) {
                return std::make_shared<local_db::LocalDbLocation>(
                    [localRoot] { return local_db::store_test::rootAt(localRoot); });
            }),
            currentOrgIdProvider.overrideWith([](Ref &ref) { return ref.watch(onScreenProvider)->state(); }),
            osNetworkSourceProvider.overrideWithValue(
                std::static_pointer_cast<OsNetworkSource>(std::make_shared<NoNetwork>())),
            timerFactoryProvider.overrideWithValue(time),
            clockProvider.overrideWithValue(time->nowFn()),
        });
        // The organisation on screen is open once its queue runs.
        EXPECT_TRUE(test::processUntil([&] { return registry()->openOrgIds().contains(kOrgId); }));
    }
    ~ComposedStore() override {
        local_db::store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
    }

    QString root() const { return dir.filePath(QStringLiteral("localdata")); }
    local_db::LocalDataPaths paths() const { return local_db::LocalDataPaths(root()); }
    std::shared_ptr<local_db::OrgDatabase> org(const QString &orgId) {
        return container->read(local_db::orgDbProvider(orgId));
    }
    std::shared_ptr<local_db::LocalDatabases> registry() { return container->read(local_db::localDatabasesProvider); }
    qint64 count(local_db::GeneratedDatabase &db, const QString &table) {
        const auto r = await(db.customSelect(QStringLiteral("SELECT count(*) FROM ") + table));
        return std::get<qint64>(r.rows.at(0).at(0));
    }
    void queueAWrite(const QString &entityId) {
        await(org(kOrgId)->customStatement(
            QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, created_at) "
                           "VALUES ('insert', 'messages', ?, '{}', 5)"),
            {entityId}));
    }
    void keepOnDevice(bool keep) {
        const auto userDb = container->read(local_db::userDbProvider);
        await(userDb->customStatement(QStringLiteral("INSERT INTO device_settings (id, keep_on_device) VALUES (1, ?) "
                                                     "ON CONFLICT (id) DO UPDATE SET keep_on_device = excluded.keep_on_device"),
                                      {qint64(keep ? 1 : 0)}));
    }
    void advance(std::chrono::milliseconds by, int times = 1) {
        for (int i = 0; i < times; ++i) {
            time->advance(by);
            test::drainEvents();
        }
    }

    test::WorldBackend backend{test::orgWorldSeed()};
    QTemporaryDir dir;
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::unique_ptr<SupabaseClient> client;
    std::unique_ptr<ProviderContainer> container;
};

// Keeping nothing on the device must not cost the queued writes: they, their bytes and the
// drafts move into memory with the organisation, and back onto disk when the limit is lifted.
// The files and the key go; nothing is exported.
TEST_F(ComposedStore, KeepingNothingOnTheDeviceMovesTheOrganisationIntoMemoryWithItsQueueAndBack) {
    const QString file = paths().orgDb(kAliceId, kOrgId);
    queueAWrite(QStringLiteral("m1"));
    await(org(kOrgId)->customStatement(
        QStringLiteral("INSERT INTO outbox_blobs (seq, chunk, bytes) VALUES (1, 0, x'0102')")));
    await(org(kOrgId)->customStatement(
        QStringLiteral("INSERT INTO drafts (conversation_id, root_id, body, updated_at) VALUES ('c', '', 'hi', 1)")));
    ASSERT_TRUE(QFileInfo::exists(file));

    keepOnDevice(false);
    ASSERT_TRUE(test::processUntil([&] { return registry()->isInMemory(kOrgId) && !QFileInfo::exists(file); }));
    EXPECT_FALSE(keychain->value(local_db::LocalDbKeyNames::org(kAliceId, kOrgId)))
        << "the organisation's key goes with its files";
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("outbox")), 1);
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("outbox_blobs")), 1);
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("drafts")), 1);
    EXPECT_EQ(count(*container->read(local_db::userDbProvider), QStringLiteral("exported_outbox")), 0);
    EXPECT_FALSE(QFileInfo::exists(file)) << "nothing reaches the disk";

    queueAWrite(QStringLiteral("m2"));
    keepOnDevice(true);
    ASSERT_TRUE(test::processUntil([&] { return !registry()->isInMemory(kOrgId) && QFileInfo::exists(file); }));
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("outbox")), 2);
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("drafts")), 1);
}

// The choice is turned back while the in-memory database is still opening with the queued
// writes it was handed: that database closes before it is done, and the writes must still
// reach the file that opens next, not vanish with the memory.
TEST_F(ComposedStore, TurningTheChoiceBackWhileTheMoveIsOpeningKeepsTheQueuedWrites) {
    const QString file = paths().orgDb(kAliceId, kOrgId);
    queueAWrite(QStringLiteral("m1"));
    keepOnDevice(false);
    ASSERT_TRUE(test::processUntil([&] { return registry()->isInMemory(kOrgId) && !QFileInfo::exists(file); }));

    auto opening = org(kOrgId)->customSelect(QStringLiteral("SELECT count(*) FROM outbox"));
    // As the lifecycle does on the changed choice; its reopen runs before the open can finish.
    registry()->setInMemory(kOrgId, false);
    keepOnDevice(true);
    // A listener still seeing the old choice may move it into memory once more before the new
    // choice reaches it: that takes a while on a loaded machine.
    ASSERT_TRUE(test::processUntil([&] { return !registry()->isInMemory(kOrgId) && QFileInfo::exists(file); },
                                   std::chrono::seconds(60)));
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("outbox")), 1);
    EXPECT_THROW(await(std::move(opening)), local_db::LocalDbClosed) << "the open was cut short";
}

// An organisation kept in memory that is no longer on screen: its close timer must not throw
// its queued writes away with the database.
TEST_F(ComposedStore, AnInMemoryOrganisationKeepsItsQueuedWritesAfterTheSwitchAway) {
    keepOnDevice(false);
    // Written once the move is under way: a write meeting the close of the file's database is
    // refused (LocalDbClosed), as any write to a database that goes away.
    const QString file = paths().orgDb(kAliceId, kOrgId);
    ASSERT_TRUE(test::processUntil([&] { return registry()->isInMemory(kOrgId) && !QFileInfo::exists(file); }));
    queueAWrite(QStringLiteral("m1"));
    container->read(onScreenProvider)->show(kOtherOrgId);
    advance(30s, 4);
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("outbox")), 1);
    EXPECT_FALSE(QFileInfo::exists(paths().orgDb(kAliceId, kOrgId)));
}

// The queue of the organisation on screen is built started and replaced with its database;
// the queue of an organisation switched away from keeps its database open (its close timer
// would only rebuild the queue and reopen the database every 30 s).
TEST_F(ComposedStore, TheQueueFollowsItsDatabaseAndAWatchedQueueOfAnotherOrganisationStaysOpen) {
    auto first = container->read(outbox::outboxQueueProvider(kOrgId));
    ASSERT_TRUE(first);
    EXPECT_EQ(container->read(outbox::outboxProvider(kOrgId)).get(), static_cast<outbox::Outbox *>(first.get()));
    await(registry()->closeOrg(kOrgId));
    ASSERT_TRUE(test::processUntil([&] { return container->read(outbox::outboxQueueProvider(kOrgId)) != first; }));
    EXPECT_TRUE(first->isDisposed());

    auto watched = container->listen<std::shared_ptr<outbox::OutboxQueue>>(
        outbox::outboxQueueProvider(kOrgId), [](const auto &) {});
    auto queue = container->read(outbox::outboxQueueProvider(kOrgId));
    container->read(onScreenProvider)->show(kOtherOrgId);
    advance(30s, 10);
    EXPECT_EQ(container->read(outbox::outboxQueueProvider(kOrgId)), queue);
    EXPECT_FALSE(queue->isDisposed());
    EXPECT_TRUE(registry()->openOrgIds().contains(kOrgId));
    watched.close();
}

// An unsent message and one marked "Not sent" are rows only this device has: they move with
// the organisation into memory and back onto disk, beside their queued entries.
TEST_F(ComposedStore, MovingBetweenMemoryAndDiskCarriesThePendingAndFailedMessages) {
    const QString file = paths().orgDb(kAliceId, kOrgId);
    const auto addMessage = [&](const QString &id, const QString &state, const QString &entryState) {
        await(org(kOrgId)->customStatement(
            QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, body, created_at, local_state) "
                           "VALUES (?1, ?2, 'c1', ?3, ?1, 5, ?4)"),
            {id, kOrgId, kAliceId, state}));
        await(org(kOrgId)->customStatement(
            QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, conversation_id, payload, state, created_at) "
                           "VALUES ('sendMessage', 'messages', ?1, 'c1', '{}', ?2, 5)"),
            {id, entryState}));
    };
    addMessage(QStringLiteral("pending-1"), QStringLiteral("pending"), QStringLiteral("queued"));
    addMessage(QStringLiteral("failed-1"), QStringLiteral("failed"), QStringLiteral("failed"));
    await(org(kOrgId)->customStatement(QStringLiteral(
        "INSERT INTO messages (id, conversation_id, body, created_at, local_state) VALUES ('synced-1', 'c1', 'x', 4, 'synced')")));
    // The queue may try the pending one meanwhile (and mark it failed): both stay unsent rows.
    const auto messages = [&] {
        const auto r = await(org(kOrgId)->customSelect(
            QStringLiteral("SELECT id FROM messages WHERE local_state <> 'synced' ORDER BY id")));
        QStringList out;
        for (const auto &row : r.rows) {
            out << std::get<QString>(row.at(0));
        }
        return out;
    };
    const QStringList unsent{QStringLiteral("failed-1"), QStringLiteral("pending-1")};

    keepOnDevice(false);
    ASSERT_TRUE(test::processUntil([&] { return registry()->isInMemory(kOrgId) && !QFileInfo::exists(file); }));
    EXPECT_EQ(messages(), unsent) << "the unsent rows exist only here";
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("messages")), 2) << "the synced row comes back from the server";
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("outbox")), 2);

    keepOnDevice(true);
    ASSERT_TRUE(test::processUntil([&] { return !registry()->isInMemory(kOrgId) && QFileInfo::exists(file); }));
    EXPECT_EQ(messages(), unsent);
    EXPECT_EQ(count(*org(kOrgId), QStringLiteral("outbox")), 2);
}

// The org list is asked of the server now and then, and every pull of the organisation on
// screen confirms that membership again. One answer without the other organisation, however
// many pulls follow, must not wipe it with its queued write; a second answer asked after the
// first came does.
TEST_F(ComposedStore, OneOrgListAnswerWithoutAnOrganisationWipesNothingWhatEverPullsFollow) {
    // The app asks for the list itself once at start (nothing is stored yet): that answer must
    // have come before the test's own, or it lands among them as one more answer without the
    // other organisation.
    ASSERT_TRUE(test::processUntil([&] { return container->read(myOrgsProvider)->state().value.has_value(); }));
    auto repository = container->read(orgRepositoryProvider);
    const auto userDb = container->read(local_db::userDbProvider);
    const auto memberships = [&] {
        const auto r = await(userDb->customSelect(QStringLiteral("SELECT org_id FROM memberships ORDER BY org_id")));
        QStringList out;
        for (const auto &row : r.rows) {
            out << std::get<QString>(row.at(0));
        }
        return out;
    };
    const auto row = [](const QString &orgId, const QString &name) {
        return QJsonObject{{QStringLiteral("org_id"), orgId},
                           {QStringLiteral("role"), QStringLiteral("owner")},
                           {QStringLiteral("orgs"), QJsonObject{{QStringLiteral("id"), orgId}, {QStringLiteral("name"), name}}}};
    };
    const QJsonArray both{row(kOrgId, QStringLiteral("Harbour")), row(kOtherOrgId, QStringLiteral("Elsewhere"))};
    // What the service has: the list the app asks for again by itself after an answer without an
    // organisation gets it, where one answer alone came without the other.
    QJsonArray served = both;
    const auto answer = [&](const QJsonArray &rows) {
        backend.transport().on("GET", QStringLiteral("/rest/v1/org_members"), test::StandInReply::json(200, rows));
        await(repository->fetchMyOrgs(kAliceId));
        backend.transport().clearRoutes();
        backend.transport().on("GET", QStringLiteral("/rest/v1/org_members"), test::StandInReply::json(200, served));
    };
    const auto wrongAnswer = [&] { answer(QJsonArray{row(kOrgId, QStringLiteral("Harbour"))}); };
    answer(both);
    ASSERT_EQ(memberships(), (QStringList{kOrgId, kOtherOrgId}));
    await(org(kOtherOrgId)->customStatement(
        QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, created_at) "
                       "VALUES ('sendMessage', 'messages', 'm-other', '{}', 5)")));
    const QString otherFile = paths().orgDb(kAliceId, kOtherOrgId);
    ASSERT_TRUE(QFileInfo::exists(otherFile));

    advance(1s);
    wrongAnswer();
    EXPECT_EQ(memberships(), QStringList{kOrgId});
    // Pulls of the organisation on screen, as the sync engine records them.
    for (int pull = 0; pull < 3; ++pull) {
        advance(1s);
        await(local_db::recordMembership(*userDb, kOrgId, local_db::toMicros(time->now()), 30, QStringLiteral("owner")));
    }
    // Snapshots are applied in order: this one sets the organisation on screen in memory. The
    // app's own pull may record the server's limit just after it: then the next snapshot says 0.
    bool inMemory = false;
    for (int pull = 0; pull < 6 && !inMemory; ++pull) {
        await(local_db::recordMembership(*userDb, kOrgId, local_db::toMicros(time->now()), 0, QStringLiteral("owner")));
        inMemory = test::processUntil([&] { return registry()->isInMemory(kOrgId); }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(inMemory);
    EXPECT_TRUE(QFileInfo::exists(otherFile)) << "one answer and pulls wiped the other organisation";
    EXPECT_EQ(count(*org(kOtherOrgId), QStringLiteral("outbox")), 1);

    advance(1s);
    answer(both);
    EXPECT_EQ(memberships(), (QStringList{kOrgId, kOtherOrgId})) << "listed again";

    // Now the service has it no more.
    served = QJsonArray{row(kOrgId, QStringLiteral("Harbour"))};
    advance(1s);
    wrongAnswer();
    advance(1s);
    wrongAnswer();
    // A wipe that meets its database still busy fails and is tried again with the next pull.
    bool wiped = false;
    for (int pull = 0; pull < 6 && !wiped; ++pull) {
        wiped = test::processUntil([&] { return !QFileInfo::exists(otherFile); }, std::chrono::seconds(10));
        if (!wiped) {
            advance(1s);
            await(local_db::recordMembership(*userDb, kOrgId, local_db::toMicros(time->now()), 0,
                                             QStringLiteral("owner")));
        }
    }
    EXPECT_TRUE(wiped) << "missing from two answers a fetch apart: the membership ended";
}

// Signing in again after a sign-out in the same process: the organisation's services are
// built anew over the new database, none is left on the old one, and the queue runs.
TEST_F(ComposedStore, ASignInAfterASignOutRebuildsTheOrganisationsServicesOverItsNewDatabase) {
    auto keepRepository = container->listen<std::shared_ptr<messages::LocalMessageRepository>>(
        messages::localMessageRepositoryProvider, [](const auto &) {});
    const auto oldQueue = container->read(outbox::outboxQueueProvider(kOrgId));
    const auto oldDb = org(kOrgId);
    ASSERT_TRUE(oldQueue);
    await(container->read(signOutHooksProvider)->run());
    await(client->auth().signOut());
    ASSERT_TRUE(test::processUntil([&] { return !container->read(local_db::localDataUserIdProvider); }));
    await(client->auth().signInWithPassword(test::aliceEmail(), QStringLiteral("alice-pass-1")));
    ASSERT_TRUE(test::processUntil([&] { return registry()->openOrgIds().contains(kOrgId); },
                                   std::chrono::seconds(30)));

    const auto newDb = org(kOrgId);
    EXPECT_NE(newDb, oldDb);
    const auto queue = container->read(outbox::outboxQueueProvider(kOrgId));
    ASSERT_TRUE(queue);
    EXPECT_NE(queue, oldQueue);
    EXPECT_TRUE(oldQueue->isDisposed());
    EXPECT_FALSE(queue->isDisposed());
    const auto repository = container->read(messages::localMessageRepositoryProvider);
    ASSERT_TRUE(repository);
    EXPECT_EQ(&repository->database(), newDb.get()) << "the message store still writes to the old database";
    keepRepository.close();
}

// Sign-out through the app's hooks wipes the user and holds its databases closed: for 15 s
// while the same user is still signed in, or until another user signs in.
TEST_F(ComposedStore, SignOutWipesTheUserAndHoldsItsDatabasesClosedUntilTimeOrAnotherUser) {
    queueAWrite(QStringLiteral("m1"));
    const QString userDir = paths().userDir(kAliceId);
    ASSERT_TRUE(QFileInfo::exists(userDir));

    await(container->read(signOutHooksProvider)->run());
    EXPECT_FALSE(QFileInfo::exists(userDir));
    EXPECT_TRUE(keychain->names().filter(local_db::LocalDbKeyNames::userPrefix(kAliceId)).isEmpty());

    const auto openingOf = [&](bool *opened) -> QCoro::Task<void> {
        co_await registry()->openable(kAliceId, std::nullopt);
        *opened = true;
    };
    bool afterTime = false;
    auto waiting = openingOf(&afterTime);
    advance(14s);
    EXPECT_FALSE(afterTime) << "held while the user is still signed in";
    advance(1s);
    EXPECT_TRUE(test::processUntil([&] { return afterTime; })) << "the hold ends after 15 s";

    await(container->read(signOutHooksProvider)->run());
    bool afterSwitch = false;
    auto waitingAgain = openingOf(&afterSwitch);
    test::drainEvents();
    EXPECT_FALSE(afterSwitch);
    await(client->auth().signInWithPassword(test::bobEmail(), QStringLiteral("bob-pass-1")));
    EXPECT_TRUE(test::processUntil([&] { return afterSwitch; })) << "another user ends the hold";
}

}  // namespace
}  // namespace vantery
