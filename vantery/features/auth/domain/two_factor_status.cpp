/*
 * Turns the backend's two-factor answers into value types and hashes them. Parsing has two levels
 * of strictness: malformed lists, ids and timestamps throw std::invalid_argument, while flags,
 * names and counts fall back to a default. The helpers in the unnamed namespace carry these rules
 * for the parsers below.
 */
#include "vantery/features/auth/domain/two_factor_status.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QJsonArray>
#include <stdexcept>

#include "vantery/core/models/time/timestamps.h"

namespace vantery {

namespace {

// An absent or null list is an empty one. A single bad entry rejects the whole list, so the caller
// never gets part of it.
QList<TwoFactorOrg> orgsOf(const QJsonValue &value) {
    QList<TwoFactorOrg> out;
    if (value.isUndefined() || value.isNull()) {
        return out;
    }
    if (!value.isArray()) {
        throw std::invalid_argument("two-factor organisations: not a list");
    }
    for (const QJsonValue &v : value.toArray()) {
        const QJsonObject o = v.toObject();
        if (!v.isObject() || !o.value(QLatin1String("id")).isString()) {
            throw std::invalid_argument("two-factor organisation: no id");
        }
        const QJsonValue name = o.value(QLatin1String("name"));
        // The id identifies the organisation, so a missing name costs the entry its label and
        // nothing else.
        out.append({o.value(QLatin1String("id")).toString(), name.isString() ? name.toString() : QStringLiteral("?")});
    }
    return out;
}

// Narrows whatever the parser throws to std::invalid_argument, the one type that fromJson promises
// its callers.
QDateTime timestampOf(const QString &text) {
    try {
        return local_db::fromMicros(local_db::parseTimestampMicros(text));
    } catch (const std::exception &) {
        throw std::invalid_argument("two-factor status: bad factor_since");
    }
}

// Cuts towards zero, so 4.9 gives 4. A count sent as text gives the fallback.
int truncatedInt(const QJsonValue &value, int fallback) { return value.isDouble() ? int(value.toDouble()) : fallback; }

}  // namespace

QSet<QString> TwoFactorStatus::blockedIds() const {
    QSet<QString> ids;
    for (const TwoFactorOrg &org : blocked) {
        ids.insert(org.id);
    }
    return ids;
}

TwoFactorStatus TwoFactorStatus::fromJson(const QJsonObject &json) {
    TwoFactorStatus s;
    // The defaults differ on purpose of meaning: aal2 and has_factor hold on an exact match alone,
    // whereas session_ok holds unless it is literally false. A missing key therefore reads as no
    // factor but a usable session.
    s.aal2 = json.value(QLatin1String("aal")) == QJsonValue(QStringLiteral("aal2"));
    s.sessionOk = json.value(QLatin1String("session_ok")) != QJsonValue(false);
    s.hasFactor = json.value(QLatin1String("has_factor")) == QJsonValue(true);
    const QJsonValue since = json.value(QLatin1String("factor_since"));
    if (!since.isUndefined() && !since.isNull()) {
        if (!since.isString()) {
            throw std::invalid_argument("two-factor status: bad factor_since");
        }
        s.factorSince = timestampOf(since.toString());
    }
    s.accountRequired = json.value(QLatin1String("account_required")) == QJsonValue(true);
    s.requiredBy = orgsOf(json.value(QLatin1String("required_by")));
    s.blocked = orgsOf(json.value(QLatin1String("blocked")));
    s.recoveryCodesLeft = truncatedInt(json.value(QLatin1String("recovery_codes_left")), 0);
    return s;
}

size_t qHash(const TwoFactorOrg &org, size_t seed) { return qHashMulti(seed, org.id, org.name); }

size_t qHash(const TwoFactorStatus &s, size_t seed) {
    return qHashMulti(seed, s.aal2, s.sessionOk, s.hasFactor,
                      s.factorSince ? s.factorSince->toMSecsSinceEpoch() : qint64(-1), s.accountRequired,
                      qHashRange(s.requiredBy.begin(), s.requiredBy.end()),
                      qHashRange(s.blocked.begin(), s.blocked.end()), s.recoveryCodesLeft);
}

// Goes from the specific outcomes to the general one. An unknown or missing error ends as
// RecoveryWrong, with 0 attempts left if the answer names none, and a rate limit without a usable
// wait becomes 900 s.
RecoveryResult recoveryResultOf(const QJsonObject &answer) {
    if (answer.value(QLatin1String("ok")) == QJsonValue(true)) {
        return RecoveryAccepted{};
    }
    const QString error = answer.value(QLatin1String("error")).toString();
    if (error == QLatin1String("rate_limited")) {
        return RecoveryRateLimited{
            std::chrono::seconds(truncatedInt(answer.value(QLatin1String("retry_after_s")), 900))};
    }
    if (error == QLatin1String("no_factor")) {
        return RecoveryNoFactor{};
    }
    return RecoveryWrong{truncatedInt(answer.value(QLatin1String("attempts_left")), 0)};
}

OrgTwoFactorOverview OrgTwoFactorOverview::fromJson(const QJsonObject &json) {
    OrgTwoFactorOverview o;
    o.required = json.value(QLatin1String("required")) == QJsonValue(true);
    const QJsonValue without = json.value(QLatin1String("members_without"));
    if (!without.isUndefined() && !without.isNull() && !without.isArray()) {
        throw std::invalid_argument("two-factor overview: members_without is not a list");
    }
    // toArray() of an absent or null value is an empty array, so the loop does not run and the
    // list stays empty.
    for (const QJsonValue &id : without.toArray()) {
        if (!id.isString()) {
            throw std::invalid_argument("two-factor overview: a member id is not a text");
        }
        o.membersWithout.append(id.toString());
    }
    return o;
}

}  // namespace vantery
