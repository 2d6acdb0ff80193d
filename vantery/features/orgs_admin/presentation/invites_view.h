#pragma once

// The invitations tab of the members page: open invitations with resend and revoke, the
// refresh and "Invite people" controls, and the dialogs that send and resend invitations.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <optional>

#include "vantery/core/l10n/app_language.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/orgs_admin/data/org_admin_repository.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantery {

class BannerSlot;
class BusyButton;
class OutlinedTextField;
class OrgInvitesController;

// The app's language as the invitation e-mail's default (the pseudo-locales as English).
AppLanguage defaultInviteLanguage(ProviderContainer &container);
// The viewer manages invitations of the current organisation.
std::optional<OrgMembership> adminMembership(ProviderContainer &container);

class InvitePeopleButton : public QWidget {
    Q_OBJECT
public:
    InvitePeopleButton(ProviderContainer &container, QWidget *parent = nullptr);
    // The label shows from this window width on.
    static int labelWidth(double windowWidth);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    ProviderContainer &_container;
    ProviderSubscription _watch;
    QPushButton *_button;
    QPointer<QWidget> _window;
};

// Opens the invite dialog and toasts the address an invitation went to.
QCoro::Task<void> inviteFlow(QWidget *context, ProviderContainer &container, QString orgId);

class InvitesRefreshButton : public QWidget {
    Q_OBJECT
public:
    InvitesRefreshButton(ProviderContainer &container, QWidget *parent = nullptr);

private:
    ProviderContainer &_container;
    ProviderSubscription _watch;
    QPushButton *_button;
};

class InviteLanguageField : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kKeyRole = Qt::UserRole + 1;
    InviteLanguageField(AppLanguage language, QWidget *parent = nullptr);
    AppLanguage language() const;
    void setLanguage(AppLanguage language);
    // The item whose key is "invite-language-" + tag, or -1.
    int indexOfKey(const QString &key) const;

Q_SIGNALS:
    void languageChanged(AppLanguage language);
};

class InviteDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHours[] = {1, 24, 168, 336, 720};

    InviteDialog(ProviderContainer &container, QString orgId, QWidget *parent = nullptr);
    static QCoro::Task<std::optional<IssuedInvite>> ask(QWidget *context, ProviderContainer &container, QString orgId);
    std::optional<IssuedInvite> issued() const { return _issued; }
    // The e-mail rule of the field.
    static bool validEmail(const QString &text);

private:
    void send();
    static QCoro::Task<void> sending(QPointer<InviteDialog> self);
    void updateRoleHelp();

    ProviderContainer &_container;
    QString _orgId;
    std::optional<IssuedInvite> _issued;
    bool _sending = false;
    BannerSlot *_banner;
    OutlinedTextField *_email;
    QComboBox *_role;
    QLabel *_roleHelp;
    QComboBox *_expiry;
    InviteLanguageField *_language;
    QPushButton *_cancel;
    BusyButton *_send;
};

class InvitesBody : public QWidget {
    Q_OBJECT
public:
    InvitesBody(ProviderContainer &container, QWidget *parent = nullptr);

private:
    void rebuild();
    ProviderContainer &_container;
    ProviderSubscription _org;
    ProviderSubscription _invites;
    ProviderSubscription _members;
    QMetaObject::Connection _changed;
    QMetaObject::Connection _membersChanged;
    QString _orgId;
    QString _shown;
    QVBoxLayout *_layout;
    QWidget *_content = nullptr;
};

// One invitation's row.
class InviteRow : public QWidget {
    Q_OBJECT
public:
    InviteRow(ProviderContainer &container, OrgInvite invite, OrgMembership org, std::optional<QString> inviter,
              QDateTime now, QWidget *parent = nullptr);
    bool busy() const { return _busy; }

private:
    void setBusy(bool busy);
    static QCoro::Task<void> revoke(QPointer<InviteRow> self);
    static QCoro::Task<void> resend(QPointer<InviteRow> self);
    static QCoro::Task<void> rowAction(QPointer<InviteRow> self, std::function<QCoro::Task<void>()> call,
                                       QString success);

    ProviderContainer &_container;
    OrgInvite _invite;
    OrgMembership _org;
    bool _busy = false;
    QWidget *_buttons;
    QWidget *_ring;
};

}  // namespace vantery
