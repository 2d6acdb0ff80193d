#pragma once

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <optional>
#include <vector>

#include "vantery/features/settings/presentation/settings_shell.h"

class QButtonGroup;

class QDialog;

class QAbstractButton;

namespace vantery {
struct OrgMembership;
}

namespace vantery {

struct SettingsPageSpec;

// A registered page whose rows belong to features this build does not have yet: its frame
// and title only.
class PlainSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    PlainSettingsPage(AccountEnvPtr env, const QString &pageId, QWidget *parent = nullptr);
};

// "Language" (key "settings-language"): the choice, or the device's language; opens the picker.
class LanguageSettingsTile : public SettingsRow {
    Q_OBJECT
public:
    LanguageSettingsTile(ProviderContainer &container, QWidget *parent = nullptr);

private:
    void refresh();
    static QCoro::Task<void> pick(QPointer<LanguageSettingsTile> self, ProviderContainer *container);
    ProviderContainer &_container;
    std::vector<ProviderSubscription> _subs;
};

// "Theme": system, light or dark for this device ("settings-theme-<mode>").
class ThemeSettingsTile : public QWidget {
    Q_OBJECT
public:
    ThemeSettingsTile(ProviderContainer &container, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &_container;
    QButtonGroup *_segments;
    ProviderSubscription _sub;
};

// "Open at sign-in": a switch over launch at login (key "launch-at-login"), shown only where
// this device can start the app with the desktop session. The switch shows what the system
// reports, off and disabled until that is known, and is disabled while a change runs.
class DesktopSettingsSection : public QWidget {
    Q_OBJECT
public:
    DesktopSettingsSection(ProviderContainer &container, QWidget *parent = nullptr);
    QAbstractButton *launchAtLoginSwitch() const { return _switch; }

private:
    void refresh();
    static QCoro::Task<void> change(QPointer<DesktopSettingsSection> self, ProviderContainer *container, bool on);
    ProviderContainer &_container;
    QAbstractButton *_switch = nullptr;
    bool _busy = false;
    ProviderSubscription _sub;
    QMetaObject::Connection _changed;
};

// The read-only list of keyboard shortcuts ("settings-shortcuts").
class ShortcutsReference : public QWidget {
    Q_OBJECT
public:
    ShortcutsReference(bool projectsOn, QWidget *parent = nullptr);
};

class PreferencesSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit PreferencesSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);

private:
    std::vector<ProviderSubscription> _subs;
};

// How much of the current organisation stays on this device ("settings-storage").
class StorageSettingsSection : public QWidget {
    Q_OBJECT
public:
    StorageSettingsSection(ProviderContainer &container, QWidget *parent = nullptr);

private:
    void rebuild();
    static QCoro::Task<void> measure(QPointer<StorageSettingsSection> self, ProviderContainer *container, QString orgId);
    // Clears the organisation's copy, then measures the space used again.
    static QCoro::Task<void> clearAndMeasure(QPointer<StorageSettingsSection> self, ProviderContainer *container,
                                             OrgMembership org);
    ProviderContainer &_container;
    QWidget *_body = nullptr;
    std::optional<QString> _usage;
    std::optional<QString> _usageTotal;
    std::vector<ProviderSubscription> _subs;
    QMetaObject::Connection _choices;
    // The current organisation's limit as the server sets it.
    void followServerLimit(const std::optional<QString> &orgId);
    ProviderSubscription _serverLimitSub;
    QMetaObject::Connection _serverLimit;
    QMetaObject::Connection _localLimit;
};

class StorageSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit StorageSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
};

// "GitHub" on the integrations page: the organisation's connection in one line (waiting for the
// browser, waiting for a confirmation, off, or the number of linked accounts).
class GitHubOrgTile : public SettingsRow {
    Q_OBJECT
public:
    GitHubOrgTile(ProviderContainer &container, QString orgId, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &_container;
    QString _orgId;
    ProviderSubscription _statusKeep;
    ProviderSubscription _flowKeep;
};

// An entry of the integrations page that a feature built on the settings supplies (its status
// line, say) in place of the plain row, by page id.
using IntegrationTileFactory = std::function<SettingsRow *(AccountEnvPtr env, QWidget *parent)>;
void setIntegrationTile(const QString &pageId, IntegrationTileFactory factory);

class IntegrationsSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit IntegrationsSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
};

// The about page's legal links: https addresses with a host only.
struct AboutLegalLinks {
    std::optional<QString> privacy;
    std::optional<QString> terms;
    static std::optional<QString> https(const QString &text);
    static AboutLegalLinks parse(const QString &site);
};

class AboutSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit AboutSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
};

// The application's about box ("about-dialog"): name, version and the way to the licences.
QDialog *showAboutDialog(QWidget *context, const QString &version);
// The licences registered at start-up ("licenses-dialog"): one entry per licence, with the
// packages it covers, and the text of the chosen one.
QDialog *showLicensesDialog(QWidget *context, const QString &version);

}  // namespace vantery
