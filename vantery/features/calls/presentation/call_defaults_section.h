#pragma once

// The call defaults of this device: the microphone, camera and speaker calls start with, and
// whether calls start with the microphone or the camera off. Keys: "call-defaults-microphone",
// "call-defaults-camera", "call-defaults-speaker" (each a list of "System default" and the
// devices), "call-join-mic-off", "call-join-camera-off", "call-defaults-retry".

#include <QtWidgets/QWidget>

#include <memory>

namespace vantery {
class ProviderContainer;
}

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace vantery::calls {

class CallDefaultsController;
class MediaDevices;

class CallDefaultsSection : public QWidget {
    Q_OBJECT
public:
    CallDefaultsSection(ProviderContainer &container, QWidget *parent = nullptr);
    ~CallDefaultsSection() override;
    // Lists the devices again (a failure shows "Couldn't list your devices." with a retry).
    void reload();
    QComboBox *picker(int kind) const;

private:
    void refresh();
    std::shared_ptr<CallDefaultsController> _defaults;
    std::shared_ptr<MediaDevices> _devices;
    QComboBox *_pickers[3];
    QCheckBox *_micOff;
    QCheckBox *_cameraOff;
    QLabel *_failed;
    QPushButton *_retry;
    bool _filling = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::calls
