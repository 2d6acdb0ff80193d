#include "vantery/features/settings/presentation/notifications_settings_page.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/features/settings/application/settings_context.h"
#include "vantery/features/settings/presentation/notification_overrides.h"
#include "vantery/features/settings/presentation/phone_hold_setting.h"
#include "vantery/features/settings/presentation/push_preview_setting.h"
#include "vantery/features/status_settings/presentation/account_status_section.h"
#include "vantery/features/work_hub/presentation/work_notify_toggles.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

NotificationsSettingsPage::NotificationsSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          env, QStringLiteral("settings-notifications"),
          [](const AppLocalizations &t) { return t.settingsNotificationsTitle(); }, parent) {
    const AppLocalizations t = l10n();
    // This device: on the desktop app, how notifications behave here.
    auto *deviceTitle = titleText(t.settingsNotificationsDeviceTitle(), list(), 16);
    deviceTitle->setObjectName(QStringLiteral("settings-notifications-device"));
    deviceTitle->setContentsMargins(16, 0, 16, 0);
    list()->addRow(deviceTitle);
    if (container().read(settingsContextProvider).desktop) {
        auto *desktop = new SettingsRow(QStringLiteral("desktop-notifications"), t.desktopNotificationsTitle());
        desktop->setSubtitle(t.desktopNotificationsBodyTray());
        list()->addRow(new SettingsAnchor(QStringLiteral("desktop"), desktop, list()));
    }
    // The server holds pushes to the phone while the user works here.
    list()->addRow(new SettingsAnchor(QStringLiteral("phone-hold"), new PhoneHoldSetting(container(), list()), list()));
    auto *preview = new QWidget(list());
    auto *column = formColumn(preview, 4);
    // The heading lines up with the rows below, which carry their own inset.
    auto *heading = new QVBoxLayout;
    heading->setContentsMargins(16, 0, 16, 0);
    heading->setSpacing(2);
    heading->addWidget(titleText(t.settingsNotificationsPreviewTitle(), preview, 16));
    heading->addWidget(bodyText(t.settingsNotificationsPreviewHint(), preview, false, true));
    column->addLayout(heading);
    column->addWidget(new PushPreviewSetting(container(), preview));
    list()->addRow(new SettingsAnchor(QStringLiteral("preview"), preview, list()));

    // The follow-working-hours row gets an anchor of its own so search can reach it.
    DndSettingsSection::Wrap wrap = [](QWidget *row) -> QWidget * {
        return new SettingsAnchor(QStringLiteral("dnd-follow-hours"), row);
    };
    list()->addRow(new SettingsAnchor(QStringLiteral("dnd"), new DndSettingsSection(container(), wrap), list()));

    // Work notifications: with a current organisation, switches per group for devices and inbox.
    if (container().read(settingsContextProvider).role) {
        auto *workTitle = titleText(t.workNotifyMenuEntry(), list(), 16);
        workTitle->setObjectName(QStringLiteral("settings-notifications-work"));
        workTitle->setContentsMargins(16, 8, 16, 0);
        list()->addRow(workTitle);
        auto anchor = [](const QString &id, QWidget *row) -> QWidget * { return new SettingsAnchor(id, row); };
        list()->addRow(new work_hub::WorkNotifyToggles(container(), anchor, list()));
    }
    // Per conversation: only with a role in a current organisation.
    if (container().read(settingsContextProvider).role) {
        auto go = _env->go;
        list()->addRow(new SettingsAnchor(QStringLiteral("overrides"),
                                          new NotificationOverridesSection(container(), go), list()));
    }
}

}  // namespace vantery
