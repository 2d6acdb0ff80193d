#pragma once

// Above a work item's comments: what the member's agent does with the item (it waits for a
// session, works on it, or its session ended, with the sessions it can be handed to), or that
// another person's agent works on it. Kept fresh every 30 s while shown and online.

#include <QtCore/QHash>
#include <QtWidgets/QFrame>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/agents/domain/agent_session_records.h"

class QLabel;
class QPushButton;
class QTimer;

namespace vantery {
class NeedsConnection;
}

namespace vantery::agents {

class AgentItemController;

enum class AgentItemBannerKind { waiting, working, ended, others };

struct AgentItemBanner {
    QString agentId;
    AgentItemBannerKind kind = AgentItemBannerKind::waiting;
    std::optional<QString> ownerId;  // others only
    QString sessionLabel;            // working and ended
};

// What the item's newest agent line says: a waiting, picked-up or handed event of an agent.
struct AgentItemLine {
    bool waiting = false;
    QString appId;
    QString to;
};

// The banner's rule, the first that applies: a binding of the member's agent (ended, waiting
// while offline or waiting by the line, else working); before the binding is loaded, the line of
// the member's agent; the member's agent assigned (waiting); the line's waiting agent; no
// assigned agent (none); another person's agent.
std::optional<AgentItemBanner> agentItemBannerFor(const std::optional<QString> &assignedAgent,
                                                  const std::optional<QString> &assignee,
                                                  const std::optional<AgentItemThread> &binding, bool loaded,
                                                  const std::function<bool(const QString &)> &mine,
                                                  const std::optional<AgentItemLine> &line);

class AgentItemThreadBanner final : public QFrame {
    Q_OBJECT
public:
    AgentItemThreadBanner(ProviderContainer &container, QString itemId, QWidget *parent = nullptr);
    void setItem(QString projectId, std::optional<QString> assignee, std::optional<QString> assignedAgent, QStringList needs,
                 QHash<QString, MemberProfile> members, std::optional<AgentItemLine> line = std::nullopt);

private:
    void follow();
    void refresh();
    ProviderContainer &_container;
    QString _itemId;
    QString _projectId;
    std::optional<QString> _assignee;
    std::optional<QString> _assignedAgent;
    QStringList _needs;
    QHash<QString, MemberProfile> _members;
    std::optional<AgentItemLine> _line;
    QString _key;
    std::shared_ptr<AgentItemController> _controller;
    QLabel *_text = nullptr;
    QPushButton *_hand = nullptr;
    NeedsConnection *_handWrap = nullptr;
    QTimer *_timer = nullptr;
    std::vector<ProviderSubscription> _subs;
    ProviderSubscription _keep;
};

}  // namespace vantery::agents
