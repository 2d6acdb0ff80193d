#pragma once

// The agent access procedures: the organisation's switch, the tokens (own or, for managers,
// everyone's), creating and revoking one, and the call log newest first, 50 a page, paged by
// (time, id). Every failure comes out as an AppException: a refusal whose message begins with
// one of the feature's codes as an AgentAccessException, the rest as the generic error.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/agents/access/domain/agent_access_records.h"
#include "vantery/features/agents/access/domain/agent_token_rules.h"

namespace vantery {
class AppLocalizations;
class SupabaseClient;
}  // namespace vantery

namespace vantery::agents {

enum class AgentAccessErrorCode {
    accessOff, guestNotAllowed, notAllowed, tokenLimitReached, invalidScope, invalidExpiry, invalidName,
    outsideReach, agentCannotManage,
};

QString agentAccessErrorWire(AgentAccessErrorCode code);
// The code whose wire name is the message's trimmed text before the first ":", compared exactly.
std::optional<AgentAccessErrorCode> parseAgentAccessErrorCode(const QString &message);
QString agentAccessErrorText(const AppLocalizations &l, AgentAccessErrorCode code);

class AgentAccessException : public AppException {
public:
    AgentAccessException(AgentAccessErrorCode code, std::exception_ptr cause);
    AgentAccessErrorCode accessCode() const { return _code; }

private:
    AgentAccessErrorCode _code;
};

std::exception_ptr agentAccessErrorOf(const std::exception_ptr &error);

class AgentAccessRepository {
public:
    virtual ~AgentAccessRepository() = default;
    virtual QCoro::Task<AgentAccessStatus> status(QString orgId) = 0;
    virtual QCoro::Task<void> setEnabled(QString orgId, bool enabled) = 0;
    virtual QCoro::Task<QList<AgentToken>> listTokens(QString orgId, bool all) = 0;
    virtual QCoro::Task<CreatedAgentToken> createToken(QString orgId, AgentTokenDraft draft) = 0;
    virtual QCoro::Task<void> revokeToken(QString tokenId) = 0;
    virtual QCoro::Task<QList<AgentCall>> listCalls(QString orgId, bool all, std::optional<QString> tokenId,
                                                    std::optional<AgentCallCursor> before) = 0;
};

class SupabaseAgentAccessRepository final : public AgentAccessRepository {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    explicit SupabaseAgentAccessRepository(ClientReader client) : _client(std::move(client)) {}

    QCoro::Task<AgentAccessStatus> status(QString orgId) override;
    QCoro::Task<void> setEnabled(QString orgId, bool enabled) override;
    QCoro::Task<QList<AgentToken>> listTokens(QString orgId, bool all) override;
    QCoro::Task<CreatedAgentToken> createToken(QString orgId, AgentTokenDraft draft) override;
    QCoro::Task<void> revokeToken(QString tokenId) override;
    QCoro::Task<QList<AgentCall>> listCalls(QString orgId, bool all, std::optional<QString> tokenId,
                                            std::optional<AgentCallCursor> before) override;

    // The parameters of create_agent_token for a draft (tests read them).
    static QJsonObject createParams(const QString &orgId, const AgentTokenDraft &draft);

private:
    QCoro::Task<QJsonValue> call(QString procedure, QJsonObject params);
    ClientReader _client;
};

}  // namespace vantery::agents
