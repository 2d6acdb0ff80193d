/*
 * Scans a message's mention links in text order and looks each ID up in the app directory,
 * stopping at the first match.
 */
#include "vantery/features/agents/domain/agent_mentions.h"

#include <QtCore/QRegularExpression>

namespace vantery::agents {

std::optional<OrgApp> otherPersonsAgentMentioned(const QString &text, const AppDirectory &directory, const QString &userId) {
    static const QRegularExpression link(QStringLiteral("\\]\\(mention:([0-9A-Za-z-]+)\\)"));
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const std::optional<OrgApp> app = directory.app(it.next().captured(1));
        // An unknown ID, a deleted agent or the writer's own agent doesn't end the search; the
        // next link is tried.
        if (app && app->kind == AppKind::agent && app->mode == AgentMode::personal && !app->deletedAt &&
            app->ownerUserId != userId)
            return app;
    }
    return std::nullopt;
}

}  // namespace vantery::agents
