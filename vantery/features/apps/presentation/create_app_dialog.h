#pragma once

// The dialog in which an owner or admin creates a bot app: name, description, permissions,
// delivery and who adds it to channels. Creating makes the app, then its token and its signing
// secret, each on its own (a failure leaves only that part missing).

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <optional>

#include "vantery/features/apps/domain/apps_admin_records.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vantery {
class ProviderContainer;
class NeedsConnection;
}

namespace vantery::apps {

class AppPermissionsEditor;

class CreateAppDialog final : public QDialog {
    Q_OBJECT
public:
    CreateAppDialog(ProviderContainer &container, QString orgId, QWidget *parent);
    ~CreateAppDialog() override;
    const std::optional<CreatedApp> &created() const { return _created; }
    // What Create sends, from the form as it stands.
    AppDraft draft() const;
    void create();
    void reject() override;

private:
    static QCoro::Task<void> run(QPointer<CreateAppDialog> self);
    bool validate();
    void setBusy(bool busy);
    void showError(const std::exception_ptr &error);

    ProviderContainer &_container;
    QString _orgId;
    QLineEdit *_name = nullptr;
    QLabel *_nameError = nullptr;
    QPlainTextEdit *_description = nullptr;
    QLabel *_banner = nullptr;
    AppPermissionsEditor *_permissions = nullptr;
    QWidget *_choices = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_submit = nullptr;
    NeedsConnection *_submitWrap = nullptr;
    AppScopeSet _scopes{AppScope::channelsRead, AppScope::mentionsRead, AppScope::messagesWrite};
    AppEventSet _events{AppEventType::appMentioned};
    AppDelivery _delivery = AppDelivery::webhook;
    AppChannelPolicy _policy = AppChannelPolicy::members;
    std::optional<QString> _serverNameError;
    std::optional<CreatedApp> _created;
    bool _busy = false;
    std::unique_ptr<class ProviderSubscription> _connectivity;
};

// Shows the dialog over `context`'s window; with a result, shows the new app's token and signing
// secret once before returning (so they are seen even if `context` is gone by then).
QCoro::Task<std::optional<CreatedApp>> showCreateAppDialog(QPointer<QWidget> context, ProviderContainer &container,
                                                           QString orgId);

}  // namespace vantery::apps
