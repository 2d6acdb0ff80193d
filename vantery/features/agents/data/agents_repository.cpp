/*
 * Runs the agents feature's remote procedures and turns their JSON answers into domain types.
 * Nearly every method has the same path: build named parameters, go through `call`, which maps
 * failures with agentsErrorOf, then check the answer's shape and parse it. Two wrappers add a
 * step: connectCall turns an error reported inside a normal answer into an exception, and
 * subscriptionCall unwraps and validates a single subscription. How strictly an answer is checked
 * differs per method, so a malformed answer may throw, be skipped or fall back to a default.
 */
#include "vantery/features/agents/data/agents_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/features/agents/domain/agent_capabilities.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/procedure_call.h"

namespace vantery::agents {

namespace {
// Does not insist on an object: for any other answer the look-up yields an undefined value, and
// agentRequestKindsFrom decides what that means.
QList<AgentRequestKind> kindsOf(const QJsonValue &answer) {
    return agentRequestKindsFrom(answer.toObject().value(QStringLiteral("kinds")));
}

// Qt's toObject() returns an empty object for any other type, which would make a wrong answer look
// like an object with all its fields missing. The check throws instead. It runs after the call has
// finished, so agentsErrorOf does not convert this error.
QJsonObject objectOf(const QJsonValue &answer) {
    if (!answer.isObject()) throw AgentAnswerError("the answer is not an object");
    return answer.toObject();
}
}  // namespace

// The common way out for all requests here. Passing agentsErrorOf is what gives callers
// AgentsException for known refusals; a request made around this function would lose that.
QCoro::Task<QJsonValue> SupabaseAgentsRepository::call(QString procedure, QJsonObject params) {
    return callProcedure(_client, std::move(procedure), std::move(params), &agentsErrorOf);
}

QCoro::Task<QList<AgentSession>> SupabaseAgentsRepository::listSessions(QString appId) {
    auto run = call(QStringLiteral("list_agent_sessions"), {{QStringLiteral("p_app"), appId}});
    const QJsonValue answer = co_await std::move(run);
    QList<AgentSession> sessions;
    // An answer that is not an array reads as no sessions, and a row that is not an object is
    // parsed as an empty one. The lists built with agentRowsOf throw in both cases.
    for (const QJsonValue &row : answer.toArray()) sessions << AgentSession::fromJson(row.toObject());
    co_return sessions;
}

QCoro::Task<QList<AgentRequestKind>> SupabaseAgentsRepository::requestKinds(QString orgId) {
    auto run = call(QStringLiteral("agent_request_kinds"), {{QStringLiteral("p_org"), orgId}});
    const QJsonValue answer = co_await std::move(run);
    co_return kindsOf(answer);
}

// Asks by kind and context before a request exists; requestSessionsForRequest gets the same type
// of answer for an existing request id.
QCoro::Task<AgentRequestTargets> SupabaseAgentsRepository::requestSessions(QString orgId, AgentRequestKind kind,
                                                                           QJsonObject context) {
    auto run = call(QStringLiteral("list_agent_request_sessions"), {{QStringLiteral("p_org"), orgId},
                                                                    {QStringLiteral("p_kind"), agentRequestKindWire(kind)},
                                                                    {QStringLiteral("p_context"), context}});
    const QJsonValue answer = co_await std::move(run);
    co_return AgentRequestTargets::fromJson(objectOf(answer));
}

// The caller supplies the request id, so a repeated call can carry the same one. The organisation,
// request and session ids are all plain strings, and swapping them at a call site still compiles.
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

QCoro::Task<AgentRequestTargets> SupabaseAgentsRepository::requestSessionsForRequest(QString requestId) {
    auto run = call(QStringLiteral("list_agent_request_sessions_for_request"), {{QStringLiteral("p_request"), requestId}});
    const QJsonValue answer = co_await std::move(run);
    co_return AgentRequestTargets::fromJson(objectOf(answer));
}

// Request id first, then session id: both are strings, so the compiler does not catch a swap.
QCoro::Task<AgentRequestHanded> SupabaseAgentsRepository::handRequest(QString requestId, QString sessionId) {
    auto run = call(QStringLiteral("hand_agent_request"),
                    {{QStringLiteral("p_request"), requestId}, {QStringLiteral("p_session"), sessionId}});
    const QJsonValue answer = co_await std::move(run);
    co_return AgentRequestHanded::fromJson(objectOf(answer));
}

// Used for the connect procedures, which can report a refusal as a successful answer of the form
// {"error": "code_not_found"}. That text is wrapped as a PostgrestException and sent through
// agentsErrorOf, so callers see the same codeNotFound exception as for a failed call.
QCoro::Task<QJsonValue> SupabaseAgentsRepository::connectCall(QString procedure, QJsonObject params) {
    auto run = call(std::move(procedure), std::move(params));
    const QJsonValue answer = co_await std::move(run);
    const QJsonValue error = answer.toObject().value(QLatin1String("error"));
    // Only a string counts as a refusal; an answer with "error" set to null, or without the field,
    // is returned unchanged.
    if (answer.isObject() && error.isString())
        std::rethrow_exception(agentsErrorOf(std::make_exception_ptr(PostgrestException(error.toString(), QStringLiteral("P0002")))));
    co_return answer;
}

QCoro::Task<AgentConnectRequest> SupabaseAgentsRepository::lookup(QString userCode) {
    auto run = connectCall(QStringLiteral("agent_connect_lookup"), {{QStringLiteral("p_user_code"), userCode}});
    const QJsonValue answer = co_await std::move(run);
    co_return AgentConnectRequest::fromJson(objectOf(answer));
}

// Cleans the input before it is sent: the label is trimmed, implied scopes are added to the chosen
// ones and the capabilities are normalised. What the service receives can therefore differ from
// what is in `a`.
QCoro::Task<ApprovedAgentSession> SupabaseAgentsRepository::approve(AgentApproval a) {
    auto run = connectCall(QStringLiteral("agent_connect_approve"),
                           {{QStringLiteral("p_user_code"), a.userCode},
                            {QStringLiteral("p_org"), a.orgId},
                            {QStringLiteral("p_app"), a.appId},
                            {QStringLiteral("p_label"), a.label.trimmed()},
                            {QStringLiteral("p_scopes"), QJsonArray::fromStringList(agentScopeWires(withImpliedScopes(a.scopes)))},
                            {QStringLiteral("p_project_ids"), QJsonArray::fromStringList(a.projectIds)},
                            {QStringLiteral("p_capabilities"), QJsonArray::fromStringList(normalizeAgentCapabilities(a.capabilities))}});
    const QJsonValue answer = co_await std::move(run);
    co_return ApprovedAgentSession::fromJson(objectOf(answer));
}

QCoro::Task<void> SupabaseAgentsRepository::deny(QString userCode, QString orgId) {
    auto run = connectCall(QStringLiteral("agent_connect_deny"), {{QStringLiteral("p_user_code"), userCode}, {QStringLiteral("p_org"), orgId}});
    // The answer is not used, but awaiting it is what lets a refusal found by connectCall reach
    // the caller.
    co_await std::move(run);
}

// Returning without an exception is the only sign of success, as the answer's contents are not
// looked at.
QCoro::Task<void> SupabaseAgentsRepository::revokeSession(QString sessionId) {
    auto run = call(QStringLiteral("revoke_agent_session"), {{QStringLiteral("p_session"), sessionId}});
    co_await std::move(run);
}

// Name and description lose their outer whitespace but are not validated here; a refused name
// comes back as an error code such as invalid_name or name_taken.
QCoro::Task<CreatedPersonalAgent> SupabaseAgentsRepository::createAgent(QString orgId, QString name, QString description) {
    auto run = call(QStringLiteral("create_personal_agent"), {{QStringLiteral("p_org"), orgId},
                                                              {QStringLiteral("p_name"), name.trimmed()},
                                                              {QStringLiteral("p_description"), description.trimmed()}});
    const QJsonValue answer = co_await std::move(run);
    co_return CreatedPersonalAgent::fromJson(objectOf(answer));
}

// Returns the name the service reports, which may differ from the one sent. If the answer has no
// "name" string, the trimmed input is returned: " Scout " is sent as "Scout" and "Scout" comes
// back.
QCoro::Task<QString> SupabaseAgentsRepository::renameAgent(QString appId, QString name) {
    const QString trimmed = name.trimmed();
    auto run = call(QStringLiteral("rename_personal_agent"), {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_name"), trimmed}});
    const QJsonValue answer = co_await std::move(run);
    const QJsonValue kept = answer.toObject().value(QLatin1String("name"));
    co_return kept.isString() ? kept.toString() : trimmed;
}

QCoro::Task<void> SupabaseAgentsRepository::deleteAgent(QString appId) {
    auto run = call(QStringLiteral("delete_personal_agent"), {{QStringLiteral("p_app"), appId}});
    co_await std::move(run);
}

QCoro::Task<QString> SupabaseAgentsRepository::openDm(QString appId) {
    auto run = call(QStringLiteral("open_agent_dm"), {{QStringLiteral("p_app"), appId}});
    const QJsonValue answer = co_await std::move(run);
    // This procedure answers with a bare string and not an object, so objectOf would reject it.
    if (!answer.isString()) throw AgentAnswerError("open_agent_dm: not a conversation id");
    co_return answer.toString();
}

namespace {
// Reads a list strictly: a null answer means no rows, but any other non-array throws. One bad row
// fails the whole list, so [{}, 5] throws instead of returning the first row.
QList<QJsonObject> agentRowsOf(const QJsonValue &answer) {
    if (answer.isNull() || answer.isUndefined()) return {};
    if (!answer.isArray()) throw AgentAnswerError("the answer is not a list");
    QList<QJsonObject> rows;
    for (const QJsonValue &row : answer.toArray()) {
        if (!row.isObject()) throw AgentAnswerError("a row is not an object");
        rows << row.toObject();
    }
    return rows;
}
// A missing id becomes an explicit JSON null, so the parameter's key is still present in the
// request.
QJsonValue agentIdParam(const std::optional<QString> &id) { return id ? QJsonValue(*id) : QJsonValue(QJsonValue::Null); }
}  // namespace

// Adds implied scopes just as approve does, so editing a session and approving one treat the same
// selection alike.
QCoro::Task<AgentSessionScopesChange> SupabaseAgentsRepository::updateSessionScopes(QString sessionId, QList<AgentScope> scopes) {
    auto run = call(QStringLiteral("update_agent_session_scopes"),
                    {{QStringLiteral("p_session"), sessionId},
                     {QStringLiteral("p_scopes"), QJsonArray::fromStringList(agentScopeWires(withImpliedScopes(scopes)))}});
    const QJsonValue answer = co_await std::move(run);
    co_return AgentSessionScopesChange::fromJson(objectOf(answer));
}

// Normalises the tags as approve does. The method returns nothing, so an answer that
// checkAgentSessionCapabilitiesChange objects to can only show up as an exception.
QCoro::Task<void> SupabaseAgentsRepository::updateSessionCapabilities(QString sessionId, QStringList tags) {
    auto run = call(QStringLiteral("update_agent_session_capabilities"),
                    {{QStringLiteral("p_session"), sessionId},
                     {QStringLiteral("p_capabilities"), QJsonArray::fromStringList(normalizeAgentCapabilities(tags))}});
    const QJsonValue answer = co_await std::move(run);
    checkAgentSessionCapabilitiesChange(objectOf(answer));
}

QCoro::Task<void> SupabaseAgentsRepository::setSessionsEnabled(QString orgId, bool enabled) {
    auto run = call(QStringLiteral("set_agent_sessions"), {{QStringLiteral("p_org"), orgId}, {QStringLiteral("p_enabled"), enabled}});
    co_await std::move(run);
}

// Anything but a literal false counts as enabled, so an answer of {} gives true. An answer that is
// not an object still throws.
QCoro::Task<bool> SupabaseAgentsRepository::approvalsEnabled(QString appId) {
    auto run = call(QStringLiteral("agent_approvals_setting"), {{QStringLiteral("p_app"), appId}});
    const QJsonValue answer = co_await std::move(run);
    co_return objectOf(answer).value(QLatin1String("enabled")) != QJsonValue(false);
}

// Returns the state the service reports, not whether the call worked: switching off successfully
// gives false. Here only a literal true counts, so {} gives false, the opposite of
// approvalsEnabled.
QCoro::Task<bool> SupabaseAgentsRepository::setApprovalsEnabled(QString appId, bool enabled) {
    auto run = call(QStringLiteral("set_agent_approvals"), {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_enabled"), enabled}});
    const QJsonValue answer = co_await std::move(run);
    co_return objectOf(answer).value(QLatin1String("enabled")) == QJsonValue(true);
}

QCoro::Task<AgentReporterQuestionsSetting> SupabaseAgentsRepository::reporterQuestions(QString appId) {
    auto run = call(QStringLiteral("agent_reporter_questions_setting"), {{QStringLiteral("p_app"), appId}});
    const QJsonValue answer = co_await std::move(run);
    co_return AgentReporterQuestionsSetting::fromJson(objectOf(answer));
}

// Like setApprovalsEnabled, the result is the reported state, and anything other than a literal
// true reads as off.
QCoro::Task<bool> SupabaseAgentsRepository::setReporterQuestions(QString appId, bool enabled) {
    auto run = call(QStringLiteral("set_agent_reporter_questions"),
                    {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_enabled"), enabled}});
    const QJsonValue answer = co_await std::move(run);
    co_return objectOf(answer).value(QLatin1String("enabled")) == QJsonValue(true);
}

QCoro::Task<QList<AgentSubscription>> SupabaseAgentsRepository::listSubscriptions(QString sessionId) {
    auto run = call(QStringLiteral("list_agent_subscriptions"), {{QStringLiteral("p_session"), sessionId}});
    const QJsonValue answer = co_await std::move(run);
    QList<AgentSubscription> out;
    for (const QJsonObject &row : agentRowsOf(answer))
        if (std::optional<AgentSubscription> s = AgentSubscription::fromJson(row)) out << *s;
    co_return out;
}

// Shared by the calls that create or change one subscription and get it back.
QCoro::Task<AgentSubscription> SupabaseAgentsRepository::subscriptionCall(QString procedure, QJsonObject params) {
    auto run = call(std::move(procedure), std::move(params));
    const QJsonValue answer = co_await std::move(run);
    QJsonObject object = objectOf(answer);
    // Accepts the subscription either nested under "subscription" or as the answer itself. If that
    // field is missing or not an object, the outer object is parsed.
    if (object.value(QLatin1String("subscription")).isObject()) object = object.value(QLatin1String("subscription")).toObject();
    std::optional<AgentSubscription> read = AgentSubscription::fromJson(object);
    // With a single subscription expected there is nothing to skip, so an unreadable one becomes
    // an invalidParams error with the general invalid-request text. The procedure has already
    // answered by then, so the change may have taken effect even though the caller sees a failure.
    if (!read)
        std::rethrow_exception(agentsErrorOf(std::make_exception_ptr(PostgrestException(QStringLiteral("invalid_params"), QStringLiteral("22023")))));
    co_return *read;
}

// Without a project id, p_project is sent as null and not left out.
QCoro::Task<AgentSubscription> SupabaseAgentsRepository::createSubscription(QString sessionId, AgentSubscriptionKind kind,
                                                                            std::optional<QString> projectId) {
    auto run = subscriptionCall(QStringLiteral("create_agent_subscription"),
                                {{QStringLiteral("p_session"), sessionId},
                                 {QStringLiteral("p_kind"), agentSubscriptionKindWire(kind)},
                                 {QStringLiteral("p_project"), agentIdParam(projectId)}});
    AgentSubscription made = co_await std::move(run);
    co_return made;
}

// Sends the wanted state and not a toggle, so repeating the call asks for the same result.
QCoro::Task<AgentSubscription> SupabaseAgentsRepository::setSubscriptionPaused(QString subscriptionId, bool paused) {
    auto run = subscriptionCall(QStringLiteral("set_agent_subscription_paused"),
                                {{QStringLiteral("p_subscription"), subscriptionId}, {QStringLiteral("p_paused"), paused}});
    AgentSubscription changed = co_await std::move(run);
    co_return changed;
}

QCoro::Task<void> SupabaseAgentsRepository::deleteSubscription(QString subscriptionId) {
    auto run = call(QStringLiteral("delete_agent_subscription"), {{QStringLiteral("p_subscription"), subscriptionId}});
    co_await std::move(run);
}

QCoro::Task<QList<AgentThreadBinding>> SupabaseAgentsRepository::listThreads(QString conversationId) {
    // p_root_ids is always sent as null; the method has no parameter for choosing particular
    // roots.
    auto run = call(QStringLiteral("list_agent_dm_threads"),
                    {{QStringLiteral("p_conversation"), conversationId}, {QStringLiteral("p_root_ids"), QJsonValue::Null}});
    const QJsonValue answer = co_await std::move(run);
    QList<AgentThreadBinding> out;
    for (const QJsonObject &row : agentRowsOf(answer)) out << AgentThreadBinding::fromJson(row);
    co_return out;
}

// The reply is checked by checkAgentThreadHanded even though nothing is returned, so a call that
// went through can still end in an exception.
QCoro::Task<void> SupabaseAgentsRepository::handThread(QString rootMessageId, QString sessionId) {
    auto run = call(QStringLiteral("hand_agent_thread"),
                    {{QStringLiteral("p_root_message_id"), rootMessageId}, {QStringLiteral("p_session"), sessionId}});
    const QJsonValue answer = co_await std::move(run);
    checkAgentThreadHanded(objectOf(answer));
}

// An absent session is sent as an explicit null. The reply is ignored, unlike in handThread.
QCoro::Task<void> SupabaseAgentsRepository::setDmTarget(QString conversationId, std::optional<QString> sessionId) {
    auto run = call(QStringLiteral("set_agent_dm_target"),
                    {{QStringLiteral("p_conversation"), conversationId}, {QStringLiteral("p_session"), agentIdParam(sessionId)}});
    co_await std::move(run);
}

// An empty id list still makes a request, with an empty array. A null answer gives an empty
// result.
QCoro::Task<QList<AgentItemThread>> SupabaseAgentsRepository::listItemThreads(QStringList itemIds) {
    auto run = call(QStringLiteral("list_agent_item_threads"), {{QStringLiteral("p_items"), QJsonArray::fromStringList(itemIds)}});
    const QJsonValue answer = co_await std::move(run);
    QList<AgentItemThread> out;
    for (const QJsonObject &row : agentRowsOf(answer)) out << AgentItemThread::fromJson(row);
    co_return out;
}

}  // namespace vantery::agents
