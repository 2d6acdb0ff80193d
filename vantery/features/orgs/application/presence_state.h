#pragma once

// Presence: what the user publishes about themselves (online while the app is visible, and
// the calls their media is in on this device) and what the organisation channel says of
// everyone else.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <utility>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/models/orgs/org_models.h"

namespace vantery {

class OrgPresenceController : public Controller<QHash<QString, PresenceStatus>> {
    Q_OBJECT
public:
    void set(QHash<QString, PresenceStatus> map) { setState(std::move(map)); }

private:
    friend struct PresenceAccess;
    ProviderSubscription _events;
};

class OrgInCallController : public Controller<QSet<QString>> {
    Q_OBJECT
public:
    void set(QSet<QString> users) { setState(std::move(users)); }

private:
    friend struct PresenceAccess;
    ProviderSubscription _events;
};

// The user's own status: online while the app is visible, else away.
class MyPresenceController : public Controller<PresenceStatus> {
    Q_OBJECT
public:
    explicit MyPresenceController(PresenceStatus initial) : Controller(initial) {}
    void set(PresenceStatus status) {
        if (status != state()) {
            setState(status);
        }
    }
};

// The calls the user's media is in on this device.
class MyCallsController : public Controller<QSet<QString>> {
    Q_OBJECT
public:
    void hold(const QString &callId);
    void release(const QString &callId);
};

using MemberKey = std::pair<QString, QString>;  // organisation id, user id

extern const ProviderFamily<std::shared_ptr<OrgPresenceController>, QString> orgPresenceProvider;
extern const ProviderFamily<std::shared_ptr<OrgInCallController>, QString> orgInCallProvider;
// Offline for a member who is unknown, not active, or without presence.
extern const ProviderFamily<PresenceStatus, MemberKey> memberPresenceProvider;
// Never true for an offline member.
extern const ProviderFamily<bool, MemberKey> memberInCallProvider;

extern const Provider<std::shared_ptr<MyPresenceController>> myPresenceStatusProvider;
extern const Provider<std::shared_ptr<MyCallsController>> myCallsProvider;
extern const Provider<bool> myInCallProvider;
// Hands the user's own status and in-call flag to the organisation channels. Read once by the
// app; the member directories read it too.
extern const Provider<bool> ownPresencePublisherProvider;

}  // namespace vantery
