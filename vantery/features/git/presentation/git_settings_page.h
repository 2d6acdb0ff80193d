#pragma once

// The organisation's "GitHub" settings page: connecting accounts through the browser, confirming
// or rejecting pending links, each linked account with its repositories and their switches, and
// disconnecting. Everything comes from the organisation's connection status, asked online.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <optional>

#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/features/work/application/git_connect.h"

class QVBoxLayout;

namespace vantery::git {

class GitHubSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    // `github`: the result the browser came back with ("linked", "pending", ...), if any.
    GitHubSettingsPage(AccountEnvPtr env, std::optional<QString> github, QWidget *parent = nullptr);
    ~GitHubSettingsPage() override;

private:
    void rebuild();
    void layoutStatus(const work::GitConnectionStatus &status);
    QWidget *notice(const QString &key, const QString &text, const std::optional<QString> &second);
    QWidget *pendingCard(const work::GitPendingLink &link);
    QWidget *installationCard(const work::GitInstallation &installation, const QList<work::GitRepo> &repos,
                              bool readOnly);
    QWidget *repoRow(const work::GitRepo &repo, bool readOnly);
    QWidget *connectSection(const work::GitConnectionStatus &status);
    QCoro::Task<void> connectGit(work::GitLinkMode mode);
    QCoro::Task<void> decide(work::GitPendingLink link, bool connect);
    QCoro::Task<void> switchRepo(QString repoId, bool enabled);
    QCoro::Task<void> disconnect(work::GitInstallation installation);
    void announceLinked();
    void showWebResult();
    bool online() const;

    QString _orgId;
    std::optional<work::GitWebResult> _webResult;
    std::shared_ptr<work::GitStatusController> _status;
    std::shared_ptr<work::GitConnectFlow> _flow;
    ProviderSubscription _statusKeep;
    ProviderSubscription _flowKeep;
    ProviderSubscription _connectivity;
    QWidget *_body = nullptr;
    bool _busy = false;
    QHash<QString, bool> _requested;  // repository id -> the value being switched to
    QSet<QString> _deciding;
    bool _built = false;
};

}  // namespace vantery::git
