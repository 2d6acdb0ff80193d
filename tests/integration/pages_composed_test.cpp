// Page saves as the app composes them (createDataContainer, twice: Ada's device and Ben's)
// against the standalone stand-in server: Ada renames a page offline while Ben edits its
// body, and back online both changes stand; then both edit the body, and Ada's edit stays
// on her device as a draft that needs her attention. Only the platform (keychain, network
// state) is stood in for.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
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
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/data/page_repository.h"
#include "vantery/main/data_container.h"
#include "tests/support/test_paths.h"

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery {
namespace {

using test::await;
using test::kOrgId;

// Both devices and the server hold the same single wiki page under this id. It is the sole value
// bound into the SQL of Device below, so each query passed there has exactly one placeholder.
const QString kPage = QStringLiteral("dddddddd-0000-4000-8000-000000000001");

// Holds one listener at a time: a second `listen` replaces the first. It starts offline, so a new
// Device is offline until `goOnline(true)`.
class SwitchedNetwork final : public OsNetworkSource {
public:
    std::function<void()> listen(std::function<void(bool)> onChange) override {
        listener_ = std::move(onChange);
        // The listener hears the current state from inside `listen`, before the unsubscribe
        // function exists. Without this first call it would know nothing until the next `set`.
        listener_(online_);
        // The returned function captures `this`, so the network object has to live at least as
        // long as whoever keeps that function.
        return [this] { listener_ = nullptr; };
    }
    void set(bool online) {
        // The state is kept even when nobody listens, so a listener that registers later still
        // starts from the right value.
        online_ = online;
        if (listener_) {
            listener_(online);
        }
    }

private:
    bool online_ = false;
    std::function<void(bool)> listener_;
};

// Writes the seed file for the server and returns its path. Qt's JSON objects are values: `tables`
// is a copy, and the new page counts only once the copy is inserted back into `seed`. The insert
// replaces a "pages" table if the world seed has one.
QString writeSeed(const QTemporaryDir &dir) {
    QJsonObject seed = test::orgWorldSeed();
    QJsonObject tables = seed.value(QLatin1String("tables")).toObject();
    tables.insert(QStringLiteral("pages"),
                  QJsonArray{QJsonObject{{QStringLiteral("id"), kPage},
                                         {QStringLiteral("org_id"), kOrgId},
                                         {QStringLiteral("conversation_id"), test::kGeneralId},
                                         {QStringLiteral("parent_id"), QJsonValue::Null},
                                         {QStringLiteral("title"), QStringLiteral("Plans")},
                                         {QStringLiteral("body"), QStringLiteral("The first plan.")},
                                         {QStringLiteral("position"), 0},
                                         {QStringLiteral("version"), 1},
                                         {QStringLiteral("is_home"), true},
                                         {QStringLiteral("created_by"), test::kAliceId}}});
    seed.insert(QStringLiteral("tables"), tables);
    const QString path = dir.filePath(QStringLiteral("pages_world.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes are flushed when `file` is destroyed on return. The path goes straight into the
    // server's arguments, so the file is complete before the process starts.
    file.write(QJsonDocument(seed).toJson());
    return path;
}

// One member's app: its client, its store, its network switch.
struct Device {
    // The fields with initialisers (`network`, `keychain`) exist before this body runs, so the
    // overrides can share them. When the constructor returns, the member is signed in and the
    // organisation's database is open, but the device is still offline.
    Device(const QJsonObject &started, const QString &email, const QString &password, const QString &root) {
        backend = std::make_unique<test::WorldClient>(QUrl(started.value(QLatin1String("url")).toString()),
                                                      started.value(QLatin1String("anon_key")).toString());
        // Sign-in comes before the container is composed, so that its providers start with a
        // client that already has a session.
        await(backend->client->auth().signInWithPassword(email, password));
        container = createDataContainer({
            supabaseClientProvider.overrideWithValue(backend->client.get()),
            local_db::nativeSecureValuesProvider.overrideWithValue(keychain),
            local_db::localDbLocationProvider.overrideWith([root](Ref &) {
                // `root` is captured by value in both lambdas, because they can run after the
                // constructor's reference parameter is gone.
                return std::make_shared<local_db::LocalDbLocation>([root] { return local_db::store_test::rootAt(root); });
            }),
            currentOrgIdProvider.overrideWith([](Ref &) { return std::optional<QString>(kOrgId); }),
            osNetworkSourceProvider.overrideWithValue(std::static_pointer_cast<OsNetworkSource>(network)),
        });
        // The database opens in the background, so the event loop runs until the organisation is
        // listed as open. Only then is its database taken from the provider.
        EXPECT_TRUE(test::processUntil(
            [&] { return container->read(local_db::localDatabasesProvider)->openOrgIds().contains(kOrgId); },
            std::chrono::seconds(20)));
        db = container->read(local_db::orgDbProvider(kOrgId));
    }
    // The order matters: the device lets go of its own database reference, the store is closed
    // through the still living container, and then the container goes. Events left behind are
    // drained while the client and the network switch still exist.
    ~Device() {
        db.reset();
        local_db::store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
    }
    std::shared_ptr<pages::LocalPageRepository> store() { return container->read(pages::localPageRepositoryProvider); }
    // Reads the page through this device's repository. A missing page fails the test but yields an
    // empty WikiPage, so the optional is not dereferenced while empty.
    pages::WikiPage page() {
        std::optional<pages::WikiPage> p = await(store()->fetchPage(kPage));
        EXPECT_TRUE(p.has_value());
        return p.value_or(pages::WikiPage{});
    }
    // Takes the device's present page as the base of the edit. Use `saveOn` when the base must be
    // an earlier reading.
    void save(const QString &title, const QString &body) { saveOn(page(), title, body); }
    // An edit of the page as the editor opened it.
    void saveOn(const pages::WikiPage &base, const QString &title, const QString &body) {
        // The edit carries both title and body, so a field the member left alone has to be
        // repeated from `base`. A field equal to its base counts as unchanged in the merge.
        await(store()->queueSave(kPage, base, pages::PageEdit{title, body}));
    }
    QString local(const char *sql) {
        const auto r = await(db->customSelect(QString::fromLatin1(sql), {kPage}));
        if (r.rows.empty() || !std::holds_alternative<QString>(r.rows.front().front())) {
            return QStringLiteral("<none>");
        }
        return std::get<QString>(r.rows.front().front());
    }
    // Returns only after the app has noticed the switch. With `online` true the wait ends when the
    // state is anything but offline (false != true); with `online` false it ends when the state is
    // offline (true != false).
    void goOnline(bool online) {
        network->set(online);
        EXPECT_TRUE(test::processUntil(
            [&] { return (container->read(connectivityProvider) == ConnectivityState::offline) != online; },
            std::chrono::seconds(20)));
    }
    qint64 queued() {
        const auto r = await(db->customSelect(QStringLiteral("SELECT count(*) FROM outbox WHERE entity_id = ?"), {kPage}));
        // `count(*)` gives one integer row even for an empty outbox, so no check for an empty
        // result is needed.
        return std::get<qint64>(r.rows.front().front());
    }

    // Declared first and so destroyed last: the container is given a raw pointer to this client.
    std::unique_ptr<test::WorldClient> backend;
    std::shared_ptr<SwitchedNetwork> network = std::make_shared<SwitchedNetwork>();
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<local_db::OrgDatabase> db;
};

TEST(PagesComposed, OfflineEditsOfTwoMembersMergeOrWaitAsADraft) {
    // Declared before the server and the devices, so the directory is removed after all that use
    // it are gone.
    QTemporaryDir dir;
    QProcess server;
    server.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER), {writeSeed(dir)});
    ASSERT_TRUE(server.waitForStarted());
    // The server announces itself with one line of JSON holding its url and key. Waiting for a
    // whole line keeps `readLine` from returning half of it.
    ASSERT_TRUE(test::processUntil([&] { return server.canReadLine(); }, std::chrono::seconds(20)));
    const QJsonObject started = QJsonDocument::fromJson(server.readLine()).object();
    {
        // The inner block ends both devices while the server still runs. Each has its own root
        // directory, so nothing passes between them except through the server.
        Device ada(started, test::aliceEmail(), QStringLiteral("alice-pass-1"), dir.filePath(QStringLiteral("ada")));
        Device ben(started, test::bobEmail(), QStringLiteral("bob-pass-1"), dir.filePath(QStringLiteral("ben")));
        // Reads the server directly, past both local stores, so that `serverPage` shows what was
        // really saved there.
        pages::SupabasePageRepository server_([&] { return ben.backend->client.get(); });
        const auto serverPage = [&] { return *await(server_.fetchPage(kPage)); };

        // Both have the page; Ada goes offline and renames it while Ben, online, edits its body.
        // (Her edit is of the page as she opened it, before Ben's change: the loopback server stays
        // reachable, so her queue may send it at any moment.)
        ada.goOnline(true);
        ben.goOnline(true);
        const pages::WikiPage opened = ada.page();
        ada.goOnline(false);
        ben.save(QStringLiteral("Plans"), QStringLiteral("The first plan, with dates."));
        // Ben's empty outbox is the sign that his save has been dealt with; before that the server
        // could still show the old body.
        ASSERT_TRUE(test::processUntil([&] { return ben.queued() == 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(serverPage().body.markdown, QStringLiteral("The first plan, with dates."));
        // Against `opened`, the title differs and the body is the same. The server differs from it
        // in the body alone, so each field has one changed side: her title and his body.
        ada.saveOn(opened, QStringLiteral("Plans for spring"), QStringLiteral("The first plan."));

        // Back online, Ada's rename is merged with Ben's body: both stand.
        ada.goOnline(true);
        ASSERT_TRUE(test::processUntil([&] { return ada.queued() == 0; }, std::chrono::seconds(30)));
        const pages::WikiPage merged = serverPage();
        EXPECT_EQ(merged.summary.title.written(), QStringLiteral("Plans for spring"));
        EXPECT_EQ(merged.body.markdown, QStringLiteral("The first plan, with dates."));
        // The merge must also come back to Ada's own copy, and leave no draft row behind.
        EXPECT_EQ(ada.local("SELECT body FROM pages WHERE id = ?"), QStringLiteral("The first plan, with dates."));
        EXPECT_EQ(ada.local("SELECT page_id FROM page_drafts WHERE page_id = ?"), QStringLiteral("<none>"));
        // The merged page reaches Ben's device by the sync.
        EXPECT_TRUE(test::processUntil(
            [&] { return ben.local("SELECT title FROM pages WHERE id = ?") == QStringLiteral("Plans for spring"); },
            std::chrono::seconds(30)));

        // Both edit the body: Ada's edit waits on her device as a draft that needs attention.
        const pages::WikiPage again = ada.page();
        ada.goOnline(false);
        // Ben's edit uses Ada's reading as its base, since the wait above checked only the title
        // on his device.
        ben.saveOn(again, QStringLiteral("Plans for spring"), QStringLiteral("Ben's plan."));
        ASSERT_TRUE(test::processUntil([&] { return ben.queued() == 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(serverPage().body.markdown, QStringLiteral("Ben's plan."));
        // Now the body differs on both sides: the base is "The first plan, with dates.", the
        // server has "Ben's plan." and she has "Ada's plan.". Neither can be taken without losing
        // the other.
        ada.saveOn(again, QStringLiteral("Plans for spring"), QStringLiteral("Ada's plan."));
        ada.goOnline(true);
        // The outbox empties for a conflict too, so an empty queue does not mean the edit was
        // accepted. The draft's reason, awaited next, tells the two outcomes apart.
        ASSERT_TRUE(test::processUntil([&] { return ada.queued() == 0; }, std::chrono::seconds(30)));
        ASSERT_TRUE(test::processUntil(
            [&] { return ada.local("SELECT attention_reason FROM page_drafts WHERE page_id = ?") == "overlap"; },
            std::chrono::seconds(30)));
        // Ada's text lives only in the draft, while the server and her copy of the page both hold
        // Ben's.
        EXPECT_EQ(ada.local("SELECT body FROM page_drafts WHERE page_id = ?"), QStringLiteral("Ada's plan."));
        EXPECT_EQ(serverPage().body.markdown, QStringLiteral("Ben's plan."));
        EXPECT_EQ(ada.local("SELECT body FROM pages WHERE id = ?"), QStringLiteral("Ben's plan."));
    }
    server.kill();
    // Waiting lets the process end before the QProcess object and the directory with its seed file
    // are destroyed.
    server.waitForFinished();
}

}  // namespace
}  // namespace vantery
