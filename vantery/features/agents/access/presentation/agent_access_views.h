#pragma once

// What the agent access screens are made of: the 840-pixel column, headings, centred notices,
// the offline view, badges, the texts of tokens and calls, the token list with its tiles and
// the revoke flow, and the call log section with its token filter.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/color_scheme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/agents/access/application/agent_access_providers.h"

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace vantery {
class AppFormats;
class AppLocalizations;
}  // namespace vantery

namespace vantery::agents {

inline constexpr int kAgentAccessMaxWidth = 840;

// `child` at most 840 wide, at the top centre.
QWidget *agentAccessWidth(QWidget *child, QWidget *parent);
QLabel *agentAccessHeading(const QString &text, QWidget *parent);
QWidget *agentAccessNotice(KitGlyph icon, const QString &text, QWidget *action, const QString &key, QWidget *parent);
QWidget *agentAccessOfflineView(QWidget *parent);
QLabel *agentAccessBadge(const QString &text, ColorRole fill, ColorRole ink, const QString &key, QWidget *parent);
QLabel *agentTokenStatusBadge(AgentTokenStatus status, QWidget *parent);
// An error row with "Try again".
QWidget *agentAccessInlineError(const std::exception_ptr &error, std::function<void()> retry, QWidget *parent);

QString agentTokenStatusText(const AppLocalizations &l, AgentTokenStatus status);
QString agentLimitsText(const AppFormats &f, const AgentToken &token);
QString agentCallErrorText(const AppLocalizations &l, const QString &code);
QString agentPersonName(const AppLocalizations &l, const std::optional<QString> &userId, const std::optional<QString> &userName);
QString agentScopeDescription(const AppLocalizations &l, AgentScope scope);
// A backend time as local text.
QString agentShortDateTime(const AppFormats &f, qint64 micros);
QString agentLocalDate(const AppFormats &f, qint64 micros);

// After the current events: where the keyed agent access controls under `root` are (the
// secret itself is never traced).
void traceAgentAccessKeys(QWidget *root, const QString &what);

class AgentTokenTile final : public QWidget {
    Q_OBJECT
public:
    AgentTokenTile(ProviderContainer &container, AgentToken token, bool showOwner, QWidget *parent = nullptr);

private:
    ProviderContainer &_container;
    AgentToken _token;
    ProviderSubscription _link;
};

class AgentTokenList final : public QWidget {
    Q_OBJECT
public:
    AgentTokenList(ProviderContainer &container, AgentTokensKey key, QString emptyText, QWidget *parent = nullptr);
    // While shown the list reads the tokens again this often, so "Never used" and the last use
    // follow what the tokens do.
    static constexpr int kFollowMs = 15000;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    ProviderContainer &_container;
    AgentTokensKey _key;
    QString _emptyText;
    QVBoxLayout *_rows;
    ProviderSubscription _keep;
    QTimer *_follow;
    std::optional<QList<AgentToken>> _shown;
};

// Asks, then revokes; a toast tells how it went.
QCoro::Task<void> revokeAgentToken(QPointer<QWidget> context, ProviderContainer *container, AgentToken token);

class AgentCallsSection final : public QWidget {
    Q_OBJECT
public:
    // With `filterFrom`, the tokens of that list (once loaded, when there are any) filter the log.
    AgentCallsSection(ProviderContainer &container, QString orgId, bool all, QString title,
                      std::optional<AgentTokensKey> filterFrom, QWidget *parent = nullptr);

private:
    void follow();
    void refresh();
    void refreshFilter();
    ProviderContainer &_container;
    QString _orgId;
    bool _all;
    std::optional<QString> _tokenId;
    std::optional<AgentTokensKey> _filterKey;
    QComboBox *_filter = nullptr;
    QVBoxLayout *_rows;
    ProviderSubscription _keep;
    ProviderSubscription _tokens;
    ProviderSubscription _link;
};

}  // namespace vantery::agents
