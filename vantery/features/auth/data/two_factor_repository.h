#pragma once

#include <QCoroTask>
#include <QtCore/QStringList>
#include <exception>

#include "vantery/features/auth/domain/two_factor_status.h"

namespace vantery {

class SupabaseClient;

// A two-factor failure as the user sees it.
std::exception_ptr mapTwoFactorError(const std::exception_ptr &error);

// The authenticator factor, recovery codes and organisation requirements. Every failure
// is an AppException; a wrong recovery code is a result, not a failure.
class TwoFactorRepository {
public:
    virtual ~TwoFactorRepository() = default;
    virtual QCoro::Task<TwoFactorStatus> status() = 0;
    // Removes unfinished enrolments first; verified factors stay.
    virtual QCoro::Task<TotpEnrollment> startEnrollment() = 0;
    virtual QCoro::Task<void> verifyEnrollment(QString code, QString factorId) = 0;
    // The second factor of a sign-in.
    virtual QCoro::Task<void> verifyCode(QString code) = 0;
    virtual QCoro::Task<RecoveryResult> recover(QString code) = 0;
    virtual QCoro::Task<QStringList> createRecoveryCodes() = 0;
    // Removes every authenticator factor.
    virtual QCoro::Task<void> turnOff() = 0;
    // The number of members without two-factor.
    virtual QCoro::Task<int> setOrgRequired(QString orgId, bool required) = 0;
    virtual QCoro::Task<OrgTwoFactorOverview> orgOverview(QString orgId) = 0;
};

class SupabaseTwoFactorRepository final : public TwoFactorRepository {
public:
    explicit SupabaseTwoFactorRepository(SupabaseClient *client) : _client(client) {}

    QCoro::Task<TwoFactorStatus> status() override;
    QCoro::Task<TotpEnrollment> startEnrollment() override;
    QCoro::Task<void> verifyEnrollment(QString code, QString factorId) override;
    QCoro::Task<void> verifyCode(QString code) override;
    QCoro::Task<RecoveryResult> recover(QString code) override;
    QCoro::Task<QStringList> createRecoveryCodes() override;
    QCoro::Task<void> turnOff() override;
    QCoro::Task<int> setOrgRequired(QString orgId, bool required) override;
    QCoro::Task<OrgTwoFactorOverview> orgOverview(QString orgId) override;

private:
    QCoro::Task<QJsonArray> listFactors();
    QCoro::Task<void> challengeAndVerify(QString factorId, QString code);
    void realtimeToAal2();

    SupabaseClient *_client;
};

}  // namespace vantery
