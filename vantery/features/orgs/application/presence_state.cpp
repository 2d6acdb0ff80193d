/*
 * Carries presence both ways between the app and the organisation channels. Incoming presence
 * events pass through PresenceAccess into one controller for statuses and one for users in calls,
 * and the member providers combine these with the member directory. Outgoing, the app's visibility
 * and the set of held calls meet in ownPresencePublisherProvider, which writes them as one value
 * to ownPresenceProvider, where the organisation channels pick it up.
 */
#include "vantery/features/orgs/application/presence_state.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "vantery/core/focus/focus_providers.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/orgs/domain/presence.h"

namespace vantery {

// Befriended by both organisation controllers so that one template can fill their private _events.
// Each presence event replaces the controller's whole state with what `apply` makes of the full
// list; nothing is merged with the previous state.
struct PresenceAccess {
    template <class C, class Apply>
    static void follow(const std::shared_ptr<C> &controller, Ref &ref, const QString &orgId, Apply apply) {
        // The channel keeps this callback, so a shared pointer in it would keep the controller
        // alive too. With the QPointer, an event that arrives after the controller is gone is
        // ignored.
        QPointer<C> guard(controller.get());
        std::shared_ptr<ChannelEvents> events = ref.watch(orgEventsProvider(orgId));
        controller->_events = events->listen([guard, apply](const FeedEvent &event) {
            if (const auto *presence = std::get_if<FeedPresence>(&event); presence && guard) {
                guard->set(apply(presence->presences));
            }
        });
    }
};

// A set, not a count: hold("a") twice and release("a") once leaves no call held. Holding a call
// already held announces nothing.
void MyCallsController::hold(const QString &callId) {
    if (!state().contains(callId)) {
        QSet<QString> next = state();
        next.insert(callId);
        setState(std::move(next));
    }
}

// A release may come after the controller was unmounted, for instance when a call ends late; it
// then does nothing.
void MyCallsController::release(const QString &callId) {
    if (mounted() && state().contains(callId)) {
        QSet<QString> next = state();
        next.remove(callId);
        setState(std::move(next));
    }
}

const ProviderFamily<std::shared_ptr<OrgPresenceController>, QString> orgPresenceProvider(
    QStringLiteral("orgPresenceProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<OrgPresenceController>();
        PresenceAccess::follow(controller, ref, orgId, &presenceByUser);
        // Reading it starts the publisher, so whoever shows an organisation's presence also has
        // the user's own published.
        ref.read(ownPresencePublisherProvider);
        return controller;
    });

const ProviderFamily<std::shared_ptr<OrgInCallController>, QString> orgInCallProvider(
    QStringLiteral("orgInCallProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<OrgInCallController>();
        PresenceAccess::follow(controller, ref, orgId, &inCallUsers);
        return controller;
    });

const ProviderFamily<PresenceStatus, MemberKey> memberPresenceProvider(
    QStringLiteral("memberPresenceProvider"), [](Ref &ref, const MemberKey &key) {
        const AsyncValue<MemberMap> members = ref.watch(orgMembersProvider(key.first))->state();
        if (!members.value) {
            return PresenceStatus::offline;
        }
        // The directory decides before the channel does: someone deactivated but still present on
        // the channel counts as offline, and so does everyone until the directory has loaded.
        const auto it = members.value->constFind(key.second);
        if (it == members.value->cend() || !it->active) {
            return PresenceStatus::offline;
        }
        return ref.watch(orgPresenceProvider(key.first))->state().value(key.second, PresenceStatus::offline);
    });

const ProviderFamily<bool, MemberKey> memberInCallProvider(
    QStringLiteral("memberInCallProvider"), [](Ref &ref, const MemberKey &key) {
        // Going through the member's status applies the directory check here as well, so a
        // deactivated user still listed among the callers gives false.
        if (ref.watch(memberPresenceProvider(key)) == PresenceStatus::offline) {
            return false;
        }
        return ref.watch(orgInCallProvider(key.first))->state().contains(key.second);
    });

const Provider<std::shared_ptr<MyPresenceController>> myPresenceStatusProvider(
    QStringLiteral("myPresenceStatusProvider"),
    [](Ref &ref) {
        std::shared_ptr<AppFocus> focus = ref.read(appFocusProvider);
        auto statusOf = [focus] { return focus && focus->isVisible() ? PresenceStatus::online : PresenceStatus::away; };
        auto controller = std::make_shared<MyPresenceController>(statusOf());
        if (focus) {
            QPointer<MyPresenceController> guard(controller.get());
            const int token = focus->addListener([guard, statusOf] {
                // Set on the next turn, only while the provider lives.
                QTimer::singleShot(0, guard.data(), [guard, statusOf] {
                    if (guard && guard->mounted()) {
                        // The status is worked out here, not when the focus changed: hiding and
                        // showing the app within one turn ends at online, and set() drops it as
                        // equal.
                        guard->set(statusOf());
                    }
                });
            });
            std::weak_ptr<AppFocus> weak = focus;
            // The listener's statusOf holds the focus object, which in turn holds the listener;
            // removing the listener is what breaks that loop.
            ref.onDispose([weak, token] {
                if (auto f = weak.lock()) {
                    f->removeListener(token);
                }
            });
        }
        return controller;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<MyCallsController>> myCallsProvider(
    QStringLiteral("myCallsProvider"), [](Ref &) { return std::make_shared<MyCallsController>(); },
    ProviderLifetime::KeepAlive);

// With two calls held, releasing one leaves this true; it turns false when the set is empty.
const Provider<bool> myInCallProvider(
    QStringLiteral("myInCallProvider"), [](Ref &ref) { return !ref.watch(myCallsProvider)->state().isEmpty(); },
    ProviderLifetime::KeepAlive);

const Provider<bool> ownPresencePublisherProvider(
    QStringLiteral("ownPresencePublisherProvider"),
    [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        auto publish = [container] {
            // Both values are read afresh whichever of them changed, so a status change cannot
            // overwrite the in-call flag with an old one.
            const PresenceStatus status = container->read(myPresenceStatusProvider)->state();
            const bool inCall = container->read(myInCallProvider);
            container->read(ownPresenceProvider)->set(OwnPresence{presenceName(status), inCall});
        };
        ref.listen<std::shared_ptr<MyPresenceController>>(
            myPresenceStatusProvider, [publish](const std::shared_ptr<MyPresenceController> &) { publish(); });
        ref.listen<bool>(myInCallProvider, [publish](const bool &) { publish(); });
        // Hands over the values that already hold, without waiting for a first change.
        publish();
        return true;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
