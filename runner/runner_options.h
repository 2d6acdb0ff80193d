#pragma once

#include <QtCore/QStringList>

namespace vantery {

// How the executable was asked to start.
struct RunnerOptions {
    enum class WindowMode { Default, Single, Multi };
    WindowMode windowMode = WindowMode::Default;
    bool background = false;
    QStringList links;  // other arguments, such as a link of the app's URL scheme
};

// Reads --single-window, --multi-window and --background, then the environment
// variables VANTERY_SINGLE_WINDOW and VANTERY_MULTI_WINDOW (set to 1). A flag on the
// command line wins over the environment.
RunnerOptions parseRunnerOptions(const QStringList &arguments, const QByteArray &singleEnv = {},
                                 const QByteArray &multiEnv = {});

// The one line to print when the windowing system cannot be reached: a desktop platform
// (none named, "xcb" or "wayland") without DISPLAY or WAYLAND_DISPLAY. Empty otherwise,
// also for the offscreen and minimal platforms that tests use.
QString noDisplayMessage(const QByteArray &qpaPlatform, const QByteArray &display, const QByteArray &waylandDisplay);

}  // namespace vantery
