#pragma once

// The small desktop services the App asks of its host: a clipboard for secrets, showing a
// download in the file manager, and the desktop's choice for a double-click on the app's own
// title bar. Each answers on the main thread, once per call.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <chrono>
#include <functional>
#include <optional>

#include "vantery/core/channels/platform_channels.h"

class QMimeData;
class QWidget;

namespace vantery {

// Runs `work` once after `delay`, on the main thread.
using ScheduleFn = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;
ScheduleFn mainThreadSchedule();

// "app.vantery/secret_clipboard": "copy" {"text", "expiresInSeconds" = 120}. The copy carries
// the password managers' hint (they neither show nor keep it), never goes to the X11 selection,
// and is cleared after its time unless something was copied since; it is also cleared at quit
// while it is still on the clipboard.
class SecretClipboard final : public QObject {
    Q_OBJECT
public:
    static constexpr auto kChannel = "app.vantery/secret_clipboard";
    static constexpr auto kHintMime = "x-kde-passwordManagerHint";
    static constexpr int kDefaultSeconds = 120;

    explicit SecretClipboard(ScheduleFn schedule = mainThreadSchedule(), QObject *parent = nullptr);
    ~SecretClipboard() override;

    void registerChannel();
    ChannelReply handle(const QString &method, const QVariant &arguments);
    // Clears the clipboard when it still holds the last copy made here.
    void clearOwn();

private:
    void expire(quint64 noted);

    ScheduleFn _schedule;
    // Counts the clipboard's changes: the stand-in for the pasteboard's change count.
    quint64 _changes = 0;
    quint64 _noted = 0;
    QPointer<QMimeData> _copied;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// "app.vantery/downloads": "reveal" {"path"} selects the file in the file manager
// (org.freedesktop.FileManager1.ShowItems); without one the file's folder is opened, never
// the file itself (a downloaded .desktop file would run).
class Downloads {
public:
    static constexpr auto kChannel = "app.vantery/downloads";
    // Opens a folder when no file manager answers on the bus.
    using OpenFolder = std::function<void(const QString &folder)>;

    static void registerChannel(OpenFolder openFolder = {});
    static void handle(const QString &method, const QVariant &arguments, ChannelResultCallback reply,
                       const OpenFolder &openFolder);
};

// "app.vantery/media_permissions": "request" {"microphone", "camera"} answers each kind asked
// (the Boolean true) with "granted" or "denied". Outside a sandbox this desktop has no consent
// step, so the answer is whether such a device is there.
class MediaPermissions {
public:
    static constexpr auto kChannel = "app.vantery/media_permissions";
    struct Devices {
        std::function<bool()> hasMicrophone;
        std::function<bool()> hasCamera;
    };
    // The system's audio inputs and video capture devices, as Qt lists them.
    static Devices systemDevices();

    static void registerChannel(Devices devices = systemDevices());
    static ChannelReply handle(const QString &method, const QVariant &arguments, const Devices &devices);
};

// What a double-click on the title bar does, as the desktop's setting says.
enum class TitleBarDoubleClick { zoom, minimize, none };

// The decision from the setting's word (compared in lower case) and the older flag.
TitleBarDoubleClick titleBarDoubleClickAction(const std::optional<QString> &text, std::optional<bool> minimizeFlag);
// A GNOME (action-double-click-titlebar) or KDE (TitlebarDoubleClickCommand) value in the
// words above: toggle-maximize is "maximize", Nothing is "none".
QString titleBarWordOf(const QString &desktopValue);

// "vantery/caption": "doubleClick" {"viewId"?} carries out the desktop's title-bar
// double-click action on that window; nothing in full screen. "setMaximizeButtonRect" is not
// answered: the window manager draws the window's buttons.
class CaptionChannelHandler {
public:
    static constexpr auto kChannel = "vantery/caption";
    using WindowLookup = std::function<QWidget *(std::optional<qint64> viewId)>;
    // Reads the desktop's setting and answers the action once read.
    using ReadSetting = std::function<void(std::function<void(TitleBarDoubleClick)>)>;

    static void registerChannel(WindowLookup lookup = {}, ReadSetting setting = {});
    static void handle(const QString &method, const QVariant &arguments, ChannelResultCallback reply,
                       const WindowLookup &lookup, const ReadSetting &setting);
    // The app's windows by the view id they carry; none is the main window.
    static QWidget *appWindow(std::optional<qint64> viewId);
    // The desktop's setting: KDE's kwinrc in a KDE session, else the settings portal's GNOME key.
    static void desktopSetting(std::function<void(TitleBarDoubleClick)> done);
};

}  // namespace vantery
