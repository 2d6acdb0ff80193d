#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <chrono>
#include <optional>
#include <variant>

namespace vantery {

// An organisation named by the two-factor status.
struct TwoFactorOrg {
    QString id;
    QString name;
    bool operator==(const TwoFactorOrg &) const = default;
};

// The user's two-factor situation as the backend reports it ("two_factor_status").
struct TwoFactorStatus {
    bool aal2 = false;
    bool sessionOk = true;
    bool hasFactor = false;
    std::optional<QDateTime> factorSince;
    bool accountRequired = false;
    QList<TwoFactorOrg> requiredBy;
    QList<TwoFactorOrg> blocked;
    int recoveryCodesLeft = 0;

    bool required() const { return accountRequired || !requiredBy.isEmpty(); }
    QSet<QString> blockedIds() const;
    bool operator==(const TwoFactorStatus &) const = default;

    // The status when there is none to show.
    static TwoFactorStatus empty() { return {}; }
    // Throws std::invalid_argument for a malformed answer.
    static TwoFactorStatus fromJson(const QJsonObject &json);
};

size_t qHash(const TwoFactorOrg &org, size_t seed = 0);
size_t qHash(const TwoFactorStatus &status, size_t seed = 0);

// A new, still unverified authenticator factor.
struct TotpEnrollment {
    QString factorId;
    QString uri;
    QString secret;
};

// The outcome of redeeming a recovery code.
struct RecoveryAccepted {
    bool operator==(const RecoveryAccepted &) const = default;
};
struct RecoveryNoFactor {
    bool operator==(const RecoveryNoFactor &) const = default;
};
struct RecoveryWrong {
    int attemptsLeft = 0;
    bool operator==(const RecoveryWrong &) const = default;
};
struct RecoveryRateLimited {
    std::chrono::seconds retryAfter{0};
    bool operator==(const RecoveryRateLimited &) const = default;
};
using RecoveryResult = std::variant<RecoveryAccepted, RecoveryNoFactor, RecoveryWrong, RecoveryRateLimited>;

// The answer of "two_factor_recover".
RecoveryResult recoveryResultOf(const QJsonObject &answer);

// An organisation's two-factor requirement and the members who lack two-factor.
struct OrgTwoFactorOverview {
    bool required = false;
    QStringList membersWithout;
    bool operator==(const OrgTwoFactorOverview &) const = default;
    // Throws std::invalid_argument when an id is not a text.
    static OrgTwoFactorOverview fromJson(const QJsonObject &json);
};

}  // namespace vantery
