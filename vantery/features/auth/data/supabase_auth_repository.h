#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QUrl>
#include <exception>
#include <functional>
#include <memory>

#include "vantery/features/auth/data/auth_repository.h"

namespace vantery {

class HttpClient;
class SecureSessionStorage;
class SupabaseClient;

// A reset-function failure as the user sees it.
std::exception_ptr mapResetError(const std::exception_ptr &error);

class SupabaseAuthRepository final : public AuthRepository {
    Q_OBJECT
public:
    using SessionStoreFn = std::function<std::shared_ptr<SecureSessionStorage>()>;
    using HttpFactory = std::function<std::shared_ptr<HttpClient>()>;

    // `httpFactory` makes the own client of each password check (the platform's by default).
    SupabaseAuthRepository(SupabaseClient *client, SessionStoreFn sessionStore, HttpFactory httpFactory = {},
                           QObject *parent = nullptr);

    std::optional<AppUser> currentUser() const override;
    bool needsSecondFactor() const override;
    QCoro::Task<void> signIn(QString email, QString password) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<std::chrono::seconds> sendPasswordReset(QString email, QString locale) override;
    QCoro::Task<void> verifyRecoveryCode(QString code, QString email) override;
    QCoro::Task<void> updatePassword(QString password) override;
    QCoro::Task<void> checkPassword(QString email, QString password) override;

private:
    QCoro::Task<void> forgetStoredSession();
    QCoro::Task<void> endCheckSession(HttpClient &http, QUrl base, QByteArray apiKey, QString accessToken);

    SupabaseClient *_client;
    SessionStoreFn _sessionStore;
    HttpFactory _httpFactory;
};

// The user of a backend session's user object; none for an empty object.
std::optional<AppUser> appUserOf(const QJsonObject &user);

}  // namespace vantery
