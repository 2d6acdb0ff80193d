// The work core as the app composes it (createDataContainer) against the standalone stand-in
// server: an item made while the device is offline gets its number once the device is online,
// and then moves within its project. Only the platform (keychain, network state) is stood in for.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "tests/support/fixture_ids.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "tests/support/test_paths.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/os_network_source.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/main/data_container.h"

namespace vantery {
namespace {

using test::await;
using test::kOrgId;

// The seed and the test use the same ids, so that the draft and the move name rows the server
// really has.
const QString kProject = QStringLiteral("dddddddd-dddd-4ddd-8ddd-0000000000a1");
const QString kTaskType = test::fixtureId(u"t-task");
const QString kWorkflow = test::fixtureId(u"w1");
const QString kTodo = test::fixtureId(u"s-todo");
const QString kDoing = test::fixtureId(u"s-doing");

// The network as the operating system reports it, switched by the test.
class SwitchedNetwork final : public OsNetworkSource {
public:
    // Keeps one listener and tells it the present state at once. The returned function clears
    // whatever listener is current and needs this object to be alive.
    std::function<void()> listen(std::function<void(bool)> onChange) override {
        listener_ = std::move(onChange);
        listener_(online_);
        return [this] { listener_ = nullptr; };
    }
    void set(bool online) {
        online_ = online;
        // An empty `std::function` throws when called, so the check is needed before the first
        // `listen` and after unsubscribing.
        if (listener_) {
            listener_(online);
        }
    }

private:
    // Offline at first: the first half of the test depends on the app starting without a network.
    bool online_ = false;
    std::function<void(bool)> listener_;
};

// The organisation world with one project on the general channel: one type whose workflow has
// a to-do and a doing status.
QString writeSeed(const QTemporaryDir &dir) {
    QJsonObject seed = test::orgWorldSeed();
    QJsonObject tables = seed.value(QLatin1String("tables")).toObject();
    // Appends to the rows a table already has, so the world's own rows survive. A table that is
    // not there reads as an empty array and is created. The array is a copy and must be inserted
    // back.
    const auto add = [&tables](const char *table, const QJsonObject &row) {
        QJsonArray rows = tables.value(QLatin1String(table)).toArray();
        rows.append(row);
        tables.insert(QLatin1String(table), rows);
    };
    add("projects", QJsonObject{{QStringLiteral("id"), kProject},
                                {QStringLiteral("org_id"), kOrgId},
                                {QStringLiteral("channel_id"), test::kGeneralId},
                                {QStringLiteral("key"), QStringLiteral("ENG")}});
    add("work_item_types", QJsonObject{{QStringLiteral("id"), kTaskType},
                                       {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("name"), QStringLiteral("Task")}});
    add("workflows", QJsonObject{{QStringLiteral("id"), kWorkflow},
                                 {QStringLiteral("org_id"), kOrgId},
                                 {QStringLiteral("project_id"), kProject}});
    // This row ties the others together: within the project, the type leads to its workflow, and
    // the workflow to the statuses seeded below. An item of `kTaskType` can therefore move between
    // those statuses.
    add("project_types", QJsonObject{{QStringLiteral("id"), test::fixtureId(u"pt1")},
                                     {QStringLiteral("org_id"), kOrgId},
                                     {QStringLiteral("project_id"), kProject},
                                     {QStringLiteral("type_id"), kTaskType},
                                     {QStringLiteral("workflow_id"), kWorkflow}});
    int position = 0;
    for (const auto &[id, name, category] : std::vector<std::tuple<QString, const char *, const char *>>{
             {kTodo, "s-todo", "not_started"}, {kDoing, "s-doing", "started"}}) {
        add("workflow_statuses", QJsonObject{{QStringLiteral("id"), id},
                                             {QStringLiteral("org_id"), kOrgId},
                                             {QStringLiteral("project_id"), kProject},
                                             {QStringLiteral("workflow_id"), kWorkflow},
                                             {QStringLiteral("name"), QString::fromLatin1(name)},
                                             {QStringLiteral("category"), QString::fromLatin1(category)},
                                             {QStringLiteral("position"), position},
                                             {QStringLiteral("is_initial"), position == 0}});
        ++position;
    }
    // `tables` is a copy too, so without this line the seed would be written without the project.
    seed.insert(QStringLiteral("tables"), tables);
    const QString path = dir.filePath(QStringLiteral("work_world.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Closing on return flushes the file. The server's argument list is built from the returned
    // path, so the data is on disk before the process starts.
    file.write(QJsonDocument(seed).toJson());
    return path;
}

TEST(WorkComposed, AnItemMadeOfflineGetsItsNumberOnlineAndMovesWithinItsProject) {
    // Holds both the seed file and the device's local data, and outlives the server because it is
    // declared first.
    QTemporaryDir dir;
    QProcess server;
    server.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER), {writeSeed(dir)});
    ASSERT_TRUE(server.waitForStarted());
    // One line of JSON from the server gives its url and key. The event loop runs until the line
    // is complete.
    ASSERT_TRUE(test::processUntil([&] { return server.canReadLine(); }, std::chrono::seconds(20)));
    const QJsonObject started = QJsonDocument::fromJson(server.readLine()).object();
    {
        // Declared before the container, which keeps a raw pointer to its client, so the client is
        // still there when the container goes.
        test::WorldClient backend(QUrl(started.value(QLatin1String("url")).toString()),
                                  started.value(QLatin1String("anon_key")).toString());
        // The session must exist before the container is composed, as the app's providers take the
        // client as it is.
        await(backend.client->auth().signInWithPassword(test::aliceEmail(), QStringLiteral("alice-pass-1")));
        auto network = std::make_shared<SwitchedNetwork>();
        auto keychain = std::make_shared<test::FakeKeychain>();
        const QString localRoot = dir.filePath(QStringLiteral("localdata"));
        std::unique_ptr<ProviderContainer> container = createDataContainer({
            supabaseClientProvider.overrideWithValue(backend.client.get()),
            local_db::nativeSecureValuesProvider.overrideWithValue(keychain),
            local_db::localDbLocationProvider.overrideWith([localRoot](Ref &) {
                // Both lambdas copy `localRoot`, so the location does not depend on when the
                // provider first runs them.
                return std::make_shared<local_db::LocalDbLocation>(
                    [localRoot] { return local_db::store_test::rootAt(localRoot); });
            }),
            currentOrgIdProvider.overrideWith([](Ref &) { return std::optional<QString>(kOrgId); }),
            osNetworkSourceProvider.overrideWithValue(std::static_pointer_cast<OsNetworkSource>(network)),
        });
        // Opening is asynchronous, and the database is read from its provider only once the
        // organisation counts as open.
        ASSERT_TRUE(test::processUntil(
            [&] { return container->read(local_db::localDatabasesProvider)->openOrgIds().contains(kOrgId); },
            std::chrono::seconds(20)));
        const auto db = container->read(local_db::orgDbProvider(kOrgId));
        const auto text = [&](const QString &sql, const QString &id) {
            const auto r = await(db->customSelect(sql, {id}));
            if (r.rows.empty() || std::holds_alternative<std::nullptr_t>(r.rows.front().front())) {
                return QStringLiteral("<none>");
            }
            const auto &cell = r.rows.front().front();
            return std::holds_alternative<qint64>(cell) ? QString::number(std::get<qint64>(cell))
                                                        : std::get<QString>(cell);
        };

        // Offline: the item is made on the device alone and has no number yet.
        const auto repo = container->read(work::workItemRepositoryProvider);
        // The draft names no status and no number. The type and project must match the seed, or
        // the server would have no such rows to attach the item to.
        work::WorkItemDraft draft;
        draft.projectId = kProject;
        draft.typeId = kTaskType;
        draft.title = QStringLiteral("Made on the train");
        // The id is known at once, without the server, and stays the same after sending. That is
        // why the later queries can keep using it.
        const QString id = await(repo->create(draft));
        EXPECT_EQ(text(QStringLiteral("SELECT number FROM work_items WHERE id = ?"), id), "<none>");

        // Online: the queue sends it and the server's number comes back.
        network->set(true);
        // The seed adds a project without items, so the first one made in it is expected to be
        // number 1. The value is read from the local database, which shows that the server's
        // answer was written back.
        ASSERT_TRUE(test::processUntil(
            [&] { return text(QStringLiteral("SELECT number FROM work_items WHERE id = ?"), id) == "1"; },
            std::chrono::seconds(30)));
        // The pull brings the project's configuration; then the item moves within its project.
        ASSERT_TRUE(test::processUntil(
            [&] { return text(QStringLiteral("SELECT key FROM projects WHERE id = ?"), kProject) == "ENG"; },
            std::chrono::seconds(30)));
        // Read from the container again, so the move uses the repository the provider gives now,
        // after the network and the configuration have changed.
        const auto online = container->read(work::workItemRepositoryProvider);
        // Only the status differs from what the item has: the project and type are passed
        // unchanged. The wait above comes first because the move relies on the project's
        // configuration being on the device.
        await(online->move(id, kDoing, kProject, kTaskType));
        ASSERT_TRUE(test::processUntil(
            [&] { return text(QStringLiteral("SELECT status_id FROM work_items WHERE id = ?"), id) == kDoing; },
            std::chrono::seconds(30)));
        // A move within the project must change neither the project nor the number: the item stays
        // number 1 of the same project.
        EXPECT_EQ(text(QStringLiteral("SELECT project_id FROM work_items WHERE id = ?"), id), kProject);
        EXPECT_EQ(text(QStringLiteral("SELECT number FROM work_items WHERE id = ?"), id), "1");
        // The store is closed through the container, so this must come before the reset. The drain
        // then lets leftover events finish while the client and network still exist.
        local_db::store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
    }
    server.kill();
    // Waits for the process to be gone before the QProcess object and the temporary directory are
    // destroyed.
    server.waitForFinished();
}

}  // namespace
}  // namespace vantery
