#pragma once

#include <QCoroTask>
#include <QtWidgets/QWidget>
#include <optional>
#include <vector>

#include "vantery/features/settings/presentation/settings_shell.h"

class QButtonGroup;

class QDialog;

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
    ProviderContainer &_container;
    QWidget *_body = nullptr;
    std::optional<QString> _usage;
    std::optional<QString> _usageTotal;
    std::vector<ProviderSubscription> _subs;
    QMetaObject::Connection _choices;
};

class StorageSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit StorageSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
};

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
