#pragma once

// The body of Settings -> Agents: the member's personal agents in the organisation with how
// many sessions run, and each agent's sessions; create an agent (at most 5), type a connect
// code, open an agent's direct message, delete an agent. Guests see only why they can't.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/widgets/form_kit.h"

class QVBoxLayout;

namespace vantery::agents {

inline constexpr int kAgentsPerMember = 5;

class AgentsBody final : public QWidget {
    Q_OBJECT
public:
    AgentsBody(AccountEnvPtr env, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    bool sessionsOff(const OrgMembership &org);

    AccountEnvPtr _env;
    ProviderContainer &_container;
    QVBoxLayout *_column = nullptr;
    QWidget *_content = nullptr;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _sessionLinks;
    std::vector<ProviderSubscription> _rowSubs;  // keeps each agent's sessions alive while shown
    QStringList _shownAgents;
    // The organisation whose agent access status is watched, and whether it had sessions off.
    QString _statusOrg;
    QMetaObject::Connection _statusLink;
    ProviderSubscription _statusHold;
    ProviderSubscription _statusFollow;  // the service's word that the organisation's sessions changed
    bool _sessionsOff = false;
};

// The create-agent dialog for the organisation; closes after a create or when cancelled.
void showCreateAgentDialog(QWidget *context, ProviderContainer *container, const QString &orgId);
// The connect-code dialog; a valid code opens the connect screen for it.
void showConnectCodeDialog(QWidget *context, ProviderContainer *container, std::function<void(QString)> go);
QCoro::Task<void> openAgentDm(QPointer<QWidget> context, ProviderContainer *container, std::function<void(QString)> go,
                              QString appId, bool details);

}  // namespace vantery::agents
