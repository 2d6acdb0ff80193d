#pragma once

// What a member may give a personal token, how a scope list is narrowed to what it names, the
// rule of a token's name, and the MCP client set-up shown after a token is made.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/features/agents/domain/agent_scopes.h"

namespace vantery::agents {

inline constexpr int kAgentTokenNameMax = 40;
inline constexpr int kAgentCallsPageSize = 50;
inline constexpr int kAgentTokenSoonDays = 7;

// Every scope but reading and sharing files, in display order.
const QList<AgentScope> &personalTokenScopes();

enum class AgentTokenNameProblem { empty, tooLong };
// Trimmed: empty, or longer than 40 UTF-16 code units.
std::optional<AgentTokenNameProblem> checkAgentTokenName(const QString &name);

// The twelve-line .mcp.json entry that runs the MCP server with the API address and a
// reference to the VANTERY_TOKEN variable (never the secret). The address is JSON-escaped, so
// one with a quote or a backslash still gives valid JSON.
QString agentSetupSnippet(const QString &apiUrl);

}  // namespace vantery::agents
