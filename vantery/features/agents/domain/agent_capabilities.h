#pragma once

// Capability tags: what an agent session can do and what an item needs of the session that picks
// it up. A tag is 1 to 32 characters of lower-case letters, digits and + . _ -, not starting with
// a sign.

#include <QtCore/QStringList>
#include <optional>

namespace vantery::agents {

inline constexpr int kAgentCapabilityMaxLength = 32;

enum class AgentCapabilityProblem { empty, tooLong, invalid };

// Trimmed and lower-cased; none when it is no tag.
std::optional<QString> normalizeAgentCapability(const QString &text);
// Valid tags only, first occurrence wins, sorted.
QStringList normalizeAgentCapabilities(const QStringList &tags);
// The needs editor's fixed suggestions: platforms, three toolchains, containers, the web, a GPU.
const QStringList &itemNeedsSuggestions();
// What is wrong with a typed tag; none when it is one.
std::optional<AgentCapabilityProblem> agentCapabilityProblem(const QString &text);

}  // namespace vantery::agents
