#pragma once

// Asking the member's agent for a job: who can take it, which session (asked only when there
// is a choice), the send and a toast of how it went. The flow never throws; every outcome is a
// toast. The triage button of the work views' selection bars starts it for the selected items.

#include <QCoroTask>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/agents/domain/agent_records.h"

class QDialog;
class QPushButton;
class QToolButton;

namespace vantery {
class AppLocalizations;
class NeedsConnection;
}  // namespace vantery

namespace vantery::agents {
class AgentRequestTargetsCache;

class AgentsException;

inline constexpr int kAgentItemsRequestMax = 20;

QString agentRequestKindLabel(const AppLocalizations &l, AgentRequestKind kind);
// Agent " · " label, each made safe as app text.
QString agentRequestSessionName(const AppLocalizations &l, const AgentRequestSession &session);
QString agentRequestErrorText(const AppLocalizations &l, const AgentsException &error,
                              const std::optional<AgentRequestSession> &session, const AgentRequestTargets &targets,
                              std::optional<AgentRequestKind> kind);

// Every session of the targets, one radio row each (those needing an update disabled); Send
// (or `confirmLabel`) only online and with a choice. Answers none when cancelled.
QDialog *showAgentSessionPicker(QWidget *context, ProviderContainer *container, const AgentRequestTargets &targets,
                                const QString &title, std::function<void(std::optional<AgentRequestSession>)> done,
                                const QString &minClient = QStringLiteral("0.11.0"), const QString &confirmLabel = {});
// Where the outside client's set-up explains connecting a folder.
const QUrl &agentRequestConnectUri();

// The request flow. While one runs for a key (kind and context), a second start of the same key
// sends nothing: a double press makes one request, so no work is made twice.
QCoro::Task<void> runAgentRequest(QPointer<QWidget> context, ProviderContainer *container, AgentRequestKind kind,
                                  AgentRequestContext requestContext);

// A request that waits because its session ended, handed to another session the member picks
// (always asked, even with one choice). Like the request flow it never throws: every outcome is
// a toast.
QCoro::Task<void> handWaitingAgentRequest(QPointer<QWidget> context, ProviderContainer *container, QString requestId,
                                          QString title);

// "Catch me up" in a channel's header: shown for a channel that is not archived, has a project,
// while the member's agent can catch up there; enabled online, and not while one is being sent.
// "Connect a session for KEY" when the targets name a project, else "Connect a session".
QString agentRequestConnectLabel(const AppLocalizations &l, const AgentRequestTargets &targets);

class AgentRequestButton final : public QWidget {
    Q_OBJECT
public:
    AgentRequestButton(ProviderContainer &container, QString conversationId, QWidget *parent = nullptr);
    // The channel's own part of the rule: not archived and with a project.
    void setEligible(bool eligible);

private:
    void refresh();
    // The label and icon follow the cached targets: a channel whose project has no session
    // reads "Connect a session for KEY".
    void lookAtTargets();
    ProviderContainer &_container;
    QString _conversationId;
    bool _eligible = false;
    bool _looking = false;
    std::optional<bool> _needsConnect;
    std::shared_ptr<AgentRequestTargetsCache> _cache;
    QMetaObject::Connection _cacheLink;
    QToolButton *_button = nullptr;
    NeedsConnection *_wrapper = nullptr;
    std::vector<ProviderSubscription> _subs;
};

// "Triage with my agent": hidden without ids or while the kind is off; enabled online and for
// at most 20 ids (more: disabled with "Select at most 20 items").
class AgentItemsRequestButton final : public QWidget {
    Q_OBJECT
public:
    AgentItemsRequestButton(ProviderContainer &container, QWidget *parent = nullptr);
    void setItemIds(QStringList ids);
    QPushButton *button() const { return _button; }

private:
    void refresh();

    ProviderContainer &_container;
    QStringList _ids;
    QPushButton *_button = nullptr;
    NeedsConnection *_wrapper = nullptr;
    ProviderSubscription _kindOn;
    ProviderSubscription _connectivity;
};

}  // namespace vantery::agents
