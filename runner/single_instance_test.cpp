#include "runner/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <QtCore/QSettings>
#include <QtGui/QImage>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QMainWindow>

#include "runner/desktop_entry.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/channels/platform_channels.h"

namespace vantery {
namespace {

int modeOf(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Gives `path` to another user; false when this process may not (not root).
bool giveToAnotherUser(const QString &path) { return ::lchown(QFile::encodeName(path).constData(), 54321, 54321) == 0; }

// A later start, in another thread here as it would be another process; true when it was taken.
bool startAgain(const QString &path, const QStringList &links) {
    bool handed = false;
    QThread *second = QThread::create([&] {
        SingleInstance again(path);
        handed = again.handOff(links);
    });
    second->start();
    EXPECT_TRUE(test::processUntil([&] { return second->isFinished(); }));
    delete second;
    return handed;
}

TEST(SingleInstance, ASecondStartHandsItsLinksToTheRunningOneAndActivatesIt) {
    QTemporaryDir runtime;
    const QString path = SingleInstance::socketPath(runtime.path(), {});
    ASSERT_EQ(path, runtime.filePath(QStringLiteral("vantery.sock")));
    SingleInstance first(path);
    EXPECT_FALSE(first.handOff({QStringLiteral("vantery://x")}, 100)) << "nobody runs yet";
    ASSERT_TRUE(first.listen());
    QStringList received;
    int activations = 0;
    QObject::connect(&first, &SingleInstance::linkReceived, [&](const QString &l) { received << l; });
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

    EXPECT_TRUE(startAgain(path, {QStringLiteral("vantery://connect?code=1"), QStringLiteral("https://x/y")}));
    EXPECT_EQ(received, (QStringList{QStringLiteral("vantery://connect?code=1"), QStringLiteral("https://x/y")}));
    EXPECT_TRUE(test::processUntil([&] { return activations == 1; }));
    EXPECT_TRUE(startAgain(path, {})) << "a start without links";
    EXPECT_TRUE(test::processUntil([&] { return activations == 2; }));
    EXPECT_EQ(received.size(), 2);
}

// Quit has begun: a start, even one being read then, is taken by nobody and runs itself, so
// the user's start is not lost with the ending app.
TEST(SingleInstance, AStartDuringAQuitIsNotTakenAndRunsItself) {
    QTemporaryDir runtime;
    const QString path = SingleInstance::socketPath(runtime.path(), {});
    SingleInstance quitting(path);
    ASSERT_TRUE(quitting.listen());
    QStringList received;
    int activations = 0;
    QObject::connect(&quitting, &SingleInstance::linkReceived, [&](const QString &l) { received << l; });
    QObject::connect(&quitting, &SingleInstance::activationRequested, [&] { ++activations; });

    // A hand-off half read when the quit begins.
    QLocalSocket early;
    early.connectToServer(path);
    ASSERT_TRUE(early.waitForConnected(1000));
    early.write("vantery://connect?code=early\n");
    ASSERT_TRUE(test::processUntil([&] { return !quitting.findChildren<QLocalSocket *>().isEmpty(); }));
    test::drainEvents();
    quitting.refuseHandOffs();
    early.write("\n");
    ASSERT_TRUE(test::processUntil([&] {
        early.waitForReadyRead(10);
        return early.state() == QLocalSocket::UnconnectedState;
    }));
    EXPECT_FALSE(early.readAll().contains("ok"));

    EXPECT_FALSE(startAgain(path, {QStringLiteral("vantery://connect?code=later")}));
    test::drainEvents();
    EXPECT_TRUE(received.isEmpty()) << received.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(activations, 0);
    SingleInstance next(path);
    EXPECT_TRUE(next.listen()) << "the refused start takes the place";
    EXPECT_TRUE(startAgain(path, {})) << "and later starts go to it";
}

// A running copy that closes a hand-off without its answer (as an older quitting one did)
// took nothing.
TEST(SingleInstance, AHandOffClosedUnansweredWasNotTaken) {
    QTemporaryDir runtime;
    const QString path = SingleInstance::socketPath(runtime.path(), {});
    QLocalServer ending;
    ASSERT_TRUE(ending.listen(path));
    QObject::connect(&ending, &QLocalServer::newConnection, [&] {
        QLocalSocket *socket = ending.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            if (socket->readAll().endsWith("\n\n")) socket->disconnectFromServer();
        });
    });
    EXPECT_FALSE(startAgain(path, {QStringLiteral("vantery://connect?code=1")}));
}

TEST(SingleInstance, TheSocketLivesInAPlaceOnlyThisUserReaches) {
    QTemporaryDir runtime, temp;
    const QString own = temp.filePath(QStringLiteral("vantery-%1").arg(::getuid()));

    // The runtime directory when it is ours and closed.
    EXPECT_EQ(SingleInstance::socketPath(runtime.path(), temp.path()),
              runtime.filePath(QStringLiteral("vantery.sock")));

    // Unset, or open to others: a 0700 folder of ours in the temporary folder.
    for (const QString &dir : {QString(), runtime.path()}) {
        if (!dir.isEmpty()) {
            ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
        }
        EXPECT_EQ(SingleInstance::socketPath(dir, temp.path()), own + QStringLiteral("/instance.sock"));
        EXPECT_EQ(modeOf(own), 0700);
    }
    // Our folder left open is closed again.
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    EXPECT_EQ(SingleInstance::socketPath({}, temp.path()), own + QStringLiteral("/instance.sock"));
    EXPECT_EQ(modeOf(own), 0700);

    // A link in its place, or a folder another user made first: no socket at all.
    ASSERT_TRUE(QDir(own).removeRecursively());
    ASSERT_TRUE(QFile::link(runtime.path(), own));
    EXPECT_EQ(SingleInstance::socketPath({}, temp.path()), QString());
    ASSERT_TRUE(QFile::remove(own));
    ASSERT_TRUE(QDir().mkdir(own));
    if (!giveToAnotherUser(own)) {
        GTEST_SKIP() << "only root can make a folder of another user";
    }
    EXPECT_EQ(SingleInstance::socketPath({}, temp.path()), QString());
    EXPECT_EQ(SingleInstance::socketPath(own, {}), QString()) << "nor a runtime directory of another user";
}

TEST(SingleInstance, ASocketAnotherUserMadeIsNeitherUsedNorReplaced) {
    QTemporaryDir runtime;
    const QString path = runtime.filePath(QStringLiteral("vantery.sock"));
    {
        SingleInstance squatter(path);
        ASSERT_TRUE(squatter.listen());
        if (!giveToAnotherUser(path)) {
            GTEST_SKIP() << "only root can make a socket of another user";
        }
        SingleInstance victim(path);
        EXPECT_FALSE(victim.handOff({QStringLiteral("vantery://connect?code=secret")}, 200)) << "links never go there";
        EXPECT_FALSE(victim.listen());
        EXPECT_TRUE(QFile::exists(path));
    }
}

TEST(SingleInstance, RaisingShowsAHiddenMainWindow) {
    EXPECT_FALSE(raiseMainWindow()) << "no window yet";
    QMainWindow window;  // as after a --background start: made, not shown
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(raiseMainWindow());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
}

TEST(AppLinksHost, InitialLinkAndLaterLinksThroughTheChannel) {
    AppLinksHost host(QStringLiteral("vantery://connect?code=1"));
    host.registerChannel();
    auto &channels = PlatformChannels::instance();
    QVariant initial;
    channels.invoke(QStringLiteral("app.vantery/app_links"), QStringLiteral("getInitialLink"), {},
                    [&](ChannelReply r) { initial = r.result; });
    QStringList next;
    auto ask = [&] {
        channels.invoke(QStringLiteral("app.vantery/app_links"), QStringLiteral("nextLink"), {},
                        [&](ChannelReply r) { next << r.result.toString(); });
    };
    host.deliver(QStringLiteral("queued"));
    ask();
    ask();  // waits for the next link
    test::drainEvents();
    host.deliver(QStringLiteral("later"));
    test::drainEvents();
    EXPECT_EQ(initial.toString(), QStringLiteral("vantery://connect?code=1"));
    EXPECT_EQ(next, (QStringList{QStringLiteral("queued"), QStringLiteral("later")}));

    // A link the app routes itself comes back as the next link; only https links do.
    for (const char *link : {"file:///etc/passwd", "https://app.example/work/ENG-12?org=o1"}) {
        channels.invoke(QStringLiteral("app.vantery/app_links"), QStringLiteral("routeLink"), QString::fromLatin1(link),
                        [](ChannelReply) {});
    }
    ask();
    test::drainEvents();
    EXPECT_EQ(next.last(), QStringLiteral("https://app.example/work/ENG-12?org=o1"));
    ask();
    test::drainEvents();
    EXPECT_EQ(next.size(), 3) << "nothing else was delivered";
}

// Open at sign-in: the autostart entry appears, passes the desktop-entry validator, and goes.
TEST(DesktopEntry, TheAutostartEntryComesAndGoesWithTheSwitch) {
    QTemporaryDir config;
    const QString exe = QStringLiteral("/opt/my apps/vantery");
    const QString path = autostartEntryPath(config.path());
    EXPECT_EQ(path, config.filePath(QStringLiteral("autostart/vantery.desktop")));
    EXPECT_FALSE(autostartEnabled(config.path()));
    ASSERT_TRUE(setAutostartEnabled(exe, config.path(), true));
    EXPECT_TRUE(autostartEnabled(config.path()));
    QFile entry(path);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        QString::fromUtf8(entry.readAll()).contains(QStringLiteral("Exec=\"/opt/my apps/vantery\" --background")));
    entry.close();
    // Both entries the app writes pass the validator without an error or a hint.
    const QString launcher = config.filePath(QStringLiteral("vantery.desktop"));
    {
        QFile file(launcher);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(desktopEntryText(exe).toUtf8());
    }
    for (const QString &checked : {path, launcher}) {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {checked});
        ASSERT_TRUE(validate.waitForStarted(20000)) << "desktop-file-validate (desktop-file-utils) is needed";
        ASSERT_TRUE(validate.waitForFinished(20000));
        const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
        EXPECT_EQ(validate.exitCode(), 0) << said.toStdString();
        EXPECT_TRUE(said.trimmed().isEmpty()) << checked.toStdString() << ": " << said.toStdString();
    }
    // Switched off in the desktop's own settings: off here too.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    EXPECT_FALSE(autostartEnabled(config.path()));
    ASSERT_TRUE(setAutostartEnabled(exe, config.path(), false));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(setAutostartEnabled(exe, config.path(), false));  // nothing to remove
}

// Run from the build, the entry's "Icon=vantery" is found: the theme's files beside the
// executable are put in the user's hicolor theme, every size and the scalable one.
TEST(DesktopEntry, PutsTheIconInTheUsersThemeBesideTheEntry) {
    QTemporaryDir build, data, config;
    const QString exe = build.filePath(QStringLiteral("bin/vantery"));
    const QString theme = build.filePath(QStringLiteral("share/icons/hicolor"));
    for (const int size : {16, 48, 256}) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        const QString dir = theme + QStringLiteral("/%1x%1/apps").arg(size);
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(image.save(dir + QStringLiteral("/vantery.png")));
    }
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/scalable/apps")));
    {
        QFile svg(theme + QStringLiteral("/scalable/apps/vantery.svg"));
        ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
        svg.write("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\"><rect width=\"64\" height=\"64\"/></svg>");
    }
    ASSERT_TRUE(registerUrlSchemeHandler(exe, data.path(), config.path()));
    for (const char *file : {"16x16/apps/vantery.png", "48x48/apps/vantery.png", "256x256/apps/vantery.png",
                             "scalable/apps/vantery.svg"})
        EXPECT_TRUE(QFile::exists(data.filePath(QStringLiteral("icons/hicolor/") + QLatin1String(file)))) << file;
    // The theme lookup a launcher makes: the folders the system's hicolor index lists, in the
    // data folder written.
    QSettings index(QStringLiteral("/usr/share/icons/hicolor/index.theme"), QSettings::IniFormat);
    if (index.status() != QSettings::NoError || !QFile::exists(index.fileName()))
        GTEST_SKIP() << "no hicolor theme on this system";
    QStringList found;
    for (const QString &folder : index.value(QStringLiteral("Icon Theme/Directories")).toStringList()) {
        const QString png = data.filePath(QStringLiteral("icons/hicolor/") + folder + QStringLiteral("/vantery.png"));
        const QString svg = data.filePath(QStringLiteral("icons/hicolor/") + folder + QStringLiteral("/vantery.svg"));
        if (QFile::exists(png)) found << png;
        if (QFile::exists(svg)) found << svg;
    }
    EXPECT_EQ(found.size(), 4) << found.join(QLatin1Char(' ')).toStdString();
    QImage read(found.value(0));
    EXPECT_FALSE(read.isNull());
}

TEST(DesktopEntry, RegistersTheSchemeHandlerAndKeepsOtherDefaults) {
    QTemporaryDir data, config;
    {
        QFile list(config.filePath(QStringLiteral("mimeapps.list")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\ntext/html=browser.desktop\n\n[Added Associations]\nx=y.desktop\n");
    }
    const QString exe = QStringLiteral("/opt/my apps/vantery");
    ASSERT_TRUE(registerUrlSchemeHandler(exe, data.path(), config.path()));
    ASSERT_TRUE(registerUrlSchemeHandler(exe, data.path(), config.path()));  // idempotent

    QFile entry(data.filePath(QStringLiteral("applications/vantery.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=x-scheme-handler/vantery;")));
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/my apps/vantery\" %u")));

    QFile list(config.filePath(QStringLiteral("mimeapps.list")));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(list.readAll());
    EXPECT_EQ(lines, QStringLiteral("[Default Applications]\ntext/html=browser.desktop\n"
                                    "x-scheme-handler/vantery=vantery.desktop\n\n[Added Associations]\nx=y.desktop\n"));
}

// A copy that is the default handler and still exists keeps its place; a gone one is
// replaced; a handler the user chose stays.
TEST(DesktopEntry, TakesTheDefaultOnlyWhenNoneIsSetOrOursIsGone) {
    QTemporaryDir data, config, installed;
    const QString installedExe = installed.filePath(QStringLiteral("vantery"));
    {
        QFile exe(installedExe);
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    }
    const QString listPath = config.filePath(QStringLiteral("mimeapps.list"));
    const QString entryPath = data.filePath(QStringLiteral("applications/vantery.desktop"));
    auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString buildExe = QStringLiteral("/work/build/bin/vantery");

    ASSERT_TRUE(registerUrlSchemeHandler(installedExe, data.path(), config.path()));
    const QString list = read(listPath);
    EXPECT_TRUE(list.contains(QStringLiteral("x-scheme-handler/vantery=vantery.desktop")));

    // The installed copy is the default and exists: a build-tree run changes nothing.
    ASSERT_TRUE(registerUrlSchemeHandler(buildExe, data.path(), config.path()));
    EXPECT_EQ(read(entryPath), desktopEntryText(installedExe));
    EXPECT_EQ(read(listPath), list);

    // Once the installed copy is gone, this one takes its place.
    ASSERT_TRUE(QFile::remove(installedExe));
    ASSERT_TRUE(registerUrlSchemeHandler(buildExe, data.path(), config.path()));
    EXPECT_EQ(read(entryPath), desktopEntryText(buildExe));
    EXPECT_EQ(read(listPath), list);

    // Another handler chosen by the user stays the default; the entry is still offered.
    QFile::remove(entryPath);
    {
        QFile f(listPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Default Applications]\nx-scheme-handler/vantery=other.desktop;vantery.desktop;\n");
    }
    ASSERT_TRUE(registerUrlSchemeHandler(buildExe, data.path(), config.path()));
    EXPECT_EQ(read(listPath),
              QStringLiteral("[Default Applications]\nx-scheme-handler/vantery=other.desktop;vantery.desktop;\n"));
    EXPECT_EQ(read(entryPath), desktopEntryText(buildExe));
}

}  // namespace
}  // namespace vantery
