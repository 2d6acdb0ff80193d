#pragma once

// The agent access pages: the entry on the organisation's integrations page (owners and admins:
// whether access is on and how many tokens work), the organisation's page (the switch,
// everyone's tokens and the whole call log, for those who may manage it) and the member's page
// (create a token, one's own tokens and what one's agents did).

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/agents/access/application/agent_access_providers.h"

class QVBoxLayout;

namespace vantery {
class AppLocalizations;
}

namespace vantery::agents {

// "Off", "On · n active tokens"; none before the status, or while access is on and the list loads.
std::optional<QString> agentAccessStatusLine(const AppLocalizations &l, const std::optional<AgentAccessStatus> &status,
                                             const std::optional<QList<AgentToken>> &tokens);

// What the integrations page's entry says: none for somebody who is no owner or admin (the
// entry is then left out), else the status line or the entry's own subtitle. The settings row
// around it is the settings page's.
class AgentAccessOrgEntry final : public QObject {
    Q_OBJECT
public:
    AgentAccessOrgEntry(ProviderContainer &container, QObject *parent = nullptr);
    bool shown() const { return _orgId.has_value(); }
    QString subtitle(const AppLocalizations &l) const;
    static QString path() { return QStringLiteral("/settings/org/integrations/agent-access"); }

Q_SIGNALS:
    void changed();

private:
    void refresh();
    ProviderContainer &_container;
    std::optional<QString> _orgId;
    ProviderSubscription _status;
    ProviderSubscription _tokens;
    bool _watchingTokens = false;
};

// The rows the settings search brings into view are wrapped by the settings' anchor; until one
// is set, a row stands as it is.
using AgentAccessAnchor = std::function<QWidget *(const QString &id, QWidget *row, QWidget *parent)>;
void setAgentAccessAnchor(AgentAccessAnchor anchor);

class AgentAccessBody final : public QWidget {
    Q_OBJECT
public:
    AgentAccessBody(AccountEnvPtr env, bool admin, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    QWidget *adminBody(const QString &orgId, const AgentAccessStatus &status);
    QWidget *mineBody(const QString &orgId, const QString &orgName, const AgentAccessStatus &status);
    QWidget *switchSection(const QString &orgId, const AgentAccessStatus &status);
    static QCoro::Task<void> setAccess(QPointer<AgentAccessBody> self, QString orgId, bool on);

    AccountEnvPtr _env;
    ProviderContainer &_container;
    bool _admin;
    bool _busy = false;
    std::optional<QString> _orgId;
    QVBoxLayout *_column;
    QWidget *_content = nullptr;
    int _shownStatusKind = -1;
    std::vector<ProviderSubscription> _subs;
    ProviderSubscription _status;
    bool _offline = false;
    std::optional<ProviderSubscription> _members;
    QString _changedBy;
    bool _leftOnce = false;
};

}  // namespace vantery::agents
