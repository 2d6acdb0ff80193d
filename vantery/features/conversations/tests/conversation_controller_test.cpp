/*
 * Tests the conversation list controller, the list order controller with its settings tile, and
 * the repository's membership calls. The list tests write rows with SQL into an in-memory database
 * and wait for the controller to follow. The order and membership tests replace the backend and
 * the sync engine with small local classes, some of which suspend on a gate object until the test
 * renames it. That makes the moment a save or a pull ends part of the test instead of a matter of
 * timing.
 */
#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include <QtCore/QDir>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/conversations/presentation/list_order_setting_tile.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/application/list_order_controller.h"
#include "vantery/features/conversations/tests/conversation_test_support.h"

namespace vantery::conversations {
namespace {

// Queues nothing; the writes commit with their transaction.
class NullOutbox final : public outbox::Outbox {
public:
    // Returns 1, 2, 3 and so on, so each call gets a number of its own, and ignores the
    // transaction it is given.
    QCoro::Task<qint64> enqueue(outbox::OutboxOp, QString, QString, local_db::JsonMap, std::optional<local_db::JsonMap>,
                                std::optional<QString>, std::optional<qint64>, local_db::Transaction *) override {
        co_return ++queued;
    }
    QCoro::Task<void> retry(qint64) override { co_return; }
    QCoro::Task<void> discard(qint64, local_db::Transaction *) override { co_return; }
    outbox::OutboxSummary summary() const override { return {}; }
    qint64 queued = 0;
};

// Gives each test a fresh in-memory database for the organisation "org" and a controller for the
// user "me". Tests change the tables directly and then wait, since the controller learns of a
// write only when its watchers run.
class ListController : public ::testing::Test {
protected:
    void SetUp() override {
        executor = vantery::test::await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, QStringLiteral("org"));
        // The database is open before the controller is built, because the controller and the
        // thread totals watch it from the start.
        vantery::test::await(db->ensureOpen());
        RepositoryServices s;
        // The services are lambdas that return the fixture's members, so the repository writes to
        // the same database the controller watches.
        s.database = [this](const QString &) { return db; };
        s.outbox = [this](const QString &) { return outbox; };
        s.connectivity = [] { return ConnectivityState::online; };
        s.currentOrgId = [] { return std::optional<QString>(QStringLiteral("org")); };
        s.currentUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
        auto repo = std::make_shared<LocalConversationRepository>(s);
        controller = std::make_shared<ConversationListController>("org", "me", db, sync::watchThreadTotals(db), nullptr,
                                                                  repo, ListHooks{});
    }
    // Waits for the statement to finish, so statements run in the order in which the test lists
    // them.
    void exec(const QString &sql, const local_db::SqlArgs &args = {}) {
        vantery::test::await(db->customStatement(sql, args));
    }
    // Adds a channel named after its id, together with the state row of "me" that makes it part of
    // that user's list. An empty rank is stored as NULL, which means not pinned.
    void channel(const QString &id, const QString &rank = {}) {
        exec("INSERT INTO conversations (id, org_id, kind, name) VALUES (?, 'org', 'channel', ?)", {id, id});
        exec("INSERT INTO conversation_state (conversation_id, org_id, user_id, pin_rank) VALUES (?, 'org', 'me', ?)",
             {id, rank.isEmpty() ? local_db::SqlValue(nullptr) : local_db::SqlValue(rank)});
    }
    // Runs the event loop until the condition holds, for at most 30 seconds. The default argument
    // is evaluated at the call, so where names the test's own line.
    bool waitFor(const std::function<bool()> &condition, std::source_location where = std::source_location::current()) {
        return vantery::test::processUntil(condition, std::chrono::seconds(30), where);
    }

    std::shared_ptr<local_db::QueryExecutor> executor;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<NullOutbox> outbox = std::make_shared<NullOutbox>();
    std::shared_ptr<ConversationListController> controller;
};

TEST_F(ListController, FollowsTheStoreAndKeepsTheSameListWhenNothingChanged) {
    // Nothing has run the event loop since the controller was built, so no query result can have
    // arrived yet.
    EXPECT_TRUE(controller->state().isLoading());
    channel("general");
    ASSERT_TRUE(waitFor([&] { return controller->current()->channels.size() == 1; }));
    const ConversationListData *first = controller->current().get();
    // The build count shows that the later write was really processed. Without it the pointer
    // check below could pass simply because nothing had happened yet.
    const int builds = controller->builds();
    // A write to a watched table that changes nothing the list shows.
    exec("UPDATE conversations SET updated_at = 5 WHERE id = 'general'");
    ASSERT_TRUE(waitFor([&] { return controller->builds() > builds; }));
    // The same address: a rebuild with an equal result keeps the old list object, so holders can
    // compare pointers to see whether anything changed.
    EXPECT_EQ(controller->current().get(), first);
}

// The list says whether the organisation's first load may still be filling it: until the sync
// state holds a cursor, and before that state is read at all.
TEST_F(ListController, TellsWhetherTheFirstLoadHasEnded) {
    EXPECT_TRUE(controller->current()->firstLoadPending);
    channel("general");
    ASSERT_TRUE(waitFor([&] { return controller->current()->channels.size() == 1; }));
    EXPECT_TRUE(controller->current()->firstLoadPending);
    // A sync state row alone is not enough. With a NULL cursor the first load still counts as
    // pending, even after the next statement records a pull time.
    exec("INSERT INTO sync_state (id, cursor) VALUES (1, NULL)");
    exec("UPDATE sync_state SET last_pull_at = 1 WHERE id = 1");
    EXPECT_TRUE(controller->current()->firstLoadPending);
    // The cursor is what ends the first load; its arrival is the only change between the check
    // above and the wait below.
    exec("UPDATE sync_state SET cursor = '42' WHERE id = 1");
    ASSERT_TRUE(waitFor([&] { return !controller->current()->firstLoadPending; }));
    EXPECT_EQ(controller->current()->channels.size(), 1u);
    // A list without an organisation never waits.
    EXPECT_FALSE(ConversationListController().current()->firstLoadPending);
}

TEST_F(ListController, UnreadTotalsLeaveMutedOut) {
    channel("a");
    channel("b");
    // Has no WHERE clause, so both channels get 4 unread.
    exec("UPDATE conversation_state SET unread_count = 4");
    exec("UPDATE conversation_state SET notify_level = 'none' WHERE conversation_id = 'b'");
    // Waits for both changes to show on b. Checking the totals earlier could see the counts
    // without the mute.
    ASSERT_TRUE(waitFor([&] {
        const auto *b = controller->current()->byId("b");
        return b && b->isMuted() && b->unreadCount == 4;
    }));
    // a gives 4 and the muted b gives nothing, so the total is 4 and not 8, although b keeps its
    // own count of 4.
    EXPECT_EQ(controller->unreadTotals(), (UnreadTotals{4, 0}));
}

// Four channels are pinned, with ranks in the order a, b, c, d, and e is not. The target given to
// movePin counts from 0, while the announced position counts from 1.
TEST_F(ListController, PinAndMovePinAnnounceThePlace) {
    channel("a", "a");
    channel("b", "b");
    channel("c", "c");
    channel("d", "d");
    channel("e");
    ASSERT_TRUE(waitFor([&] { return controller->current()->channels.size() == 5; }));
    // Moving b to index 2 gives a, c, b, d. It is announced as place 3 of 4, since e is not
    // counted among the pins.
    const std::optional<PinMoved> moved = vantery::test::await(controller->movePin("b", 2));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->position, 3);
    EXPECT_EQ(moved->count, 4);
    ASSERT_TRUE(waitFor([&] { return test::ids(controller->current()->channels).mid(0, 4) == QStringList{"a", "c", "b", "d"}; }));
    EXPECT_FALSE(vantery::test::await(controller->movePin("e", 0)));  // not pinned
    vantery::test::await(controller->pin("e"));
    // e was already at index 4 as the only unpinned channel, so its place alone proves nothing;
    // isPinned shows that the pin took effect.
    ASSERT_TRUE(waitFor([&] { return test::ids(controller->current()->channels).indexOf("e") == 4 &&
                                     controller->current()->channels[4].isPinned(); }));
}

// The kind of a conversation comes from every row of the organisation's conversations table,
// so a conversation the member is not in still reports its kind.
TEST_F(ListController, KindsOfConversationsInAndOutsideTheList) {
    // Builds a container around the fixture's database and controller with a chosen organisation,
    // so the same tables can be read with and without one.
    auto container = [&](std::optional<QString> org) {
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(org),
            local_db::orgDbProvider.overrideWith([this](Ref &, const QString &) { return db; }),
            conversationListProvider.overrideWith([this](Ref &) { return controller; }),
        });
    };
    channel("general");
    // None of these three rows gets a state row for "me", so none of them belongs to the member's
    // list.
    exec("INSERT INTO conversations (id, org_id, kind, name) VALUES ('theirs', 'org', 'dm', NULL)");
    exec("INSERT INTO conversations (id, org_id, kind, name) VALUES ('odd', 'org', 'Dm', 'odd')");
    exec("INSERT INTO conversations (id, org_id, kind, name) VALUES ('elsewhere', 'other', 'dm', NULL)");
    ASSERT_TRUE(waitFor([&] { return controller->current()->channels.size() == 1; }));
    auto c = container(QStringLiteral("org"));
    // The subscription holds the stream in use while the test waits for it and reads it.
    ProviderSubscription watching = c->listen<std::shared_ptr<ConversationKindsStream>>(
        conversationKindsProvider(QStringLiteral("org")), [](const auto &) {});
    // Before the first query result the state has no value, and the lookups below would have
    // nothing to go by.
    ASSERT_TRUE(waitFor([&] { return c->read(conversationKindsProvider(QStringLiteral("org")))->state().has_value(); }));
    const struct {
        const char *id;
        std::optional<ConversationKind> kind;
    } cases[] = {
        {"general", ConversationKind::channel},  // in the list
        {"theirs", ConversationKind::dm},        // a DM the member is not in
        {"odd", ConversationKind::channel},      // only "dm" exactly is a DM
        {"elsewhere", std::nullopt},             // another organisation's row
        {"nowhere", std::nullopt},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(c->read(conversationKindProvider(QString::fromLatin1(k.id))), k.kind) << k.id;
    }
    // A conversation that arrives later settles the provider.
    std::optional<ConversationKind> late;
    // Subscribes before the row exists. The callback stores each reported kind, so the later
    // insert has to reach it without another read.
    ProviderSubscription lateSub = c->listen<std::optional<ConversationKind>>(
        conversationKindProvider(QStringLiteral("late")), [&](const auto &kind) { late = kind; }, true);
    EXPECT_EQ(late, std::nullopt);
    exec("INSERT INTO conversations (id, org_id, kind, name) VALUES ('late', 'org', 'dm', NULL)");
    EXPECT_TRUE(waitFor([&] { return late == ConversationKind::dm; }));
    // No organisation: none, whatever the tables hold.
    EXPECT_EQ(container(std::nullopt)->read(conversationKindProvider(QStringLiteral("general"))), std::nullopt);
}

// Two controllers run one after the other over the same preferences and backend, as two starts of
// the app would. The first fails to save, and the second has to deliver the change.
TEST(ListOrder, AnOfflineChangeStaysPendingAndIsPushedAtTheNextStart) {
    class Remote final : public ListOrderSettingsRepository {
    public:
        QCoro::Task<ConversationListOrder> fetch(QString) override {
            ++fetches;
            co_return stored;
        }
        QCoro::Task<bool> save(QString, ConversationListOrder order) override {
            // Thrown inside a coroutine, so the exception reaches the caller when it awaits the
            // task, not at the call itself.
            if (offline) throw std::runtime_error("offline");
            stored = order;
            co_return true;
        }
        ConversationListOrder stored;
        bool offline = true;
        int fetches = 0;
    };
    auto prefs = std::make_shared<MemoryPrefsStore>();
    auto remote = std::make_shared<Remote>();
    {
        // Scoped so that the first controller is gone before the second is built. Only prefs and
        // remote carry anything over.
        ConversationListOrderController order(QStringLiteral("u1"), prefs, remote);
        // Lets the sync at start finish first, so that it cannot mix with the change made next.
        ASSERT_TRUE(vantery::test::processUntil([&] { return !order.syncing(); }));
        // The await returns normally although the save throws: a failed save is kept as pending
        // and not passed on to the caller.
        vantery::test::await(order.set({ConversationSort::recent, ConversationSort::recent}));
        EXPECT_EQ(prefs->getString("nav_prefs.u1.pending"), QStringLiteral("1"));
    }
    remote->offline = false;
    // Taken before the second controller exists, so a fetch made at its start would show in the
    // comparison below.
    const int fetches = remote->fetches;
    ConversationListOrderController next(QStringLiteral("u1"), prefs, remote);
    EXPECT_EQ(next.state().channels, ConversationSort::recent);  // the cached order, at once
    ASSERT_TRUE(vantery::test::processUntil([&] { return !next.syncing(); }));
    // The backend began with the default order, so recent channels can only have come from the
    // second controller's push.
    EXPECT_EQ(remote->stored.channels, ConversationSort::recent);
    // A pending change is sent without fetching first. A fetch at this point would return the old
    // order and could replace the user's choice.
    EXPECT_EQ(remote->fetches, fetches);  // pushed, not overwritten by the backend
    EXPECT_FALSE(prefs->getString("nav_prefs.u1.pending"));
}

// With no settings row on the backend the update matches nothing: the change stays pending.
// Saves run one at a time, and the newest order is the one the backend keeps.
TEST(ListOrder, NoSettingsRowKeepsItPendingAndTheNewestSaveWins) {
    class Remote final : public ListOrderSettingsRepository {
    public:
        QCoro::Task<ConversationListOrder> fetch(QString) override { co_return ConversationListOrder{}; }
        // Suspends in the middle until the gate is renamed, so the test decides how long a save
        // takes. running counts the saves under way, and maxRunning would reach 2 if two ever
        // overlapped.
        QCoro::Task<bool> save(QString, ConversationListOrder order) override {
            ++running;
            maxRunning = std::max(maxRunning, running);
            co_await nextSignal(&gate, &QObject::objectNameChanged);
            --running;
            // Recorded after the gate, so saved lists finished saves and not started ones.
            saved << order;
            // false reports that no row was updated, which the controller has to treat as not
            // saved.
            co_return hasRow;
        }
        bool hasRow = false;
        int running = 0;
        int maxRunning = 0;
        QList<ConversationListOrder> saved;
        QObject gate;
    };
    auto prefs = std::make_shared<MemoryPrefsStore>();
    auto remote = std::make_shared<Remote>();
    ConversationListOrderController order(QStringLiteral("u1"), prefs, remote);
    ASSERT_TRUE(vantery::test::processUntil([&] { return !order.syncing(); }));
    // Adds a letter each time because objectNameChanged is emitted only when the name really
    // changes; setting the same name twice would leave the second save waiting.
    auto release = [&] { remote->gate.setObjectName(remote->gate.objectName() + QStringLiteral("x")); };
    // The task is kept and not awaited yet: the save inside it waits for the gate, which is opened
    // only two lines further down.
    auto first = order.set({ConversationSort::recent, ConversationSort::recent});
    // The save has to be waiting at the gate before the release, since a signal emitted earlier
    // would be missed.
    ASSERT_TRUE(vantery::test::processUntil([&] { return remote->running == 1; }));
    release();
    vantery::test::await(std::move(first));
    EXPECT_EQ(order.state().channels, ConversationSort::recent);  // in force at once on the device
    // The save ran to its end but returned false, so the order stays marked for another try.
    EXPECT_EQ(prefs->getString("nav_prefs.u1.pending"), QStringLiteral("1"));

    remote->hasRow = true;
    // From here on the backend has a row. This save is held at the gate while the next change is
    // made.
    auto second = order.set({ConversationSort::alphabetical, ConversationSort::recent});
    ASSERT_TRUE(vantery::test::processUntil([&] { return remote->running == 1; }));
    auto third = order.set({ConversationSort::alphabetical, ConversationSort::alphabetical});
    // Ends although the gate is still closed, so a change made during a save does not wait for its
    // own save.
    vantery::test::await(std::move(third));  // queued behind the running save
    release();
    // Two finished saves are those of the first and second change. One running save is then the
    // third, started only after the second had ended.
    ASSERT_TRUE(vantery::test::processUntil([&] { return remote->saved.size() == 2 && remote->running == 1; }));
    release();
    // The second call is awaited after both releases, once the save of the newer order has been
    // let through as well.
    vantery::test::await(std::move(second));
    EXPECT_EQ(remote->maxRunning, 1);
    // One save for each change, in the order they were made, with the newest last.
    ASSERT_EQ(remote->saved.size(), 3);
    EXPECT_EQ(remote->saved.last(), (ConversationListOrder{ConversationSort::alphabetical, ConversationSort::alphabetical}));
    EXPECT_FALSE(prefs->getString("nav_prefs.u1.pending"));
}

// The preferences tile sets each section's order with one segment, leaving the other alone.
TEST(ListOrder, TheSettingTileChoosesEachSectionsOrder) {
    class Remote final : public ListOrderSettingsRepository {
    public:
        QCoro::Task<ConversationListOrder> fetch(QString) override { co_return ConversationListOrder{}; }
        QCoro::Task<bool> save(QString, ConversationListOrder order) override {
            saved << order;
            co_return true;
        }
        QList<ConversationListOrder> saved;
    };
    auto prefs = std::make_shared<MemoryPrefsStore>();
    auto remote = std::make_shared<Remote>();
    auto controller = std::make_shared<ConversationListOrderController>(QStringLiteral("u1"), prefs, remote);
    // The tile reads the controller through the container, so the override makes it work on the
    // very object the test checks.
    ProviderContainer c(std::vector<ProviderOverride>{conversationListOrderProvider.overrideWithValue(controller)});
    for (const bool dark : {false, true}) {
        QWidget host;
        // Texts and theme are installed before the tile is built, because its constructor reads
        // the texts from its parent.
        L10nScope::install(&host, {});
        AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
        host.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&host);
        // Owned by host and deleted with it at the end of each pass, while the controller lives
        // on.
        auto *tile = new ListOrderSettingTile(c, &host);
        column->addWidget(tile);
        host.resize(560, 200);
        host.show();
        auto *channelsRecent = tile->findChild<QToolButton *>(QStringLiteral("settings-sort-channels-recent"));
        auto *dmsAz = tile->findChild<QToolButton *>(QStringLiteral("settings-sort-dms-az"));
        ASSERT_TRUE(channelsRecent && dmsAz);
        if (!dark) {
            // The default order has channels alphabetical and DMs recent, so each of the two
            // clicks below changes exactly one section.
            EXPECT_TRUE(tile->findChild<QToolButton *>(QStringLiteral("settings-sort-channels-az"))->isChecked());
            channelsRecent->click();
            // Checked right after the click without running the event loop: the state changes
            // first and the save follows.
            EXPECT_EQ(controller->state().channels, ConversationSort::recent);  // at once
            EXPECT_EQ(controller->state().dms, ConversationSort::recent);
            dmsAz->click();
            EXPECT_EQ(controller->state().channels, ConversationSort::recent);
            EXPECT_EQ(controller->state().dms, ConversationSort::alphabetical);
            // One save for each click. Waiting here lets both end before the tile is built again.
            ASSERT_TRUE(vantery::test::processUntil([&] { return remote->saved.size() == 2; }));
        }
        // Holds in both passes: after the clicks in the first, and from the stored state alone in
        // the second.
        EXPECT_TRUE(channelsRecent->isChecked());
        EXPECT_TRUE(dmsAz->isChecked());
        // Each pass also writes a picture of the tile next to the test program, for looking at by
        // eye. Only the writing is checked, not the content.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        EXPECT_TRUE(host.grab().save(dir + (dark ? QStringLiteral("/list_order_tile_dark.png")
                                                 : QStringLiteral("/list_order_tile_light.png"))));
    }
}

}  // namespace
}  // namespace vantery::conversations

namespace vantery::conversations {
namespace {

// A pull that ends only when the test says so, and conversation loads that end at once.
class SlowPullEngine final : public sync::SyncEngine {
public:
    // Ends at once, since the test has no use for a running engine.
    QCoro::Task<void> start() override { co_return; }
    // Counts a pull on entry and again on exit. The difference between the two counters is the
    // number of pulls still waiting at the gate.
    QCoro::Task<void> pullNow(QString) override {
        ++pulls;
        co_await nextSignal(&gate, &QObject::objectNameChanged);
        ++pullsDone;
    }
    // Records the id and ends at once, which lets the test see which conversation was asked for
    // while the pulls are still held.
    QCoro::Task<void> ensureConversation(QString id) override {
        ensured << id;
        co_return;
    }
    int pulls = 0;
    int pullsDone = 0;
    QStringList ensured;
    QObject gate;  // renamed to let the pulls end
};

// Answers each call at once with success. A new DM has the fixed id "d-new", which the test
// expects back both from the repository and in the engine's list.
class AnsweringRemote final : public ConversationRemote {
public:
    QCoro::Task<void> setConversationPin(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> setNotifyLevel(QString, NotifyLevel) override { co_return; }
    QCoro::Task<void> joinChannel(QString) override { co_return; }
    QCoro::Task<QString> getOrCreateDm(QString, QStringList) override { co_return QStringLiteral("d-new"); }
    QCoro::Task<Conversation> createChannel(QString, QString, bool, QString) override { co_return Conversation{}; }
};

// Starting a DM or joining waits for the conversation's own rows, not for a whole pull.
TEST(MembershipChange, TheCallEndsOnceTheConversationIsLoadedWhileThePullRunsOn) {
    // The engine is kept in a variable of its own type, because the test reads its counters and
    // opens its gate; the container sees it as a plain SyncEngine.
    auto engine = std::make_shared<SlowPullEngine>();
    ProviderContainer c(std::vector<ProviderOverride>{
        currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))),
        currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
        connectivityProvider.overrideWithValue(ConnectivityState::online),
        remoteConversationRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<ConversationRemote>(std::make_shared<AnsweringRemote>())),
        sync::currentOrgSyncProvider.overrideWithValue(std::static_pointer_cast<sync::SyncEngine>(engine)),
    });
    // Keeps the engine's provider listened to for the length of the test.
    auto keep = c.listen<std::shared_ptr<sync::SyncEngine>>(sync::currentOrgSyncProvider, [](const auto &) {});
    auto repo = c.read(conversationRepositoryProvider);
    // That this await returns at all is the main check: the gate is still closed, so a call that
    // waited for the pull would never end.
    EXPECT_EQ(vantery::test::await(repo->getOrCreateDm(QStringLiteral("org"), {QStringLiteral("ann")})),
              QStringLiteral("d-new"));
    EXPECT_EQ(engine->ensured, QStringList{QStringLiteral("d-new")});
    EXPECT_EQ(engine->pulls, 1);
    // The pull was started but has not finished, so the result above came from loading the one
    // conversation.
    EXPECT_EQ(engine->pullsDone, 0);
    // Joining takes the same path and starts a second pull, while the first is still waiting.
    vantery::test::await(repo->joinChannel(QStringLiteral("c-open")));
    EXPECT_EQ(engine->ensured.last(), QStringLiteral("c-open"));
    // Both pulls wait for the same signal, so one rename lets both go.
    engine->gate.setObjectName(QStringLiteral("go"));
    // Waits for both to end before the engine and its gate are destroyed at the end of the test.
    ASSERT_TRUE(vantery::test::processUntil([&] { return engine->pullsDone == 2; }));
}

}  // namespace
}  // namespace vantery::conversations
