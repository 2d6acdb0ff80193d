#pragma once

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <chrono>
#include <exception>

#include "vantery/features/signup/domain/signup_models.h"

namespace vantery {

class SupabaseClient;

// A "signup" failure as the user sees it.
std::exception_ptr mapSignupError(const std::exception_ptr &error);

// The sign-up function. Every failure is an AppException (mostly SignupException).
class SignupRepository {
public:
    virtual ~SignupRepository() = default;
    virtual QCoro::Task<SignupInfo> info() = 0;
    // Asks for a code; the wait before another may be asked for.
    virtual QCoro::Task<std::chrono::seconds> start(QString email, QString locale, QString name, QString orgName,
                                                    QString turnstileToken) = 0;
    virtual QCoro::Task<SignupVerified> verify(QString code, QString email, QString locale, QString name,
                                               QString orgName, QString password) = 0;
    // Makes the verified session the backend client's current one.
    virtual QCoro::Task<void> adoptSession(SignupVerified verified) = 0;
};

class SupabaseSignupRepository final : public SignupRepository {
public:
    explicit SupabaseSignupRepository(SupabaseClient *client) : _client(client) {}
    QCoro::Task<SignupInfo> info() override;
    QCoro::Task<std::chrono::seconds> start(QString email, QString locale, QString name, QString orgName,
                                            QString turnstileToken) override;
    QCoro::Task<SignupVerified> verify(QString code, QString email, QString locale, QString name, QString orgName,
                                       QString password) override;
    QCoro::Task<void> adoptSession(SignupVerified verified) override;

private:
    QCoro::Task<QJsonObject> call(QByteArray body);
    SupabaseClient *_client;
};

}  // namespace vantery
