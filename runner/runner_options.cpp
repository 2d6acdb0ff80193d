/*
 * Turns the command line and two environment values into a RunnerOptions, and decides whether
 * start-up must stop for want of a display. Neither function reads the environment itself: the
 * caller hands the values in.
 */
#include "runner/runner_options.h"

namespace vantery {

RunnerOptions parseRunnerOptions(const QStringList &arguments, const QByteArray &singleEnv,
                                 const QByteArray &multiEnv) {
    RunnerOptions options;
    bool modeFromFlag = false;
    // Index 0 is the program itself, never a link.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1String("--single-window")) {
            options.windowMode = RunnerOptions::WindowMode::Single;
            modeFromFlag = true;
        } else if (arg == QLatin1String("--multi-window")) {
            options.windowMode = RunnerOptions::WindowMode::Multi;
            modeFromFlag = true;
        } else if (arg == QLatin1String("--background")) {
            options.background = true;
        } else if (!arg.startsWith(QLatin1String("--"))) {
            // A single-dash argument counts as a link too, while an unknown "--" flag matches no
            // branch and is dropped.
            options.links.append(arg);
        }
    }
    if (!modeFromFlag) {
        // Exactly "1" switches a mode on; with both set, single wins.
        if (singleEnv == "1") {
            options.windowMode = RunnerOptions::WindowMode::Single;
        } else if (multiEnv == "1") {
            options.windowMode = RunnerOptions::WindowMode::Multi;
        }
    }
    return options;
}

QString noDisplayMessage(const QByteArray &qpaPlatform, const QByteArray &display, const QByteArray &waylandDisplay) {
    // The platform may carry options ("xcb:option") or a list of fallbacks ("wayland;xcb").
    const QByteArray platform = qpaPlatform.split(';').first().split(':').first().trimmed();
    // "wayland;xcb" was cut to "wayland" above; the prefix also admits names such as
    // "wayland-egl".
    const bool desktop = platform.isEmpty() || platform == "xcb" || platform.startsWith("wayland");
    if (!desktop || !display.isEmpty() || !waylandDisplay.isEmpty()) {
        return {};
    }
    return QStringLiteral("vantery: no display available (DISPLAY/WAYLAND_DISPLAY unset)");
}

}  // namespace vantery
