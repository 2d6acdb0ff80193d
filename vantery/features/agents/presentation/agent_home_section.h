#pragma once

// The agent's own section in the details of its direct message: its picture, name and
// description for everyone; for its owner also rename, change or remove the picture, its two
// switches (tool approvals, reporter questions) and its sessions (the live ones as tiles, the
// ended ones folded away). Also the organisation's "Agents in the app" switch, placed by the
// agent access page.

#include <QtWidgets/QWidget>
#include <functional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/agents/domain/agent_records.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace vantery {
class NeedsConnection;
}

namespace vantery::agents {

class AgentHomeSection final : public QWidget {
    Q_OBJECT
public:
    AgentHomeSection(ProviderContainer &container, QString appId, QWidget *parent = nullptr);

private:
    void rebuild();
    ProviderContainer &_container;
    QString _appId;
    QString _shape;  // what the section was built from
    QWidget *_content = nullptr;
    bool _busy = false;
    std::vector<ProviderSubscription> _subs;
};

// One agent's sessions: tiles of the live ones ("No sessions yet." without), then the ended ones
// behind a row that unfolds them.
class AgentSessionsList final : public QWidget {
    Q_OBJECT
public:
    AgentSessionsList(ProviderContainer &container, QString appId, QList<AgentSession> sessions, QWidget *parent = nullptr);
};

void showRenameAgentDialog(QWidget *context, ProviderContainer *container, const QString &appId, const QString &name);

// "Agents in the app": turning it off asks first; the value shown is the status's until it
// reloads (`reload`, run after a change that went through).
class AgentSessionsSwitch final : public QWidget {
    Q_OBJECT
public:
    AgentSessionsSwitch(ProviderContainer &container, QString orgId, bool sessionsEnabled, std::function<void()> reload,
                        QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &_container;
    QString _orgId;
    bool _enabled;
    bool _busy = false;
    std::function<void()> _reload;
    QCheckBox *_box = nullptr;
    NeedsConnection *_wrap = nullptr;
    ProviderSubscription _link;
};

// The owner's switches of one agent; each writes at once and shows the reloaded value.
class AgentApprovalsSwitch final : public QWidget {
    Q_OBJECT
public:
    AgentApprovalsSwitch(ProviderContainer &container, QString appId, QString name, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &_container;
    QString _appId;
    QString _name;
    bool _busy = false;
    QVBoxLayout *_column = nullptr;
    std::vector<ProviderSubscription> _subs;
};

class AgentReporterSwitch final : public QWidget {
    Q_OBJECT
public:
    AgentReporterSwitch(ProviderContainer &container, QString appId, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &_container;
    QString _appId;
    bool _busy = false;
    QVBoxLayout *_column = nullptr;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::agents
