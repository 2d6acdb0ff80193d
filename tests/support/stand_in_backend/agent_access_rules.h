#pragma once

// Agent access on the stand-in: the switch, personal tokens and the call log (procedures), and
// the agent API that outside agents call with a token in the Authorization header.

#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

class RpcRegistry;
class World;

inline constexpr int kAgentTokensPerMember = 10;

void registerAgentAccessRpcs(RpcRegistry &registry);
// POST /functions/v1/agent-api with {"tool", "project"}: answered and logged as the token allows.
StandInReply handleAgentApi(World &world, const StandInRequest &request);
// The agent token a request's bearer is, else none (read from the head alone).
std::optional<QJsonObject> agentTokenOf(const World &world, const StandInRequest &request);

}  // namespace vantery::test
