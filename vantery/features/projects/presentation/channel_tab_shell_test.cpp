// The channel tab shell over an organisation database: a tab link that arrives before the
// project waits, pulls once, falls back to the chat and comes back when the project arrives;
// a plain open restores the last tab; a direct message has no strip. Each tab is a screen of
// its own, as the router builds them, so the shells here are made one after the other.

#include "vantery/features/projects/presentation/channel_tab_shell.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/counters/thread_counters.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/data/conversation_repository.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/route_tab_bar.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::projects {
namespace {

using test::await;

// Pulls complete at once; the test counts them.
class CountingSync final : public sync::SyncEngine {
public:
    int pulls = 0;
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> pullNow(QString) override {
        ++pulls;
        co_return;
    }
    QCoro::Task<void> ensureConversation(QString) override { co_return; }
};

struct ChannelTabShellTest : ::testing::Test {
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<CountingSync> sync = std::make_shared<CountingSync>();
    std::shared_ptr<PrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    QStringList went;
    std::unique_ptr<ProviderContainer> container;

    ChannelTabShellTest() {
        auto executor = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor, QStringLiteral("org"));
        await(db->ensureOpen());
        exec("INSERT INTO org_features (id, org_id, feature) VALUES ('f1', 'org', 'projects')");
        exec("INSERT INTO conversations (id, org_id, kind, name, visibility, created_by, created_at) "
             "VALUES ('c-eng', 'org', 'channel', 'eng', 'public', 'me', 1)");
        exec("INSERT INTO conversations (id, org_id, kind) VALUES ('d-ann', 'org', 'dm')");
        int n = 0;
        for (const char *c : {"c-eng", "d-ann"}) {
            exec("INSERT INTO conversation_members (id, conversation_id, org_id, user_id, role, joined_at) "
                 "VALUES (?, ?, 'org', 'me', 'member', 1)",
                 {QStringLiteral("cm%1").arg(++n), QString::fromLatin1(c)});
            exec("INSERT INTO conversation_state (conversation_id, org_id, user_id) VALUES (?, 'org', 'me')",
                 {QString::fromLatin1(c)});
        }
        auto database = db;
        conversations::RepositoryServices services;
        services.database = [database](const QString &) { return database; };
        services.connectivity = [] { return ConnectivityState::online; };
        services.currentOrgId = [] { return std::optional<QString>(QStringLiteral("org")); };
        services.currentUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
        auto repo = std::make_shared<conversations::LocalConversationRepository>(services);
        auto engine = std::static_pointer_cast<sync::SyncEngine>(sync);
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
            currentOrgProvider.overrideWithValue(
                std::optional<OrgMembership>(OrgMembership{QStringLiteral("org"), QStringLiteral("Acme"), OrgRole::member})),
            connectivityProvider.overrideWithValue(ConnectivityState::online),
            local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }),
            conversations::conversationListProvider.overrideWith([database, repo](Ref &) {
                return std::make_shared<conversations::ConversationListController>(
                    "org", "me", database, sync::watchThreadTotals(database), nullptr, repo, conversations::ListHooks{});
            }),
            sync::currentOrgSyncProvider.overrideWithValue(engine),
            prefsStoreProvider.overrideWithValue(prefs),
        });
    }
    void exec(const QString &sql, const local_db::SqlArgs &args = {}) { await(db->customStatement(sql, args)); }
    void addProject() {
        exec("INSERT INTO projects (id, org_id, channel_id, key, template_key) "
             "VALUES ('p1', 'org', 'c-eng', 'ENG', 'software_kanban')");
    }
    // A shell as the router makes it for a place, in a window wide enough for every tab.
    std::unique_ptr<QWidget> shellFor(const QString &conversationId, ChannelTabScope scope, ChannelTabShell **out) {
        auto window = std::make_unique<QWidget>();
        L10nScope::install(window.get(), ResolvedLocale{});
        window->resize(1200, 700);
        auto *column = new QVBoxLayout(window.get());
        auto *chat = new QWidget;
        chat->setObjectName(QStringLiteral("chat-view"));
        *out = new ChannelTabShell(*container, conversationId, scope, chat,
                                   [this](QString location) { went.append(location); }, {}, window.get());
        column->addWidget(*out);
        window->show();
        return window;
    }
    // A window as the app's: its first control (the top search), then the channel's shell over
    // a chat of one field; the router follows the address to the shell's tab.
    struct FocusWindow {
        QWidget window;
        QLineEdit *search = nullptr;
        QLineEdit *chat = nullptr;
        ChannelTabShell *shell = nullptr;
    };
    std::unique_ptr<FocusWindow> focusWindow(int width) {
        addProject();
        exec("INSERT INTO scope_state (conversation_id, loaded) VALUES ('c-eng', 1)");
        auto w = std::make_unique<FocusWindow>();
        L10nScope::install(&w->window, ResolvedLocale{});
        w->window.resize(width, 600);
        auto *column = new QVBoxLayout(&w->window);
        w->search = new QLineEdit(&w->window);  // made first: the window's first control
        w->search->setObjectName(QStringLiteral("top-bar-search"));
        column->addWidget(w->search);
        w->chat = new QLineEdit;
        w->chat->setObjectName(QStringLiteral("composer"));
        FocusWindow *at = w.get();
        w->shell = new ChannelTabShell(
            *container, QStringLiteral("c-eng"), ChannelTabScope{ChannelTab::chat}, w->chat,
            [this, at](QString location) {
                went << location;
                for (const ChannelTab t : channelTab::all())
                    if (location == channelTab::location(t, QStringLiteral("c-eng")))
                        QMetaObject::invokeMethod(
                            at->shell, [shell = at->shell, t] { shell->setScope(ChannelTabScope{t}, false); },
                            Qt::QueuedConnection);
            },
            {}, &w->window);
        column->addWidget(w->shell, 1);
        w->window.show();
        QApplication::setActiveWindow(&w->window);
        return w;
    }
    // A tab whose screen this build leaves to the work views gets one of two controls, the first
    // named "tab-first".
    static void giveTwoControls(ChannelTab tab) {
        registerProjectTabScreen(tab, [](ProviderContainer &, const QString &, const QString &, QWidget *parent) {
            auto *screen = new QWidget(parent);
            auto *rows = new QVBoxLayout(screen);
            auto *first = new QPushButton(QStringLiteral("New item"), screen);
            first->setObjectName(QStringLiteral("tab-first"));
            rows->addWidget(first);
            rows->addWidget(new QLineEdit(screen));
            return screen;
        });
    }
    static bool spinning(QWidget &w) {
        auto *spinner = w.findChild<QProgressBar *>(QStringLiteral("channel-tab-loading"));
        return spinner && spinner->isVisibleTo(&w);
    }
};

TEST_F(ChannelTabShellTest, ABoardLinkBeforeTheProjectWaitsPullsOnceFallsBackAndComesBack) {
    ChannelTabShell *board = nullptr;
    auto boardWindow = shellFor(QStringLiteral("c-eng"), ChannelTabScope{ChannelTab::board}, &board);
    // Before the channel's first load nothing is known: the tab waits without a pull.
    ASSERT_TRUE(test::processUntil([&] { return spinning(*boardWindow); }));
    EXPECT_EQ(board->shownTab(), ChannelTab::board);
    test::drainEvents();
    EXPECT_EQ(sync->pulls, 0);

    // The channel is loaded and still has no project: one pull, then the chat.
    exec("INSERT INTO scope_state (conversation_id, loaded) VALUES ('c-eng', 1)");
    const QString chatPlace = channelTab::location(ChannelTab::chat, QStringLiteral("c-eng"));
    ASSERT_TRUE(test::processUntil([&] { return went.contains(chatPlace); }));
    EXPECT_EQ(sync->pulls, 1);

    // The router shows the chat as a screen of its own; the project arrives within 30 s.
    ChannelTabShell *chat = nullptr;
    auto chatWindow = shellFor(QStringLiteral("c-eng"), ChannelTabScope{ChannelTab::chat}, &chat);
    test::drainEvents();
    EXPECT_EQ(chat->shownTab(), ChannelTab::chat);
    went.clear();
    addProject();
    const QString boardPlace = channelTab::location(ChannelTab::board, QStringLiteral("c-eng"));
    ASSERT_TRUE(test::processUntil([&] { return went.contains(boardPlace); }));
    EXPECT_TRUE(chat->visibleTabs().contains(ChannelTab::board));
    EXPECT_EQ(sync->pulls, 1) << "the tab is pulled for once";
    // Once back, the late tab is gone: a later chat does not jump again.
    EXPECT_FALSE(container->read(channelTabMemoryProvider)->late(QStringLiteral("c-eng")).has_value());
}

// A page kept behind another screen leaves the address alone while its reads change under it (a
// store reopened, the feature read as off for a while), remembers no tab, and decides once shown.
TEST_F(ChannelTabShellTest, APageOffScreenLeavesTheAddressAloneUntilItIsShown) {
    addProject();
    exec("INSERT INTO scope_state (conversation_id, loaded) VALUES ('c-eng', 1)");
    ChannelTabShell *board = nullptr;
    auto window = shellFor(QStringLiteral("c-eng"), ChannelTabScope{ChannelTab::board}, &board);
    ASSERT_TRUE(test::processUntil([&] { return board->visibleTabs().contains(ChannelTab::board); }));
    test::drainEvents();
    EXPECT_TRUE(went.isEmpty()) << went.join(QLatin1Char(' ')).toStdString();

    window->hide();
    exec("DELETE FROM org_features");
    ASSERT_TRUE(test::processUntil([&] { return !board->visibleTabs().contains(ChannelTab::board); }));
    test::drainEvents();
    EXPECT_TRUE(went.isEmpty()) << went.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(container->read(channelTabMemoryProvider)->lastTab(QStringLiteral("c-eng")), ChannelTab::board);

    window->show();
    const QString chatPlace = channelTab::location(ChannelTab::chat, QStringLiteral("c-eng"));
    ASSERT_TRUE(test::processUntil([&] { return went.contains(chatPlace); }));
}

TEST_F(ChannelTabShellTest, APlainOpenRestoresTheLastTabAndADirectMessageHasNoStrip) {
    addProject();
    exec("INSERT INTO scope_state (conversation_id, loaded) VALUES ('c-eng', 1)");
    {
        ChannelTabShell *board = nullptr;
        auto window = shellFor(QStringLiteral("c-eng"), ChannelTabScope{ChannelTab::board}, &board);
        ASSERT_TRUE(test::processUntil([&] {
            return container->read(channelTabMemoryProvider)->lastTab(QStringLiteral("c-eng")) == ChannelTab::board;
        }));
    }
    went.clear();
    ChannelTabScope plain;
    plain.openedPlainly = true;
    ChannelTabShell *restored = nullptr;
    auto window = shellFor(QStringLiteral("c-eng"), plain, &restored);
    const QString boardPlace = channelTab::location(ChannelTab::board, QStringLiteral("c-eng"));
    ASSERT_TRUE(test::processUntil([&] { return went.contains(boardPlace); }));

    // Opened from a link with parameters, the chat stays.
    went.clear();
    ChannelTabShell *linked = nullptr;
    auto linkedWindow = shellFor(QStringLiteral("c-eng"), ChannelTabScope{ChannelTab::chat}, &linked);
    test::drainEvents();
    EXPECT_TRUE(went.isEmpty());
    EXPECT_EQ(linked->shownTab(), ChannelTab::chat);

    ChannelTabShell *direct = nullptr;
    auto directWindow = shellFor(QStringLiteral("d-ann"), ChannelTabScope{}, &direct);
    test::drainEvents();
    EXPECT_TRUE(direct->visibleTabs().isEmpty());
    EXPECT_FALSE(direct->bar()->isVisibleTo(directWindow.get()));
}

TEST_F(ChannelTabShellTest, OneShellFollowsTheChannelsTabsAndKeepsItsChat) {
    addProject();
    exec("INSERT INTO scope_state (conversation_id, loaded) VALUES ('c-eng', 1)");
    ChannelTabShell *shell = nullptr;
    auto window = shellFor(QStringLiteral("c-eng"), ChannelTabScope{ChannelTab::chat}, &shell);
    QWidget *chat = window->findChild<QWidget *>(QStringLiteral("chat-view"));
    ASSERT_TRUE(chat);
    ASSERT_TRUE(test::processUntil([&] { return shell->visibleTabs().contains(ChannelTab::board); }));

    shell->setScope(ChannelTabScope{ChannelTab::board}, false);
    ASSERT_TRUE(test::processUntil([&] { return shell->shownTab() == ChannelTab::board; }));
    EXPECT_FALSE(chat->isVisibleTo(window.get())) << "the chat is hidden, not closed";
    ASSERT_TRUE(test::processUntil([&] {
        return container->read(channelTabMemoryProvider)->lastTab(QStringLiteral("c-eng")) == ChannelTab::board;
    }));

    // Back to the chat through the strip: a plain location, but no jump back to the board.
    went.clear();
    ChannelTabScope plain;
    plain.openedPlainly = true;
    shell->setScope(plain, false);
    test::drainEvents();
    EXPECT_EQ(shell->shownTab(), ChannelTab::chat);
    EXPECT_TRUE(went.isEmpty()) << went.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(window->findChild<QWidget *>(QStringLiteral("chat-view")), chat) << "the same chat";
    EXPECT_TRUE(chat->isVisibleTo(window.get()));

    // Left on the board for another channel, and back with a plain open: the board again.
    shell->setScope(ChannelTabScope{ChannelTab::board}, false);
    ASSERT_TRUE(test::processUntil([&] {
        return container->read(channelTabMemoryProvider)->lastTab(QStringLiteral("c-eng")) == ChannelTab::board;
    }));
    went.clear();
    shell->setScope(plain, true);
    const QString boardPlace = channelTab::location(ChannelTab::board, QStringLiteral("c-eng"));
    ASSERT_TRUE(test::processUntil([&] { return went.contains(boardPlace); }));
}

// Each refresh names the menu button again; counted through the events that naming sends.
struct RefreshCounter : QObject {
    int refreshes = 0;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::ToolTipChange) ++refreshes;
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(ChannelTabShellTest, CountsOfOtherConversationsLeaveTheShellAloneAndItsOwnNameRefreshesIt) {
    ChannelTabShell *shell = nullptr;
    auto window = shellFor(QStringLiteral("c-eng"), ChannelTabScope{ChannelTab::chat}, &shell);
    auto list = container->read(conversations::conversationListProvider);
    const auto summary = [&](const char *id) {
        const conversations::ConversationListPtr data = list->current();
        return data ? data->byId(QString::fromLatin1(id)) : nullptr;
    };
    ASSERT_TRUE(test::processUntil([&] { return summary("c-eng") != nullptr; }));
    test::drainEvents();
    auto *menu = window->findChild<QToolButton *>(QStringLiteral("channel-menu"));
    ASSERT_TRUE(menu);
    RefreshCounter counter;
    menu->installEventFilter(&counter);

    // A burst into the direct message: the list changes with each count, the channel does not.
    for (int n = 1; n <= 20; ++n) {
        exec("UPDATE conversation_state SET unread_count = ? WHERE conversation_id = 'd-ann'", {n});
        ASSERT_TRUE(test::processUntil([&] {
            const auto *dm = summary("d-ann");
            return dm && dm->unreadCount == n;
        }));
    }
    test::drainEvents();
    EXPECT_EQ(counter.refreshes, 0);

    exec("UPDATE conversations SET name = 'engineering' WHERE id = 'c-eng'");
    ASSERT_TRUE(test::processUntil([&] { return counter.refreshes > 0; }));
    EXPECT_EQ(summary("c-eng")->conversation.name.value_or(QString()), QStringLiteral("engineering"));
}

TEST_F(ChannelTabShellTest, TheMenuButtonReadsAsWhatItOpensAndNoTabRunsUnderIt) {
    addProject();
    exec("INSERT INTO scope_state (conversation_id, loaded) VALUES ('c-eng', 1)");
    // Laid out while hidden, as a window is before it first shows, at a width the tabs do not fill.
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(800, 600);
    auto *column = new QVBoxLayout(&window);
    auto *shell = new ChannelTabShell(
        *container, QStringLiteral("c-eng"), ChannelTabScope{ChannelTab::chat}, new QWidget, [](QString) {}, {},
        &window);
    column->addWidget(shell);
    shell->resize(560, 600);
    ASSERT_TRUE(test::processUntil([&] { return shell->visibleTabs().contains(ChannelTab::board); }));
    window.show();
    test::drainEvents();
    auto *bar = shell->findChild<RouteTabBar *>();
    auto *menu = shell->findChild<QToolButton *>(QStringLiteral("channel-menu"));
    ASSERT_TRUE(bar && menu && menu->isVisible());
    ASSERT_FALSE(bar->labels().isEmpty());
    const QRect last = bar->tabRect(int(bar->labels().size()) - 1).translated(bar->mapTo(shell, QPoint()));
    EXPECT_LE(last.right(), menu->mapTo(shell, QPoint()).x())
        << "the last tab " << bar->labels().last().toStdString() << " runs under the menu button";
    EXPECT_EQ(menu->accessibleName(), menu->toolTip()) << "the button reads as what it opens";
}

// A tab chosen from More at 600 px takes the focus into its screen: neither the strip, where the
// sheet gave it back, nor the window's first control (the top search) keeps it.
TEST_F(ChannelTabShellTest, ATabChosenFromMoreTakesTheFocusIntoItsScreen) {
    const std::unique_ptr<FocusWindow> w = focusWindow(600);
    QWidget &window = w->window;
    QLineEdit *search = w->search;
    QLineEdit *chat = w->chat;
    ChannelTabShell *shell = w->shell;
    ASSERT_TRUE(test::processUntil([&] { return !shell->moreTabs().isEmpty(); }));
    std::optional<ChannelTab> chosen;
    for (const ChannelTab t : shell->moreTabs())
        if (!chosen && t != ChannelTab::list && t != ChannelTab::settings && t != ChannelTab::docs) chosen = t;
    ASSERT_TRUE(chosen);
    giveTwoControls(*chosen);
    chat->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(test::processUntil([&] { return chat->hasFocus(); }));

    shell->showMore();
    QDialog *sheet = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        return (sheet = window.findChild<QDialog *>(QStringLiteral("channel-tabs-more-sheet"))) && sheet->isVisible();
    }));
    auto *row = sheet->findChild<QToolButton *>(QStringLiteral("channel-tab-more-") + channelTab::name(*chosen));
    ASSERT_TRUE(row);
    row->click();
    ASSERT_TRUE(test::processUntil([&] { return shell->shownTab() == *chosen; }));
    // The window's focus: what has it once the window is active again after the sheet.
    QWidget *first = nullptr;
    ASSERT_TRUE(test::processUntil([&] {
        first = window.findChild<QWidget *>(QStringLiteral("tab-first"));
        return first && window.focusWidget() == first;
    })) << (window.focusWidget() ? window.focusWidget()->objectName().toStdString() : "no focus");
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(test::processUntil([&] { return first->hasFocus(); }));
    EXPECT_FALSE(search->hasFocus());
    EXPECT_FALSE(chat->isVisible());
    registerProjectTabScreen(*chosen, nullptr);
}

// However a tab of the strip is chosen from outside it, by a click or a reader's press, its
// screen takes the focus, and the chat's composer when the chat is chosen back: the click left
// the keys on the strip, and a line typed next pressed the tab again. The strip's own Return
// keeps them there, to go on along the tabs.
TEST_F(ChannelTabShellTest, ATabChosenByAClickOrAReadersPressTakesTheFocusIntoItsScreen) {
    const std::unique_ptr<FocusWindow> w = focusWindow(1200);
    QWidget &window = w->window;
    QLineEdit *chat = w->chat;
    ChannelTabShell *shell = w->shell;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    RouteTabBar *bar = shell->bar();
    const auto indexOf = [bar](ChannelTab t) {
        return int(bar->keys().indexOf(QStringLiteral("channel-tab-") + channelTab::name(t)));
    };
    ASSERT_TRUE(test::processUntil([&] { return indexOf(ChannelTab::board) > 0; })) << "the board on the strip";
    giveTwoControls(ChannelTab::board);
    const auto focusedName = [] {
        QWidget *f = QApplication::focusWidget();
        return f ? f->objectName().toStdString() : std::string("nothing");
    };
    const struct {
        const char *how;
        std::function<void(int index)> choose;
    } ways[] = {
        {"a click", [bar](int i) { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center()); }},
        {"a reader's press",
         [bar](int i) {
             QAccessibleInterface *strip = QAccessible::queryAccessibleInterface(bar);
             ASSERT_TRUE(strip && strip->child(i) && strip->child(i)->actionInterface());
             strip->child(i)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        chat->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(test::processUntil([&] { return chat->hasFocus(); }));
        way.choose(indexOf(ChannelTab::board));
        EXPECT_TRUE(test::processUntil([&] {
            QWidget *first = window.findChild<QWidget *>(QStringLiteral("tab-first"));
            return shell->shownTab() == ChannelTab::board && first && first->hasFocus();
        })) << "the board's first control, not "
            << focusedName();
        way.choose(indexOf(ChannelTab::chat));
        EXPECT_TRUE(test::processUntil([&] { return shell->shownTab() == ChannelTab::chat && chat->hasFocus(); }))
            << "the composer, not " << focusedName();
    }

    // Return on the strip, the ring moved onto the board by Right.
    bar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::processUntil([&] { return bar->hasFocus(); }));
    while (bar->currentIndex() < indexOf(ChannelTab::board)) QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_Return);
    ASSERT_TRUE(test::processUntil([&] {
        QWidget *first = window.findChild<QWidget *>(QStringLiteral("tab-first"));
        return shell->shownTab() == ChannelTab::board && first && first->isVisible();
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->hasFocus()) << "the strip's keys went to " << focusedName();
    registerProjectTabScreen(ChannelTab::board, nullptr);
}

}  // namespace
}  // namespace vantery::projects
