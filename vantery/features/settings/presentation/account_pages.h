/*
 * Declares the password page and the deletion form with the two screens that host it. The
 * coroutines are static and take a QPointer to their page, because the page can be closed while
 * they wait and a member coroutine would go on with a dangling this. Each page's submit() is its
 * entry point, and busy() tells whether a request is running.
 */
#pragma once

#include <QtCore/QPointer>
#include <exception>
#include <optional>
#include <vector>

#include "vantery/features/auth/data/account_deletion_repository.h"
#include "vantery/features/settings/presentation/settings_shell.h"

class QStackedWidget;

namespace vantery {

class BannerSlot;
class BusyButton;
class OutlinedTextField;

// "/settings/account/password": the current password, then the new one twice.
class ChangePasswordSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit ChangePasswordSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
    bool busy() const { return _busy; }
    void submit();

private:
    bool validate();
    static QCoro::Task<void> runChange(QPointer<ChangePasswordSettingsPage> self, ProviderContainer *container,
                                       QString current, QString next);
    // Set by submit() and cleared by runChange() once the request has ended, if the page still
    // exists.
    bool _busy = false;
    BannerSlot *_banner;
    OutlinedTextField *_current;
    OutlinedTextField *_new;
    OutlinedTextField *_confirm;
    BusyButton *_submit;
};

// The account deletion form, with what goes and what stays, the organisations that block
// it, and the final question.
class AccountDeleteBody : public QWidget {
    Q_OBJECT
public:
    AccountDeleteBody(AccountEnvPtr env, QWidget *parent = nullptr);
    bool busy() const { return _busy; }
    void submit();

private:
    void loadBlockers();
    void rebuildLower();
    QString errorText(const std::exception_ptr &error) const;
    static QCoro::Task<void> runBlockers(QPointer<AccountDeleteBody> self, ProviderContainer *container,
                                         int generation);
    static QCoro::Task<void> runCount(QPointer<AccountDeleteBody> self, ProviderContainer *container);
    static QCoro::Task<void> runDelete(QPointer<AccountDeleteBody> self, ProviderContainer *container,
                                       QString password);

    AccountEnvPtr _env;
    bool _busy = false;
    int _unsent = 0;
    // Number of the latest blockers load; an answer carrying an older number is ignored.
    int _generation = 0;
    // Starts as true so that a rebuild before the first answer draws the progress ring and not the
    // form.
    bool _blockersLoading = true;
    std::exception_ptr _blockersError;
    QList<OwnedOrg> _blockers;
    // Organisations named by a refused deletion. While set, it outranks _blockers,
    // _blockersLoading and _blockersError.
    std::optional<QList<OwnedOrg>> _override;
    std::exception_ptr _pageError;
    QString _passwordError;
    // Carries the typed text from one rebuild of the form to the next.
    QString _password;
    // These three are replaced or left out by rebuildLower(), so they are QPointers that turn null
    // when their widget is deleted.
    QPointer<QWidget> _lower;
    QPointer<OutlinedTextField> _passwordField;
    QPointer<BusyButton> _submit;
};

// "/settings/account/delete".
class AccountDeleteSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit AccountDeleteSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
};

// "/delete-account": the same body for a user without an organisation, with a way back.
class DeleteAccountScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit DeleteAccountScreen(AccountEnvPtr env, QWidget *parent = nullptr);
};

}  // namespace vantery
