/*
 * Runs tables of cases through parseRunnerOptions and noDisplayMessage, passing the environment
 * values as plain arguments so that the machine running the tests has no influence on the result.
 */
#include "runner/runner_options.h"

#include <gtest/gtest.h>

namespace vantery {
namespace {

TEST(RunnerOptions, FlagsAndEnvironment) {
    using M = RunnerOptions::WindowMode;
    struct Case {
        QStringList args;
        QByteArray single, multi;
        M mode;
        bool background;
    };
    // The "0" row shows that a variable which is set but not "1" changes nothing, and the last row
    // that a flag beats the environment.
    const Case cases[] = {
        {{"vantery"}, "", "", M::Default, false},
        {{"vantery", "--single-window"}, "", "", M::Single, false},
        {{"vantery", "--multi-window", "--background"}, "", "", M::Multi, true},
        {{"vantery"}, "1", "", M::Single, false},
        {{"vantery"}, "", "1", M::Multi, false},
        {{"vantery"}, "0", "", M::Default, false},
        {{"vantery", "--multi-window"}, "1", "", M::Multi, false},
    };
    for (const auto &c : cases) {
        const auto o = parseRunnerOptions(c.args, c.single, c.multi);
        EXPECT_EQ(o.windowMode, c.mode) << c.args.join(' ').toStdString();
        EXPECT_EQ(o.background, c.background) << c.args.join(' ').toStdString();
    }
    // The list holds the link alone, so this also checks that the program name at index 0 is left
    // out.
    EXPECT_EQ(parseRunnerOptions({"vantery", "vantery://invite?token=x"}).links,
              QStringList{QStringLiteral("vantery://invite?token=x")});
}

TEST(RunnerOptions, NoDisplayIsOneClearLine) {
    const QString line = QStringLiteral("vantery: no display available (DISPLAY/WAYLAND_DISPLAY unset)");
    struct Case {
        QByteArray platform, display, wayland;
        bool refused;
    };
    // One display variable is enough to go on, whichever platform is named; offscreen and minimal
    // need neither.
    const Case cases[] = {
        {"", "", "", true},         {"xcb", "", "", true},
        {"wayland", "", "", true},  {"wayland;xcb", "", "", true},
        {"", ":0", "", false},      {"", "", "wayland-0", false},
        {"xcb", ":99", "", false},  {"offscreen", "", "", false},
        {"minimal", "", "", false},
    };
    for (const Case &c : cases) {
        // The whole text is compared, so a change of wording in noDisplayMessage must be made here
        // too.
        EXPECT_EQ(noDisplayMessage(c.platform, c.display, c.wayland), c.refused ? line : QString())
            << c.platform.constData() << " " << c.display.constData() << " " << c.wayland.constData();
    }
}

}  // namespace
}  // namespace vantery
