#pragma once

// The control bar of a joined call (microphone, camera, devices, screen share, meeting chat,
// more, hang up), the actions it runs on the call, the call's two shortcuts and the devices
// dialog. Keys: "call-mic", "call-camera", "call-devices", "call-share-screen", "call-chat",
// "call-more", "call-hang-up"; in the dialog "call-device:<kind>:<id>", "call-devices-settings",
// "call-devices-close".

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtGui/QKeySequence>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "vantery/features/calls/application/call_media.h"
#include "vantery/features/calls/presentation/call_glyphs.h"

class QHBoxLayout;
class QVBoxLayout;
class QMenu;

namespace vantery::calls {

// Asks the user for a screen or window of the call's picker; none when dismissed.
using ScreenPickerFn =
    std::function<QCoro::Task<std::optional<VideoScreenSource>>(QWidget *context, VideoCallPtr call)>;
// Goes to an in-app location.
using GoFn = std::function<void(QString location)>;

// What the in-call view does to its call. A failure becomes a notice at `context` while it lives.
class CallActions {
public:
    CallActions(QWidget *context, VideoCallPtr call, ScreenPickerFn picker);
    QCoro::Task<void> toggleMicrophone();
    QCoro::Task<void> toggleCamera();
    QCoro::Task<void> toggleScreenShare();
    QCoro::Task<void> reconnect();
    // Starts the request and returns at once.
    void startAudio();
    const VideoCallPtr &call() const { return _call; }

private:
    // Reads nothing of the actions: they may go with the view while the action runs.
    static QCoro::Task<void> run(QPointer<QWidget> context, QCoro::Task<void> action);
    QPointer<QWidget> _context;
    VideoCallPtr _call;
    ScreenPickerFn _picker;
};

// Ctrl+D and Ctrl+E (key repeats included).
QKeySequence muteShortcut();
QKeySequence cameraShortcut();
// "Ctrl+D"
QString shortcutLabel(const QKeySequence &shortcut);

// A round control of the bar: a 52 circle, or a 72 by 52 pill for hang-up.
class CallControlButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { neutral, off, active, hangUp };
    CallControlButton(const QString &key, QWidget *parent = nullptr);
    void setGlyph(CallGlyph glyph);
    void setLook(Look look);
    void setLabel(const QString &label, const QString &tooltip = {});
    // A small dot on the icon; the text is read by assistive technology. Empty: none.
    void setBadge(const QString &text);
    Look look() const { return _look; }
    CallGlyph glyph() const { return _glyph; }
    QString label() const { return _label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    CallGlyph _glyph = CallGlyph::microphone;
    Look _look = Look::neutral;
    QString _label;
    QWidget *_dot = nullptr;
    bool _hovered = false;
};

struct MeetingChatControl {
    std::function<void()> toggle;
    bool open = false;
    bool unread = false;
};

struct CallExtraAction {
    CallGlyph glyph;
    QString key;
    QString label;
    std::function<void(QWidget *context)> action;
};

class CallControls : public QWidget {
    Q_OBJECT
public:
    CallControls(CallActions *actions, std::function<void()> hangUp, GoFn go, QWidget *parent = nullptr);
    void setMedia(const CallMedia &media);
    void setChat(std::optional<MeetingChatControl> chat);
    void setExtraActions(QList<CallExtraAction> actions);

private:
    void refresh();
    // Where the menu's entries are, for the outside-in tests.
    static void traceMenu(QMenu *menu);
    CallActions *_actions;
    std::function<void()> _hangUp;
    GoFn _go;
    CallMedia _media;
    std::optional<MeetingChatControl> _chat;
    QList<CallExtraAction> _extra;
    CallControlButton *_mic;
    CallControlButton *_camera;
    CallControlButton *_devices;
    CallControlButton *_share;
    CallControlButton *_chatButton;
    CallControlButton *_more;
    CallControlButton *_hangUpButton;
    QPointer<QMenu> _menu;
};

// The devices of the call, live; choosing one asks the call to use it.
class CallDevicesDialog : public QDialog {
    Q_OBJECT
public:
    CallDevicesDialog(VideoCallPtr call, GoFn go, QWidget *parent = nullptr);
    ~CallDevicesDialog() override;
    void setDevices(const QList<VideoDevice> &devices);

private:
    VideoCallPtr _call;
    GoFn _go;
    QVBoxLayout *_sections;
    QWidget *_body = nullptr;
};

// Opens the devices dialog over `context`.
void showDevices(QWidget *context, VideoCallPtr call, GoFn go);

}  // namespace vantery::calls
