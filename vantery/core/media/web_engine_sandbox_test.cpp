/*
 * Checks the sandbox decision against a table of user ids and environment values, without touching
 * the real environment.
 */
#include "vantery/core/media/web_engine_sandbox.h"

#include <gtest/gtest.h>

namespace vantery {
namespace {

TEST(WebEngineSandbox, RootTurnsItOffOnceAndSaysSoOtherUsersKeepIt) {
    struct Case {
        unsigned uid;
        QByteArray disable, flags;
        bool turnOff, warns;
    };
    // Columns are user id, disable switch, engine flags, then the expected `turnOff` and whether a
    // warning is given. The two last rows differ from plain root only in `turnOff`.
    const Case cases[] = {
        {1000, {}, {}, false, false},
        {1000, {}, "--disable-gpu", false, false},
        {0, {}, {}, true, true},
        {0, {}, "--disable-gpu", true, true},
        {0, "1", {}, false, true},  // already off: nothing to set, still said
        {0, {}, "--disable-gpu --no-sandbox", false, true},
    };
    for (const Case &c : cases) {
        const WebEngineSandboxChoice choice = webEngineSandboxChoice(c.uid, c.disable, c.flags);
        // The inputs are printed so that a failure names its row.
        EXPECT_EQ(choice.turnOff, c.turnOff) << c.uid << " " << c.disable.constData() << " " << c.flags.constData();
        EXPECT_EQ(!choice.warning.isEmpty(), c.warns) << c.uid;
    }
}

}  // namespace
}  // namespace vantery
