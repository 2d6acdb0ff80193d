#pragma once

// The organisation overview settings page: picture and name, theme colour, the viewer's
// role and leaving; and the row of the offline policy, shown by the offline settings page.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/settings/presentation/settings_shell.h"

class QLabel;
class QPushButton;

namespace vantery {

class BusyButton;
class OutlinedTextField;
class RemoteAvatar;

class OrgIdentitySection : public QWidget {
    Q_OBJECT
public:
    OrgIdentitySection(ProviderContainer &container, OrgMembership membership, QWidget *parent = nullptr);
    // A newer membership: a changed name replaces the field's text.
    void setMembership(OrgMembership membership);
    bool editable() const;
    bool busy() const { return _busy; }
    void save();

private:
    void refresh();
    // `action` answers false when the user backed out (nothing to report).
    static QCoro::Task<void> run(QPointer<OrgIdentitySection> self, std::function<QCoro::Task<bool>()> action,
                                 QString success);
    static QCoro::Task<bool> changePicture(ProviderContainer *container, QPointer<QWidget> context, QString orgId);

    ProviderContainer &_container;
    OrgMembership _membership;
    bool _busy = false;
    RemoteAvatar *_avatar = nullptr;
    QPushButton *_change = nullptr;
    QPushButton *_remove = nullptr;
    OutlinedTextField *_name = nullptr;
    QPushButton *_save = nullptr;
};

// "Offline copies on devices": shows the organisation's limit and changes it.
class OfflinePolicyTile : public QWidget {
    Q_OBJECT
public:
    OfflinePolicyTile(ProviderContainer &container, OrgMembership membership, QWidget *parent = nullptr);
    static QString label(const AppLocalizations &texts, std::optional<int> days);
    // The choices offered for a current value, in order.
    static QList<std::optional<int>> choicesFor(std::optional<int> current);

private:
    void refresh();
    static QCoro::Task<void> choose(QPointer<OfflinePolicyTile> self, std::optional<int> current);

    ProviderContainer &_container;
    OrgMembership _membership;
    ProviderSubscription _watch;
    QMetaObject::Connection _changed;
    SettingsRow *_row;
};

// The page's entries in order, anchors applied; `go` moves the app to a location.
QList<QWidget *> orgOverviewSections(ProviderContainer &container, const OrgMembership &membership, bool gifsAvailable,
                                     std::function<void(QString)> go, QWidget *parent);

class OrgOverviewSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit OrgOverviewSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);

private:
    void rebuild();
    ProviderSubscription _org;
    QString _shownOrgId;
    OrgRole _shownRole = OrgRole::guest;
    QList<QWidget *> _rows;
    QPointer<OrgIdentitySection> _identity;
};

// The organisation's limit on device copies, with what it means; empty without an organisation.
class OfflineSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit OfflineSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);

private:
    void rebuild();
    ProviderSubscription _org;
    QString _shownOrgId;
    QList<QWidget *> _rows;
};

}  // namespace vantery
