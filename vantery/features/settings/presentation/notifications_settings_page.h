#pragma once

// "/settings/notifications": what notifications show, and do-not-disturb.

#include "vantery/features/settings/presentation/settings_shell.h"

namespace vantery {

class NotificationsSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit NotificationsSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
};

}  // namespace vantery
