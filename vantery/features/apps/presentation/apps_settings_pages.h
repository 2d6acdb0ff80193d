#pragma once

// The organisation's apps in the settings (the app's shell puts each body in its settings page): the list ("/settings/org/integrations/apps") with the
// switch that allows or pauses every app and "Create app", and one app's page
// ("/settings/org/apps/<id>") with its profile, permissions, delivery (webhook URL, signing
// secret, the delivery log), tokens, the API call log, and turning it off or deleting it. Everything is asked
// online; a session below the second factor gets the step-up notice first.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/apps/domain/apps_admin_records.h"
#include "vantery/core/providers/provider_container.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace vantery {
class AppLocalizations;
}

namespace vantery::apps {

class AppsAdminRepository;
class AppPermissionsEditor;

// Loads the overview of the current organisation and says how it went.
class OverviewLoader final : public QObject {
    Q_OBJECT
public:
    OverviewLoader(ProviderContainer &container, QObject *parent);
    void load();
    const std::optional<AppsAdminOverview> &overview() const { return _overview; }
    // The last loaded name conflicts (empty before the first answer; a failed load keeps them).
    const QList<AppNameConflict> &nameConflicts() const { return _conflicts; }
    const std::exception_ptr &error() const { return _error; }
    bool loading() const { return _loading; }
    const QString &orgId() const { return _orgId; }

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<OverviewLoader> self, int generation);
    ProviderContainer &_container;
    QString _orgId;
    std::optional<AppsAdminOverview> _overview;
    QList<AppNameConflict> _conflicts;
    std::exception_ptr _error;
    bool _loading = false;
    int _generation = 0;
};

using AppsGoTo = std::function<void(QString)>;

// What the two bodies share: the container, the way to another location, texts.
class AppsBodyBase : public QWidget {
    Q_OBJECT
public:
    AppsBodyBase(ProviderContainer &container, AppsGoTo go, QWidget *parent);

protected:
    ProviderContainer &container() const { return _container; }
    void go(const QString &location) const {
        if (_go) _go(location);
    }
    AppLocalizations l10n() const;
    ProviderContainer &_container;
    AppsGoTo _go;
    QVBoxLayout *_column;
    QHBoxLayout *_row;
};

class AppsSettingsPage final : public AppsBodyBase {
    Q_OBJECT
public:
    AppsSettingsPage(ProviderContainer &container, AppsGoTo go, QWidget *parent = nullptr);
    ~AppsSettingsPage() override;
    OverviewLoader *loader() const { return _loader; }

private:
    void rebuild();
    void buildList(QVBoxLayout *column, const AppsAdminOverview &overview);
    QCoro::Task<void> setEnabled(bool enabled);
    QCoro::Task<void> createApp();

    OverviewLoader *_loader;
    QWidget *_body = nullptr;
    bool _busy = false;
    ProviderSubscription _connectivity;
    bool _online = true;
};

// The apps the platform runs for the organisation, each with its state; an owner or admin turns
// the feedback app on or off here (nothing else of them can be changed). One change at a time.
class PlatformAppsSection final : public QWidget {
    Q_OBJECT
public:
    PlatformAppsSection(ProviderContainer &container, QString orgId, QString orgName, QList<PlatformApp> apps, bool readOnly,
                        std::function<void()> reload, QWidget *parent);

private:
    void build();
    QCoro::Task<void> setFeedback(PlatformApp app, bool on);

    ProviderContainer &_container;
    QString _orgId;
    QString _orgName;
    QList<PlatformApp> _apps;
    bool _readOnly = false;
    std::function<void()> _reload;
    bool _busy = false;
    QVBoxLayout *_rows = nullptr;
};

// The state line of a platform app ("On · posts in #feedback", "Turned off for Harbour", ...).
QString platformAppStatusText(const AppLocalizations &l, const PlatformApp &app, const QString &orgName);

// The delivery part of an app's page: webhook URL and its check, the signing secret, and the log.
class AppDeliverySection final : public QWidget {
    Q_OBJECT
public:
    AppDeliverySection(ProviderContainer &container, AdminApp app, bool editable, std::function<void()> reload,
                       QWidget *parent);
    void setApp(const AdminApp &app, bool editable);
    // Loads the first page (or, with `more`, the next one) of the log under the current filter.
    void load(bool more);
    void setFilter(std::optional<AppEventStatus> filter);
    const QList<AppDeliveryEvent> &events() const { return _events; }
    const std::optional<AppLogCursor> &next() const { return _next; }
    QLineEdit *urlField() const { return _url; }
    void verify();

private:
    static QCoro::Task<void> runLoad(QPointer<AppDeliverySection> self, bool more, int generation);
    QCoro::Task<void> verifyUrl();
    QCoro::Task<void> makeSecret();
    QCoro::Task<void> rotateSecret();
    QCoro::Task<void> resend(QString eventId);
    QCoro::Task<void> showSecret(ShownSecret secret, bool rotation);
    void rebuild();
    void updateUrlState();
    bool enabled() const { return _editable && !_busy; }

    ProviderContainer &_container;
    AdminApp _app;
    bool _editable;
    std::function<void()> _reload;
    QWidget *_urlBlock = nullptr;
    QLineEdit *_url = nullptr;
    QPushButton *_verifyButton = nullptr;
    QLabel *_urlState = nullptr;
    QWidget *_rest = nullptr;
    std::optional<AppDeliverySummary> _summary;
    QList<AppDeliveryEvent> _events;
    std::optional<AppLogCursor> _next;
    std::optional<AppEventStatus> _filter;
    std::optional<AppVerifyResult> _verifyResult;
    std::exception_ptr _loadError;
    bool _loading = true;
    bool _busy = false;
    // Each load carries the generation it was started in; a filter change or a fresh load starts
    // a new one, and a page of an older generation is dropped when it arrives.
    int _generation = 0;
};

class AppTokensSection final : public QWidget {
    Q_OBJECT
public:
    AppTokensSection(ProviderContainer &container, AdminApp app, bool editable, QWidget *parent);
    void setApp(const AdminApp &app, bool editable);
    void load();

private:
    static QCoro::Task<void> runLoad(QPointer<AppTokensSection> self, int generation);
    QCoro::Task<void> act(std::function<QCoro::Task<bool>()> action, QString done);
    QCoro::Task<void> create();
    QCoro::Task<void> rotate();
    QCoro::Task<void> revoke(AppToken token);
    QCoro::Task<void> show(ShownSecret secret);
    void rebuild();

    ProviderContainer &_container;
    AdminApp _app;
    bool _editable;
    std::optional<QList<AppToken>> _tokens;
    std::exception_ptr _error;
    bool _busy = false;
    int _generation = 0;
};

// The log of the app's API calls, page by page in the server's order; refresh starts over.
class AppCallsSection final : public QWidget {
    Q_OBJECT
public:
    AppCallsSection(ProviderContainer &container, AdminApp app, QWidget *parent);
    // The first page again (or, with `more`, the next one); nothing while a page is loading.
    void load(bool more);
    const QList<AppApiCall> &calls() const { return _calls; }
    bool loading() const { return _loading; }

private:
    static QCoro::Task<void> runLoad(QPointer<AppCallsSection> self, bool more);
    void rebuild();

    ProviderContainer &_container;
    AdminApp _app;
    QList<AppApiCall> _calls;
    std::optional<AppLogCursor> _cursor;
    bool _loading = false;
    std::exception_ptr _error;
};

class AppAdminPage final : public AppsBodyBase {
    Q_OBJECT
public:
    AppAdminPage(ProviderContainer &container, AppsGoTo go, QString appId, QWidget *parent = nullptr);
    ~AppAdminPage() override;
    OverviewLoader *loader() const { return _loader; }

private:
    void rebuild();
    void buildBody(QVBoxLayout *column, const AdminApp &app, bool appsEnabled);
    QCoro::Task<void> run(std::function<QCoro::Task<bool>()> action, QString done);
    QCoro::Task<void> saveProfile();
    QCoro::Task<void> changePicture();
    QCoro::Task<void> removePicture();
    QCoro::Task<void> savePermissions();
    QCoro::Task<void> setDisabled(bool disabled);
    QCoro::Task<void> deleteApp();
    bool editable() const { return _online && !_busy; }
    void refreshEnabled();

    QString _appId;
    OverviewLoader *_loader;
    QWidget *_body = nullptr;
    std::optional<AdminApp> _shown;
    QLineEdit *_name = nullptr;
    QLabel *_nameError = nullptr;
    QPlainTextEdit *_description = nullptr;
    QPushButton *_saveProfile = nullptr;
    QPushButton *_pictureChange = nullptr;
    QPushButton *_pictureRemove = nullptr;
    QPushButton *_savePermissions = nullptr;
    AppPermissionsEditor *_permissions = nullptr;
    AppDeliverySection *_delivery = nullptr;
    AppTokensSection *_tokens = nullptr;
    AppCallsSection *_calls = nullptr;
    AppScopeSet _scopes;
    AppEventSet _events;
    std::optional<QString> _serverNameError;
    bool _busy = false;
    bool _online = true;
    ProviderSubscription _connectivity;
};

// Traces the keyed apps controls under `root` (for the outside-in tests; off without the trace).
void traceApps(QWidget *root, const QString &what);

}  // namespace vantery::apps
