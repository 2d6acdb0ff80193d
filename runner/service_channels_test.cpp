// The small service channels: the secret clipboard (offscreen, and under Xvfb where another
// program, xclip, reads and takes the clipboard), the download reveal against a file manager
// of the test's own on the session bus, and the title-bar double-click with the desktop's
// setting (the decision table, a settings portal of the test's own, KDE's kwinrc).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusVariant>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QMainWindow>

#include "runner/service_channels.h"
#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/channels/window_view_id.h"

namespace vantery {
namespace {

const QString kSecret = QStringLiteral("vat_0123456789abcdefghij");

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

QString xclip(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("xclip"), args);
    EXPECT_TRUE(p.waitForStarted(5000)) << "xclip is missing";
    test::processUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(10));
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString clipboardText() { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }

// The secret clipboard over hand-driven time.
struct Clipboard {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::vector<std::unique_ptr<Timer>> timers;
    SecretClipboard clipboard{[this](std::chrono::milliseconds delay, std::function<void()> work) {
        timers.push_back(time->oneShot(delay, std::move(work)));
    }};
    ChannelReply copy(const QVariant &arguments) { return clipboard.handle(QStringLiteral("copy"), arguments); }
    ChannelReply copy(const QString &text) { return copy(QVariantMap{{QStringLiteral("text"), text}}); }
};

TEST(SecretClipboard, HintedNotInTheSelectionAndClearedAfter120Seconds) {
    Clipboard c;
    ASSERT_TRUE(c.copy(kSecret).ok());
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), kSecret);
    EXPECT_EQ(mime->data(QString::fromLatin1(SecretClipboard::kHintMime)), QByteArrayLiteral("secret"));
    if (QGuiApplication::clipboard()->supportsSelection()) {
        EXPECT_NE(QGuiApplication::clipboard()->text(QClipboard::Selection), kSecret);
    }
    if (onX11()) {
        const QString targets = xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                                       QStringLiteral("-t"), QStringLiteral("TARGETS")});
        EXPECT_TRUE(targets.contains(QLatin1String("x-kde-passwordManagerHint"))) << targets.toStdString();
        EXPECT_EQ(xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}), kSecret);
        EXPECT_NE(xclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}), kSecret)
            << "never in the selection";
    }
    c.time->advance(std::chrono::seconds(119));
    EXPECT_EQ(clipboardText(), kSecret);
    c.time->advance(std::chrono::seconds(1));
    EXPECT_NE(clipboardText(), kSecret);
    if (onX11()) {
        EXPECT_NE(xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}), kSecret);
    }
}

TEST(SecretClipboard, ArgumentsAndMethods) {
    Clipboard c;
    struct Case {
        const char *what;
        QVariant arguments;
        bool ok;
    };
    const Case cases[] = {
        {"no arguments", QVariant(), false},
        {"a bare text", QVariant(kSecret), false},
        {"no text", QVariantMap{{QStringLiteral("expiresInSeconds"), 5}}, false},
        {"a number as text", QVariantMap{{QStringLiteral("text"), 42}}, false},
        {"text alone", QVariantMap{{QStringLiteral("text"), kSecret}}, true},
        {"an odd expiry", QVariantMap{{QStringLiteral("text"), kSecret}, {QStringLiteral("expiresInSeconds"), QStringLiteral("soon")}},
         true},
    };
    for (const Case &k : cases) {
        const ChannelReply reply = c.copy(k.arguments);
        EXPECT_EQ(reply.ok(), k.ok) << k.what;
        if (!k.ok) {
            EXPECT_EQ(reply.errorCode, QStringLiteral("bad_args")) << k.what;
            EXPECT_EQ(reply.errorMessage, QStringLiteral("expected text")) << k.what;
        }
    }
    // A wrong expiry means 120 s, as a missing one does.
    c.time->advance(std::chrono::seconds(119));
    EXPECT_EQ(clipboardText(), kSecret);
    c.time->advance(std::chrono::seconds(1));
    EXPECT_NE(clipboardText(), kSecret);
    // The given time when it is a number.
    ASSERT_TRUE(c.copy(QVariantMap{{QStringLiteral("text"), kSecret}, {QStringLiteral("expiresInSeconds"), 5}}).ok());
    c.time->advance(std::chrono::seconds(5));
    EXPECT_NE(clipboardText(), kSecret);
    EXPECT_EQ(c.clipboard.handle(QStringLiteral("paste"), QVariant()).kind, ChannelReply::Kind::NotImplemented);
}

TEST(SecretClipboard, WhatWasCopiedSinceStays) {
    Clipboard c;
    ASSERT_TRUE(c.copy(kSecret).ok());
    QGuiApplication::clipboard()->setText(QStringLiteral("copied later here"));
    c.time->advance(std::chrono::seconds(120));
    EXPECT_EQ(clipboardText(), QStringLiteral("copied later here"));

    // A second copy before the first expires: the first expiry leaves it, the second clears.
    ASSERT_TRUE(c.copy(QStringLiteral("first")).ok());
    c.time->advance(std::chrono::seconds(60));
    ASSERT_TRUE(c.copy(QStringLiteral("second")).ok());
    c.time->advance(std::chrono::seconds(60));
    EXPECT_EQ(clipboardText(), QStringLiteral("second"));
    c.time->advance(std::chrono::seconds(60));
    EXPECT_NE(clipboardText(), QStringLiteral("second"));

    if (!onX11()) return;
    ASSERT_TRUE(c.copy(kSecret).ok());
    // Another program takes the clipboard (xclip stays behind to serve it).
    QProcess other;
    other.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(other.waitForStarted(5000));
    other.write("theirs");
    other.closeWriteChannel();
    ASSERT_TRUE(test::processUntil([&] { return !QGuiApplication::clipboard()->ownsClipboard(); }, std::chrono::seconds(10)));
    c.time->advance(std::chrono::seconds(120));
    EXPECT_EQ(xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}), QStringLiteral("theirs"));
}

TEST(SecretClipboard, QuittingClearsItsOwnCopy) {
    {
        Clipboard c;
        ASSERT_TRUE(c.copy(kSecret).ok());
        c.clipboard.clearOwn();
        EXPECT_NE(clipboardText(), kSecret);
        ASSERT_TRUE(c.copy(kSecret).ok());
    }
    EXPECT_NE(clipboardText(), kSecret) << "gone with the app";
}

// ---- a file manager and a settings portal of the test's own ----------------------------------

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QString action;
public Q_SLOTS:
    // As the portal answers: the value in a variant of its own.
    QDBusVariant Read(const QString &, const QString &) { return QDBusVariant(QVariant::fromValue(QDBusVariant(action))); }
};

// A second connection to the session bus that owns `service` with `object` at `path`. It takes
// the name over from a real service the bus started (a machine with the desktop portal installed
// starts it on the first call of any test).
class OnTheBus {
public:
    OnTheBus(const QString &service, const QString &path, QObject *object)
        : _name(QStringLiteral("fake-") + service), _service(service) {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, _name);
        _ready = bus.isConnected() && bus.registerObject(path, object, QDBusConnection::ExportAllSlots) &&
                 bus.interface()
                     ->registerService(service, QDBusConnectionInterface::ReplaceExistingService,
                                       QDBusConnectionInterface::DontAllowReplacement)
                     .value() == QDBusConnectionInterface::ServiceRegistered;
    }
    ~OnTheBus() { QDBusConnection::disconnectFromBus(_name); }
    bool ready() const { return _ready; }

private:
    QString _name;
    QString _service;
    bool _ready = false;
};

std::optional<ChannelReply> answer(const std::function<void(ChannelResultCallback)> &call) {
    auto got = std::make_shared<std::optional<ChannelReply>>();
    call([got](ChannelReply r) { *got = std::move(r); });
    test::processUntil([&] { return got->has_value(); }, std::chrono::seconds(10));
    return *got;
}

TEST(Downloads, RevealSelectsTheFileInTheFileManager) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    FakeFileManager manager;
    QStringList folders;
    const Downloads::OpenFolder open = [&](const QString &folder) { folders << folder; };
    auto reveal = [&](const QVariant &arguments) {
        return answer([&](ChannelResultCallback reply) {
            Downloads::handle(QStringLiteral("reveal"), arguments, std::move(reply), open);
        });
    };
    {
        OnTheBus bus(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                     &manager);
        ASSERT_TRUE(bus.ready());
        const std::optional<ChannelReply> shown =
            reveal(QVariantMap{{QStringLiteral("path"), QStringLiteral("/home/ada/Downloads/plan #2.pdf")}});
        ASSERT_TRUE(shown && shown->ok());
        ASSERT_TRUE(test::processUntil([&] { return !manager.shown.isEmpty(); }));
        EXPECT_EQ(manager.shown.first(), QStringList{QStringLiteral("file:///home/ada/Downloads/plan%20%232.pdf")});
        EXPECT_TRUE(folders.isEmpty());
    }
    // Nobody answers ShowItems: the file's folder opens, not the file.
    const std::optional<ChannelReply> fallback =
        reveal(QVariantMap{{QStringLiteral("path"), QStringLiteral("/home/ada/Downloads/run-me.desktop")}});
    ASSERT_TRUE(fallback && fallback->ok());
    EXPECT_EQ(folders, QStringList{QStringLiteral("/home/ada/Downloads")});

    const QVariant refused[] = {QVariant(), QVariantMap{}, QVariantMap{{QStringLiteral("path"), 7}},
                                QVariantMap{{QStringLiteral("path"), QStringLiteral("Downloads/a.pdf")}},
                                QVariantMap{{QStringLiteral("path"), QStringLiteral("file:///etc/passwd")}}};
    for (const QVariant &arguments : refused) {
        const std::optional<ChannelReply> r = reveal(arguments);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->errorCode, QStringLiteral("bad_args")) << arguments.toString().toStdString();
        EXPECT_EQ(r->errorMessage, QStringLiteral("expected path"));
    }
    EXPECT_EQ(folders.size(), 1);
    const std::optional<ChannelReply> other = answer(
        [&](ChannelResultCallback reply) { Downloads::handle(QStringLiteral("open"), QVariant(), std::move(reply), open); });
    EXPECT_EQ(other->kind, ChannelReply::Kind::NotImplemented);
}

TEST(TitleBarDoubleClick, TheDesktopsWordDecides) {
    using A = TitleBarDoubleClick;
    struct Case {
        std::optional<QString> text;
        std::optional<bool> flag;
        A want;
    };
    const Case cases[] = {
        {QStringLiteral("MINIMIZE"), std::nullopt, A::minimize}, {QStringLiteral("minimize"), false, A::minimize},
        {QStringLiteral("None"), true, A::none},                 {QStringLiteral("fill"), true, A::zoom},
        {QStringLiteral("Zoom"), std::nullopt, A::zoom},         {QStringLiteral("maximize"), true, A::zoom},
        {QStringLiteral("shade"), true, A::minimize},            {QStringLiteral("shade"), std::nullopt, A::zoom},
        {std::nullopt, true, A::minimize},                       {std::nullopt, false, A::zoom},
        {std::nullopt, std::nullopt, A::zoom},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(titleBarDoubleClickAction(k.text, k.flag), k.want) << k.text.value_or(QStringLiteral("(none)")).toStdString();
    }
    // The desktops' own words.
    EXPECT_EQ(titleBarWordOf(QStringLiteral("toggle-maximize")), QStringLiteral("maximize"));
    EXPECT_EQ(titleBarWordOf(QStringLiteral("toggle-maximize-vertically")), QStringLiteral("maximize"));
    EXPECT_EQ(titleBarWordOf(QStringLiteral("Nothing")), QStringLiteral("none"));
    EXPECT_EQ(titleBarWordOf(QStringLiteral("Minimize")), QStringLiteral("minimize"));
    EXPECT_EQ(titleBarWordOf(QStringLiteral("lower")), QStringLiteral("lower"));
}

TEST(CaptionChannel, DoubleClickDoesWhatTheSettingSaysOutsideFullScreen) {
    QMainWindow main;
    main.resize(400, 300);
    main.show();
    QWidget extra;
    extra.setProperty(kWindowViewIdProperty, 7);
    extra.show();
    TitleBarDoubleClick setting = TitleBarDoubleClick::zoom;
    std::vector<std::optional<qint64>> asked;
    const CaptionChannelHandler::WindowLookup lookup = [&](std::optional<qint64> id) {
        asked.push_back(id);
        return CaptionChannelHandler::appWindow(id);
    };
    const CaptionChannelHandler::ReadSetting read = [&](std::function<void(TitleBarDoubleClick)> done) { done(setting); };
    auto doubleClick = [&](const QVariant &arguments, const QString &method = QStringLiteral("doubleClick")) {
        return answer([&](ChannelResultCallback reply) {
            CaptionChannelHandler::handle(method, arguments, std::move(reply), lookup, read);
        });
    };

    ASSERT_TRUE(doubleClick(QVariant())->ok());
    EXPECT_TRUE(main.isMaximized()) << "no view id: the main window, zoomed";
    ASSERT_TRUE(doubleClick(QVariant())->ok());
    EXPECT_FALSE(main.isMaximized()) << "zoom again: back";

    setting = TitleBarDoubleClick::minimize;
    ASSERT_TRUE(doubleClick(QVariantMap{{QStringLiteral("viewId"), 7}})->ok());
    EXPECT_TRUE(extra.isMinimized());
    EXPECT_FALSE(main.isMinimized());
    EXPECT_EQ(asked.back(), std::optional<qint64>(7));

    setting = TitleBarDoubleClick::none;
    ASSERT_TRUE(doubleClick(QVariantMap{{QStringLiteral("viewId"), QStringLiteral("1")}})->ok());
    EXPECT_EQ(asked.back(), std::nullopt) << "a view id that is not a number counts as none";
    EXPECT_FALSE(main.isMaximized() || main.isMinimized());

    // In full screen nothing happens, and the call is still answered; so with no window.
    setting = TitleBarDoubleClick::minimize;
    main.showFullScreen();
    ASSERT_TRUE(doubleClick(QVariant())->ok());
    EXPECT_FALSE(main.isMinimized());
    EXPECT_TRUE(main.isFullScreen());
    ASSERT_TRUE(doubleClick(QVariantMap{{QStringLiteral("viewId"), 99}})->ok());

    EXPECT_EQ(doubleClick(QVariantMap{{QStringLiteral("x"), 1}}, QStringLiteral("setMaximizeButtonRect"))->kind,
              ChannelReply::Kind::NotImplemented);
}

TEST(CaptionChannel, TheSettingComesFromThePortalOrFromKwin) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    auto read = [] {
        std::optional<TitleBarDoubleClick> got;
        CaptionChannelHandler::desktopSetting([&](TitleBarDoubleClick a) { got = a; });
        test::processUntil([&] { return got.has_value(); }, std::chrono::seconds(10));
        return got;
    };
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    EXPECT_EQ(read(), TitleBarDoubleClick::zoom) << "no portal, or one without the setting: zoom";
    {
        FakePortal portal;
        OnTheBus bus(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
                     &portal);
        ASSERT_TRUE(bus.ready());
        const std::pair<QString, TitleBarDoubleClick> words[] = {{QStringLiteral("minimize"), TitleBarDoubleClick::minimize},
                                                                 {QStringLiteral("none"), TitleBarDoubleClick::none},
                                                                 {QStringLiteral("toggle-maximize"), TitleBarDoubleClick::zoom},
                                                                 {QStringLiteral("menu"), TitleBarDoubleClick::zoom}};
        for (const auto &[word, want] : words) {
            portal.action = word;
            EXPECT_EQ(read(), want) << word.toStdString();
        }
    }
    // KDE keeps it in kwinrc.
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    ASSERT_TRUE(QDir().mkpath(config));
    QFile kwinrc(config + QStringLiteral("/kwinrc"));
    EXPECT_EQ(read(), TitleBarDoubleClick::zoom) << "no kwinrc";
    ASSERT_TRUE(kwinrc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    kwinrc.write("[Windows]\nTitlebarDoubleClickCommand=Minimize\n");
    kwinrc.close();
    EXPECT_EQ(read(), TitleBarDoubleClick::minimize);
    ASSERT_TRUE(kwinrc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    kwinrc.write("[Windows]\nTitlebarDoubleClickCommand=Nothing\n");
    kwinrc.close();
    EXPECT_EQ(read(), TitleBarDoubleClick::none);
    kwinrc.remove();
    qputenv("XDG_CURRENT_DESKTOP", desktop);
}

TEST(MediaPermissions, AnswersTheKindsAskedFromTheDevicesPresent) {
    // Only the microphone is plugged in; the probes count how often they are asked.
    int micProbes = 0, cameraProbes = 0;
    const MediaPermissions::Devices devices{
        [&] { return ++micProbes, true; },
        [&] { return ++cameraProbes, false; },
    };
    const QString mic = QStringLiteral("microphone"), camera = QStringLiteral("camera");
    const QString granted = QStringLiteral("granted"), denied = QStringLiteral("denied");
    struct Case {
        const char *what;
        QVariant arguments;
        QVariantMap answer;
    };
    const Case cases[] = {
        {"both", QVariantMap{{mic, true}, {camera, true}}, QVariantMap{{mic, granted}, {camera, denied}}},
        {"the microphone", QVariantMap{{mic, true}, {camera, false}}, QVariantMap{{mic, granted}}},
        {"the camera", QVariantMap{{camera, true}}, QVariantMap{{camera, denied}}},
        {"neither", QVariantMap{{mic, false}, {camera, false}}, QVariantMap{}},
        {"not Booleans", QVariantMap{{mic, QStringLiteral("true")}, {camera, 1}}, QVariantMap{}},
        {"not a map", QVariant(QStringLiteral("camera")), QVariantMap{}},
        {"nothing", QVariant(), QVariantMap{}},
    };
    for (const Case &k : cases) {
        const ChannelReply reply = MediaPermissions::handle(QStringLiteral("request"), k.arguments, devices);
        ASSERT_TRUE(reply.ok()) << k.what;
        EXPECT_EQ(reply.result.toMap(), k.answer) << k.what;
    }
    // A kind not asked is not probed.
    EXPECT_EQ(micProbes, 2);
    EXPECT_EQ(cameraProbes, 2);
    // No probe at all counts as no device.
    const ChannelReply none =
        MediaPermissions::handle(QStringLiteral("request"), QVariantMap{{mic, true}}, MediaPermissions::Devices{});
    EXPECT_EQ(none.result.toMap(), (QVariantMap{{mic, denied}}));
    EXPECT_EQ(MediaPermissions::handle(QStringLiteral("prompt"), QVariantMap{{mic, true}}, devices).kind,
              ChannelReply::Kind::NotImplemented);
}

}  // namespace
}  // namespace vantery

#include "service_channels_test.moc"
