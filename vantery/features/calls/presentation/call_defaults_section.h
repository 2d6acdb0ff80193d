#pragma once

// The call defaults of this device: the microphone, camera and speaker calls start with, a test
// of them (camera preview, microphone level, test sound), and whether calls start with the
// microphone or the camera off. Keys: "call-defaults-microphone", "call-defaults-camera",
// "call-defaults-speaker" (each a row that opens the device picker of its kind),
// "call-defaults-test" with "call-defaults-test-start"/"-stop", the panel
// "call-defaults-test-panel", "call-defaults-join-mic-off", "call-defaults-join-camera-off".

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/calls/application/video_provider.h"
#include "vantery/features/calls/domain/call_defaults.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/presentation/call_glyphs.h"
#include "vantery/features/calls/presentation/device_picker_dialog.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace vantery::calls {

class CallDefaultsController;
class CameraTest;
class MediaDevices;
class MicrophoneTest;
class VideoSurface;
enum class VideoDeviceKind;

// Paints a level between 0 and 1 as a filled share of the bar; the fill is its own child
// ("call-defaults-level-fill") so its width can be read like any other keyed control.
class LevelBar : public QWidget {
    Q_OBJECT
public:
    explicit LevelBar(QWidget *parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return _fraction; }
    QWidget *fill() const { return _fill; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    QWidget *_fill;
    double _fraction = 0;
};

class CallDefaultsSection : public QWidget {
    Q_OBJECT
public:
    // Wraps a row in the page's settings anchor of that id; the section asks for the ids its
    // keys have (callsAnchorsByKey).
    using Anchor = std::function<QWidget *(const QString &anchorId, QWidget *row)>;
    CallDefaultsSection(ProviderContainer &container, QWidget *parent = nullptr, Anchor anchor = {});
    ~CallDefaultsSection() override;
    // The row of a kind (0 microphone, 1 camera, 2 speaker); a click opens its picker.
    DeviceRow *row(int kind) const { return _rows[kind]; }
    // Opens the device picker of `kind` and stores what it answers.
    void pick(VideoDeviceKind kind);
    // The picker open now, if any.
    DevicePickerDialog *openPicker() const { return _picker; }

    void startTest();
    void stopTest();
    bool testing() const { return _testing; }
    QPushButton *testButton() const;
    LevelBar *levelBar() const { return _levelBar; }
    MicrophoneTest *microphoneTest() const { return _micTest.get(); }
    CameraTest *cameraTest() const { return _cameraTest.get(); }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QLabel *iconLabel(CallGlyph glyph, QWidget *parent);
    void paintIcons();
    void refresh();
    void updateTest();
    void picked(VideoDeviceKind kind, std::optional<StoredDevice> before, std::optional<VideoDevice> device);
    void devicePicked(VideoDeviceKind kind, const QString &previousId, const QString &pickedId);
    QCoro::Task<void> openCamera(int generation);
    QCoro::Task<void> openMicrophone(int generation);
    QCoro::Task<void> playSound();
    void dropCamera();
    void dropMicrophone();
    void trace();
    bool inCall() const;

    ProviderContainer &_container;
    std::shared_ptr<CallDefaultsController> _defaults;
    std::shared_ptr<MediaDevices> _devices;
    DeviceRow *_rows[3];
    QPointer<DevicePickerDialog> _picker;
    QCheckBox *_micOff;
    QCheckBox *_cameraOff;
    bool _filling = false;

    QLabel *_testHint;
    QPushButton *_start;
    QPushButton *_stop;
    QWidget *_panel;
    QStackedLayout *_preview;
    VideoSurface *_surface;
    QLabel *_cameraErrorLabel;
    QWidget *_cameraSpinner;
    QWidget *_cameraNothing;
    QLabel *_micErrorLabel;
    QLabel *_unavailableLabel;
    QWidget *_levelRow;
    LevelBar *_levelBar;
    QPushButton *_play;
    QLabel *_soundFailedLabel;
    QLabel *_onDefaultLabel;
    std::vector<std::pair<QLabel *, CallGlyph>> _icons;

    int _generation = 0;
    bool _testing = false;
    std::unique_ptr<CameraTest> _cameraTest;
    std::optional<QString> _cameraError;
    bool _cameraOpening = false;
    std::unique_ptr<MicrophoneTest> _micTest;
    std::optional<double> _level;
    std::optional<QString> _micError;
    bool _levelUnavailable = false;
    bool _soundPlaying = false;
    bool _soundFailed = false;
    // The last test sound played on the default speaker because the picked one could not.
    bool _soundOnDefault = false;
    ProviderSubscription _inCall;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::calls
