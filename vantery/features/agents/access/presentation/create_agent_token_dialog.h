#pragma once

// The create-token dialog: a name, the permissions (implied ones ticked and locked), optional
// project and channel limits and the expiry; then the secret, shown once, copied only through
// the secret clipboard, covered while the window is hidden or minimised, and forgotten when the
// dialog closes, with the MCP client set-up beside it. A click outside does not close it.

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QDialog>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/agents/access/application/agent_access_providers.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vantery {
class OutlinedTextField;
}

namespace vantery::agents {

class CreateAgentTokenDialog final : public QDialog {
    Q_OBJECT
public:
    CreateAgentTokenDialog(ProviderContainer &container, QString orgId, bool projectsEnabled, QWidget *parent);
    ~CreateAgentTokenDialog() override;

    bool covered() const { return _covered; }
    bool hasSecret() const { return _created.has_value(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void reject() override;

private:
    void buildForm();
    void refreshForm();
    void submit();
    static QCoro::Task<void> create(QPointer<CreateAgentTokenDialog> self, AgentTokenDraft draft);
    void showCreated();
    void reveal(QWidget *anchor);
    void updateCover();
    void copy(const QString &text, bool secret);
    void copyDone(bool copied);

    ProviderContainer &_container;
    QString _orgId;
    bool _projectsEnabled;
    QSet<AgentScope> _chosen;
    bool _limitProjects = false;
    bool _limitChannels = false;
    QSet<QString> _projects;
    QSet<QString> _channels;
    int _expiryDays = 90;
    bool _busy = false;
    bool _attempted = false;
    std::exception_ptr _error;
    std::optional<CreatedAgentToken> _created;
    bool _covered = false;

    QLabel *_title = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_form = nullptr;
    QWidget *_topAnchor = nullptr;
    QWidget *_errorBanner = nullptr;
    OutlinedTextField *_name = nullptr;
    QLabel *_scopesMissing = nullptr;
    QWidget *_sensitiveWarning = nullptr;
    QList<QPair<AgentScope, QCheckBox *>> _scopeBoxes;
    QList<QPair<AgentScope, QLabel *>> _scopeNotes;
    QAbstractButton *_projectSwitch = nullptr;
    QWidget *_projectList = nullptr;
    QLabel *_projectsMissing = nullptr;
    QLabel *_projectChannels = nullptr;
    QAbstractButton *_channelSwitch = nullptr;
    QWidget *_channelList = nullptr;
    QLabel *_channelsMissing = nullptr;
    QList<QPushButton *> _expiryChips;
    QPushButton *_cancel = nullptr;
    QPushButton *_submit = nullptr;
    QWidget *_submitGuard = nullptr;
    QPushButton *_done = nullptr;
    QWidget *_shown = nullptr;
    QWidget *_cover = nullptr;
    QPointer<QWidget> _watchedWindow;
    ProviderSubscription _link;
    ProviderSubscription _keepChoices;
};

// Opens the dialog over `context`'s window; it deletes itself when closed.
CreateAgentTokenDialog *showCreateAgentTokenDialog(QWidget *context, ProviderContainer &container, const QString &orgId,
                                                   bool projectsEnabled);

}  // namespace vantery::agents
