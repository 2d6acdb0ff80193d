/*
 * Turns each repository method into one named backend procedure with JSON parameters and turns the
 * answer into records. A method builds its parameters, call() sends them with agentAccessErrorOf
 * as the error mapper, and guarded() awaits the answer and parses it, sending parse failures
 * through the same mapper. The two writes that return nothing use call() alone, since no part of
 * their answer is read. Error codes travel as text at the start of a backend message and are
 * matched against one table.
 */
#include "vantery/features/agents/access/data/agent_access_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/procedure_call.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {

// The order must match AgentAccessErrorCode, because the table is indexed by the enum's value in
// one direction and the found index is cast back to the enum in the other. Index 3, for example,
// is both "token_limit_reached" and tokenLimitReached. A new code needs its text at the same
// position here.
const char *const kWires[] = {"agent_access_off",    "guest_not_allowed", "not_allowed",
                              "token_limit_reached", "invalid_scope",     "invalid_expiry",
                              "invalid_name",        "outside_reach",     "agent_cannot_manage"};
constexpr int kWireCount = int(sizeof(kWires) / sizeof(kWires[0]));

// Keeps "no list" and "empty list" apart: an unset list is sent as null, an empty one as [].
QJsonValue idsOrNull(const std::optional<QStringList> &ids) {
    return ids ? QJsonValue(QJsonArray::fromStringList(*ids)) : QJsonValue(QJsonValue::Null);
}

// Null or a missing answer throws here too, unlike in rowsOf, because a single record has no empty
// form to fall back on.
QJsonObject objectOf(const QJsonValue &answer) {
    if (!answer.isObject()) throw AgentAccessAnswerError("the answer is not an object");
    return answer.toObject();
}

// A null or missing answer counts as no rows. One row that is not an object fails the whole list,
// so a caller cannot mistake a shortened list for a full one.
QList<QJsonObject> rowsOf(const QJsonValue &answer) {
    QList<QJsonObject> rows;
    if (answer.isUndefined() || answer.isNull()) return rows;
    if (!answer.isArray()) throw AgentAccessAnswerError("the answer is not a list");
    for (const QJsonValue &row : answer.toArray()) {
        if (!row.isObject()) throw AgentAccessAnswerError("a row is not an object");
        rows << row.toObject();
    }
    return rows;
}

}  // namespace

QString agentAccessErrorWire(AgentAccessErrorCode code) { return QString::fromLatin1(kWires[int(code)]); }

std::optional<AgentAccessErrorCode> parseAgentAccessErrorCode(const QString &message) {
    // A message without a colon is compared whole. "invalid_scope: tasks" gives invalidScope,
    // while "Invalid_scope" or "an invalid_scope" gives nothing.
    const QString head = message.section(QLatin1Char(':'), 0, 0).trimmed();
    for (int i = 0; i < kWireCount; ++i)
        if (head == QLatin1String(kWires[i])) return AgentAccessErrorCode(i);
    return std::nullopt;
}

QString agentAccessErrorText(const AppLocalizations &l, AgentAccessErrorCode code) {
    using C = AgentAccessErrorCode;
    switch (code) {
    case C::accessOff: return l.agentAccessErrorOff();
    case C::guestNotAllowed: return l.agentAccessErrorGuest();
    case C::notAllowed: return l.agentAccessErrorNotAllowed();
    case C::tokenLimitReached: return l.agentAccessErrorTokenLimit();
    case C::invalidScope: return l.agentAccessErrorInvalidScope();
    case C::invalidExpiry: return l.agentAccessErrorInvalidExpiry();
    case C::invalidName: return l.agentAccessErrorInvalidName(40);
    case C::outsideReach: return l.agentAccessErrorOutsideReach();
    case C::agentCannotManage: return l.agentAccessErrorAgentCannotManage();
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // checks enum switches can point out a new code that has no text.
    return l.agentAccessErrorNotAllowed();
}

// The text function captures only the code and picks the words from the localizations it is called
// with, so the exception is not tied to the language in use when it was thrown.
AgentAccessException::AgentAccessException(AgentAccessErrorCode code, std::exception_ptr cause)
    : AppException(std::nullopt, [code](const AppLocalizations &l) { return agentAccessErrorText(l, code); }, false,
                   agentAccessErrorWire(code), std::move(cause)),
      _code(code) {}

// Rethrows the error to find its type, so it must not be null. An AppException passes through
// unchanged, which lets an error that was already mapped come through here again without being
// wrapped twice. A PostgrestException with no known code leaves the try block and ends as the
// generic error on the last line, like every other type.
std::exception_ptr agentAccessErrorOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        return error;
    } catch (const PostgrestException &e) {
        if (const auto code = parseAgentAccessErrorCode(e.message))
            return std::make_exception_ptr(AgentAccessException(*code, error));
    } catch (...) {
    }
    return std::make_exception_ptr(*AppException::from(error));
}

QCoro::Task<QJsonValue> SupabaseAgentAccessRepository::call(QString procedure, QJsonObject params) {
    return callProcedure(_client, std::move(procedure), std::move(params), &agentAccessErrorOf);
}

// Parsing runs inside the guard too: a malformed answer is the generic error, never a partial list.
template <class T, class F>
static QCoro::Task<T> guarded(QCoro::Task<QJsonValue> run, F parse) {
    // The await stands outside the try block because call() already gave its task the error
    // mapper; only parse failures still need mapping here.
    const QJsonValue answer = co_await std::move(run);
    try {
        co_return parse(answer);
    } catch (...) {
        std::rethrow_exception(agentAccessErrorOf(std::current_exception()));
    }
}

QCoro::Task<AgentAccessStatus> SupabaseAgentAccessRepository::status(QString orgId) {
    auto run = guarded<AgentAccessStatus>(call(QStringLiteral("agent_access_status"), {{QStringLiteral("p_org"), orgId}}),
                                          [](const QJsonValue &a) { return AgentAccessStatus::fromJson(objectOf(a)); });
    co_return co_await std::move(run);
}

QCoro::Task<void> SupabaseAgentAccessRepository::setEnabled(QString orgId, bool enabled) {
    auto run = call(QStringLiteral("set_agent_access"), {{QStringLiteral("p_org"), orgId}, {QStringLiteral("p_enabled"), enabled}});
    co_await std::move(run);
}

QCoro::Task<QList<AgentToken>> SupabaseAgentAccessRepository::listTokens(QString orgId, bool all) {
    auto run = guarded<QList<AgentToken>>(
        call(QStringLiteral("list_agent_tokens"), {{QStringLiteral("p_org"), orgId}, {QStringLiteral("p_all"), all}}),
        [](const QJsonValue &a) {
            QList<AgentToken> tokens;
            for (const QJsonObject &row : rowsOf(a)) tokens << AgentToken::fromJson(row);
            return tokens;
        });
    co_return co_await std::move(run);
}

// The name is trimmed and the scopes are widened with the ones they imply before sending, so the
// request carries the full set even when the draft names only part of it.
QJsonObject SupabaseAgentAccessRepository::createParams(const QString &orgId, const AgentTokenDraft &draft) {
    return {{QStringLiteral("p_org"), orgId},
            {QStringLiteral("p_name"), draft.name.trimmed()},
            {QStringLiteral("p_scopes"), QJsonArray::fromStringList(agentScopeWires(withImpliedScopes(draft.scopes)))},
            {QStringLiteral("p_project_ids"), idsOrNull(draft.projectIds)},
            {QStringLiteral("p_channel_ids"), idsOrNull(draft.channelIds)},
            {QStringLiteral("p_expires_in_days"), draft.expiresInDays}};
}

QCoro::Task<CreatedAgentToken> SupabaseAgentAccessRepository::createToken(QString orgId, AgentTokenDraft draft) {
    auto run = guarded<CreatedAgentToken>(call(QStringLiteral("create_agent_token"), createParams(orgId, draft)),
                                          [](const QJsonValue &a) { return CreatedAgentToken::fromJson(objectOf(a)); });
    co_return co_await std::move(run);
}

QCoro::Task<void> SupabaseAgentAccessRepository::revokeToken(QString tokenId) {
    auto run = call(QStringLiteral("revoke_agent_token"), {{QStringLiteral("p_token"), tokenId}});
    co_await std::move(run);
}

QCoro::Task<QList<AgentCall>> SupabaseAgentAccessRepository::listCalls(QString orgId, bool all,
                                                                       std::optional<QString> tokenId,
                                                                       std::optional<AgentCallCursor> before) {
    // All six parameters are sent on each call, with null for what is not set. The cursor's time
    // and id go together or are both null: null asks for the newest page, and the id tells apart
    // calls that share the same time.
    const QJsonObject params{
        {QStringLiteral("p_org"), orgId},
        {QStringLiteral("p_token"), tokenId ? QJsonValue(*tokenId) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("p_before"), before ? QJsonValue(before->at) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("p_before_id"), before ? QJsonValue(before->id) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("p_limit"), kAgentCallsPageSize},
        {QStringLiteral("p_all"), all}};
    auto run = guarded<QList<AgentCall>>(call(QStringLiteral("list_agent_calls"), params), [](const QJsonValue &a) {
        QList<AgentCall> calls;
        for (const QJsonObject &row : rowsOf(a)) calls << AgentCall::fromJson(row);
        return calls;
    });
    co_return co_await std::move(run);
}

}  // namespace vantery::agents
