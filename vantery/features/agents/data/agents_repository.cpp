#include "vantery/features/agents/data/agents_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/procedure_call.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {
using Texts = const AppLocalizations &;

// The codes a request or a session list may be refused with, and their texts.
const QList<std::pair<QString, LocalizedText>> &codeTexts() {
    static const QList<std::pair<QString, LocalizedText>> table{
        {QStringLiteral("two_factor_required"), [](Texts l) { return l.agentsErrorTwoFactor(); }},
        {QStringLiteral("outside_reach"), [](Texts l) { return l.agentsErrorOutsideReach(); }},
        {QStringLiteral("app_disabled"), [](Texts l) { return l.agentsErrorAppDisabled(); }},
        {QStringLiteral("agent_sessions_off"), [](Texts l) { return l.agentsErrorSessionsOff(); }},
        {QStringLiteral("app_not_found"), [](Texts l) { return l.agentsErrorAgentNotFound(); }},
        {QStringLiteral("session_not_found"), [](Texts l) { return l.agentsErrorSessionNotFound(); }},
        {QStringLiteral("session_not_live"), [](Texts l) { return l.agentsErrorSessionNotLive(); }},
        {QStringLiteral("not_found"), [](Texts l) { return l.agentsErrorAgentNotFound(); }},
        {QStringLiteral("not_allowed"), [](Texts l) { return l.agentsErrorNotAllowed(); }},
        {QStringLiteral("guest_not_allowed"), [](Texts l) { return l.agentsErrorNotAllowed(); }},
        {QStringLiteral("rate_limited"), [](Texts l) { return l.agentsRequestErrorRateLimited(); }},
        {QStringLiteral("scope_missing"), [](Texts l) { return l.agentsRequestErrorScopeMissing(); }},
        {QStringLiteral("context_not_found"), [](Texts l) { return l.agentsRequestErrorContextGone(); }},
        {QStringLiteral("kind_not_available"), [](Texts l) { return l.agentsRequestErrorKindOff(); }},
        {QStringLiteral("too_many_queued"), [](Texts l) { return l.agentsRequestErrorTooManyQueued(); }},
        {QStringLiteral("no_project"), [](Texts l) { return l.agentsRequestErrorNoProject(); }},
        {QStringLiteral("invalid_kind"), [](Texts l) { return l.agentsRequestErrorInvalid(); }},
        {QStringLiteral("invalid_context"), [](Texts l) { return l.agentsRequestErrorInvalid(); }},
        {QStringLiteral("context_mixed_projects"), [](Texts l) { return l.agentsRequestErrorInvalid(); }},
        {QStringLiteral("kind_off"), [](Texts l) { return l.agentsRequestErrorKindOff(); }},
    };
    return table;
}

QList<AgentRequestKind> kindsOf(const QJsonValue &answer) {
    return agentRequestKindsFrom(answer.toObject().value(QStringLiteral("kinds")));
}

QJsonObject objectOf(const QJsonValue &answer) {
    if (!answer.isObject()) throw AgentAnswerError("the answer is not an object");
    return answer.toObject();
}
}  // namespace

AgentsException::AgentsException(QString wire, LocalizedText text, std::exception_ptr cause)
    : AppException(std::nullopt, std::move(text), false, wire, std::move(cause)), _wire(std::move(wire)) {}

std::exception_ptr agentsErrorOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        return error;
    } catch (const PostgrestException &e) {
        const QString code = e.message.section(QLatin1Char(':'), 0, 0).trimmed();
        for (const auto &[wire, text] : codeTexts())
            if (wire == code) return std::make_exception_ptr(AgentsException(wire, text, error));
    } catch (...) {
    }
    return std::make_exception_ptr(*AppException::from(error));
}

QCoro::Task<QJsonValue> SupabaseAgentsRepository::call(QString procedure, QJsonObject params) {
    return callProcedure(_client, std::move(procedure), std::move(params), &agentsErrorOf);
}

QCoro::Task<QList<AgentSession>> SupabaseAgentsRepository::listSessions(QString appId) {
    auto run = call(QStringLiteral("list_agent_sessions"), {{QStringLiteral("p_app"), appId}});
    const QJsonValue answer = co_await std::move(run);
    QList<AgentSession> sessions;
    for (const QJsonValue &row : answer.toArray()) sessions << AgentSession::fromJson(row.toObject());
    co_return sessions;
}

QCoro::Task<QList<AgentRequestKind>> SupabaseAgentsRepository::requestKinds(QString orgId) {
    auto run = call(QStringLiteral("agent_request_kinds"), {{QStringLiteral("p_org"), orgId}});
    const QJsonValue answer = co_await std::move(run);
    co_return kindsOf(answer);
}

QCoro::Task<AgentRequestTargets> SupabaseAgentsRepository::requestSessions(QString orgId, AgentRequestKind kind,
                                                                           QJsonObject context) {
    auto run = call(QStringLiteral("list_agent_request_sessions"), {{QStringLiteral("p_org"), orgId},
                                                                    {QStringLiteral("p_kind"), agentRequestKindWire(kind)},
                                                                    {QStringLiteral("p_context"), context}});
    const QJsonValue answer = co_await std::move(run);
    co_return AgentRequestTargets::fromJson(objectOf(answer));
}

QCoro::Task<AgentRequestSent> SupabaseAgentsRepository::sendRequest(QJsonObject context, AgentRequestKind kind,
                                                                    QString orgId, QString requestId,
                                                                    QString sessionId) {
    auto run = call(QStringLiteral("send_agent_request"), {{QStringLiteral("p_id"), requestId},
                                                           {QStringLiteral("p_org"), orgId},
                                                           {QStringLiteral("p_session"), sessionId},
                                                           {QStringLiteral("p_kind"), agentRequestKindWire(kind)},
                                                           {QStringLiteral("p_context"), context}});
    const QJsonValue answer = co_await std::move(run);
    co_return AgentRequestSent::fromJson(objectOf(answer));
}

}  // namespace vantery::agents
