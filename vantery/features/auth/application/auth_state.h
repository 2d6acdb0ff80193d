#pragma once

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantery {

// The signed-in user, with the recovery and second-factor flags.
struct AuthSnapshot {
    std::optional<QString> userId;
    bool recovery = false;
    bool secondFactor = false;
    bool signedIn() const { return userId.has_value(); }
    bool operator==(const AuthSnapshot &) const = default;
};

// Holds the auth snapshot; the sign-in screens and the backend session update it.
class AuthController : public Controller<AuthSnapshot> {
    Q_OBJECT
public:
    using Controller::Controller;
    // Replaces the snapshot; `previous()` keeps the one before, for subscribers.
    void setSnapshot(AuthSnapshot next);
    const AuthSnapshot &previous() const { return _previous; }

private:
    AuthSnapshot _previous;
};

// The invitation token waiting to be handled, or none.
class PendingInviteController : public Controller<std::optional<QString>> {
    Q_OBJECT
public:
    void set(QString token) { setState(std::move(token)); }
    void clear() { setState(std::nullopt); }
};

// Callbacks run on sign-out.
class SignOutHooks {
public:
    void add(std::function<void()> hook) { _hooks.push_back(std::move(hook)); }
    const std::vector<std::function<void()>> &hooks() const { return _hooks; }

private:
    std::vector<std::function<void()>> _hooks;
};

extern const Provider<std::shared_ptr<AuthController>> authControllerProvider;
extern const Provider<std::optional<QString>> currentUserIdProvider;
extern const Provider<std::shared_ptr<PendingInviteController>> pendingInviteProvider;
extern const Provider<bool> signupEnabledProvider;
extern const Provider<QSet<QString>> twoFactorBlockedOrgIdsProvider;
extern const Provider<std::shared_ptr<SignOutHooks>> signOutHooksProvider;

}  // namespace vantery
