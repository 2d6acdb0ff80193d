#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <QtCore/QDateTime>
#include <QtCore/QLibrary>
#include <QtCore/QStandardPaths>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runner/app_windows_plugin.h"
#include "runner/desktop_entry.h"
#include "runner/native_channels.h"
#include "runner/runner_options.h"
#include "runner/single_instance.h"
#include "runner/updater.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/main/host_info.h"

namespace {

// Exceptions that escape an event handler go to the App's error reporting; the event
// then counts as not handled.
class RunnerApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (!vantery::handleEventError(std::current_exception())) {
                throw;
            }
            return false;
        }
    }
};

// With VANTERY_STARTUP_PROBE set, prints the wall-clock time at which the first window
// is exposed, then quits: start-up measurement without a person at the screen.
class FirstExposeProbe : public QObject {
public:
    using QObject::QObject;
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Expose) {
            if (auto *window = watched->isWindowType() ? static_cast<QWindow *>(watched) : nullptr;
                window && window->isExposed()) {
                std::printf("first-window-exposed-ms %lld\n",
                            static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
                std::fflush(stdout);
                qApp->removeEventFilter(this);
                QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// A logout or a kill during the first moments (the static objects, the toolkit and the App load
// for tens of milliseconds) must not end the process by the signal's default action: the signals
// wait until the App watches them, and then end it as a quit does. Before every initializer, so
// that every thread made meanwhile holds them back too and they reach the one that watches.
void holdTerminationSignals(int, char **, char **) {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const holdTerminationSignalsFirst)(int, char **,
                                                                                                  char **) =
    &holdTerminationSignals;

int main(int argc, char **argv) {
    // Before any thread: glibc gives threads up to eight arenas per CPU, and what a call's engine
    // threads free stays in theirs. A 10-minute room of four with people coming and going grew by
    // 42 % that way (what it held grew 0.6 %); with two arenas its size follows what it holds.
    mallopt(M_ARENA_MAX, 2);
    // A fixed threshold, or glibc raises it to the size of each large block freed: a call's video
    // encoder, made again when the processor cannot keep up, then moved its 22 MiB into the heap
    // and left holes there that stayed resident. Frames stay below it. The top of the heap goes
    // back once 4 MiB of it is free: at twice the threshold (32 MiB) an ended call's encoder,
    // freed after the engine's trim, stayed resident until some later call's.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    // Qt's own answer to a missing display is advice to reinstall: say what is missing.
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            platform = argv[i + 1];
        }
    }
    if (const QString line = vantery::noDisplayMessage(platform, qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
        !line.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(line));
        return 1;
    }
    // No shared graphics context here: the App makes it when it first loads the web engine.
    RunnerApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vantery"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantery"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTERY_VERSION));

    const vantery::RunnerOptions options = vantery::parseRunnerOptions(
        QCoreApplication::arguments(), qgetenv("VANTERY_SINGLE_WINDOW"), qgetenv("VANTERY_MULTI_WINDOW"));

    // A second start hands its links to the running app, which comes to the front, and ends.
    vantery::SingleInstance instance(vantery::SingleInstance::defaultPath());
    if (instance.handOff(options.links)) {
        return 0;
    }
    if (!instance.listen()) {
        std::fprintf(stderr, "vantery: links from later starts cannot be received\n");
    }
    QObject::connect(&instance, &vantery::SingleInstance::activationRequested, &app,
                     [] {
                         vantery::raiseMainWindow();
                         vantery::AppWindowsPlugin::reopen();
                     });
    if (!qEnvironmentVariableIsSet("VANTERY_STARTUP_PROBE")) {
        vantery::registerUrlSchemeHandler(QCoreApplication::applicationFilePath(),
                                          QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                          QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    } else {
        app.installEventFilter(new FirstExposeProbe(&app));
    }

    vantery::registerNativeChannels(options);
    vantery::LinuxUpdater updater(QStringLiteral(VANTERY_VERSION), QStringLiteral(VANTERY_UPDATE_PUBLIC_KEY),
                                  QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                      QStringLiteral("/updates"),
                                  VANTERY_UPDATER_LOCAL_FEEDS != 0);
    updater.registerChannel();
    vantery::AppLinksHost appLinks(options.links.isEmpty() ? QString() : options.links.first());
    appLinks.registerChannel();
    for (qsizetype i = 1; i < options.links.size(); ++i) {
        appLinks.deliver(options.links.at(i));
    }
    QObject::connect(&instance, &vantery::SingleInstance::linkReceived, &appLinks, &vantery::AppLinksHost::deliver);
    // A start during the quit would be handed to an app about to end: it runs itself instead.
    appLinks.setQuitBegun([&instance] { instance.refuseHandOffs(); });

    QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/libApp.so"));
    auto entry = reinterpret_cast<VanteryAppMainFn>(library.resolve(VANTERY_APP_ENTRY_POINT));
    if (!entry) {
        std::fprintf(stderr, "vantery: the App library could not be loaded: %s\n", qPrintable(library.errorString()));
        return 1;
    }

    // The App reads the arguments through this copy.
    std::vector<QByteArray> argStorage;
    std::vector<char *> argPointers;
    for (const QString &a : QCoreApplication::arguments()) {
        argStorage.push_back(a.toLocal8Bit());
    }
    for (auto &a : argStorage) {
        argPointers.push_back(a.data());
    }
    argPointers.push_back(nullptr);

    VanteryHostInfo host{};
    host.structSize = sizeof(VanteryHostInfo);
    host.windowMode = options.windowMode == vantery::RunnerOptions::WindowMode::Single  ? VanteryWindowModeSingle
                      : options.windowMode == vantery::RunnerOptions::WindowMode::Multi ? VanteryWindowModeMulti
                                                                                        : VanteryWindowModeDefault;
    host.background = options.background ? 1 : 0;
    host.argc = int(argStorage.size());
    host.argv = argPointers.data();
    host.versionName = VANTERY_VERSION;
    host.buildNumber = VANTERY_BUILD_NUMBER;
    if (entry(&host) != 0) {
        std::fprintf(stderr, "vantery: the App could not start\n");
        return 1;
    }
    return app.exec();
}
