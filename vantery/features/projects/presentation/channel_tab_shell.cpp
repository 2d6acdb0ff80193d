#include "vantery/features/projects/presentation/channel_tab_shell.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/application/project_notify.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/projects/presentation/route_tab_bar.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

namespace {

QCoro::Task<void> pullMarking(std::shared_ptr<sync::SyncEngine> engine, std::shared_ptr<bool> done) {
    try {
        auto pulling = engine->pullNow(QStringLiteral("channel_tab_link"));
        co_await std::move(pulling);
    } catch (...) {
    }
    *done = true;
}

// One pull for a missing tab, at most ten seconds; errors and the limit are not reported.
QCoro::Task<void> checkChannelProject(QPointer<ChannelTabShell> shell, std::shared_ptr<sync::SyncEngine> engine,
                                      std::function<void()> finished) {
    QTimer tick;
    tick.setInterval(100);
    tick.start();
    co_await nextSignal(&tick, &QTimer::timeout);  // yield once
    if (engine) {
        auto done = std::make_shared<bool>(false);
        pullMarking(engine, done);
        for (int i = 0; i < 100 && !*done; ++i) co_await nextSignal(&tick, &QTimer::timeout);
    }
    if (shell) finished();
}

QCoro::Task<void> rememberQuietly(std::shared_ptr<ChannelTabMemory> memory, QString channelId, ChannelTab tab) {
    auto remembering = memory->remember(channelId, tab);
    co_await std::move(remembering);
}

ChannelTab fallbackFor(ChannelTab tab, const QList<ChannelTab> &visible) {
    if (tab == ChannelTab::backlog || tab == ChannelTab::list) {
        if (visible.contains(ChannelTab::backlog)) return ChannelTab::backlog;
        if (visible.contains(ChannelTab::list)) return ChannelTab::list;
    }
    return ChannelTab::chat;
}

QString menuText(const ChannelMenuEntry &e) {
    QString title = e.title;
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return e.subtitle.isEmpty() ? title : title + QLatin1Char('\t') + e.subtitle;
}

// Enter on a row of a sheet opens it, as Space and a click do (a tool button takes Space only).
class EnterClicks final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *row = qobject_cast<QToolButton *>(watched);
        if (!row) return false;
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // The arrows move the ring between the rows; Return or Space picks (the toolkit's
            // arrows in a group of choices pick the next one at once, and the sheet closes).
            const QList<QAbstractButton *> rows = row->group() ? row->group()->buttons() : QList<QAbstractButton *>{};
            const qsizetype at = rows.indexOf(row);
            const qsizetype to =
                key == Qt::Key_Down ? std::min(at + 1, rows.size() - 1) : std::max<qsizetype>(at - 1, 0);
            if (at >= 0 && to != at) rows[to]->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        row->click();
        return true;
    }
};

}  // namespace

ChannelTabShell::ChannelTabShell(ProviderContainer &container, QString conversationId, ChannelTabScope scope,
                                 QWidget *chatView, std::function<void(QString)> go, std::function<void()> openDetails,
                                 QWidget *parent)
    : QWidget(parent),
      _container(container),
      _conversationId(std::move(conversationId)),
      _scope(std::move(scope)),
      _chat(chatView),
      _go(std::move(go)),
      _openDetails(std::move(openDetails)) {
    setObjectName(QStringLiteral("channel-tab-shell"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _barRow = new QWidget(this);
    auto *row = new QHBoxLayout(_barRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _bar = new RouteTabBar(_barRow);
    _bar->setAccessibleName(AppLocalizations::of(parent ? parent : this).projectEnableConfirmTabs());
    row->addWidget(_bar, 1);
    _menuButton = new QToolButton(_barRow);
    _menuButton->setObjectName(QStringLiteral("channel-menu"));
    _menuButton->setText(QString(QChar(0x22EE)));
    _menuButton->setAutoRaise(true);
    row->addWidget(_menuButton);
    _column->addWidget(_barRow);
    // Not a toast pane: with the chat tab's header and banners kept out of it, a failure toast
    // there found no free place and never showed.
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("channel-tab-body"));
    _stack = new QGridLayout(_body);
    _stack->setContentsMargins(0, 0, 0, 0);
    if (_chat) {
        _chat->setParent(_body);
        _stack->addWidget(_chat, 0, 0);
    }
    _column->addWidget(_body, 1);
    connect(_bar, &RouteTabBar::tapped, this, [this](int index, bool byStripKeys) {
        if (index < _fit.shown.size()) {
            // Chosen by a click or a reader's press: the tab's view takes the keys, as the focus
            // left behind was on the view that went (or on the strip, for the click). The
            // strip's own keys stay on it, to go on along the tabs.
            const ChannelTab tab = _fit.shown[index];
            select(tab);
            if (!byStripKeys) {
                _focusChosen = tab;
                focusChosenTab();
            }
        } else {
            showMore();
        }
    });
    connect(_menuButton, &QToolButton::clicked, this, [this] { openMenu(); });
    // Ctrl+Tab goes through every tab the channel shows, those under "More" too.
    _bar->stepWithin(this, [this](int delta) {
        const int n = int(_visible.size());
        if (n < 2 || !_barRow->isVisible()) return;
        const int at = std::max(0, int(_visible.indexOf(_shown)));
        const ChannelTab next = _visible[((at + delta) % n + n) % n];
        // Typing goes on in the tab stepped to, unless the strip itself has the keys.
        if (!_bar->hasFocus()) _focusChosen = next;
        select(next);
    });

    startFromMemory();
    follow();
    refresh();
    // The chat was made before the strip: Tab reaches the strip first, as it is drawn above.
    orderFocusChain({_barRow, _body});
    // For the outside-in tests: the places of the controls follow layout changes around us.
    if (projectsTraceOn()) {
        auto *retrace = new QTimer(this);
        connect(retrace, &QTimer::timeout, this, [this] { traceKeyedLater(this, QStringLiteral("shell")); });
        retrace->start(1000);
    }
}

ChannelTabShell::~ChannelTabShell() = default;

void ChannelTabShell::refreshSoon() {
    // One refresh for every change that came before it: a burst of messages changes the
    // conversation list with each commit.
    if (_refreshQueued) return;
    _refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _refreshQueued = false;
            refresh();
        },
        Qt::QueuedConnection);
}

ChannelTabShell::ListFacts ChannelTabShell::listFacts() const {
    const auto list = _container.read(conversations::conversationListProvider);
    const conversations::ConversationListPtr data = list ? list->current() : nullptr;
    ListFacts facts;
    facts.loaded = data != nullptr && list && !list->state().isLoading();
    if (const conversations::ConversationSummary *summary = data ? data->byId(_conversationId) : nullptr) {
        const conversations::Conversation &c = summary->conversation;
        facts.kind = int(c.kind);
        facts.name = c.name.value_or(QString());
        facts.orgWide = c.isOrgWide;
        facts.archived = c.isArchived;
    }
    return facts;
}

void ChannelTabShell::follow() {
    // A controller's provider calls its listeners at each change of the controller, so these
    // listen and connect to nothing more: a connection made in each call added one per change,
    // and a burst of messages refreshed the shell once per connection for every message.
    auto changed = [this] { refreshSoon(); };
    // The list changes with every message's counts; the shell reads only this channel's kind,
    // name and flags from it.
    using conversations::ConversationListController;
    _subs.push_back(_container.listen<std::shared_ptr<ConversationListController>>(
        conversations::conversationListProvider,
        [this](const std::shared_ptr<ConversationListController> &list) {
            if (list.get() != _listSeen || listFacts() != _listFacts) refreshSoon();
            _listSeen = list.get();
        },
        true));
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider,
                                                         [changed](const ConnectivityState &) { changed(); }));
    _subs.push_back(_container.listen<std::optional<QString>>(
        currentOrgIdProvider, [changed](const std::optional<QString> &) { changed(); }));
    // The menu offers what the member's role allows.
    _subs.push_back(_container.listen<std::optional<OrgMembership>>(
        currentOrgProvider, [changed](const std::optional<OrgMembership> &) { changed(); }));
    _subs.push_back(_container.listen<std::shared_ptr<work::ChannelProjectController>>(
        work::channelProjectProvider(_conversationId),
        [changed](const std::shared_ptr<work::ChannelProjectController> &) { changed(); }, true));
    _subs.push_back(_container.listen<std::shared_ptr<work::WorkFlagController>>(
        work::channelProjectKnownProvider(_conversationId),
        [changed](const std::shared_ptr<work::WorkFlagController> &) { changed(); }, true));
    if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider)) {
        _subs.push_back(_container.listen<std::shared_ptr<work::WorkFlagController>>(
            work::projectsFeatureProvider(*orgId),
            [changed](const std::shared_ptr<work::WorkFlagController> &) { changed(); }, true));
    }
    _anyProject = _container.read(work::projectRepositoryProvider)->watchProjectForChannel(_conversationId);
    connect(_anyProject->relay(), &work::WorkWatchBase::changed, this, changed);
}

void ChannelTabShell::afterFrame(std::function<void()> step) {
    QPointer<ChannelTabShell> self(this);
    QTimer::singleShot(0, this, [self, step = std::move(step)] {
        if (self) step();
    });
}

void ChannelTabShell::goTo(const QString &location) {
    // Only the page on screen moves the address: a page kept behind another screen (settings,
    // another section) whose data is read again meanwhile must not take the window there.
    if (_go && isVisible()) _go(location);
}

void ChannelTabShell::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // What was left undecided while off screen is decided now.
    refresh();
}

void ChannelTabShell::clearLate() { _container.read(channelTabMemoryProvider)->forgetLate(_conversationId); }

void ChannelTabShell::select(ChannelTab tab) {
    if (_focusChosen != tab) _focusChosen.reset();
    _restoreTarget.reset();
    clearLate();
    goTo(channelTab::location(tab, _conversationId));
}

void ChannelTabShell::setScope(ChannelTabScope scope, bool arrived) {
    const bool docsMoved = scope.pageId != _scope.pageId || scope.editDocs != _scope.editDocs;
    if (!arrived && !docsMoved && scope.tab == _scope.tab && scope.openedPlainly == _scope.openedPlainly) return;
    _scope = std::move(scope);
    // The route went elsewhere than the tab chosen from More (a fallback): no focus follows.
    if (_focusChosen != _scope.tab) _focusChosen.reset();
    if (docsMoved && _tabScreen && _tabScreenFor == ChannelTab::docs) {
        // Another docs page: the docs screen starts on it.
        _tabScreen->deleteLater();
        _tabScreen = nullptr;
        _tabScreenFor.reset();
    }
    _restoreTarget.reset();
    if (arrived) startFromMemory();
    refresh();
}

void ChannelTabShell::startFromMemory() {
    // The remembered tab, and the restore target of a plain open.
    _remembered = _container.read(channelTabMemoryProvider)->lastTab(_conversationId);
    if (_scope.openedPlainly && _scope.tab == ChannelTab::chat && _remembered != ChannelTab::chat)
        _restoreTarget = _remembered;
}

void ChannelTabShell::checkProject(ChannelTab tab) {
    _checking = tab;
    QPointer<ChannelTabShell> self(this);
    std::shared_ptr<sync::SyncEngine> engine = _container.read(sync::currentOrgSyncProvider);
    std::function<void()> finished = [self, tab] {
        if (!self || self->_checking != tab) return;
        self->_checking.reset();
        self->_checked.insert(int(tab));
        self->refresh();
    };
    checkChannelProject(self, std::move(engine), std::move(finished));
}

void ChannelTabShell::refresh() {
    if (_refreshing) return;
    _refreshing = true;
    _listFacts = listFacts();
    const auto list = _container.read(conversations::conversationListProvider);
    const conversations::ConversationListPtr data = list ? list->current() : nullptr;
    const conversations::ConversationSummary *summary = data ? data->byId(_conversationId) : nullptr;
    // While the list loads, `current()` is an empty list: a tab link must wait, not fall back.
    const bool listLoaded = data != nullptr && list && !list->state().isLoading();
    const bool isChannel = summary && summary->conversation.kind == conversations::ConversationKind::channel;
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    const ChannelTab requested = _scope.tab;
    // Off screen, the tabs follow the data but the page neither moves the address nor remembers a
    // tab: a read that comes and goes (a store reopened) is no choice of the user's.
    const bool onScreen = isVisible();
    bool waiting = !listLoaded;
    QList<ChannelTab> visible;
    std::optional<work::ChannelProject> project;
    bool featureOn = false;
    if (isChannel && orgId) {
        const std::optional<bool> feature = _container.read(work::projectsFeatureProvider(*orgId))->state();
        project = _container.read(work::channelProjectProvider(_conversationId))->state();
        const std::optional<bool> known = _container.read(work::channelProjectKnownProvider(_conversationId))->state();
        featureOn = feature == true;
        const bool held = project.has_value() || known == true;
        waiting = !feature.has_value() ? true : (featureOn ? !held : false);
        visible = visibleChannelTabs(feature, project);
        if (project) _projectSeen = true;
        if (!waiting && featureOn && !project && !_projectSeen && requested != ChannelTab::chat &&
            !visible.contains(requested) && !_checked.contains(int(requested))) {
            if (_checking != requested) checkProject(requested);
            waiting = true;
        }
        if (_checking == requested && requested != ChannelTab::chat && !visible.contains(requested)) waiting = true;
    }
    // The late tab.
    const std::optional<ChannelTab> lateTab = _container.read(channelTabMemoryProvider)->late(_conversationId);
    if (lateTab && requested != ChannelTab::chat && requested != *lateTab) clearLate();
    if (onScreen && lateTab && requested == ChannelTab::chat && visible.contains(*lateTab)) {
        const ChannelTab late = *lateTab;
        clearLate();
        afterFrame([this, late] {
            if (_scope.tab == ChannelTab::chat) goTo(channelTab::location(late, _conversationId));
        });
    }
    // The shown tab.
    ChannelTab shown;
    if (visible.contains(requested) || requested == ChannelTab::chat) {
        shown = requested;
        _redirected.reset();
    } else if (waiting) {
        shown = requested;
    } else {
        shown = fallbackFor(requested, visible);
        if (_redirected != requested && onScreen) {
            _redirected = requested;
            if (_checked.contains(int(requested)) && shown == ChannelTab::chat) {
                _container.read(channelTabMemoryProvider)
                    ->holdLate(_conversationId, requested, std::chrono::seconds(30));
            }
            afterFrame([this, requested, shown] {
                if (_redirected == requested) goTo(channelTab::location(shown, _conversationId));
            });
        }
    }
    // Restore or remember.
    if (!onScreen) {
        // Kept for when the page is shown.
    } else if (_restoreTarget && requested == ChannelTab::chat) {
        if (visible.contains(*_restoreTarget)) {
            const ChannelTab target = *_restoreTarget;
            _restoreTarget.reset();
            afterFrame([this, target] {
                if (_scope.tab == ChannelTab::chat) goTo(channelTab::location(target, _conversationId));
            });
        } else if (!waiting && !visible.isEmpty()) {
            _restoreTarget.reset();
        }
    } else {
        _restoreTarget.reset();
    }
    if (onScreen && !_restoreTarget && !visible.isEmpty() && visible.contains(shown) && shown != _remembered) {
        _remembered = shown;
        rememberQuietly(_container.read(channelTabMemoryProvider), _conversationId, shown);
    }
    _shown = shown;
    _visible = visible;
    _project = project;
    // The menu.
    ChannelMenuContext menu;
    menu.conversationId = _conversationId;
    menu.orgId = orgId.value_or(QString());
    menu.projectsOn = featureOn;
    menu.project = project;
    menu.go = _go;
    menu.openDetails = _openDetails;
    ChannelMenuFacts facts;
    facts.offline = _container.read(connectivityProvider) == ConnectivityState::offline;
    if (const std::optional<OrgMembership> membership = _container.read(currentOrgProvider))
        facts.role = membership->role;
    if (summary) {
        facts.channelName = summary->conversation.name.value_or(QString());
        facts.orgWide = summary->conversation.isOrgWide;
        facts.archivedChannel = summary->conversation.isArchived;
    }
    facts.userId = _container.read(currentUserIdProvider).value_or(QString());
    facts.anyProjectKnown = _anyProject && _anyProject->hasValue();
    if (facts.anyProjectKnown) facts.anyProject = _anyProject->value();
    if (facts.anyProject && facts.anyProject->archivedAt) {
        if (_adminsOf != facts.anyProject->id) {
            _adminsOf = facts.anyProject->id;
            _admins = _container.read(work::projectRepositoryProvider)->watchAdmins(_adminsOf);
            connect(_admins->relay(), &work::WorkWatchBase::changed, this, [this] { refreshSoon(); });
        }
        if (_admins && _admins->hasValue()) facts.admins = _admins->value();
    }
    if (project && orgId) {
        const ProjectNotifyKey key{*orgId, project->projectId};
        // Listened to, so the level stays loaded between refreshes instead of a fresh, unknown read.
        if (_notifyKey != key.text()) {
            _notifyKey = key.text();
            _notify = _container.listen<std::shared_ptr<MyProjectNotifyController>>(
                myProjectNotifyProvider(_notifyKey),
                [this](const std::shared_ptr<MyProjectNotifyController> &) { refreshSoon(); });
        }
        facts.notifyLevel = _container.read(myProjectNotifyProvider(_notifyKey))->state();
    } else if (!_notifyKey.isEmpty()) {
        _notifyKey.clear();
        _notify = ProviderSubscription();
    }
    _entries = channelMenuItems(this, _container, menu, facts);

    _barRow->setVisible(!visible.isEmpty());
    _menuButton->setVisible(!_entries.isEmpty());
    _menuButton->setToolTip(AppLocalizations::of(this).projectTabsMenu());
    // Read as what it opens, not as its glyph.
    _menuButton->setAccessibleName(_menuButton->toolTip());
    layoutBar();
    showBody();
    traceKeyedLater(this, QStringLiteral("shell"));
    _refreshing = false;
}

void ChannelTabShell::layoutBar() {
    if (_visible.isEmpty()) return;
    const AppLocalizations l = AppLocalizations::of(this);
    const bool compact = (window() ? window()->width() : width()) < kCompactTabsWidth;
    const bool compactHeight = height() > 0 && height() < 320;
    _bar->setCompactHeight(compactHeight);
    // isVisibleTo: laid out before the shell shows, the button is not visible yet but will be
    // there, and tabs fitted to the whole width would run under it.
    const int menu =
        _menuButton->isVisibleTo(this) ? std::max(_menuButton->sizeHint().width(), _menuButton->width()) : 0;
    const int available = std::max(0, width() - menu);
    const QFont font = _bar->font();
    auto fitWith = [&](int padding) {
        const auto widthOf = [&](ChannelTab t) {
            return double(RouteTabBar::tabWidth(font, channelTab::label(l, t), padding));
        };
        return fitChannelTabs(compact, _shown, widthOf, _visible,
                              RouteTabBar::tabWidth(font, l.projectTabsMore(), padding), available);
    };
    _fit = fitWith(16);
    _padding = 16;
    if (_fit.scrollable && !_fit.more.isEmpty()) {
        const TabFit tighter = fitWith(12);
        if (tighter.more.size() < _fit.more.size()) {
            _fit = tighter;
            _padding = 12;
        }
    }
    QStringList labels, keys;
    for (ChannelTab t : _fit.shown) {
        labels.append(channelTab::label(l, t));
        keys.append(QStringLiteral("channel-tab-") + channelTab::name(t));
    }
    if (!_fit.more.isEmpty()) {
        labels.append(l.projectTabsMore());
        keys.append(QStringLiteral("channel-tab-more"));
    }
    int selected = int(_fit.shown.indexOf(_shown));
    if (selected < 0) selected = _fit.more.contains(_shown) ? int(_fit.shown.size()) : 0;
    if (!labels.isEmpty()) _bar->setTabs(labels, keys, selected, _fit.scrollable, _padding);
}

void ChannelTabShell::showBody() {
    const bool chat = _shown == ChannelTab::chat;
    if (_chat) _chat->setVisible(chat);
    if (chat) {
        if (_tabScreen) _tabScreen->deleteLater();
        _tabScreen = nullptr;
        _tabScreenFor.reset();
        focusChosenTab();
        return;
    }
    // A spinner while the project is not there; rebuilt when it arrives.
    const bool loading = _shown != ChannelTab::docs && !_project;
    if (_tabScreen && _tabScreenFor == _shown && _tabScreen->objectName() != QLatin1String("channel-tab-loading")) {
        focusChosenTab();
        return;
    }
    if (_tabScreen && _tabScreenFor == _shown && loading) return;
    if (_tabScreen) _tabScreen->deleteLater();
    QWidget *screen = nullptr;
    bool fills = false;
    if (_shown == ChannelTab::docs) {
        screen = docsTabScreen(_container, _conversationId, _scope.pageId, _scope.editDocs, _go, _body);
    } else if (loading) {
        auto *spinner = new QProgressBar(_body);
        spinner->setObjectName(QStringLiteral("channel-tab-loading"));
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(160);
        spinner->setTextVisible(false);
        screen = spinner;
    } else {
        screen = projectTabScreen(_shown, _container, _conversationId, _project->projectId, _body);
        fills = screen != nullptr;
        if (!screen) screen = tabNotAvailableNote(_body);
    }
    // The docs screen and a tab's own screen fill the body; notes and the spinner sit in its middle.
    if (_shown == ChannelTab::docs) fills = screen->objectName() != QLatin1String("channel-tab-not-available");
    _stack->addWidget(screen, 0, 0, fills ? Qt::Alignment() : Qt::AlignCenter);
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("channel-tab-screen-") + channelTab::name(_shown));
    screen->show();
    _tabScreen = screen;
    _tabScreenFor = _shown;
    orderFocusChain({_barRow, _body});
    focusChosenTab();
}

void ChannelTabShell::focusChosenTab() {
    if (!_focusChosen) return;
    QWidget *view = _shown == ChannelTab::chat ? _chat.data() : _tabScreen.data();
    if (_shown != *_focusChosen || !view || view->objectName() == QLatin1String("channel-tab-loading")) return;
    _focusChosen.reset();
    // The sheet gave the focus back to the strip, or the window to its first control (the
    // top search); the user chose to work in the tab.
    // A screen with no control yet: the strip's tab, rather than whatever the sheet left it to.
    QPointer<QWidget> target = typingControlIn(view);
    if (!target) target = firstControlIn(_barRow);
    QMetaObject::invokeMethod(
        this,
        [target] {
            if (target && target->isVisible()) target->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void ChannelTabShell::showMore() {
    QPointer<ChannelTabShell> self(this);
    showChannelTabMoreSheet(this, _fit.more, _shown, [self](ChannelTab t) {
        if (!self) return;
        self->_focusChosen = t;
        self->select(t);
        // Chosen again while shown, or on a route that was already there: nothing moves.
        self->focusChosenTab();
    });
}

KitGlyph channelTabGlyph(ChannelTab tab) {
    switch (tab) {
        case ChannelTab::chat:
            return KitGlyph::chatBubble;
        case ChannelTab::docs:
            return KitGlyph::article;
        case ChannelTab::board:
            return KitGlyph::kanban;
        case ChannelTab::backlog:
            return KitGlyph::numberedList;
        case ChannelTab::list:
            return KitGlyph::bulletedList;
        case ChannelTab::sprints:
            return KitGlyph::running;
        case ChannelTab::releases:
            return KitGlyph::newRelease;
        case ChannelTab::table:
            return KitGlyph::tableChart;
        case ChannelTab::calendar:
            return KitGlyph::monthCalendar;
        case ChannelTab::reports:
            return KitGlyph::insights;
        case ChannelTab::settings:
            return KitGlyph::tune;
    }
    return KitGlyph::chatBubble;
}

QDialog *showChannelTabMoreSheet(QWidget *parent, const QList<ChannelTab> &more, ChannelTab shown,
                                 std::function<void(ChannelTab)> picked) {
    const AppLocalizations l = AppLocalizations::of(parent);
    QWidget *window = parent ? parent->window() : nullptr;
    auto *sheet = new QDialog(window, Qt::Dialog | Qt::FramelessWindowHint);
    sheet->setObjectName(QStringLiteral("channel-tabs-more-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(l.projectTabsMore());
    auto *outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(sheet);
    setKitLook(frame, "sheet");
    outer->addWidget(frame);
    auto *rows = new QVBoxLayout(frame);
    rows->setContentsMargins(8, 12, 8, 12);
    rows->setSpacing(2);
    auto chosen = std::make_shared<std::optional<ChannelTab>>();
    // One tab is shown: the rows are exclusive choices, read as such.
    auto *choices = new QButtonGroup(frame);
    choices->setExclusive(true);
    auto *enter = new EnterClicks(sheet);
    for (ChannelTab t : more) {
        auto *row = new QToolButton(frame);
        row->setObjectName(QStringLiteral("channel-tab-more-") + channelTab::name(t));
        setKitLook(row, "flat-row");
        row->setText(channelTab::label(l, t));
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setIconSize(QSize(24, 24));
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->setMinimumHeight(48);
        row->setCheckable(true);
        row->setChecked(t == shown);
        choices->addButton(row);
        row->installEventFilter(enter);
        row->setAccessibleName(channelTab::label(l, t));
        const KitGlyph glyph = channelTabGlyph(t);
        row->setIcon(themedKitIcon(row, glyph, [](const QWidget &w) {
            const bool checked = static_cast<const QToolButton &>(w).isChecked();
            return AppTheme::resolve(&w)->color(checked ? ColorRole::onSecondaryContainer
                                                        : ColorRole::onSurfaceVariant);
        }));
        QObject::connect(row, &QToolButton::clicked, sheet, [sheet, chosen, t, row, shown] {
            row->setChecked(t == shown);  // a row marks the shown tab only
            *chosen = t;
            sheet->accept();
        });
        rows->addWidget(row);
    }
    // Escape or a click outside closes it without a tab.
    QObject::connect(sheet, &QDialog::finished, sheet, [chosen, picked](int) {
        if (*chosen && picked) picked(**chosen);
    });
    sheet->adjustSize();
    if (window) {
        // As wide as the window up to 560, as tall as its rows, resting on the bottom edge.
        const int width = std::min(window->width(), 560);
        const int height = std::min(sheet->sizeHint().height(), window->height());
        const QPoint at = window->mapToGlobal(QPoint((window->width() - width) / 2, window->height() - height));
        sheet->setGeometry(QRect(at, QSize(width, height)));
    }
    sheet->open();
    traceKeyedLater(sheet, QStringLiteral("more"));
    return sheet;
}

void ChannelTabShell::openMenu() {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("channel-menu-popup"));
    // Read as the button that opens it, however it was opened, not as the window.
    menu->setAccessibleName(AppLocalizations::of(this).projectTabsMenu());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ChannelMenuEntry &e : _entries) {
        if (e.dividerBefore) menu->addSeparator();
        QAction *action = menu->addAction(menuText(e));
        action->setObjectName(e.key);
        action->setEnabled(e.enabled);
        action->setToolTip(e.subtitle);
        const auto run = e.action;
        connect(action, &QAction::triggered, this, [run] {
            if (run) run();
        });
    }
    popupUnder(menu, _menuButton);
    traceMenuLater(menu, QStringLiteral("menu"));
}

void ChannelTabShell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (!_refreshing) relayoutForWidth(this, [&] { refresh(); });
}

void ChannelTabShell::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The strip paints its own labels and the menu keeps its own titles: a language switch
    // gets neither through the shown texts, so both are made again.
    if (event->type() == QEvent::LanguageChange && !_refreshing) refresh();
}

void ChannelTabShell::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    traceKeyedLater(this, QStringLiteral("shell"));
}

}  // namespace vantery::projects
