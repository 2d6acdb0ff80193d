#pragma once

// "/connect": where a member approves or denies a device code an outside client shows. Without
// a valid code it asks for one; with one it looks the request up and shows who asks (client and
// machine, made safe), the agent it would work for, its name, the projects it asked for, the
// permissions and capabilities, the code's time of asking and of expiry. A code that did not come
// from the member's own typing in the app (a link) opens with Approve disabled until the member
// types the code's last 4 letters from their terminal; permissions start read-only.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/agents/domain/agent_records.h"

class QVBoxLayout;

namespace vantery::agents {

class AgentConnectScreen final : public QWidget {
    Q_OBJECT
public:
    AgentConnectScreen(AccountEnvPtr env, std::optional<QString> rawCode, QWidget *parent = nullptr);
    ~AgentConnectScreen() override;

private:
    struct Form;
    void rebuild();
    void showCodeEntry();
    void showNotice(const QString &key, const QString &text, bool typeAnother);
    void showForm();
    void showResult(bool approved);
    void refreshForm();
    void leave();
    QWidget *takeBody();
    static QCoro::Task<void> look(QPointer<AgentConnectScreen> self, QString code);
    static QCoro::Task<void> approve(QPointer<AgentConnectScreen> self);
    static QCoro::Task<void> deny(QPointer<AgentConnectScreen> self);

    AccountEnvPtr _env;
    ProviderContainer &_container;
    std::optional<QString> _code;  // normalised
    bool _typed = false;           // typed in the app, not opened from a link
    std::optional<AgentConnectRequest> _request;
    std::optional<ApprovedAgentSession> _approved;
    std::unique_ptr<Form> _form;
    QVBoxLayout *_column = nullptr;
    QWidget *_actions = nullptr;  // below the scrolled form: always in view
    QWidget *_body = nullptr;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::agents
