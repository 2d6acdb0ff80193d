/*
 * Builds the feature's records from the backend's JSON, with a strictness chosen field by field
 * through small helpers. Values a record cannot do without, and lists or texts of the wrong type
 * where that would mislead, throw AgentAccessAnswerError and so fail the whole parse. Other fields
 * fall back to empty or to a fixed default. Times become microsecond counts, which daysLeft then
 * compares with the caller's clock.
 */
#include "vantery/features/agents/access/domain/agent_access_records.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <cmath>
#include <limits>

#include "vantery/core/models/time/timestamp_text.h"

namespace vantery::agents {

namespace {

// Only a JSON true counts; a missing key, null, 1 or the text "true" all read as false.
bool isTrue(const QJsonObject &json, const char *key) { return json.value(QLatin1String(key)) == QJsonValue(true); }

bool absent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

// The lenient reader: a value of another type reads as absent, where strictText would throw.
std::optional<QString> text(const QJsonObject &json, const char *key) {
    const QJsonValue v = json.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Text when present; any other value there fails the parse.
std::optional<QString> strictText(const QJsonObject &json, const char *key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (absent(v)) return std::nullopt;
    if (!v.isString()) throw AgentAccessAnswerError(std::string(key) + " is not text");
    return v.toString();
}

// Null and wrong types throw as well as a missing key, but an empty text is accepted.
QString requiredText(const QJsonObject &json, const char *key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isString()) throw AgentAccessAnswerError(std::string(key) + " is missing");
    return v.toString();
}

// Drops the fraction toward zero, so 12.9 gives 12. The 9.0e15 bound lies below 2^53, where a
// double still holds each whole number exactly, and it keeps the cast to qint64 in range.
std::optional<qint64> wholeNumber(const QJsonValue &v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return qint64(d);
}

// Gives any JSON value a text form, so ids may arrive as numbers or as text: 42 and "42" both give
// "42". Whole numbers go through qint64 to avoid an exponent; other numbers get 17 digits, enough
// to tell two doubles apart.
QString textForm(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15) return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isNull() || v.isUndefined()) return QStringLiteral("null");
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

}  // namespace

// Text that does not parse and values that are not text both give nothing, leaving the caller to
// decide: AgentCall::fromJson throws, the other records leave the time unset.
std::optional<qint64> agentAccessTime(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    try {
        return parseTimestampMicros(value.toString());
    } catch (const TimestampFormatException &) {
        return std::nullopt;
    }
}

AgentAccessStatus AgentAccessStatus::fromJson(const QJsonObject &json) {
    AgentAccessStatus s;
    s.enabled = isTrue(json, "enabled");
    s.projectsEnabled = isTrue(json, "projects_enabled");
    s.canManage = isTrue(json, "can_manage");
    s.canCreate = isTrue(json, "can_create");
    s.updatedAt = agentAccessTime(json.value(QLatin1String("updated_at")));
    s.updatedBy = strictText(json, "updated_by");
    // The default is the reverse of isTrue: only an explicit false turns sessions off, so an
    // answer without the key reads as on.
    s.sessionsEnabled = json.value(QLatin1String("sessions_enabled")) != QJsonValue(false);
    return s;
}

QString agentTokenStatusName(AgentTokenStatus status) {
    switch (status) {
    case AgentTokenStatus::active: return QStringLiteral("active");
    case AgentTokenStatus::suspended: return QStringLiteral("suspended");
    case AgentTokenStatus::expired: return QStringLiteral("expired");
    case AgentTokenStatus::revoked: return QStringLiteral("revoked");
    }
    return QStringLiteral("revoked");
}

// Null gives no list, while [] gives an empty list, and callers must keep the two apart. Elements
// are turned into text rather than skipped, so the list keeps its length: [7, "a"] gives "7" and
// "a".
std::optional<QStringList> agentIdList(const QJsonValue &value) {
    if (absent(value)) return std::nullopt;
    // Anything else that is no list would read as "no limit" and show a limited token as unlimited.
    if (!value.isArray()) throw AgentAccessAnswerError("an id list is not a list");
    QStringList ids;
    for (const QJsonValue &v : value.toArray()) ids << textForm(v);
    return ids;
}

QList<AgentScope> agentScopeList(const QJsonValue &value) {
    if (absent(value)) return {};
    if (!value.isArray()) throw AgentAccessAnswerError("scopes are not a list");
    QList<AgentScope> scopes;
    // Entries that are not text or not a known scope are skipped, so a token with an unfamiliar
    // scope still loads with the scopes that are known.
    for (const QJsonValue &v : value.toArray())
        if (const auto s = v.isString() ? agentScopeFromWire(v.toString()) : std::nullopt) scopes << *s;
    return scopes;
}

// The count is at least 1: missing, zero, negative and 0.9 all give 1. Large counts are capped
// before the cast, so 5000000000 gives 2147483647 instead of overflowing.
int agentRepeats(const QJsonValue &value) {
    const std::optional<qint64> n = wholeNumber(value);
    if (!n || *n < 1) return 1;
    return int(std::min<qint64>(*n, std::numeric_limits<int>::max()));
}

// Rounds up to whole days: one hour left gives 1, exactly one day gives 1, and one microsecond
// more gives 2. Zero therefore means the expiry has been reached, and no value means the token has
// no expiry time.
std::optional<qint64> AgentToken::daysLeft(qint64 nowMicros) const {
    if (!expiresAt) return std::nullopt;
    const qint64 d = *expiresAt - nowMicros;
    if (d <= 0) return 0;
    return (d + kMicrosPerDay - 1) / kMicrosPerDay;
}

AgentToken AgentToken::fromJson(const QJsonObject &json) {
    AgentToken t;
    t.id = requiredText(json, "id");
    t.userId = requiredText(json, "user_id");
    t.userName = text(json, "user_name");
    t.name = text(json, "name").value_or(QString());
    t.tokenHint = text(json, "token_hint");
    t.scopes = agentScopeList(json.value(QLatin1String("scopes")));
    t.projectIds = agentIdList(json.value(QLatin1String("project_ids")));
    t.channelIds = agentIdList(json.value(QLatin1String("channel_ids")));
    t.createdAt = agentAccessTime(json.value(QLatin1String("created_at")));
    t.expiresAt = agentAccessTime(json.value(QLatin1String("expires_at")));
    t.lastUsedAt = agentAccessTime(json.value(QLatin1String("last_used_at")));
    t.revokedAt = agentAccessTime(json.value(QLatin1String("revoked_at")));
    const QString status = json.value(QLatin1String("status")).toString();
    // An unknown or missing status falls to revoked, so a token is shown as active only when the
    // backend says exactly that.
    t.status = status == QLatin1String("active")      ? AgentTokenStatus::active
               : status == QLatin1String("suspended") ? AgentTokenStatus::suspended
               : status == QLatin1String("expired")   ? AgentTokenStatus::expired
                                                      : AgentTokenStatus::revoked;
    t.kind = json.value(QLatin1String("kind")) == QJsonValue(QStringLiteral("session")) ? AgentTokenKind::session
                                                                                        : AgentTokenKind::pat;
    t.sessionId = strictText(json, "session_id");
    t.appId = strictText(json, "app_id");
    t.appName = text(json, "app_name");
    return t;
}

AgentCall AgentCall::fromJson(const QJsonObject &json) {
    AgentCall c;
    c.id = textForm(json.value(QLatin1String("id")));
    const QJsonValue at = json.value(QLatin1String("at"));
    const std::optional<qint64> when = agentAccessTime(at);
    // The time is required because the call's place in the log depends on it.
    if (!when) throw AgentAccessAnswerError("a call has no time");
    c.at = *when;
    // Keeps the time as the backend wrote it, since the microsecond count cannot give back the
    // original spelling.
    c.atText = at.toString();
    c.userId = text(json, "user_id");
    c.userName = text(json, "user_name");
    c.tokenId = text(json, "token_id");
    c.tokenName = text(json, "token_name");
    c.endpoint = text(json, "endpoint");
    c.tool = text(json, "tool");
    const QJsonValue targets = json.value(QLatin1String("targets"));
    if (!absent(targets)) {
        if (!targets.isArray()) throw AgentAccessAnswerError("targets are not a list");
        for (const QJsonValue &v : targets.toArray()) {
            // Null targets are skipped, but any other value that is not text fails the call, and
            // with it the page that listCalls is parsing.
            if (v.isNull()) continue;
            if (!v.isString()) throw AgentAccessAnswerError("a target is not text");
            c.targets << v.toString();
        }
    }
    c.status = wholeNumber(json.value(QLatin1String("status")));
    c.errorCode = text(json, "error_code");
    c.durationMs = wholeNumber(json.value(QLatin1String("duration_ms")));
    c.client = text(json, "client");
    c.repeats = agentRepeats(json.value(QLatin1String("repeats")));
    return c;
}

// Prints the id alone; the token is a secret and must stay out of text that may end up in logs.
QString CreatedAgentToken::toString() const {
    return QStringLiteral("CreatedAgentToken(") + id.value_or(QString()) + QLatin1Char(')');
}

CreatedAgentToken CreatedAgentToken::fromJson(const QJsonObject &json) {
    CreatedAgentToken t;
    t.id = text(json, "id");
    // The token is required while the id is not, as the record has no use without the secret it
    // carries.
    t.token = requiredText(json, "token");
    agentScopeList(json.value(QLatin1String("scopes")));  // checked, then dropped
    return t;
}

}  // namespace vantery::agents
