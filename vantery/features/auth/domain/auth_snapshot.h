#pragma once

#include <QtCore/QString>
#include <optional>

namespace vantery {

// The signed-in auth user.
struct AppUser {
    QString id;
    QString email;  // empty when the auth user has none

    AppUser() = default;
    // Implicit: a bare id is a user without an e-mail address.
    AppUser(QString id_, QString email_ = {}) : id(std::move(id_)), email(std::move(email_)) {}
    bool operator==(const AppUser &) const = default;
};

// Who is signed in, and whether a password reset or a second factor is still pending.
struct AuthSnapshot {
    std::optional<AppUser> user;
    bool recovery = false;
    bool secondFactor = false;

    bool signedIn() const { return user.has_value(); }
    std::optional<QString> userId() const { return user ? std::optional<QString>(user->id) : std::nullopt; }
    // Absent arguments keep their value; the user is always kept.
    AuthSnapshot copyWith(std::optional<bool> recovery_ = std::nullopt,
                          std::optional<bool> secondFactor_ = std::nullopt) const {
        return AuthSnapshot{user, recovery_.value_or(recovery), secondFactor_.value_or(secondFactor)};
    }
    static AuthSnapshot signedOut() { return {}; }
    bool operator==(const AuthSnapshot &) const = default;
};

enum class AuthEventType { signedIn, signedOut, passwordRecovery, userUpdated, other };

struct AuthEvent {
    AuthEventType type = AuthEventType::other;
    std::optional<AppUser> user;
};

}  // namespace vantery
