#pragma once

// A repository of agent access for tests: answers from its fields, counts every call, and holds
// the call log's answers while `holdCalls` is set, until `release()`.

#include <QtCore/QTimer>
#include <qcoro/qcorosignal.h>
#include <stdexcept>

#include "vantery/features/agents/access/data/agent_access_repository.h"

namespace vantery::agents {

class FakeAgentAccess : public AgentAccessRepository {
public:
    AgentAccessStatus statusValue;
    QList<AgentToken> tokens;
    std::function<QList<AgentCall>(const std::optional<AgentCallCursor> &)> calls = [](const auto &) { return QList<AgentCall>{}; };
    bool failCalls = false;
    bool failCreate = false;
    bool holdCalls = false;
    int statusReads = 0, tokenReads = 0, callReads = 0, creates = 0, revokes = 0;
    QList<std::optional<AgentCallCursor>> cursors;
    QList<AgentTokenDraft> drafts;
    QTimer gate;

    FakeAgentAccess() { gate.setSingleShot(true); }
    void release() { gate.start(0); }

    QCoro::Task<AgentAccessStatus> status(QString) override {
        ++statusReads;
        AgentAccessStatus copy = statusValue;  // a member named in co_return would be moved out
        co_return copy;
    }
    QCoro::Task<void> setEnabled(QString, bool enabled) override {
        statusValue.enabled = enabled;
        co_return;
    }
    QCoro::Task<QList<AgentToken>> listTokens(QString, bool) override {
        ++tokenReads;
        QList<AgentToken> copy = tokens;
        co_return copy;
    }
    QCoro::Task<CreatedAgentToken> createToken(QString, AgentTokenDraft draft) override {
        ++creates;
        drafts << draft;
        if (failCreate) throw AgentAccessException(AgentAccessErrorCode::tokenLimitReached, nullptr);
        co_return CreatedAgentToken{QStringLiteral("t-new"), QStringLiteral("vat_secret_value_1234")};
    }
    QCoro::Task<void> revokeToken(QString) override {
        ++revokes;
        co_return;
    }
    QCoro::Task<QList<AgentCall>> listCalls(QString, bool, std::optional<QString>, std::optional<AgentCallCursor> before) override {
        ++callReads;
        cursors << before;
        if (holdCalls) co_await qCoro(&gate, &QTimer::timeout);
        if (failCalls) throw std::runtime_error("calls failed");
        co_return calls(before);
    }
};

// `n` calls, newest first, `from` the first index.
inline QList<AgentCall> someCalls(int n, int from = 0) {
    QList<AgentCall> out;
    for (int i = from; i < from + n; ++i) {
        AgentCall c;
        c.id = QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0'));
        c.at = 1'700'000'000'000'000LL - qint64(i) * 1'000'000;
        c.atText = QStringLiteral("2023-11-14T22:13:%1.000000Z").arg(i % 60, 2, 10, QLatin1Char('0'));
        c.tool = QStringLiteral("list_items");
        c.status = 200;
        out << c;
    }
    return out;
}

}  // namespace vantery::agents
