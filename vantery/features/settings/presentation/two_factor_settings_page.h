#pragma once

#include <QtCore/QPointer>
#include <vector>

#include "vantery/features/auth/domain/two_factor_status.h"
#include "vantery/features/settings/presentation/settings_shell.h"

class QStackedWidget;

namespace vantery {

class TwoFactorSetupFlow;

// The account page's row: two-factor on or off; opens the two-factor page.
class TwoFactorSettingsTile : public SettingsRow {
    Q_OBJECT
public:
    explicit TwoFactorSettingsTile(AccountEnvPtr env, QWidget *parent = nullptr);

private:
    void refresh();
    AccountEnvPtr _env;
    std::vector<ProviderSubscription> _subs;
};

// "/settings/account/two-factor": turn two-factor on and off, replace the recovery codes.
class TwoFactorSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit TwoFactorSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
    bool busy() const { return _busy; }
    void newCodes();
    void turnOff();

private:
    void rebuild();
    using Action = std::function<QCoro::Task<void>(QPointer<TwoFactorSettingsPage>, ProviderContainer *)>;
    // Asks, then runs `action` while busy; a failure goes to the error toast.
    static QCoro::Task<void> runConfirmed(QPointer<TwoFactorSettingsPage> self, ProviderContainer *container,
                                          ConfirmRequest request, Action action);
    static QCoro::Task<void> showNewCodes(QPointer<TwoFactorSettingsPage> self, ProviderContainer *container);
    static QCoro::Task<void> removeFactor(QPointer<TwoFactorSettingsPage> self, ProviderContainer *container);

    bool _enrolling = false;
    bool _busy = false;
    QPointer<QWidget> _body;
    QPointer<TwoFactorSetupFlow> _flow;
    std::vector<ProviderSubscription> _subs;
};

// "/settings/org/security": the current organisation's two-factor requirement.
class OrgSecuritySettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit OrgSecuritySettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
    bool busy() const { return _busy; }
    // Asks, then sets the requirement; the switch shows the stored value until re-read.
    void set(bool required);

private:
    void load();
    void rebuild();
    static QCoro::Task<void> runLoad(QPointer<OrgSecuritySettingsPage> self, ProviderContainer *container,
                                     QString orgId, int generation);
    static QCoro::Task<void> runSet(QPointer<OrgSecuritySettingsPage> self, ProviderContainer *container, QString orgId,
                                    QString name, bool required, int without);

    bool _busy = false;
    int _generation = 0;
    std::optional<QString> _orgId;
    std::optional<OrgTwoFactorOverview> _overview;
    std::exception_ptr _error;
    QPointer<QWidget> _body;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery
