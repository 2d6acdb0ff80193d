#pragma once

// What the agents screens share: a session's status text, the projects line, the online dot,
// one session's tile (its label, where it runs, its projects and permissions, its state, and
// revoke) and the keyed-control trace of the outside-in tests (VANTERY_AGENTS_TRACE).

#include <QtWidgets/QWidget>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/agents/domain/agent_records.h"

class QLabel;

namespace vantery {
class AppFormats;
class AppLocalizations;
}

namespace vantery::agents {

// Requester texts are capped before they are shown.
inline constexpr int kAgentTextCap = 80;
// Outside text without control and format characters, white space folded, at most `cap`.
QString plainAgentText(const QString &text, int cap = kAgentTextCap);
// App text made safe and cut to `cap` characters.
QString agentText(const QString &text, int cap = kAgentTextCap);

QString agentSessionStatusText(const AppLocalizations &l, AgentSessionStatus status,
                               std::optional<AgentSessionEndReason> reason);
// "Projects: ENG", "Projects: ENG and 2 others" from the keys of the ids (unknown ids count).
QString agentProjectsText(const AppFormats &f, const QStringList &projectIds, const QHash<QString, QString> &keys);
QString agentScopesText(const AppFormats &f, const QList<AgentScope> &scopes);
QString agentScopeLabel(const AppLocalizations &l, AgentScope scope);

// After the current events: where the keyed agent controls under `root` are.
void traceAgentKeys(QWidget *root, const QString &what);

// Under a comment being written that mentions another member's personal agent: whose it is, and
// that it takes the comment as context only. Hidden without such an agent.
class AgentNotYoursHint final : public QWidget {
    Q_OBJECT
public:
    explicit AgentNotYoursHint(QWidget *parent = nullptr);
    void setAgent(const std::optional<OrgApp> &agent, const QHash<QString, MemberProfile> &members);
    QString text() const;

private:
    QLabel *_text = nullptr;
};

class AgentSessionTile final : public QWidget {
    Q_OBJECT
public:
    AgentSessionTile(ProviderContainer &container, AgentSession session, QHash<QString, QString> projectKeys,
                     QWidget *parent = nullptr);

private:
    ProviderContainer &_container;
    AgentSession _session;
    ProviderSubscription _link;
};

}  // namespace vantery::agents
