/*
 * Answers four platform channels: copying a secret that is cleared after a time, showing a file in
 * the file manager, acting on a title-bar double-click, and telling which media devices are
 * present. Each registerChannel installs a handler in PlatformChannels that passes calls to a
 * handle method, which checks the method name before the arguments. The clipboard and media
 * handlers reply at once; the other two take the reply callback along, since a D-Bus answer may
 * have to arrive first. SecretClipboard alone keeps state between calls, and its handler captures
 * the object, so its destructor has to remove that handler.
 */
#include "runner/service_channels.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QCameraDevice>
#include <QtMultimedia/QMediaDevices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <limits>

#include "runner/app_windows_plugin.h"
#include "runner/channel_arguments.h"

namespace vantery {

namespace {

// Null without an application or with a plain QCoreApplication, because the clipboard belongs to
// the GUI application; callers check for it.
QClipboard *guiClipboard() {
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// A D-Bus variant may hold another (the settings portal's Read answers one in one).
QVariant unwrapped(QVariant v) {
    // A string wrapped twice takes two rounds; a value that is not wrapped passes through
    // unchanged.
    while (v.userType() == qMetaTypeId<QDBusVariant>()) {
        v = v.value<QDBusVariant>().variant();
    }
    return v;
}

}  // namespace

ScheduleFn mainThreadSchedule() {
    return [](std::chrono::milliseconds delay, std::function<void()> work) {
        // With the application as context object, the work runs in its thread and is dropped if
        // the application is destroyed first.
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    };
}

// ---- secret clipboard ---------------------------------------------------------------------

SecretClipboard::SecretClipboard(ScheduleFn schedule, QObject *parent)
    : QObject(parent), _schedule(std::move(schedule)) {
    if (QClipboard *clipboard = guiClipboard()) {
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            // The X11 selection reports through the same signal. Counting it would let a mere text
            // selection pass for a newer copy, and the secret would then outlive its time.
            if (mode == QClipboard::Clipboard) ++_changes;
        });
    }
    if (QCoreApplication *app = QCoreApplication::instance()) {
        // Quit is the last moment at which the clipboard can surely still be reached; the
        // destructor may run too late for it.
        connect(app, &QCoreApplication::aboutToQuit, this, &SecretClipboard::clearOwn);
    }
}

SecretClipboard::~SecretClipboard() {
    *_alive = false;
    // A child of the application is destroyed along with it, when the clipboard must not be
    // touched any more. An object deleted earlier still clears its copy here.
    if (!QCoreApplication::closingDown()) clearOwn();
    // The handler holds a bare pointer to this object, so it must not stay registered after it.
    if (PlatformChannels::instance().hasHandler(QString::fromLatin1(kChannel))) {
        PlatformChannels::instance().setHandler(QString::fromLatin1(kChannel), {});
    }
}

void SecretClipboard::registerChannel() {
    PlatformChannels::instance().setHandler(
        QString::fromLatin1(kChannel),
        [this](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
            reply(handle(method, arguments));
        });
}

// Puts the text on the clipboard, checks that it arrived, and only then schedules its expiry. A
// failed copy therefore leaves no timer behind.
ChannelReply SecretClipboard::handle(const QString &method, const QVariant &arguments) {
    if (method != QLatin1String("copy")) return ChannelReply::notImplemented();
    const QVariantMap args = argumentMap(arguments);
    const QVariant text = args.value(QStringLiteral("text"));
    if (text.typeId() != QMetaType::QString) {
        return ChannelReply::error(QStringLiteral("bad_args"), QStringLiteral("expected text"));
    }
    const QVariant expires = args.value(QStringLiteral("expiresInSeconds"));
    // A missing or non-numeric time falls back to the default, so a secret is never copied without
    // an expiry.
    const double seconds = isNumber(expires) ? expires.toDouble() : double(kDefaultSeconds);
    QClipboard *clipboard = guiClipboard();
    if (!clipboard) {
        return ChannelReply::error(QStringLiteral("clipboard_unavailable"), QStringLiteral("no clipboard"));
    }
    // setMimeData takes ownership of this object, so it is not deleted here. The QPointer below
    // turns null if the clipboard side deletes it.
    auto *mime = new QMimeData;
    mime->setText(text.toString());
    mime->setData(QString::fromLatin1(kHintMime), QByteArrayLiteral("secret"));
    QPointer<QMimeData> guard(mime);
    // The clipboard only: the selection would keep the secret with no expiry.
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    // The guard is tested first: once the data is deleted there is nothing left to compare with
    // what the clipboard holds.
    if (!guard || clipboard->mimeData(QClipboard::Clipboard) != guard.data()) {
        // Said as it is: the app tells the user the copy failed rather than that it worked.
        return ChannelReply::error(QStringLiteral("clipboard_unavailable"), QStringLiteral("the clipboard was not taken"));
    }
    _copied = mime;
    // Read after the clear and the set, so that changes they have signalled by now are included
    // and do not look like a later copy.
    _noted = _changes;
    // The timer gets its own copy of the number, because each new copy overwrites the member. If
    // the first secret was noted at 2 and a second at 4, the first timer finds 2 against 4 and
    // leaves the second secret alone.
    const quint64 noted = _noted;
    // Keeps the delay within 0 and the largest int: 30 seconds give 30000 ms, a negative time
    // gives 0, and a huge one stops at 2147483647 ms, almost 25 days.
    const double ms = std::clamp(seconds * 1000.0, 0.0, double(std::numeric_limits<int>::max()));
    std::weak_ptr<bool> alive = _alive;
    // The schedule knows nothing of this object's lifetime. The weak pointer fails to lock once
    // the object is gone, so a late timer does not reach into freed memory.
    _schedule(std::chrono::milliseconds(qint64(ms)), [this, alive, noted] {
        if (const std::shared_ptr<bool> live = alive.lock(); live && *live) expire(noted);
    });
    return ChannelReply::success();
}

void SecretClipboard::expire(quint64 noted) {
    // Anything copied since (here or in another program) stays.
    if (noted != _changes) return;
    // An equal count is not the last word: clearOwn still compares the clipboard's content before
    // it clears.
    clearOwn();
}

// Reached from expiry, quit and the destructor, in any order; after the first call the pointer is
// empty and the others return at once.
void SecretClipboard::clearOwn() {
    if (!_copied) return;
    QClipboard *clipboard = guiClipboard();
    // Compares the data object, not the text, so the same words copied again by someone else are
    // left in place.
    if (clipboard && clipboard->mimeData(QClipboard::Clipboard) == _copied.data()) {
        clipboard->clear(QClipboard::Clipboard);
    }
    _copied.clear();
}

// ---- downloads ----------------------------------------------------------------------------

void Downloads::registerChannel(OpenFolder openFolder) {
    // An empty function selects the desktop's default opener; a caller can pass its own instead,
    // for example to record the folder.
    if (!openFolder) {
        openFolder = [](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    }
    PlatformChannels::instance().setHandler(
        QString::fromLatin1(kChannel),
        [openFolder](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
            handle(method, arguments, std::move(reply), openFolder);
        });
}

// Replies at once to a wrong method or path, otherwise when the D-Bus call has finished.
void Downloads::handle(const QString &method, const QVariant &arguments, ChannelResultCallback reply,
                       const OpenFolder &openFolder) {
    if (method != QLatin1String("reveal")) {
        reply(ChannelReply::notImplemented());
        return;
    }
    const QVariant raw = argumentMap(arguments).value(QStringLiteral("path"));
    // A local file path only: an address or a relative path names no file of ours.
    if (raw.typeId() != QMetaType::QString || !QDir::isAbsolutePath(raw.toString())) {
        reply(ChannelReply::error(QStringLiteral("bad_args"), QStringLiteral("expected path")));
        return;
    }
    // Folds "." and ".." before the path is used: "/a/b/../c.txt" becomes "/a/c.txt", which also
    // decides the folder opened as fallback.
    const QString path = QDir::cleanPath(raw.toString());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous, so a slow file manager does not freeze the interface; no answer within 5
    // seconds counts as an error and leads to the fallback.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5'000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, path, openFolder, reply = std::move(reply)] {
                         // No file manager on the bus: the folder, never the file (it could run).
                         if (watcher->isError() && openFolder) openFolder(QFileInfo(path).absolutePath());
                         // Success on both paths: the caller does not learn whether the file was
                         // selected or only its folder opened.
                         reply(ChannelReply::success());
                         // Deferred, because this runs inside the watcher's own signal.
                         watcher->deleteLater();
                     });
}

// ---- caption ------------------------------------------------------------------------------

TitleBarDoubleClick titleBarDoubleClickAction(const std::optional<QString> &text, std::optional<bool> minimizeFlag) {
    // A word that is not recognised, such as "lower", is not an error: it falls through to the
    // flag, and without a flag to zoom.
    if (text) {
        const QString word = text->toLower();
        if (word == QLatin1String("minimize")) return TitleBarDoubleClick::minimize;
        if (word == QLatin1String("none")) return TitleBarDoubleClick::none;
        if (word == QLatin1String("maximize") || word == QLatin1String("fill") || word == QLatin1String("zoom")) {
            return TitleBarDoubleClick::zoom;
        }
    }
    return minimizeFlag.value_or(false) ? TitleBarDoubleClick::minimize : TitleBarDoubleClick::zoom;
}

QString titleBarWordOf(const QString &desktopValue) {
    const QString value = desktopValue.trimmed().toLower();
    // The prefix also catches the one-directional forms, so "toggle-maximize-horizontally" becomes
    // a full maximize.
    if (value.startsWith(QLatin1String("toggle-maximize"))) return QStringLiteral("maximize");
    if (value == QLatin1String("nothing")) return QStringLiteral("none");
    // Other words pass through in lower case, and titleBarDoubleClickAction decides what to make
    // of them.
    return value;
}

void CaptionChannelHandler::registerChannel(WindowLookup lookup, ReadSetting setting) {
    // The defaults are filled in once, at registration, and the handler keeps copies of both
    // functions.
    if (!lookup) lookup = &CaptionChannelHandler::appWindow;
    if (!setting) setting = &CaptionChannelHandler::desktopSetting;
    PlatformChannels::instance().setHandler(
        QString::fromLatin1(kChannel),
        [lookup, setting](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
            handle(method, arguments, std::move(reply), lookup, setting);
        });
}

void CaptionChannelHandler::handle(const QString &method, const QVariant &arguments, ChannelResultCallback reply,
                                   const WindowLookup &lookup, const ReadSetting &setting) {
    if (method != QLatin1String("doubleClick")) {
        reply(ChannelReply::notImplemented());
        return;
    }
    std::optional<qint64> viewId;
    const QVariant id = argumentMap(arguments).value(QStringLiteral("viewId"));
    if (isNumber(id)) viewId = id.toLongLong();
    // The setting may arrive seconds later, when the window could be closed; the QPointer is null
    // by then instead of dangling.
    QPointer<QWidget> window = lookup ? lookup(viewId) : nullptr;
    // Having nothing to act on is no failure: the call is answered with success and the setting is
    // not read.
    if (!window || window->isFullScreen() || !setting) {
        reply(ChannelReply::success());
        return;
    }
    setting([window, reply = std::move(reply)](TitleBarDoubleClick action) {
        // Checked again because the window may have closed or gone full screen while the setting
        // was being read.
        if (window && !window->isFullScreen()) {
            switch (action) {
            case TitleBarDoubleClick::zoom:
                // Zoom is a toggle, so a second double-click restores the window.
                if (window->isMaximized()) {
                    window->showNormal();
                } else {
                    window->showMaximized();
                }
                break;
            case TitleBarDoubleClick::minimize:
                window->showMinimized();
                break;
            case TitleBarDoubleClick::none:
                break;
            }
        }
        reply(ChannelReply::success());
    });
}

QWidget *CaptionChannelHandler::appWindow(std::optional<qint64> viewId) {
    // A given id is final: if it finds no window, the main window is not used in its place.
    if (viewId) return AppWindowsPlugin::window(*viewId);
    // Without an id, the first QMainWindow among the top-level widgets is taken; dialogs and menus
    // are passed over.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow *>(widget)) return widget;
    }
    return nullptr;
}

// Calls done exactly once on each finished path: before returning in a KDE session, otherwise from
// the D-Bus answer. Callers must cope with both.
void CaptionChannelHandler::desktopSetting(std::function<void(TitleBarDoubleClick)> done) {
    // The variable is a colon-separated list: "ubuntu:GNOME" gives two names, and KDE may stand
    // anywhere in it.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    if (desktops.contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
        // Stays unset when the file or the key is absent, which makes the action zoom.
        std::optional<QString> word;
        const QString file = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kwinrc"));
        if (!file.isEmpty()) {
            const QVariant v = QSettings(file, QSettings::IniFormat).value(QStringLiteral("Windows/TitlebarDoubleClickCommand"));
            if (v.isValid()) word = titleBarWordOf(v.toString());
        }
        done(titleBarDoubleClickAction(word, std::nullopt));
        return;
    }
    // GNOME and the desktops that follow it answer through the settings portal.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.wm.preferences") << QStringLiteral("action-double-click-titlebar");
    // Waits at most 2 seconds, as the user's double-click has no effect until the answer is there.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2'000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, done = std::move(done)] {
        std::optional<QString> word;
        const QDBusMessage answer = watcher->reply();
        // An error, an empty answer or a value that is not a string leaves the word unset, so done
        // is still called, with zoom.
        if (!watcher->isError() && !answer.arguments().isEmpty()) {
            const QVariant value = unwrapped(answer.arguments().constFirst());
            if (value.typeId() == QMetaType::QString) word = titleBarWordOf(value.toString());
        }
        watcher->deleteLater();
        done(titleBarDoubleClickAction(word, std::nullopt));
    });
}

MediaPermissions::Devices MediaPermissions::systemDevices() {
    // Functions rather than stored results: the devices are listed anew at each request, so one
    // plugged in later is found.
    return Devices{
        [] { return !QMediaDevices::audioInputs().isEmpty(); },
        [] { return !QMediaDevices::videoInputs().isEmpty(); },
    };
}

void MediaPermissions::registerChannel(Devices devices) {
    PlatformChannels::instance().setHandler(
        QString::fromLatin1(kChannel),
        [devices = std::move(devices)](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
            reply(handle(method, arguments, devices));
        });
}

ChannelReply MediaPermissions::handle(const QString &method, const QVariant &arguments, const Devices &devices) {
    if (method != QLatin1String("request")) return ChannelReply::notImplemented();
    const QVariantMap args = argumentMap(arguments);
    const auto asked = [&](const char *kind) {
        const QVariant v = args.value(QLatin1String(kind));
        // Strictly a Boolean: the number 1 or the text "true" does not count as asking.
        return v.typeId() == QMetaType::Bool && v.toBool();
    };
    const auto answer = [](const std::function<bool()> &present) {
        // A missing check function counts as no device, so the answer is "denied".
        return QString::fromLatin1(present && present() ? "granted" : "denied");
    };
    QVariantMap result;
    // Kinds not asked for are left out rather than denied: microphone true with camera false
    // returns the microphone entry alone.
    if (asked("microphone")) result.insert(QStringLiteral("microphone"), answer(devices.hasMicrophone));
    if (asked("camera")) result.insert(QStringLiteral("camera"), answer(devices.hasCamera));
    return ChannelReply::success(result);
}

}  // namespace vantery
