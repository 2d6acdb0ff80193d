#pragma once

// The dialog that picks the microphone, camera or speaker calls start with: "System default"
// ("call-defaults-pick-default"), the stored device when it is not plugged in
// ("call-defaults-pick-missing"), then a ring while the devices load
// ("call-defaults-pick-loading"), "Couldn't list your devices." with "Try again"
// ("call-defaults-pick-failed", "call-defaults-pick-retry"), "None found"
// ("call-defaults-pick-none") or one row per device of the kind ("call-defaults-pick:" + id).
// It lists again whenever the set of devices changes while it is open.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>

#include <memory>
#include <optional>

#include "vantery/features/calls/application/video_provider.h"
#include "vantery/features/calls/domain/call_defaults.h"
#include "vantery/features/calls/engine/state_stream.h"

class QScrollArea;
class QVBoxLayout;

namespace vantery::calls {

class MediaDevices;

// One choice of the picker, and the row of the section that opens it: a title, a quieter
// second line, and at the end a check mark (a picked row) or a drop-down mark.
class DeviceRow : public QAbstractButton {
    Q_OBJECT
    // A property, so that a live switch of language reaches the painted second line.
    Q_PROPERTY(QString subtitle READ subtitle WRITE setSubtitle)
public:
    enum class Mark { none, check, dropDown };
    DeviceRow(const QString &title, const QString &subtitle, QWidget *parent = nullptr);
    void setSubtitle(const QString &subtitle);
    QString subtitle() const { return _subtitle; }
    void setMark(Mark mark);
    Mark mark() const { return _mark; }
    // A line icon before the texts (the section's rows).
    void setLeadingIcon(const QIcon &icon);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString _subtitle;
    Mark _mark = Mark::none;
    QIcon _leading;
    bool _hovered = false;
};

// The dialog's answer: a device, or none for the system default. Closing it without one
// changes nothing.
struct DevicePick {
    std::optional<VideoDevice> device;
};

class DevicePickerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    DevicePickerDialog(VideoDeviceKind kind, std::shared_ptr<MediaDevices> devices, std::optional<StoredDevice> stored,
                       QWidget *parent = nullptr);
    ~DevicePickerDialog() override;

    // Set once a row was chosen; none when the dialog closed otherwise.
    const std::optional<DevicePick> &pick() const { return _pick; }
    // The devices of the kind after the last good load; none before the first.
    const std::optional<QList<VideoDevice>> &devices() const { return _devices; }
    bool failed() const { return _failed; }

    void done(int result) override;

private:
    void load();
    void rebuild();
    void choose(std::optional<VideoDevice> device);
    DeviceRow *addRow(const QString &key, const QString &title, const QString &subtitle, bool checked);

    VideoDeviceKind _kind;
    std::shared_ptr<MediaDevices> _service;
    std::optional<StoredDevice> _stored;
    std::optional<QList<VideoDevice>> _devices;
    bool _failed = false;
    bool _closed = false;
    // Loads overlap when changes come quickly: a result older than the one shown is dropped.
    int _started = 0, _shown = 0;
    Subscription _changes;
    std::optional<DevicePick> _pick;
    QScrollArea *_scroll;
    QWidget *_list;
    QVBoxLayout *_rows;
};

}  // namespace vantery::calls
