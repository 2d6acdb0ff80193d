#include "vantery/features/calls/media/publish_gate.h"

#include <gtest/gtest.h>

using namespace vantery::calls;

namespace {

struct Case {
    const char *name;
    bool joined;
    bool answered;
    bool on;
    bool present;
    bool sends;
    bool announced;
};

}  // namespace

// What may leave the device is the call's state and her choice together, whatever order they came in.
TEST(PublishGate, SendsOnlyWhenJoinedAnsweredChosenAndPresent) {
    const Case cases[] = {
        {"pre-join, nothing chosen yet", false, false, false, true, false, false},
        {"pre-join with the switch on", false, false, true, true, false, false},
        {"ringing out, on", true, false, true, true, false, true},
        {"ringing out, muted", true, false, false, true, false, true},
        {"answered, on", true, true, true, true, true, true},
        {"answered, muted", true, true, false, true, false, true},
        {"ended (left), on", false, true, true, true, false, false},
    };
    for (const Case &c : cases) {
        for (const GatedMedia media : {GatedMedia::microphone, GatedMedia::camera}) {
            PublishGate gate;
            // Her choice first, then the state, as a key pressed while the call rings.
            gate.choose(media, c.on);
            gate.setJoined(c.joined);
            gate.setAnswered(c.answered);
            EXPECT_EQ(gate.allows(media), c.sends) << c.name << " " << gatedMediaName(media).toStdString();
            EXPECT_EQ(gate.pass(media).has_value(), c.sends) << c.name;
            EXPECT_EQ(gate.presencePass().has_value(), c.announced) << c.name;
            const GatedMedia other = media == GatedMedia::microphone ? GatedMedia::camera : GatedMedia::microphone;
            EXPECT_FALSE(gate.allows(other)) << c.name << ": the other source was never chosen";
        }
    }
}

// The chosen microphone goes while she speaks: she is muted and told; back, she stays muted
// until she turns it on; turning it on while it is away is refused.
TEST(PublishGate, AnUnpluggedChosenDeviceTurnsOffAndItsReturnTurnsNothingOn) {
    PublishGate gate;
    gate.setJoined(true);
    gate.setAnswered(true);
    gate.choose(GatedMedia::microphone, true);
    gate.choose(GatedMedia::camera, true);
    QList<GatedMedia> told;
    int changes = 0;
    const auto listening = gate.onUnplugged([&](GatedMedia m) { told << m; });
    const auto watching = gate.onChange([&] { ++changes; });

    gate.setChosenDevicePresent(GatedMedia::microphone, false);
    EXPECT_FALSE(gate.allows(GatedMedia::microphone));
    EXPECT_FALSE(gate.chosen(GatedMedia::microphone));
    EXPECT_TRUE(gate.allows(GatedMedia::camera));
    EXPECT_EQ(told, QList<GatedMedia>{GatedMedia::microphone});
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(gate.choose(GatedMedia::microphone, true)) << "another microphone would be heard";
    EXPECT_FALSE(gate.allows(GatedMedia::microphone));

    gate.setChosenDevicePresent(GatedMedia::microphone, true);
    EXPECT_FALSE(gate.allows(GatedMedia::microphone)) << "the replug turned her microphone on";
    EXPECT_TRUE(gate.choose(GatedMedia::microphone, true));
    EXPECT_TRUE(gate.allows(GatedMedia::microphone));

    // Gone while muted: nothing to say, and nothing turns on at its return.
    gate.choose(GatedMedia::microphone, false);
    gate.setChosenDevicePresent(GatedMedia::microphone, false);
    gate.setChosenDevicePresent(GatedMedia::microphone, true);
    EXPECT_EQ(told.size(), 1);
    EXPECT_FALSE(gate.allows(GatedMedia::microphone));
}

TEST(PublishGate, AListenerStopsWithItsHandle) {
    PublishGate gate;
    int changes = 0;
    {
        const auto listening = gate.onChange([&] { ++changes; });
        gate.setJoined(true);
        gate.setJoined(true);  // no change
    }
    gate.setAnswered(true);
    EXPECT_EQ(changes, 1);
}
