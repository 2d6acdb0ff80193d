#pragma once

// The calls settings page's remote-control section: the stop hot key, shown only on a device
// that can be controlled.

#include <QtWidgets/QWidget>

namespace vantery {
class ProviderContainer;
}

namespace vantery::remote_control {

class RemoteControlSettingsSection : public QWidget {
    Q_OBJECT
public:
    RemoteControlSettingsSection(ProviderContainer &container, QWidget *parent = nullptr);
};

}  // namespace vantery::remote_control
