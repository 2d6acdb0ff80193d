#pragma once

// What a connected session may do: nine scopes, in display order (also the order every list is
// sent in). A scope brings the ones it implies, one level deep; delete and admin are sensitive.

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery::agents {

enum class AgentScope {
    projectsRead,
    projectsWrite,
    projectsDelete,
    projectsAdmin,
    pagesRead,
    pagesWrite,
    chatRead,
    filesRead,
    filesWrite,
};

const QList<AgentScope> &allAgentScopes();
QString agentScopeWire(AgentScope scope);
std::optional<AgentScope> agentScopeFromWire(const QString &wire);
bool isSensitiveAgentScope(AgentScope scope);
// The given scopes and those they imply, each once, in display order.
QList<AgentScope> withImpliedScopes(const QList<AgentScope> &scopes);
// What the given scopes imply, the given ones included when another one implies them: the
// scopes a form shows ticked and locked.
QSet<AgentScope> lockedScopes(const QList<AgentScope> &scopes);
// In display order, the given scopes that no other given scope implies.
QList<AgentScope> topScopes(const QList<AgentScope> &scopes);
QStringList agentScopeWires(const QList<AgentScope> &scopes);
// Every scope but delete and admin: what a connect form starts with.
QList<AgentScope> defaultConnectScopes();
// The read-only ones: what a connect form that a link opened starts with.
QList<AgentScope> readOnlyAgentScopes();

}  // namespace vantery::agents
