#include "vantery/main/desktop_binding.h"

#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/leave_calls_for_quit.h"
#include "vantery/features/calls/presentation/call_popout_window.h"

#include <QtCore/QDebug>
#include <QCoroSignal>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include "vantery/app/app_quit.h"
#include "vantery/app/app_router.h"
#include "vantery/app/push_open_screen.h"
#include "vantery/core/deep_links/deep_link_providers.h"
#include "vantery/core/deep_links/deep_link_source.h"
#include "vantery/app/root_view.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/focus/user_presence.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/notifications/local_notifier.h"
#include "vantery/core/notifications/notification_clearer.h"
#include "vantery/core/notifications/open_work_items.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/providers/built_services.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/sync/counters/query_stream.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/desktop/application/app_windowing.h"
#include "vantery/features/desktop/application/badge_snapshot.h"
#include "vantery/features/desktop/application/desktop_notifications.h"
#include "vantery/features/desktop/application/notification_clearing.h"
#include "vantery/features/desktop/application/desktop_shell.h"
#include "vantery/features/desktop/application/launcher_count.h"
#include "vantery/features/desktop/domain/badges.h"
#include "vantery/features/desktop/domain/phone_hold_activity.h"
#include "vantery/features/desktop/domain/tray_state.h"
#include "vantery/features/desktop/domain/work_notifications.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/profiles/application/profile_controller.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/features/remote_control/application/remote_control_overlay.h"
#include "vantery/features/remote_control/remote_control_safety.h"
#include "vantery/features/status/application/activity_heartbeat.h"
#include "vantery/features/status/application/status_providers.h"
#include "vantery/features/status/presentation/status_text.h"
#include "vantery/features/status_settings/presentation/status_picker.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_l10n_provider.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/main/app_main.h"

namespace vantery {

namespace {

const AccountPref kBadgeTotal("push.badge_total");

QWidget *mainWindowWidget() {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow *>(w)) return w;
    }
    return nullptr;
}

}  // namespace

// Opens once: when a quit step ends or its time is up.
class StepGate final : public QObject {
    Q_OBJECT
public:
    bool open = false;
    void openNow() {
        if (open) return;
        open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

namespace {

// Whether the one ending has begun: set as the desktop shell announces its quit.
bool &endingBegun() {
    static bool begun = false;
    return begun;
}

// Qt's own quit (the session manager's end of the session, the last window closed without a
// tray) goes through the app's one ending first; the quit the ending itself asks for passes.
class QuitThroughEnding final : public QObject {
public:
    using QObject::QObject;
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !endingBegun()) {
            // Set first: an ending without its shell asks Qt to quit at once, and that quit passes.
            endingBegun() = true;
            endApp();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

namespace {

// Runs `action` within `limit`; a failure or a timeout is logged under the step's name.
QCoro::Task<void> boundedStep(QString name, std::chrono::milliseconds limit,
                              std::function<QCoro::Task<void>()> action) {
    auto done = std::make_shared<bool>(false);
    auto failed = std::make_shared<bool>(false);
    auto gate = std::make_shared<StepGate>();
    [](std::function<QCoro::Task<void>()> action, std::shared_ptr<bool> done, std::shared_ptr<bool> failed,
       std::shared_ptr<StepGate> gate) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> run = action();
            co_await std::move(run);
        } catch (...) {
            *failed = true;
        }
        *done = true;
        gate->openNow();
    }(std::move(action), done, failed, gate);
    if (!gate->open) {
        // Counted while the app runs: a stall does not cut a step that never got to run.
        const std::unique_ptr<Timer> bound =
            afterRunningFor(*systemTimerFactory(), limit, [weak = std::weak_ptr<StepGate>(gate)] {
                if (const auto open = weak.lock()) open->openNow();
            });
        co_await qCoro(gate.get(), &StepGate::opened);
    }
    if (!*done || *failed) logSafe(QStringLiteral("desktop: quit: ") + name);
}

class DesktopIntegration final : public QObject {
public:
    explicit DesktopIntegration(ProviderContainer &container);

private:
    void updateTray();
    void updateStatusMenu();
    void select(const QString &id);
    QCoro::Task<void> runAction(QString id);
    void followUser();
    void followOrgs();
    void followCurrentOrg();
    void followWork();
    // What both notifiers read: the preview setting, the app's texts, and where payloads go.
    std::function<PushPreview()> previewReader();
    std::function<const AppLocalizations &()> textsReader();
    std::function<void(PushPayload)> handOver();
    void refreshBadge();
    QCoro::Task<void> fetchBadge();
    // A new server summary: an organisation it shows read that was unread asks for a reconcile.
    void takeServerBadge(const BadgeSummary &summary);
    QCoro::Task<void> onFront();
    void followLocalCounts(const std::shared_ptr<local_db::OrgDatabase> &db);
    void updateLocalBadge();
    // The server's summary with the current organisation's local figures; none while not known.
    std::optional<BadgeSummary> combinedBadge() const;
    void keepBadgeTotal(qint64 count);
    // The activity reports of a signed-in user: a tick every 15 s, on focus changes and on input.
    void followActivity();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void onTap(const PushPayload &payload);
    QCoro::Task<void> navigate(PushLink link);
    QCoro::Task<void> quitSteps();
    ViewingState viewing() const;
    bool dndActive() const;
    // A banner whose conversation comes in front goes: it tells of what is on screen.
    void followBannerTarget();
    void hideBannerInFront();
    // The banner goes when it tells of something `which` names (read, deleted, signed out of).
    void withdrawBanner(const std::function<bool(const PushPayload &)> &which);
    // A message deleted or edited elsewhere: what its notification said goes.
    void followMessageChange(const DbChange &change);

    ProviderContainer &_c;
    std::shared_ptr<DesktopShell> _shell;
    WindowTrayDesktopShell *_tray = nullptr;
    std::shared_ptr<LocalNotifier> _notifier;
    std::shared_ptr<NotificationClearer> _clearer;
    std::shared_ptr<PushLifecycle> _lifecycle;
    std::optional<PushPayload> _banner;
    QMetaObject::Connection _bannerFollow;
    std::unique_ptr<DesktopMessageNotifier> _messages;
    std::unique_ptr<DesktopWorkNotifier> _work;
    std::unique_ptr<QObject> _workWatch;
    QString _workKey;
    std::vector<ProviderSubscription> _workSubs;
    std::vector<ProviderSubscription> _workMembers;
    std::unique_ptr<PendingMenuItem> _pending;
    bool _pickerOpen = false;
    std::optional<QString> _userId;
    bool _userFollowed = false;
    QString _orgKey;
    std::optional<QString> _currentOrg;
    std::optional<BadgeSummary> _serverBadge;
    std::optional<BadgeSnapshot> _snapshot;
    std::optional<OrgBadge> _localBadge;
    int _badgeBroadcasts = 0;
    int _badgeFailures = 0;
    bool _badgeUnavailable = false;
    std::optional<UnreadIds> _unreadIds;
    std::optional<QDateTime> _syncedAt;
    std::unique_ptr<NotificationReconciler> _reconciler;
    std::shared_ptr<sync::QueryStream<UnreadIds>> _unreadStream;
    QMetaObject::Connection _unreadConnection;
    std::unique_ptr<LinkStream> _links;
    std::unique_ptr<PhoneHoldActivity> _activity;
    std::shared_ptr<UserPresence> _presence;
    QTimer _activityTick;
    std::vector<ProviderSubscription> _always;
    std::vector<ProviderSubscription> _perUser;
    std::vector<ProviderSubscription> _perOrg;
    std::shared_ptr<sync::QueryStream<BadgeSnapshot>> _localStream;
    QMetaObject::Connection _localConnection;
};

const Provider<std::shared_ptr<DesktopIntegration>> desktopIntegrationProvider(
    QStringLiteral("desktopIntegrationProvider"),
    [](Ref &ref) { return std::make_shared<DesktopIntegration>(ref.container()); }, ProviderLifetime::KeepAlive);

DesktopIntegration::DesktopIntegration(ProviderContainer &container) : _c(container) {
    _shell = _c.read(desktopShellProvider);
    _tray = dynamic_cast<WindowTrayDesktopShell *>(_shell.get());
    _notifier = _c.read(localNotifierProvider);
    _clearer = _c.read(notificationClearerProvider);
    _pending = std::make_unique<PendingMenuItem>(_c.read(clockProvider));
    // Whether someone is there also counts input elsewhere on the computer, as the phone hold does.
    _presence = _c.read(userPresenceProvider);
    if (_presence) _presence->setSystemIdle(_c.read(systemIdleProvider));
    if (!_shell->isAvailable()) return;

    QPointer<DesktopIntegration> self(this);
    PushLifecycle::Deps deps;
    deps.notifier = _notifier;
    deps.clearer = _clearer;
    deps.viewing = [self] { return self ? self->viewing() : ViewingState{}; };
    deps.dndActive = [self] { return self && self->dndActive(); };
    deps.navigate = [self](const PushLink &link) {
        if (self) self->navigate(link);
    };
    // Without a notification service the notification is a banner in the window.
    deps.banner = [self](const PushPayload &payload) {
        if (!self) return;
        showPushBanner(payload, self->_c.read(appL10nProvider), [self](PushPayload p) {
            if (self) self->onTap(p);
        });
        self->_banner = payload;
        self->followBannerTarget();
    };
    _lifecycle = std::make_shared<PushLifecycle>(std::move(deps));

    NotificationReconciler::Deps clearing;
    ProviderContainer *c = &_c;
    clearing.userId = [self] { return self ? self->_userId : std::nullopt; };
    clearing.currentOrg = [self] { return self ? self->_currentOrg : std::nullopt; };
    std::weak_ptr<LocalNotifier> weakNotifier = _notifier;
    clearing.delivered = [weakNotifier] {
        const auto n = weakNotifier.lock();
        return n ? n->delivered() : QList<DeliveredNotification>{};
    };
    clearing.readLocally = [self, c](QString user, ClearTarget target, QDateTime front,
                                     std::optional<QDateTime> sent) -> QCoro::Task<ReadVerdict> {
        const std::optional<QString> org = self ? self->_currentOrg : std::nullopt;
        std::shared_ptr<local_db::OrgDatabase> db = org ? c->read(local_db::orgDbProvider(*org)) : nullptr;
        if (!db) co_return ReadVerdict::undecided;
        auto judging = readLocally(*db, user, target, front, sent);
        const ReadVerdict verdict = co_await std::move(judging);
        co_return verdict;
    };
    clearing.readOnServer = [c](QString user, QList<UndecidedTarget> entries) -> QCoro::Task<QList<ClearTarget>> {
        SupabaseClient *client = c->read(supabaseClientProvider);
        if (!client) co_return QList<ClearTarget>{};
        auto asking = readOnServer(client, user, entries);
        const QList<ClearTarget> read = co_await std::move(asking);
        co_return read;
    };
    std::weak_ptr<NotificationClearer> weakClearer = _clearer;
    clearing.clearRead = [weakClearer](ClearTarget target) -> QCoro::Task<void> {
        if (const auto clearer = weakClearer.lock()) clearer->clearRead(target);
        co_return;
    };
    const NowFn clock = _c.read(clockProvider);
    clearing.now = [clock] { return (clock ? clock() : QDateTime::currentDateTimeUtc()).toUTC(); };
    _reconciler = std::make_unique<NotificationReconciler>(std::move(clearing));
    if (const auto reads = std::dynamic_pointer_cast<NotifierClearer>(_clearer)) {
        reads->setOnClear([self](const ClearTarget &target, const std::optional<QDateTime> &readAt) {
            if (!self) return;
            self->withdrawBanner([&](const PushPayload &p) { return readCovers(p, target, readAt); });
        });
    }
    connect(_notifier.get(), &LocalNotifier::tapped, this, [this](const PushPayload &p) { onTap(p); });
    // A notification clicked while the app was still starting (hidden in the tray) opens now.
    if (std::optional<PushPayload> early = _notifier->takeEarlyTap()) {
        QMetaObject::invokeMethod(this, [self, p = std::move(*early)] {
            if (self) self->onTap(p);
        }, Qt::QueuedConnection);
    }

    if (_tray) {
        _tray->setStopRemoteControl([] { stopAllRemoteControl(); });
        _tray->setQuitBegun([] {
            endingBegun() = true;
            quitHasBegun();
        });
        QPointer<WindowTrayDesktopShell> stopEntry(_tray);
        _c.read(remoteControlTrayProvider)
            ->bind([stopEntry](std::optional<QString> label, std::function<void()> onStop) {
                if (stopEntry) stopEntry->setRemoteControlStop(std::move(label), std::move(onStop));
            });
        // The app's one ending: the tray's Quit, Control+Q, a termination signal (logout, kill,
        // Ctrl+C in a terminal, a closed terminal) and Qt's own quit reaching the call window or
        // an extra window all go through it: calls left, drafts and the open page kept, local
        // data closed, then the event loop ends.
        QPointer<WindowTrayDesktopShell> tray(_tray);
        const std::function<void()> ending = [tray] {
            if (tray) tray->quit();
            else QCoreApplication::quit();
        };
        setAppEnding(ending);
        qApp->installEventFilter(new QuitThroughEnding(this));
        _c.read(remoteControlSafetyProvider)->setQuit(ending);
        calls::setQuitForCallWindow(ending);
        NativeAppWindowing::setQuitForExtraWindows(ending);
        _tray->setBeforeQuit([self]() -> QCoro::Task<void> {
            if (self) {
                auto steps = self->quitSteps();
                co_await std::move(steps);
            }
        });
        connect(_tray, &WindowTrayDesktopShell::badgeChanged, this,
                [](const QString &badge) { publishLauncherCount(QStringLiteral("vantery"), badge); });
        _tray->setFailureTelling(_notifier, [](const QString &text) {
            QWidget *context = mainWindowWidget();
            if (!context) return false;
            showToast(context, text);
            return true;
        });
    }
    // The preview setting lives while the app does: read when each notification is built.
    _always.push_back(_c.listen<std::shared_ptr<PushPreviewController>>(
        pushPreviewProvider, [](const std::shared_ptr<PushPreviewController> &) {}));
    _notifier->setOpenLabel(_c.read(appL10nProvider).searchPanelKeyOpen());
    // A language switch builds the tray's tooltip and menus again from the text table (after
    // the switch has reached the window, whose formats word the menu's times).
    _always.push_back(_c.listen<AppLocalizations>(appL10nProvider, [this](const AppLocalizations &t) {
        _notifier->setOpenLabel(t.searchPanelKeyOpen());
        QPointer<DesktopIntegration> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (!self) return;
            self->updateTray();
            self->updateStatusMenu();
        }, Qt::QueuedConnection);
    }));
    _always.push_back(_c.listen<std::optional<QString>>(currentUserIdProvider,
                                                        [this](const std::optional<QString> &) { followUser(); }));
    _always.push_back(_c.listen<std::optional<QString>>(currentOrgIdProvider, [this](const std::optional<QString> &) {
        followCurrentOrg();
        updateStatusMenu();
    }));
    // Coming back to the front starts a front period: the server's counts are fetched again
    // and what was read meanwhile is cleared. Listened to, so that the focus (and the
    // listener below) lives.
    _always.push_back(_c.listen<std::shared_ptr<AppFocus>>(appFocusProvider, [](const std::shared_ptr<AppFocus> &) {}));
    if (auto focus = _c.read(appFocusProvider)) {
        std::weak_ptr<AppFocus> weakFocus = focus;
        auto visible = std::make_shared<bool>(focus->isVisible());
        focus->addListener([self, weakFocus, visible] {
            const auto f = weakFocus.lock();
            if (!self || !f) return;
            if (f->isVisible() && !*visible && self->_userId) {
                // The preview setting may have changed elsewhere while the app was away.
                if (const auto preview = self->_c.read(pushPreviewProvider)) preview->refresh();
                self->_reconciler->cameToFront();
                QMetaObject::invokeMethod(self.data(), [self] {
                    if (self) self->onFront();
                }, Qt::QueuedConnection);
            }
            *visible = f->isVisible();
        });
    }
    // A "vantery://" link opened elsewhere (a second start hands it over) shows the window on it.
    if (const std::shared_ptr<DeepLinkSource> source = _c.read(deepLinkSourceProvider)) {
        _links = source->links();
        connect(_links.get(), &LinkStream::link, this, [this](const QUrl &url) {
            const std::optional<PushLink> link = PushLink::tryParse(url.toString(QUrl::FullyEncoded));
            if (!link) return;
            _shell->showWindow();
            navigate(*link);
        });
        _links->start();
    }
    followUser();
    followCurrentOrg();
}

void DesktopIntegration::followUser() {
    const std::optional<QString> user = _c.read(currentUserIdProvider);
    if (user == _userId && !_perUser.empty()) return;
    // Signed out, signed in or another account: what an account's notifications say leaves the
    // screen with it, also those an earlier run left, those still being shown and the banner.
    if (_userFollowed && user != _userId) {
        _notifier->closeAll();
        withdrawBanner([](const PushPayload &) { return true; });
    }
    _userFollowed = true;
    _userId = user;
    _perUser.clear();
    _messages.reset();
    _workKey.clear();
    _workWatch.reset();
    _work.reset();
    _workSubs.clear();
    _workMembers.clear();
    _serverBadge.reset();
    followActivity();
    _badgeUnavailable = false;
    _badgeFailures = 0;
    _orgKey.clear();
    updateTray();
    updateStatusMenu();
    if (!user) return;
    if (_reconciler) {
        _reconciler->cameToFront();
        _reconciler->started();
    }
    auto settings = _c.read(myStatusSettingsProvider);
    _perUser.push_back(_c.listen<std::shared_ptr<MyStatusSettingsController>>(
        myStatusSettingsProvider, [this](const std::shared_ptr<MyStatusSettingsController> &) { updateStatusMenu(); }));
    connect(settings.get(), &ControllerBase::changed, this, [this] { updateStatusMenu(); });
    _perUser.push_back(_c.listen<std::shared_ptr<MyOrgsController>>(
        myOrgsProvider, [this](const std::shared_ptr<MyOrgsController> &) { followOrgs(); }));
    connect(_c.read(myOrgsProvider).get(), &ControllerBase::changed, this, [this] { followOrgs(); });
    // The server's counts: pushed as "badge" on the user channel, fetched when joined.
    auto userEvents = _c.read(userEventsProvider(*user));
    _perUser.push_back(userEvents->listen([this](const FeedEvent &event) {
        if (std::holds_alternative<FeedReady>(event)) {
            refreshBadge();
        } else if (const auto *b = std::get_if<FeedBroadcast>(&event); b && b->event == QLatin1String("badge")) {
            if (const auto summary = BadgeSummary::tryParse(b->payload)) {
                ++_badgeBroadcasts;
                takeServerBadge(*summary);
            }
        }
    }));
    DesktopMessageNotifier::Deps deps;
    deps.userId = *user;
    if (SupabaseClient *client = _c.read(supabaseClientProvider)) {
        deps.repository = std::make_shared<SupabaseDesktopMessageRepository>(client);
    }
    deps.preview = previewReader();
    deps.l10n = textsReader();
    ProviderContainer *c = &_c;
    deps.callIds = [c] { return c->read(myCallsProvider)->state(); };
    deps.handOver = handOver();
    if (deps.repository) _messages = std::make_unique<DesktopMessageNotifier>(std::move(deps));
    followOrgs();
    followWork();
    // The first front period's round: the server's counts, then what is no longer unread.
    QPointer<DesktopIntegration> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self) self->onFront();
    }, Qt::QueuedConnection);
}

void DesktopIntegration::followOrgs() {
    if (!_userId) return;
    const auto &orgs = _c.read(myOrgsProvider)->state();
    if (!orgs.value) return;
    QStringList ids;
    for (const OrgMembership &m : *orgs.value) ids << m.orgId;
    ids.sort();
    const QString key = ids.join(QLatin1Char(','));
    if (key == _orgKey) return;
    _orgKey = key;
    _perOrg.clear();
    for (const QString &orgId : ids) {
        auto events = _c.read(orgEventsProvider(orgId));
        _perOrg.push_back(events->listen([this, orgId](const FeedEvent &event) {
            const auto *change = std::get_if<FeedChange>(&event);
            if (!change) return;
            // Read here or elsewhere, in any organisation: the notifications of what was read
            // go, each by its message's time; one of a newer message stays.
            if (_userId && _clearer) {
                if (const auto position = readPositionOf(change->change, *_userId))
                    _clearer->clearReadUpTo(position->second, position->first);
            }
            if (change->change.table != QLatin1String("messages")) return;
            if (change->change.event != DbEvent::Insert) {
                followMessageChange(change->change);
                return;
            }
            if (_messages) _messages->onInsert(change->change.newRecord);
        }));
    }
}

void DesktopIntegration::followCurrentOrg() {
    const std::optional<QString> org = _c.read(currentOrgIdProvider);
    if (org == _currentOrg && _localStream) return;
    const bool changed = org != _currentOrg;
    _currentOrg = org;
    _workSubs.clear();
    disconnect(_localConnection);
    disconnect(_unreadConnection);
    _localStream.reset();
    _unreadStream.reset();
    _snapshot.reset();
    _localBadge.reset();
    _unreadIds.reset();
    _syncedAt.reset();
    // Another organisation is another front period: its figures count once it has synced since.
    if (changed && _reconciler && _userId) {
        _reconciler->cameToFront();
        _reconciler->started();
    }
    if (!org) {
        updateTray();
        followWork();
        return;
    }
    std::shared_ptr<local_db::OrgDatabase> db = _c.read(local_db::orgDbProvider(*org));
    if (!db) return;
    followLocalCounts(db);
    refreshBadge();
    followWork();
}

void DesktopIntegration::followLocalCounts(const std::shared_ptr<local_db::OrgDatabase> &db) {
    const auto generated = std::static_pointer_cast<local_db::GeneratedDatabase>(db);
    const local_db::SqlValue user = db->userId() ? local_db::SqlValue(*db->userId()) : local_db::SqlValue(nullptr);
    _localStream = std::make_shared<sync::QueryStream<BadgeSnapshot>>(
        generated, BadgeSnapshot::sql(), local_db::SqlArgs{user, *_currentOrg}, BadgeSnapshot::tables(),
        [](const local_db::SqlResultSet &rows) { return BadgeSnapshot::fromRows(rows); });
    _localConnection = connect(_localStream.get(), &ControllerBase::changed, this, [this] {
        if (!_localStream || !_localStream->state()) return;
        _snapshot = *_localStream->state();
        updateLocalBadge();
        if (_snapshot->syncedAt != _syncedAt) {
            _syncedAt = _snapshot->syncedAt;
            // The first sync of a front period lets the local copy say what was read.
            if (_reconciler && _reconciler->caughtUpAfterFront(_syncedAt)) _reconciler->reconcile(_serverBadge, false);
        }
    });
    // What is unread here: an id that leaves was read, here or elsewhere, and its notifications go.
    _unreadStream = std::make_shared<sync::QueryStream<UnreadIds>>(
        generated, UnreadIds::sql(), local_db::SqlArgs{_userId.value_or(QString())},
        QSet<QString>{QStringLiteral("conversation_state"), QStringLiteral("thread_state"), QStringLiteral("work_inbox")},
        [](const local_db::SqlResultSet &rows) { return UnreadIds::fromRows(rows); });
    _unreadConnection = connect(_unreadStream.get(), &ControllerBase::changed, this, [this] {
        if (!_unreadStream || !_unreadStream->state()) return;
        const UnreadIds now = *_unreadStream->state();
        if (_unreadIds && *_unreadIds == now) return;
        if (_unreadIds && _clearer) {
            for (const ClearTarget &target : now.readSince(*_unreadIds)) _clearer->clearRead(target);
        }
        _unreadIds = now;
    });
}

void DesktopIntegration::followActivity() {
    _activity.reset();
    _activityTick.stop();
    qApp->removeEventFilter(this);
    if (!_userId || !_shell->isAvailable()) return;
    SupabaseClient *client = _c.read(supabaseClientProvider);
    if (!client) return;
    PhoneHoldActivity::Deps deps;
    const QString device = _c.read(installationIdProvider);
    QPointer<SupabaseClient> weakClient(client);
    deps.report = [weakClient, device]() -> QCoro::Task<void> {
        if (!weakClient) co_return;
        auto call = weakClient->rpc(QStringLiteral("report_activity"), QJsonObject{{QStringLiteral("p_device_id"), device}});
        co_await std::move(call);
    };
    const NowFn clock = _c.read(clockProvider);
    deps.now = [clock] { return (clock ? clock() : QDateTime::currentDateTimeUtc()).toUTC(); };
    std::weak_ptr<AppFocus> focus = _c.read(appFocusProvider);
    deps.focused = [focus] {
        const auto f = focus.lock();
        return f && f->isFocused();
    };
    if (const std::optional<IdleReader> idle = _c.read(systemIdleProvider)) deps.systemIdle = *idle;
    _activity = std::make_unique<PhoneHoldActivity>(std::move(deps));
    _activityTick.setInterval(std::chrono::milliseconds(PhoneHoldActivity::kTick));
    if (!_activityTick.property("wired").toBool()) {
        _activityTick.setProperty("wired", true);
        connect(&_activityTick, &QTimer::timeout, this, [this] {
            if (_activity) _activity->tick();
        });
        if (const auto f = _c.read(appFocusProvider)) {
            QPointer<DesktopIntegration> self(this);
            f->addListener([self] {
                if (self && self->_activity) self->_activity->tick();
            });
        }
    }
    _activityTick.start();
    qApp->installEventFilter(this);
}

// Sees every object's events, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) bool DesktopIntegration::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::HoverMove:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::NativeGesture:
            if (_activity && watched && watched->isWidgetType()) _activity->input();
            break;
        default:
            break;
    }
    return false;
}

void DesktopIntegration::updateLocalBadge() {
    if (!_snapshot) return;
    const bool projectsOn = _currentOrg && _c.read(work::projectsFeatureOnProvider);
    _localBadge = _snapshot->badge(projectsOn);
    updateTray();
}

std::function<PushPreview()> DesktopIntegration::previewReader() {
    // The setting as it is when a notification is built (kept alive by the listener made at
    // start, so a change made on the settings page, or loaded after a restart, is what counts).
    ProviderContainer *c = &_c;
    QPointer<DesktopIntegration> self(this);
    return [c, self] {
        if (!self) return PushPreview::none;
        const std::shared_ptr<PushPreviewController> preview = c->read(pushPreviewProvider);
        return preview ? preview->effective() : PushPreview::none;
    };
}

std::function<const AppLocalizations &()> DesktopIntegration::textsReader() {
    ProviderContainer *c = &_c;
    return [c]() -> const AppLocalizations & {
        static AppLocalizations current = c->read(appL10nProvider);
        current = c->read(appL10nProvider);
        return current;
    };
}

std::function<void(PushPayload)> DesktopIntegration::handOver() {
    std::weak_ptr<PushLifecycle> lifecycle = _lifecycle;
    return [lifecycle](PushPayload payload) {
        if (auto l = lifecycle.lock()) l->handleForeground(std::move(payload));
    };
}

void DesktopIntegration::followWork() {
    // One notifier per user, organisation and projects switch; a new one takes a new start.
    const std::optional<QString> org = _currentOrg;
    if (_workSubs.empty() && org) {
        // The inputs that make a new notifier: the projects switch and the organisation's inbox.
        _workSubs.push_back(_c.listen<bool>(work::projectsFeatureOnProvider, [this](bool) {
            QMetaObject::invokeMethod(this, [this] {
                updateLocalBadge();
                followWork();
            }, Qt::QueuedConnection);
        }));
        _workSubs.push_back(_c.listen<std::shared_ptr<work::WorkInboxRepository>>(
            work::workInboxRepositoryProvider, [this](const std::shared_ptr<work::WorkInboxRepository> &) {
                QMetaObject::invokeMethod(this, [this] { followWork(); }, Qt::QueuedConnection);
            }));
    }
    std::shared_ptr<work::WorkInboxRepository> inbox = org ? _c.read(work::workInboxRepositoryProvider) : nullptr;
    std::shared_ptr<local_db::OrgDatabase> db = org ? _c.read(local_db::orgDbProvider(*org)) : nullptr;
    const bool projectsOn = org && _c.read(work::projectsFeatureOnProvider);
    const QString key = _userId && org && inbox && db && _lifecycle
                            ? *_userId + QLatin1Char('|') + *org + (projectsOn ? QStringLiteral("|p") : QString()) +
                                  QLatin1Char('|') + QString::number(quintptr(inbox.get()))
                            : QString();
    if (key == _workKey) return;
    _workKey = key;
    _workWatch.reset();
    _work.reset();
    _workMembers.clear();
    if (key.isEmpty()) return;
    // Kept alive while the notifier lives: what notifications name.
    auto members = _c.read(orgMembersProvider(*org));
    _workMembers.push_back(_c.listen<std::shared_ptr<OrgMembersController>>(
        orgMembersProvider(*org), [](const std::shared_ptr<OrgMembersController> &) {}));
    DesktopWorkNotifier::Deps deps;
    deps.userId = *_userId;
    deps.orgId = *org;
    const NowFn clock = _c.read(clockProvider);
    deps.now = [clock] { return (clock ? clock() : QDateTime::currentDateTimeUtc()).toUTC(); };
    deps.startedAt = deps.now();
    deps.preview = previewReader();
    deps.l10n = textsReader();
    deps.projectsOn = projectsOn;
    deps.handOver = handOver();
    std::weak_ptr<local_db::OrgDatabase> weakDb = db;
    std::weak_ptr<OrgMembersController> weakMembers = members;
    deps.subject = [weakDb, weakMembers](work::InboxEntry entry) -> QCoro::Task<WorkNotificationSubject> {
        WorkNotificationSubject subject;
        std::optional<QString> projectId = entry.projectId;
        std::optional<qint64> number;
        if (const auto d = weakDb.lock(); d && entry.workItemId) {
            auto reading = d->executor().runSelect(
                QStringLiteral("SELECT title, number, project_id FROM work_items WHERE id = ?"),
                local_db::SqlArgs{*entry.workItemId});
            const local_db::SqlResultSet item = co_await std::move(reading);
            if (!item.rows.empty()) {
                const auto &row = item.rows.front();
                if (const auto *t = std::get_if<QString>(&row[0])) subject.title = *t;
                if (const auto *n = std::get_if<qint64>(&row[1])) number = *n;
                if (const auto *p = std::get_if<QString>(&row[2])) projectId = *p;
            }
        }
        if (const auto d = weakDb.lock(); d && projectId) {
            auto reading = d->executor().runSelect(QStringLiteral("SELECT key FROM projects WHERE id = ?"),
                                                   local_db::SqlArgs{*projectId});
            const local_db::SqlResultSet project = co_await std::move(reading);
            if (!project.rows.empty()) {
                if (const auto *k = std::get_if<QString>(&project.rows.front()[0])) subject.projectKey = *k;
            }
        }
        if (subject.projectKey && number) subject.key = *subject.projectKey + QLatin1Char('-') + QString::number(*number);
        const std::shared_ptr<OrgMembersController> m = weakMembers.lock();
        if (m && m->state().value) {
            const MemberMap &map = *m->state().value;
            subject.membersKnown = true;
            QHash<QString, QString> names;
            for (auto it = map.begin(); it != map.end(); ++it) names.insert(it.key(), it->displayName);
            subject.names = names;
            if (const auto person = workNotificationPerson(entry); person && names.contains(*person))
                subject.personName = names.value(*person);
        }
        co_return subject;
    };
    _work = std::make_unique<DesktopWorkNotifier>(std::move(deps));
    const work::WorkTime since = _work->since().toMSecsSinceEpoch() * 1000;
    _workWatch = inbox->watchRecentInbox(
        since, [this](const QList<work::InboxEntry> &entries) {
            if (_work) _work->onEntries(entries);
        },
        [] { logSafe(QStringLiteral("desktop: work inbox not watched")); });
}

void DesktopIntegration::refreshBadge() {
    if (!_userId) return;
    fetchBadge();
}

QCoro::Task<void> DesktopIntegration::fetchBadge() {
    QPointer<DesktopIntegration> self(this);
    SupabaseClient *client = _c.read(supabaseClientProvider);
    if (!client) co_return;
    const int broadcasts = _badgeBroadcasts;
    const std::optional<QString> user = _userId;
    bool failed = false;
    try {
        auto call = client->rpc(QStringLiteral("badge_summary"));
        const QJsonValue answer = co_await std::move(call);
        if (!self || self->_userId != user) co_return;
        const auto summary = BadgeSummary::tryParse(answer);
        if (!summary) throw std::runtime_error("badge_summary: unexpected shape");
        // A broadcast that came in meanwhile is newer than this answer.
        if (self->_badgeBroadcasts == broadcasts) self->takeServerBadge(*summary);
    } catch (...) {
        if (!self || self->_userId != user) co_return;
        if (self->_badgeFailures++ == 0) logSafe(QStringLiteral("push: badge_summary failed"), std::current_exception());
        failed = true;
    }
    if (failed && !self->_serverBadge && !self->_badgeUnavailable) {
        self->_badgeUnavailable = true;
        self->updateTray();
    }
}

void DesktopIntegration::takeServerBadge(const BadgeSummary &summary) {
    const std::optional<BadgeSummary> previous = _serverBadge;
    _serverBadge = summary;
    _badgeUnavailable = false;
    updateTray();
    if (!previous || !_reconciler) return;
    for (auto it = summary.orgs.cbegin(); it != summary.orgs.cend(); ++it) {
        const auto before = previous->orgs.constFind(it.key());
        if (!it->unread && before != previous->orgs.cend() && before->unread) {
            _reconciler->reconcile(summary, false);
            return;
        }
    }
}

QCoro::Task<void> DesktopIntegration::onFront() {
    QPointer<DesktopIntegration> self(this);
    if (!_userId || !_reconciler) co_return;
    auto fetching = fetchBadge();
    co_await std::move(fetching);
    if (!self || !self->_userId) co_return;
    self->updateTray();
    auto reconciling = self->_reconciler->reconcile(self->_serverBadge, true);
    co_await std::move(reconciling);
}

std::optional<BadgeSummary> DesktopIntegration::combinedBadge() const {
    if (!_userId) return BadgeSummary{};
    BadgeSummary summary = _serverBadge.value_or(BadgeSummary{});
    const QDateTime front = _reconciler ? _reconciler->frontAt() : QDateTime();
    const bool fresh = _snapshot && pulledSince(front, _snapshot->syncedAt);
    if (!_serverBadge && !(_badgeUnavailable && _localBadge && fresh)) return std::nullopt;
    // The local figures replace the server's for the current organisation once they have
    // synced since the front time, or when the server has no entry for it.
    if (_currentOrg && _localBadge && (fresh || !summary.orgs.contains(_currentOrg->toLower())))
        summary = summary.withOrg(*_currentOrg, *_localBadge);
    return summary;
}

void DesktopIntegration::updateTray() {
    const AppLocalizations t = _c.read(appL10nProvider);
    std::optional<BadgeSummary> summary = combinedBadge();
    if (!summary) {
        // Nothing new is published while the count is not known yet, but a signed-in user is
        // never shown as signed out (a start while the server is unreachable): the total kept
        // from the last run counts until then.
        if (!_userId) return;
        const std::shared_ptr<PrefsStore> prefs = _c.read(prefsStoreProvider);
        const qint64 kept = prefs ? prefs->getString(kBadgeTotal.key(*_userId)).value_or(QString()).toLongLong() : 0;
        _shell->setTray(trayStateFor(true, kept, false, t));
        return;
    }
    const TrayState state = trayStateFor(_userId.has_value(), summary->total, summary->hasUnread(), t);
    _shell->setTray(state);
    _notifier->setBadge(summary->total);
    keepBadgeTotal(summary->total);
}

void DesktopIntegration::keepBadgeTotal(qint64 count) {
    if (!_userId || !_serverBadge) return;
    const std::shared_ptr<PrefsStore> prefs = _c.read(prefsStoreProvider);
    if (!prefs) return;
    const QString key = kBadgeTotal.key(*_userId);
    const QString text = QString::number(count);
    if (prefs->getString(key) == text) return;
    [](std::shared_ptr<PrefsStore> prefs, QString key, QString text) -> QCoro::Task<void> {
        try {
            auto writing = prefs->setString(key, text);
            co_await std::move(writing);
        } catch (...) {
            logSafe(QStringLiteral("push: keeping the badge total failed"), std::current_exception());
        }
    }(prefs, key, text);
}

void DesktopIntegration::updateStatusMenu() {
    if (!_tray) return;
    StatusMenuModel model;
    if (_userId && _c.read(currentOrgIdProvider)) {
        const auto &settings = _c.read(myStatusSettingsProvider)->state();
        const AppLocalizations t = _c.read(appL10nProvider);
        const QDateTime now = _c.read(clockProvider)();
        QWidget *root = mainWindowWidget() ? mainWindowWidget()->findChild<VanteryApp *>() : nullptr;
        model = statusMenuModelFor(t, now, settings.value, [&](const QDateTime &time) {
            try {
                if (root) return statusTime(AppFormats::of(root), time, now);
            } catch (...) {
            }
            return time.toLocalTime().toString(QStringLiteral("HH:mm"));
        });
    }
    QPointer<DesktopIntegration> self(this);
    _tray->setStatusMenu(model, [self](const QString &id) {
        if (self) self->select(id);
    });
    if (model.isVisible()) {
        if (const std::optional<QString> held = _pending->take()) select(*held);
    }
}

void DesktopIntegration::select(const QString &id) {
    if (!_c.read(currentOrgIdProvider) || !_userId) {
        _pending->hold(id);
        return;
    }
    runAction(id);
}

// await-safe: each switch branch ends at its wait; what follows the switch is behind `self`
QCoro::Task<void> DesktopIntegration::runAction(QString id) {
    const std::optional<StatusMenuAction> action = parseStatusMenuAction(id);
    if (!action) {
        logSafe(QStringLiteral("desktop: status menu: unknown item ignored"));
        co_return;
    }
    QPointer<DesktopIntegration> self(this);
    std::shared_ptr<StatusActions> actions = _c.read(statusActionsProvider);
    const QDateTime now = _c.read(clockProvider)();
    try {
        switch (*action) {
            case StatusMenuAction::automatic:
            case StatusMenuAction::active:
            case StatusMenuAction::busy:
            case StatusMenuAction::away: {
                const auto &settings = _c.read(myStatusSettingsProvider)->state();
                const bool keep = settings.value && settings.value->hasStatusAt(now);
                std::optional<ManualAvailability> availability;
                if (*action == StatusMenuAction::active) availability = ManualAvailability::active;
                if (*action == StatusMenuAction::busy) availability = ManualAvailability::busy;
                if (*action == StatusMenuAction::away) availability = ManualAvailability::away;
                std::optional<QDateTime> clears = keep ? settings.value->clearsAt : std::nullopt;
                if (!keep && availability) clears = clearTimeFor(StatusClearAfter::today, now);
                auto set = actions->setStatus(availability, keep ? settings.value->statusText : std::nullopt,
                                              keep ? settings.value->statusEmoji : std::nullopt, clears);
                co_await std::move(set);
                break;
            }
            case StatusMenuAction::dnd30Minutes:
            case StatusMenuAction::dndOneHour:
            case StatusMenuAction::dndTwoHours:
            case StatusMenuAction::dndTomorrow: {
                const DndDuration d = *action == StatusMenuAction::dnd30Minutes  ? DndDuration::thirtyMinutes
                                      : *action == StatusMenuAction::dndOneHour  ? DndDuration::oneHour
                                      : *action == StatusMenuAction::dndTwoHours ? DndDuration::twoHours
                                                                                 : DndDuration::tomorrowMorning;
                auto pause = actions->pause(dndUntilFor(d, now));
                co_await std::move(pause);
                break;
            }
            case StatusMenuAction::dndOff: {
                auto resume = actions->resume();
                co_await std::move(resume);
                break;
            }
            case StatusMenuAction::setMessage: {
                auto show = _shell->showWindow();
                co_await std::move(show);
                QWidget *context = mainWindowWidget();
                if (!self || _pickerOpen || !context) break;
                _pickerOpen = true;
                std::exception_ptr failure;
                try {
                    auto picker = showStatusPicker(context, _c);
                    co_await std::move(picker);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (self) _pickerOpen = false;
                if (failure) std::rethrow_exception(failure);
                break;
            }
            case StatusMenuAction::clear: {
                auto clear = actions->clearStatus();
                co_await std::move(clear);
                break;
            }
        }
    } catch (...) {
        logSafe(QStringLiteral("desktop: status menu: ") + id + QStringLiteral(" failed"), std::current_exception());
        // Picked from the tray, most often with the window away: told where the user is.
        if (self && _tray) {
            const AppLocalizations t = _c.read(appL10nProvider);
            _tray->tellFailure(t.desktopNotificationFromApp(), statusMenuFailureText(t, *action));
        }
    }
}

ViewingState DesktopIntegration::viewing() const {
    ViewingState v;
    try {
        v.path = _c.read(routerProvider)->router().currentLocation();
    } catch (...) {
        v.path.reset();
    }
    const auto focus = _c.read(appFocusProvider);
    // A conversation left on screen while its user is away notifies as one not looked at.
    v.looking = focus && focus->isLooking() && !_shell->windowHidden() && (!_presence || _presence->isPresent());
    v.shown = focus && focus->isVisible() && !_shell->windowHidden();
    v.openWorkItemIds = _c.read(openWorkItemsProvider)->visibleIds();
    for (const QString &id : _c.read(myCallsProvider)->state()) v.callIds.insert(id.toLower());
    return v;
}

void DesktopIntegration::followBannerTarget() {
    if (_bannerFollow) return;
    try {
        _bannerFollow = connect(&_c.read(routerProvider)->router(), &Router::navigated, this,
                                [this](const RouteMatch &) { hideBannerInFront(); });
    } catch (...) {
        logSafe(QStringLiteral("desktop: no router for the banner"), std::current_exception());
    }
}

void DesktopIntegration::hideBannerInFront() {
    ToastHost *host = ToastHost::app();
    Toast *card = host ? host->current() : nullptr;
    if (!_banner || !card || card->isClosing() || card->objectName() != QLatin1String("push-banner")) return;
    if (shouldSuppressBanner(*_banner, viewing())) host->hide();
}

void DesktopIntegration::withdrawBanner(const std::function<bool(const PushPayload &)> &which) {
    if (!_banner || !which(*_banner)) return;
    _banner.reset();
    ToastHost *host = ToastHost::app();
    Toast *card = host ? host->current() : nullptr;
    if (card && !card->isClosing() && card->objectName() == QLatin1String("push-banner")) host->hide();
}

void DesktopIntegration::followMessageChange(const DbChange &change) {
    const bool deleted = change.event == DbEvent::Delete;
    const QJsonObject &row = deleted ? change.oldRecord : change.newRecord;
    const QString id = row.value(QLatin1String("id")).toString();
    if (id.isEmpty() || !messageWithdrawn(change.newRecord, change.oldRecord, deleted)) return;
    _notifier->withdrawMessage(id);
    withdrawBanner(
        [&](const PushPayload &p) { return p.messageId && p.messageId->compare(id, Qt::CaseInsensitive) == 0; });
}

bool DesktopIntegration::dndActive() const {
    const auto &settings = _c.read(myStatusSettingsProvider)->state();
    const QDateTime now = _c.read(clockProvider)();
    return settings.value && settings.value->dndUntil && *settings.value->dndUntil > now;
}

void DesktopIntegration::onTap(const PushPayload &payload) {
    _shell->showWindow();
    if (_lifecycle) _lifecycle->open(payload);
}

QCoro::Task<void> DesktopIntegration::navigate(PushLink link) {
    QPointer<DesktopIntegration> self(this);
    const auto &orgs = _c.read(myOrgsProvider)->state();
    bool member = false;
    if (_userId && orgs.value) {
        for (const OrgMembership &m : *orgs.value) member = member || m.orgId.toLower() == link.orgId();
    }
    // Not known yet or not the user's: the "/open" screen waits for the organisations and says so.
    if (!member) {
        _c.read(routerProvider)->router().go(pushOpenLocation(link.toString()));
        co_return;
    }
    OrgSwitch orgSwitch(_c);
    auto go = orgSwitch.to(link.orgId(), link.location());
    co_await std::move(go);
}

QCoro::Task<void> DesktopIntegration::quitSteps() {
    // A quit step reads only what was built before the quit (a first build on the way out would
    // start a service over providers the quit may already have let go), and nothing once the
    // container is gone: the steps hold no way to read the container but this.
    const BuiltServices c(_c);
    // The quit may outrun its limit and the app end while a step still runs: what follows
    // a step goes on only while the container (which owns this object) does.
    QPointer<DesktopIntegration> self(this);
    qDebug().noquote() << "desktop: quitting";
    // This device's shares stop and its calls are left, all calls at once.
    auto shares = boundedStep(QStringLiteral("stopping screen shares"), calls::kStopSharesForQuitLimit,
                              [c]() -> QCoro::Task<void> {
                                  QList<std::shared_ptr<calls::VideoCall>> media;
                                  const auto live = c.get(calls::liveCallControllersProvider);
                                  for (const auto &controller : live ? (*live)->all() : QList<QPointer<calls::CallController>>()) {
                                      if (controller && controller->videoCall()) media << controller->videoCall();
                                  }
                                  auto stop = calls::stopScreenSharesForQuit(media);
                                  co_await std::move(stop);
                              });
    co_await std::move(shares);
    if (!self) co_return;
    auto leave = boundedStep(QStringLiteral("leaving calls"), calls::kLeaveCallsForQuitLimit,
                             [c]() -> QCoro::Task<void> { return leaveThisDevicesCalls(c); });
    co_await std::move(leave);
    if (!self) co_return;
    // The call's window goes without a close request: at the exit Qt asks every window to close,
    // and the window's request would decline a ring, ask to leave a call, and hold the exit up.
    if (const auto popout = c.get(calls::callPopoutProvider)) (*popout)->closeWindow();
    if (const auto all = c.get(appWindowsProvider)) {
        if (auto windows = std::dynamic_pointer_cast<DesktopAppWindows>(*all)) windows->closeAll();
    }
    // Typed text not yet stored is kept for its account (stored, or a draft) while the databases
    // are still open: the exit's own hooks run after they closed, and within a shorter limit.
    auto typed = boundedStep(QStringLiteral("keeping typed text"), kKeepUnsavedLimit, [c]() -> QCoro::Task<void> {
        const auto edits = c.get(unsavedEditsProvider);
        if (!edits) co_return;
        std::shared_ptr<UnsavedEdits> held = *edits;
        auto keeping = held->keepAll(UnsavedExit::quit, kKeepUnsavedLimit);
        co_await std::move(keeping);
    });
    co_await std::move(typed);
    if (!self) co_return;
    // What was typed in the last moments reaches the drafts while the databases are still open
    // (the settling at the end of the event loop would find them closed).
    if (!composer::settleDraftSaves(std::chrono::milliseconds(1500))) logSafe(QStringLiteral("desktop: quit: draft saves cut"));
    auto page =
        boundedStep(QStringLiteral("saving the open page"), std::chrono::milliseconds(500), [c]() -> QCoro::Task<void> {
            const auto guards = c.get(pages::pageEditGuardProvider);
            const std::optional<pages::PageEditGuard> guard = guards ? (*guards)->state() : std::nullopt;
            if (guard && guard->flushForQuit) {
                auto flush = guard->flushForQuit();
                co_await std::move(flush);
            }
        });
    co_await std::move(page);
    if (!self) co_return;
    // What this run shows goes: after the exit nothing would answer its clicks.
    std::weak_ptr<LocalNotifier> notifier = _notifier;
    auto notes = boundedStep(QStringLiteral("closing notifications"), std::chrono::milliseconds(500),
                             [notifier]() -> QCoro::Task<void> {
                                 if (const auto n = notifier.lock()) {
                                     auto closing = n->closeAll();
                                     co_await std::move(closing);
                                 }
                             });
    co_await std::move(notes);
    if (!self) co_return;
    // Closed for good: nothing opens them again on the way out.
    auto data =
        boundedStep(QStringLiteral("closing local data"), std::chrono::milliseconds(3000), [c]() -> QCoro::Task<void> {
            const auto opened = c.get(local_db::localDatabasesProvider);
            if (!opened) co_return;
            std::shared_ptr<local_db::LocalDatabases> databases = *opened;
            if (const std::optional<QString> user = c.get(currentUserIdProvider).value_or(std::nullopt)) {
                // A hold that never ends: the gate is never opened.
                databases->holdClosed(*user, []() -> QCoro::Task<void> {
                    StepGate never;
                    co_await qCoro(&never, &StepGate::opened);
                }());
            }
            auto close = databases->closeAll();
            co_await std::move(close);
        });
    co_await std::move(data);
}

}  // namespace

void startDesktopIntegration(ProviderContainer &container) { container.read(desktopIntegrationProvider); }

QCoro::Task<void> leaveThisDevicesCalls(BuiltServices c) {
    QList<calls::QuitAction> leaves;
    const auto live = c.get(calls::liveCallControllersProvider);
    for (const auto &controller : live ? (*live)->all() : QList<QPointer<calls::CallController>>()) {
        QPointer<calls::CallController> one = controller;
        leaves << [one]() -> QCoro::Task<void> {
            if (!one) co_return;
            auto task = one->leaveForQuit();
            co_await std::move(task);
        };
    }
    auto all = calls::leaveCallsForQuit(leaves);
    co_await std::move(all);
}

}  // namespace vantery

#include "desktop_binding.moc"
