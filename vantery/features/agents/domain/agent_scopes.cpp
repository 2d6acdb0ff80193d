/*
 * Holds the fixed order of the scopes, their wire texts, which scope brings which, and the sets a
 * form starts from. The functions that filter or expand scopes into a list walk allAgentScopes, so
 * their result has display order whatever the order of the input. impliedBy is the single table of
 * implications, and both the expansion and the locking read it.
 */
#include "vantery/features/agents/domain/agent_scopes.h"

namespace vantery::agents {

namespace {
// Callers apply this once and do not follow chains, so delete and admin must name both write and
// read. files:write has no entry and does not bring files:read.
QList<AgentScope> impliedBy(AgentScope scope) {
    switch (scope) {
    case AgentScope::projectsWrite: return {AgentScope::projectsRead};
    case AgentScope::projectsDelete:
    case AgentScope::projectsAdmin: return {AgentScope::projectsWrite, AgentScope::projectsRead};
    case AgentScope::pagesWrite: return {AgentScope::pagesRead};
    default: return {};
    }
}
}  // namespace

const QList<AgentScope> &allAgentScopes() {
    // A scope added to the enum but left out here would be unknown to agentScopeFromWire and
    // dropped by withImpliedScopes and topScopes, as they walk this list.
    static const QList<AgentScope> all{AgentScope::projectsRead, AgentScope::projectsWrite, AgentScope::projectsDelete,
                                       AgentScope::projectsAdmin, AgentScope::pagesRead,    AgentScope::pagesWrite,
                                       AgentScope::chatRead,      AgentScope::filesRead,    AgentScope::filesWrite};
    return all;
}

QString agentScopeWire(AgentScope scope) {
    switch (scope) {
    case AgentScope::projectsRead: return QStringLiteral("projects:read");
    case AgentScope::projectsWrite: return QStringLiteral("projects:write");
    case AgentScope::projectsDelete: return QStringLiteral("projects:delete");
    case AgentScope::projectsAdmin: return QStringLiteral("projects:admin");
    case AgentScope::pagesRead: return QStringLiteral("pages:read");
    case AgentScope::pagesWrite: return QStringLiteral("pages:write");
    case AgentScope::chatRead: return QStringLiteral("chat:read");
    case AgentScope::filesRead: return QStringLiteral("files:read");
    case AgentScope::filesWrite: return QStringLiteral("files:write");
    }
    return {};
}

// Searches through agentScopeWire, so the two directions cannot drift apart. The match is exact,
// case included.
std::optional<AgentScope> agentScopeFromWire(const QString &wire) {
    for (AgentScope s : allAgentScopes())
        if (agentScopeWire(s) == wire) return s;
    return std::nullopt;
}

bool isSensitiveAgentScope(AgentScope scope) {
    return scope == AgentScope::projectsDelete || scope == AgentScope::projectsAdmin;
}

QList<AgentScope> withImpliedScopes(const QList<AgentScope> &scopes) {
    // The set drops duplicates. For example filesRead and projectsAdmin come out as projectsRead,
    // projectsWrite, projectsAdmin, filesRead.
    QSet<AgentScope> wanted(scopes.begin(), scopes.end());
    for (AgentScope s : scopes)
        for (AgentScope i : impliedBy(s)) wanted.insert(i);
    QList<AgentScope> out;
    for (AgentScope s : allAgentScopes())
        if (wanted.contains(s)) out << s;
    return out;
}

QSet<AgentScope> lockedScopes(const QList<AgentScope> &scopes) {
    // A scope locks what it implies, never itself; a ticked scope that another one implies is
    // locked too, so it can't be unticked while the wider one stays.
    QSet<AgentScope> locked;
    for (AgentScope s : scopes)
        for (AgentScope i : impliedBy(s)) locked.insert(i);
    return locked;
}

QList<AgentScope> topScopes(const QList<AgentScope> &scopes) {
    const QSet<AgentScope> locked = lockedScopes(scopes);
    QList<AgentScope> out;
    // For projectsRead, projectsWrite and chatRead, the first is locked by the second, which
    // leaves projectsWrite and chatRead.
    for (AgentScope s : allAgentScopes())
        if (scopes.contains(s) && !locked.contains(s)) out << s;
    return out;
}

// Keeps the caller's order and duplicates, unlike the list functions above.
QStringList agentScopeWires(const QList<AgentScope> &scopes) {
    QStringList out;
    for (AgentScope s : scopes) out << agentScopeWire(s);
    return out;
}

QList<AgentScope> defaultConnectScopes() {
    QList<AgentScope> out;
    for (AgentScope s : allAgentScopes())
        if (!isSensitiveAgentScope(s)) out << s;
    return out;
}

QList<AgentScope> readOnlyAgentScopes() {
    // None of these implies another scope, so a form that starts with them has nothing locked.
    return {AgentScope::projectsRead, AgentScope::pagesRead, AgentScope::chatRead, AgentScope::filesRead};
}

}  // namespace vantery::agents
