/*
 * Joins the calls feature to the rest of the app: how a call is started, joined, rejoined and put
 * on screen, and how incoming calls reach this device. The overrides supply the video provider,
 * the widgets and the user's actions; the actions run through the coroutines at the top, which end
 * in the one showCall. startCalls sets up the incoming call coordinator and then builds a host
 * that follows the signed-in user and feeds ringing rows into it. Most callbacks keep a plain
 * pointer to the container and read services when they run, so the container must outlive them.
 */
#include "vantery/main/calls_binding.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "vantery/app/app_router.h"
#include "vantery/app/call_screens.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/network_returns.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/notifications/local_notifier.h"
#include "vantery/core/providers/built_services.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/call_captures.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/in_app_call_ring.h"
#include "vantery/features/calls/application/incoming_call_coordinator.h"
#include "vantery/features/calls/application/live_calls.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/calls/application/room_video_provider.h"
#include "vantery/features/calls/application/share_border.h"
#include "vantery/features/calls/data/call_repository.h"
#include "vantery/features/calls/presentation/call_defaults_section.h"
#include "vantery/features/calls/presentation/call_popout_window.h"
#include "vantery/features/calls/presentation/call_screen.h"
#include "vantery/features/calls/presentation/meeting_chat_panel.h"
#include "vantery/features/calls/presentation/meeting_views.h"
#include "vantery/features/calls/presentation/share_border_frame.h"
#include "vantery/features/conversation/presentation/header_controls.h"
#include "vantery/features/conversation/presentation/meeting_thread.h"
#include "vantery/features/home/presentation/home_shell.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/profiles/application/profile_controller.h"
#include "vantery/features/remote_control/presentation/remote_control_elsewhere_bar.h"
#include "vantery/features/remote_control/presentation/remote_control_settings.h"
#include "vantery/l10n/app_l10n_provider.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// In the call's own window when one can be used, else on the main window's route.
void showCall(ProviderContainer &c, const QString &callId, bool answer) {
    c.read(calls::callPresenterProvider)->show(callId, answer);
}

// Builds the call screen for a call shown in its own window. The widget is made without a parent,
// so whoever receives it has to take ownership. Its callbacks hold the container pointer and must
// not run after the container is gone.
QWidget *callWindowScreen(ProviderContainer *c, const QString &callId, bool answer) {
    calls::CallScreen::Env env;
    env.container = c;
    // A link followed in the call's window opens in the main window.
    env.go = [c](QString location) { c->read(navigatorGoProvider)(location); };
    env.setWindowTitle = [c](const QString &title) { c->read(calls::callPopoutProvider)->setTitle(title); };
    env.channelName = [c](const QString &conversationId) { return meetingChannelName(*c, conversationId); };
    // After the click that asked for it: the window holds the button. Timed on the container,
    // so a close due after the services went reads nothing.
    env.closeWindow = [c] {
        QTimer::singleShot(0, c, [c] {
            if (const auto popout = BuiltServices(*c).get(calls::callPopoutProvider)) (*popout)->closeWindow();
        });
    };
    return new calls::CallScreen(std::move(env), callId, answer, nullptr);
}

// A meeting's join: the call comes on screen, with its pre-join view when this device is not in
// it yet. Nothing reaches the service before that view's own Join (which says so in its own
// words when the meeting ended or is full).
QCoro::Task<void> joinMeeting(QPointer<QWidget> context, ProviderContainer *c, QString callId) {
    // A missing list of own calls counts as not being in the call. For a call already running here
    // the restart is skipped, so joining again only brings it back on screen.
    const auto mine = c->read(myCallsProvider);
    if (!(mine && mine->state().contains(callId))) calls::restartEndedCall(*c, callId);
    // The pointer turns null when the widget that asked is destroyed, and then nothing is shown.
    if (context) showCall(*c, callId, false);
    co_return;
}

// A live 1:1 call back on screen: one this device runs only comes on screen; else this device
// joins it again first, as the service allows (a call that is over, or left, says so).
QCoro::Task<void> rejoinCall(QPointer<QWidget> context, ProviderContainer *c, QString callId) {
    // Two paths meet at the end: if the list holds this call, it goes straight to showCall; if
    // not, the call is restarted, rejoined over a wait, and shown only when that worked.
    const auto mine = c->read(myCallsProvider);
    if (!(mine && mine->state().contains(callId))) {
        calls::restartEndedCall(*c, callId);
        // Held while the join runs: nothing shows the call yet.
        const ProviderSubscription held = c->listen<std::shared_ptr<calls::CallController>>(
            calls::callControllerProvider(callId), [](const auto &) {});
        auto controller = c->read(calls::callControllerProvider(callId));
        // The error is carried out of the handler and dealt with below. It is logged in every
        // case, but the toast needs the widget that asked and is left out when that widget went
        // during the wait.
        std::exception_ptr failure;
        try {
            auto joining = controller->rejoin();
            co_await std::move(joining);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logSafe(QStringLiteral("calls: joining the call again failed"), failure);
            if (context) showErrorToast(context, failure);
            co_return;
        }
        // Only the path that waited asks this. A call already running on this device is shown
        // without looking at the widget.
        if (!context) co_return;
    }
    showCall(*c, callId, false);
}

// Call in a conversation whose 1:1 call is live and holds the user (this device ended in it): back
// into that call, as its Join does, not a second ring of it.
QCoro::Task<void> startConversationCall(QPointer<QWidget> context, ProviderContainer *c, QString conversationId) {
    // The order decides what the button does: a live 1:1 call first, then a live meeting, and only
    // with neither is a new call started. Each is read once at the click, so a call that becomes
    // live during the request below is not noticed here.
    if (const std::optional<calls::LiveCall> live = c->read(calls::liveCallProvider(conversationId))) {
        auto rejoining = rejoinCall(context, c, live->callId);
        co_await std::move(rejoining);
        co_return;
    }
    // A channel's live meeting is opened as its banner opens it: its pre-join view joins it.
    if (const std::optional<calls::LiveMeeting> meeting = c->read(calls::liveMeetingProvider(conversationId))) {
        auto joining = joinMeeting(context, c, meeting->call);
        co_await std::move(joining);
        co_return;
    }
    // Declared outside the try block because both the id and the error are needed after it;
    // exactly one of them is meaningful there.
    std::exception_ptr failure;
    QString callId;
    try {
        auto repository = c->read(calls::callRepositoryProvider);
        auto task = repository->startCall(conversationId);
        callId = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // Stands before the failure check, so once the asking widget is gone the answer is dropped
    // either way: no log line or toast for an error, no screen for a call.
    if (!context) co_return;
    if (failure) {
        logSafe(QStringLiteral("calls: starting the call failed"), failure);
        showErrorToast(context, failure);
        co_return;
    }
    // As in the two paths above, this runs before the call is shown, so the screen opens on the
    // state it leaves behind.
    calls::restartEndedCall(*c, callId);
    showCall(*c, callId, false);
}

// Follows the signed-in user: its user channel's ringing rows become incoming calls.
class InAppCallRingHost {
public:
    // Listens first and then follows once by hand. The listener reports changes, so without the
    // direct call a user already signed in would get no ring until the next change.
    explicit InAppCallRingHost(ProviderContainer &c) : _c(c) {
        _user = _c.listen<std::optional<QString>>(currentUserIdProvider,
                                                  [this](const std::optional<QString> &) { follow(); });
        follow();
    }

private:
    void follow() {
        const std::optional<QString> user = _c.read(currentUserIdProvider);
        // Lets a repeated report of the same user pass without tearing down a ring in progress. At
        // a start with nobody signed in, both ids are empty and it returns at once; from user A to
        // user B, or from A to nobody, it goes on and rebuilds or clears.
        if (user == _userId && (_ring || !user)) return;
        _userId = user;
        // The subscription goes before the ring, so no row of the previous user's channel arrives
        // while the ring is being replaced. On sign-out the method stops just after this, with
        // both empty.
        _events = {};
        _ring.reset();
        if (!user) return;
        // The callbacks below take the container and not this host, so a coroutine still under way
        // does not depend on the host being alive.
        ProviderContainer *c = &_c;
        calls::InAppCallRing::Deps d;
        d.userId = *user;
        d.repository = [c] { return c->read(calls::callRepositoryProvider); };
        d.present = [c](PushPayload p) -> QCoro::Task<void> {
            auto task = c->read(incomingCallCoordinatorProvider)->present(std::move(p));
            co_await std::move(task);
        };
        // Asked at each ring: a notification server that starts after sign-in gets them too.
        auto notifier = _c.read(localNotifierProvider);
        // Without a notifier, show and withdraw stay empty and the ring has only the in-app
        // presentation to call.
        if (notifier) {
            d.show = [notifier](PushPayload p) -> QCoro::Task<void> {
                if (!notifier->showsSystemNotifications()) co_return;
                auto task = notifier->show(std::move(p));
                co_await std::move(task);
            };
            d.withdraw = [notifier](QString callId) { notifier->cancel(callId); };
        }
        d.nameOf = [c](QString orgId, QString userId) -> QCoro::Task<std::optional<QString>> {
            // Takes the name from the member list as it stands and does not wait for it to load,
            // so a ring is not held up. A list not loaded yet and a user who is not in it both
            // give no name.
            const auto state = c->read(orgMembersProvider(orgId))->state();
            if (!state.value) co_return std::nullopt;
            const auto it = state.value->constFind(userId);
            if (it == state.value->constEnd()) co_return std::nullopt;
            co_return it->displayName;
        };
        d.preview = [c] { return c->read(pushPreviewProvider)->effective(); };
        d.texts = [c] { return c->read(appL10nProvider); };
        _ring = std::make_shared<calls::InAppCallRing>(std::move(d));
        // The event callback holds the ring weakly: it does not prolong the ring's life, and an
        // event delivered after the reset finds nothing and is dropped.
        std::weak_ptr<calls::InAppCallRing> ring = _ring;
        _events = _c.read(userEventsProvider(*user))->listen([ring](const FeedEvent &event) {
            if (auto r = ring.lock()) r->onEvent(event);
        });
    }

    ProviderContainer &_c;
    std::optional<QString> _userId;
    std::shared_ptr<calls::InAppCallRing> _ring;
    // Members are destroyed in reverse order, so both subscriptions go before the ring and the
    // user id that their callbacks work with. Keep them declared last.
    ProviderSubscription _user;
    ProviderSubscription _events;
};

// startCalls reads this once and nothing here listens to it, so it must be kept alive: otherwise
// the host could be let go after that read and calls would stop ringing.
const Provider<std::shared_ptr<InAppCallRingHost>> inAppCallRingProvider(
    QStringLiteral("inAppCallRingProvider"),
    [](Ref &ref) { return std::make_shared<InAppCallRingHost>(ref.container()); }, ProviderLifetime::KeepAlive);

}  // namespace

std::vector<ProviderOverride> callsBindingOverrides() {
    using namespace calls;
    // Control of this user's screen on another of their devices shows above the shell's
    // content and above a call's.
    const auto elsewhere = [](ProviderContainer &container, QWidget *content) -> QWidget * {
        return new remote_control::RemoteControlElsewhereBar(container, content);
    };
    return {
        callScreenWrapProvider.overrideWithValue(CallScreenWrap(elsewhere)),
        homeContentWrapProvider.overrideWithValue(HomeContentWrap(elsewhere)),
        callNotesOfferedProvider.overrideWith(
            [](Ref &ref) { return ref.watch(agents::agentRequestKindOn(agents::AgentRequestKind::meetingNotes)); }),
        videoProviderProvider.overrideWith([](Ref &ref) -> std::shared_ptr<VideoProvider> {
            SupabaseClient *client = ref.watch(supabaseClientProvider);
            auto repository = ref.watch(callRepositoryProvider);
            auto events = ref.watch(callEventHubProvider);
            auto timers = ref.watch(timerFactoryProvider);
            auto signals = ref.watch(callSignalsProvider);
            NowFn now = ref.watch(clockProvider);
            // The container is owned elsewhere and outlives the provider built here, so a plain
            // pointer is enough for the reads made later.
            ProviderContainer *container = &ref.container();
            RoomVideoProviderOptions o;
            o.client = [client] { return client; };
            // Times are turned to UTC here and again for the presence below, so both sides compare
            // the same kind of value whatever zone the clock gives.
            o.now = [now] { return now().toUTC(); };
            o.installationId = [container] { return container->read(installationIdProvider); };
            // The engine is fetched when asked for, not when the provider is built. The written
            // return type matters: a deduced one would drop the reference.
            o.engine = []() -> rtc::Engine & { return rtc::appEngine(); };
            o.timers = systemTimerFactory();
            // Each join gets a presence object of its own, tied to that request's call and
            // participant, while the repository and the event hub are shared between them.
            o.presence = [repository, events, now](const VideoJoinRequest &request) {
                return std::make_shared<CallMediaPresence>(request.callId, request.participantId(), events,
                                                           [now] { return now().toUTC(); }, repository,
                                                           systemTimerFactory(), &SupabaseCallSignaling::isValidState);
            };
            o.hangUp = [signals](const QString &callId) { signals->hangUp(callId); };
            // Hands back what listening returns, so the video provider decides how long it hears
            // of network returns.
            o.networkReturns = [container](std::function<void()> onReturn) {
                return listenNetworkReturns(*container, std::move(onReturn));
            };
            Q_UNUSED(timers);
            auto provider = std::make_shared<RoomVideoProvider>(std::move(o));
            // The callback holds the provider, so it still exists when its disposal begins.
            // Leaving is started here and not waited for, since a dispose callback cannot wait.
            ref.onDispose([provider] {
                auto leaving = provider->dispose();
                Q_UNUSED(leaving);
            });
            return provider;
        }),
        shareBorderChannelProvider.overrideWith(
            [](Ref &) -> std::shared_ptr<ShareBorderChannel> { return createDesktopShareBorderChannel(); }),
        callMainWindowNavigatorProvider.overrideWith([](Ref &ref) -> std::function<void(const QString &)> {
            ProviderContainer *c = &ref.container();
            return [c](const QString &location) {
                // The router's function is read at each use and may be empty; the request is then
                // dropped.
                if (auto go = c->read(navigatorGoProvider)) go(location);
            };
        }),
        callWindowContentProvider.overrideWith([](Ref &ref) -> CallWindowContent {
            ProviderContainer *c = &ref.container();
            return [c](const QString &callId, bool answer) { return callWindowScreen(c, callId, answer); };
        }),
        callDefaultsSectionProvider.overrideWithValue(
            [](ProviderContainer &container, QWidget *parent, CallDefaultsSection::Anchor anchor) -> QWidget * {
                // The calls page: the call defaults, then remote control (only where this device can be
                // controlled), in the page's anchor "remote-control".
                auto *both = new QWidget(parent);
                auto *column = new QVBoxLayout(both);
                column->setContentsMargins(0, 0, 0, 0);
                column->addWidget(new CallDefaultsSection(container, both, anchor));
                QWidget *remote = new remote_control::RemoteControlSettingsSection(container, both);
                // The anchor function is optional. With one, the layout takes the widget it
                // returns for the section; without one, the section itself is added.
                column->addWidget(anchor ? anchor(QStringLiteral("remote-control"), remote) : remote);
                return both;
            }),
        meetingJoinerProvider.overrideWith([](Ref &ref) -> MeetingJoiner {
            ProviderContainer *c = &ref.container();
            // The plain widget pointer becomes a guarded one as joinMeeting takes it, before
            // anything can wait. The rejoiner and the call starter below rely on the same
            // conversion, and for them the widget may well go during the wait.
            return [c](QWidget *context, QString callId) -> QCoro::Task<void> {
                auto joining = joinMeeting(context, c, std::move(callId));
                co_await std::move(joining);
            };
        }),
        callRejoinerProvider.overrideWith([](Ref &ref) -> MeetingJoiner {
            ProviderContainer *c = &ref.container();
            return [c](QWidget *context, QString callId) -> QCoro::Task<void> {
                auto joining = rejoinCall(context, c, std::move(callId));
                co_await std::move(joining);
            };
        }),
        // The meeting chat's thread is the chat screens' timeline and composer.
        meetingThreadViewProvider.overrideWithValue(
            [](ProviderContainer &container, const MeetingThreadInputs &in, QWidget *parent) -> QWidget * {
                return new MeetingThread(container, in.conversationId, in.rootId, parent);
            }),
        conversationCallStarterProvider.overrideWith([](Ref &ref) -> ConversationCallStarter {
            ProviderContainer *c = &ref.container();
            return [c](QWidget *context, QString conversationId) -> QCoro::Task<void> {
                auto starting = startConversationCall(context, c, std::move(conversationId));
                co_await std::move(starting);
            };
        }),
    };
}

// The order counts: the coordinator gets its dependencies, then starts, and only then is the ring
// host built, because a ringing row is presented through the coordinator.
void startCalls(ProviderContainer &container) {
    ProviderContainer *c = &container;
    auto coordinator = container.read(incomingCallCoordinatorProvider);
    IncomingCallCoordinator::Deps d;
    d.repository = [c] { return c->read(calls::callRepositoryProvider); };
    d.installationId = [c] { return c->read(installationIdProvider); };
    d.show = [c](const QString &callId, bool answer) { showCall(*c, callId, answer); };
    d.cancelled = [c](const QString &callId, const QString &reason) {
        // Any reason other than the two named ones counts as missed: "answered" gives Answered,
        // "declined" gives Declined, and an unknown or empty text gives Missed.
        const calls::CallCancelReason r = reason == QLatin1String("answered")   ? calls::CallCancelReason::Answered
                                          : reason == QLatin1String("declined") ? calls::CallCancelReason::Declined
                                                                                : calls::CallCancelReason::Missed;
        c->read(calls::callSignalsProvider)->cancel(callId, r);
    };
    d.hangUp = [c](const QString &callId) { c->read(calls::callSignalsProvider)->hangUp(callId); };
    coordinator->setDeps(std::move(d));
    coordinator->start();
    // Read only to build the host, which starts following the user in its constructor; the result
    // is not needed here.
    container.read(inAppCallRingProvider);
}

}  // namespace vantery
