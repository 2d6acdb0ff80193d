#include "vantery/app/conversation_screens.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/app/app_router.h"
#include "vantery/app/app_shell_account.h"
#include "vantery/app/screen_registry.h"
#include "vantery/app/work_item_screens.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/router.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/calls/presentation/meeting_views.h"
#include "vantery/features/conversation/presentation/conversation_view.h"
#include "vantery/features/conversation/presentation/inline_thread_reply.h"
#include "vantery/features/conversation/presentation/thread_panel.h"
#include "vantery/features/conversation/presentation/timeline_trace.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/presentation/conversations_screen.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/presentation/app_sidebar.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/planning/presentation/planning_tabs.h"
#include "vantery/features/projects/presentation/channel_tab_shell.h"
#include "vantery/features/projects/presentation/project_settings_tab.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include "vantery/features/search/presentation/search_screen.h"
#include "vantery/features/search/presentation/search_widgets.h"
#include "vantery/features/threads/presentation/threads_inbox_screen.h"
#include "vantery/features/work_views/presentation/backlog_tab.h"
#include "vantery/features/work_views/presentation/board_tab.h"
#include "vantery/features/work_views/presentation/calendar_tab.h"
#include "vantery/features/work_views/presentation/table_tab.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

using namespace conversations;

namespace {
QWidget *buildSection(ConversationSection section, const RouteMatch &match, ProviderContainer &container,
                      QWidget *parent) {
    std::optional<QString> selected;
    if (const QString id = match.param(QStringLiteral("id")); !id.isEmpty()) selected = id;
    ProviderContainer *c = &container;
    auto leading = [c](QWidget *bar) -> QWidget * {
        auto *account = new AppShellAccount(*c);
        auto *pill = new AccountPill(account, false, AppTheme::seedOf(bar), bar);
        account->setParent(pill);
        return pill;
    };
    auto *screen = new ConversationsScreen(container, section, selected, container.read(navigatorGoProvider),
                                           container.read(prefsStoreProvider), parent, leading);
    traceConversationList(screen->pane()->view());
    return screen;
}
// A conversation's page: beside its section's list in the list-and-detail layout, alone (with
// a back button) below it. Crossing the breakpoint builds the other form.
class ConversationPage final : public QWidget {
public:
    ConversationPage(ProviderContainer &container, ConversationSection section, RouteMatch match, QWidget *parent)
        : QWidget(parent), _container(container), _section(section), _match(std::move(match)) {
        setObjectName(QStringLiteral("conversation-page"));
        // Holds the focus while its content is built again (see build()); setFocus needs no policy,
        // and without one it is no empty stop a reader or a click lands on.
        setFocusPolicy(Qt::NoFocus);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // Items opened in the conversation (its links, its tabs) cover the whole window.
        installItemCardHost(container, this, true);
        build();
    }

    void follow(const RouteMatch &match, bool arrived) {
        // A message to open or a details panel is the chat's own start: the page starts again there.
        const auto asked = [](const RouteMatch &m, const char *name) {
            return m.query(QString::fromLatin1(name)).value_or(QString());
        };
        const bool restart = (!asked(match, "message").isEmpty() && asked(match, "message") != asked(_match, "message")) ||
                             (!asked(match, "details").isEmpty() && asked(match, "details") != asked(_match, "details"));
        _match = match;
        if (restart || !_shell) {
            build();
            return;
        }
        // Asked for from beside it (its row in the list, pressed while it is open): the
        // conversation takes the focus as one opened in its place does.
        QWidget *focused = QApplication::focusWidget();
        const bool fromBeside = focused && isAncestorOf(focused) && !_shell->isAncestorOf(focused);
        _shell->setScope(scopeOf(_match), arrived);
        if (fromBeside) focusShownView(_shell);
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        if (listDetail() != _listDetail) build();
    }

private:
    bool listDetail() const {
        const QWidget *w = window();
        return Breakpoints::isListDetail(w && w != this ? w->width() : width());
    }

    void build() {
        _listDetail = listDetail();
        auto *column = static_cast<QVBoxLayout *>(layout());
        // What the user had open and focused is the same screen's: it is found again on the new one.
        const FocusPlace focus = focusPlaceIn(this);
        std::optional<ConversationView::OpenPanels> panels;
        if (auto *old = _shell ? _shell->findChild<ConversationView *>() : nullptr) panels = old->openPanels();
        // What is typed in the screen going is saved before the new one's composers read it back.
        if (panels) composer::DraftSaves::instance().flushAll();
        // The focus stays on the page: left in a widget about to go, it would move on to the
        // window's next field, the search bar, and open its menu.
        if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) setFocus(Qt::OtherFocusReason);
        while (QLayoutItem *item = column->takeAt(0)) {
            if (QWidget *w = item->widget()) w->deleteLater();
            delete item;
        }
        ProviderContainer &c = _container;
        ConversationViewInputs in;
        in.id = _match.param(QStringLiteral("id"));
        in.backButton = !_listDetail;
        in.message = _match.query(QStringLiteral("message"));
        if (in.message && in.message->isEmpty()) in.message.reset();
        in.routeDetails = _match.query(QStringLiteral("details"));
        in.go = c.read(navigatorGoProvider);
        if (_listDetail) {
            auto *screen = static_cast<ConversationsScreen *>(buildSection(_section, _match, c, this));
            _shell = withTabs(c, in, _match, viewOrNotice(c, in, screen), screen);
            screen->setDetail(withMeetingBanner(c, in.id, _shell, screen));
            column->addWidget(screen);
        } else {
            _shell = withTabs(c, in, _match, viewOrNotice(c, in, this), this);
            column->addWidget(withMeetingBanner(c, in.id, _shell, this));
        }
        if (auto *view = panels ? _shell->findChild<ConversationView *>() : nullptr) view->reopen(*panels);
        if (!focus.isEmpty()) {
            // Once the new screen is shown: the same control, else the nearest one like it.
            QPointer<ConversationPage> self(this);
            QTimer::singleShot(0, this, [self, focus] {
                if (!self) return;
                QWidget *now = QApplication::focusWidget();
                if (now && now != self.data() && !self->isAncestorOf(now)) return;  // the user moved on
                if (QWidget *heir = controlAt(self, focus)) heir->setFocus(Qt::OtherFocusReason);
            });
        }
    }

    static projects::ChannelTabScope scopeOf(const RouteMatch &match) {
        projects::ChannelTabScope scope;
        const QString path = match.parsed.path;
        if (path.contains(QStringLiteral("/docs/"))) {
            scope.tab = projects::ChannelTab::docs;
            scope.pageId = match.param(QStringLiteral("pageId"));
            scope.editDocs = match.query(QStringLiteral("edit")) == QStringLiteral("1");
        } else if (match.params.contains(QStringLiteral("tab"))) {
            scope.tab = projects::channelTab::fromSegment(match.param(QStringLiteral("tab")));
        }
        QMap<QString, QString> query;
        for (const auto &[k, v] : match.parsed.query) query.insert(k, v);
        scope.openedPlainly = scope.tab == projects::ChannelTab::chat && projects::opensChannelPlainly(query);
        return scope;
    }

    // Every conversation view sits in its channel tab shell, which shows the route's tab.
    static projects::ChannelTabShell *withTabs(ProviderContainer &c, const ConversationViewInputs &in,
                                               const RouteMatch &match, QWidget *view, QWidget *parent) {
        const projects::ChannelTabScope scope = scopeOf(match);
        QPointer<ConversationView> conversation = qobject_cast<ConversationView *>(view);
        std::function<void()> details;
        if (conversation) {
            details = [conversation] {
                if (conversation) conversation->openDetails(DetailsSection::about);
            };
        }
        return new projects::ChannelTabShell(c, in.id, scope, view, in.go, details, parent);
    }

    // A channel's live meeting shows its banner above the tabs; a direct conversation has none, but
    // its live call shows there while the user is in it.
    static QWidget *withMeetingBanner(ProviderContainer &c, const QString &id, QWidget *shell, QWidget *parent) {
        auto list = c.read(conversations::conversationListProvider);
        const ConversationListPtr data = list ? list->current() : nullptr;
        const ConversationSummary *s = data ? data->byId(id) : nullptr;
        const bool dm = s && s->conversation.isDm();
        return new calls::MeetingBannerHost(c, id, shell, !dm, parent, !s || dm);
    }

    // A conversation whose services cannot be made (no backend client yet, a closed store)
    // shows that it is not available instead of taking the navigation down with it.
    static QWidget *viewOrNotice(ProviderContainer &c, const ConversationViewInputs &in, QWidget *parent) {
        try {
            return new ConversationView(c, in, parent);
        } catch (...) {
            logSafe(QStringLiteral("conversation: the screen could not be built"), std::current_exception());
            auto *notice = new QLabel(AppLocalizations::of(parent).messagesConversationUnavailable(), parent);
            notice->setObjectName(QStringLiteral("conversation-unavailable"));
            notice->setAlignment(Qt::AlignCenter);
            return notice;
        }
    }

    ProviderContainer &_container;
    ConversationSection _section;
    RouteMatch _match;
    bool _listDetail = false;
    QPointer<projects::ChannelTabShell> _shell;
};
}  // namespace

void followConversationPage(QWidget *screen, const RouteMatch &match, bool arrived) {
    if (auto *page = dynamic_cast<ConversationPage *>(screen)) page->follow(match, arrived);
}

namespace {

// Keeps a page over the whole of the widget it covers.
class CoverFollower final : public QObject {
public:
    CoverFollower(QWidget *page, QWidget *over) : QObject(page), _page(page) { over->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Resize && _page) _page->setGeometry(static_cast<QWidget *>(watched)->rect());
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> _page;
};

}  // namespace

QWidget *pushThreadPage(ProviderContainer &container, QWidget *over, const QString &conversationId, const QString &rootId,
                    bool focusComposer, std::function<void(QString)> go) {
    const conversations::ConversationListPtr list = container.read(conversations::conversationListProvider)->current();
    const conversations::ConversationSummary *summary = list ? list->byId(conversationId) : nullptr;
    ThreadPanelInputs in;
    in.conversationId = conversationId;
    in.rootId = rootId;
    in.context = conversationContext(container, conversationId, summary);
    in.focusOnOpen = focusComposer;
    // A quoted message outside the thread opens in its conversation.
    in.jump = [go, conversationId](const QString &messageId) {
        if (go) go(Routes::conversation(conversationId, Routes::ChatOptions{messageId, {}}));
    };
    auto page = std::make_shared<QPointer<QWidget>>();
    auto back = [page] {
        if (*page) (*page)->deleteLater();
    };
    auto *screen = new ThreadScreen(container, in, back, over);
    *page = screen;
    new CoverFollower(screen, over);
    screen->setGeometry(over->rect());
    // The inbox under the page is hidden, so its rows are out of the reader's and the keys' reach.
    QPointer<ThreadScreen> shown(screen);
    CoverOptions cover;
    cover.focus = [shown]() -> QWidget * { return shown && shown->composer() ? shown->composer()->field() : nullptr; };
    makeCover(screen, std::move(cover));
    screen->raise();
    screen->show();
    return screen;
}

void registerConversationScreens() {
    static const bool once = [] {
        projects::registerWorkListTabScreen();
        planning::registerPlanningTabScreens();
        projects::registerProjectSettingsTabScreen();
        work_views::registerBoardTabScreen();
        work_views::registerBacklogTabScreen();
        work_views::registerTableTabScreen();
        work_views::registerCalendarTabScreen();
        registerScreen(QStringLiteral("ConversationsScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           return buildSection(ConversationSection::channels, m, c, parent);
                       });
        registerScreen(QStringLiteral("DirectConversationsScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           return buildSection(ConversationSection::dms, m, c, parent);
                       });
        registerScreen(QStringLiteral("ThreadsInboxScreen"),
                       [](const RouteMatch &, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           threads::InboxNavigation nav;
                           auto go = c.read(navigatorGoProvider);
                           nav.go = go;
                           ProviderContainer *container = &c;
                           // The thread on a page of its own over the inbox.
                           auto screen = std::make_shared<QPointer<QWidget>>();
                           nav.pushThread = [container, screen, go](const QString &conversationId,
                                                                    const QString &rootId,
                                                                    bool focusComposer) -> QWidget * {
                               if (!*screen) return nullptr;
                               return pushThreadPage(*container, *screen, conversationId, rootId, focusComposer, go);
                           };
                           nav.inlineReply = [container](QString conversationId, QString rootId,
                                                         std::function<void()> close, QWidget *parent) -> QWidget * {
                               InlineThreadReplyInputs in;
                               in.conversationId = std::move(conversationId);
                               in.rootId = std::move(rootId);
                               in.members = container->read(conversations::conversationMembersProvider);
                               in.myId = container->read(local_db::localDataUserIdProvider).value_or(QString());
                               in.close = std::move(close);
                               return new InlineThreadReply(*container, std::move(in), parent);
                           };
                           auto *inbox = new threads::ThreadsInboxScreen(c, true, std::move(nav), parent);
                           *screen = inbox;
                           traceInboxPaints(inbox->list());
                           return inbox;
                       });
        registerScreen(QStringLiteral("SearchScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           auto go = c.read(navigatorGoProvider);
                           // Back returns to where the search was opened from; a search opened
                           // from another search keeps that one's origin.
                           static QString origin;
                           if (const std::shared_ptr<AppRouter> router = c.read(routerProvider)) {
                               const QString from = router->router().previousLocation();
                               if (!from.isEmpty() && !from.startsWith(QLatin1String("/search"))) origin = from;
                           }
                           auto back = [go, from = origin] {
                               if (from.isEmpty() || !go) return false;
                               go(from);
                               return true;
                           };
                           auto *screen = new SearchScreen(c, SearchScreenArgs::fromQuery(m.parsed.query), go, back, parent);
                           // Work items found open as a card over the results.
                           installItemCardHost(c, screen->results());
                           return screen;
                       });
        const ParentedScreenFactory conversation = [](const RouteMatch &m, ProviderContainer &c,
                                                      QWidget *parent) -> QWidget * {
            const bool dm = m.location.startsWith(QStringLiteral("/dms/"));
            return new ConversationPage(c, dm ? ConversationSection::dms : ConversationSection::channels, m, parent);
        };
        registerScreen(QStringLiteral("ConversationView"), conversation);
        // A channel's tabs are the same page with the tab's screen above the chat.
        registerScreen(QStringLiteral("ChannelTab"), conversation);
        registerScreen(QStringLiteral("ChannelDocsTab"), conversation);
        return true;
    }();
    Q_UNUSED(once);
}

ConversationExitHost::ConversationExitHost(ProviderContainer &container, QWidget *toastContext, QObject *parent)
    : QObject(parent), _container(container), _toastContext(toastContext) {
    std::shared_ptr<ConversationExits> exits = container.read(conversationExitsProvider);
    _watcher = std::make_unique<ExitListWatcher>(*exits);
    _subs.push_back(container.listen<std::shared_ptr<ConversationListController>>(
        conversationListProvider, [this](const auto &) { onList(); }, true));
    if (auto router = container.read(routerProvider)) {
        _navigated = connect(&router->router(), &Router::navigated, this, [this](const RouteMatch &) { check(); });
    }
}

ConversationExitHost::~ConversationExitHost() { disconnect(_navigated); }

void ConversationExitHost::onList() {
    auto list = _container.read(conversationListProvider);
    if (_listSeen.lock() != list) {
        // A list over a new database: what it lacks while it loads was not left.
        _listSeen = list;
        _watcher->restart();
    }
    const ConversationListState &state = list->state();
    if (!state.value || !*state.value) return;  // loading or failed
    _watcher->onList(list->orgId(), **state.value);
    // After the change has settled.
    QPointer<ConversationExitHost> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->check();
    });
}

void ConversationExitHost::check() {
    auto router = _container.read(routerProvider);
    if (!router) return;
    std::shared_ptr<ConversationExits> exits = _container.read(conversationExitsProvider);
    const QString path = router->router().currentLocation().section(QLatin1Char('?'), 0, 0);
    const auto gone = exits->toClose(path);
    if (!gone) return;
    exits->closed(gone->first);  // first, so the same exit never runs twice
    router->router().go(gone->second.isDm ? QStringLiteral("/dms") : Routes::conversations);
    if (_toastContext) {
        const AppLocalizations &l10n = AppFormats::of(_toastContext).l10n();
        showToast(_toastContext, gone->second.isDm ? l10n.conversationsExitedDm()
                                                   : l10n.conversationsExitedChannel(isolatedName(gone->second.name)),
                  std::nullopt, QStringLiteral("conversation-exited-toast"));
    }
}

}  // namespace vantery
