/*
 * Exercises the motion switches and the single player slot. The scope tests override the source
 * provider with a settable source, so each setValue travels through the notifier and the scope to
 * the process-wide switches. Those switches outlive a test, so both scope tests end with them off.
 */
#include "vantery/core/media/motion_environment.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "vantery/core/media/player_slot.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {
namespace {

TEST(MotionEnvironment, SteadyCaretAndText) {
    EXPECT_FALSE(MotionEnvironment{}.steadyCaret());
    // The braces fill animationsOff, remote, software and caretBlinkOff, in that order.
    EXPECT_TRUE((MotionEnvironment{false, true, false, false}.steadyCaret()));
    EXPECT_TRUE((MotionEnvironment{false, false, true, false}.steadyCaret()));
    EXPECT_FALSE((MotionEnvironment{true, false, false, false}.steadyCaret()));
    EXPECT_EQ(
        (MotionEnvironment{true, false, true, false}.toString()),
        QStringLiteral("MotionEnvironment(animationsOff: true, remote: false, software: true, caretBlinkOff: false)"));
}

TEST(MotionPreferenceScope, FollowsTheSourceAndResetsOnDispose) {
    auto source = std::make_shared<FixedMotionEnvironmentSource>();
    ProviderContainer container({motionEnvironmentSourceProvider.overrideWithValue(source)});
    const int blinking = QApplication::cursorFlashTime();
    auto host = std::make_unique<QWidget>();
    // The host is the scope's QObject parent and deletes it, so resetting the host below runs the
    // scope's destructor.
    new MotionPreferenceScope(host.get(), container);
    EXPECT_FALSE(steadyCaret());
    source->setValue({false, true, false, false});
    EXPECT_TRUE(steadyCaret());
    EXPECT_EQ(QApplication::cursorFlashTime(), 0);
    source->setValue({});
    EXPECT_FALSE(steadyCaret());
    EXPECT_EQ(QApplication::cursorFlashTime(), blinking);
    source->setValue({true, false, false, true});
    EXPECT_TRUE(animationsDisabled());
    host.reset();
    EXPECT_FALSE(steadyCaret());
    EXPECT_FALSE(animationsDisabled());
}

TEST(MotionPreferenceScope, AnimationsAlreadyOffStayOff) {
    setAnimationsDisabled(true);
    auto source = std::make_shared<FixedMotionEnvironmentSource>();
    ProviderContainer container({motionEnvironmentSourceProvider.overrideWithValue(source)});
    {
        // The inner block destroys the host and its scope before the last check, which shows that
        // the earlier true is written back.
        QWidget host;
        new MotionPreferenceScope(&host, container);
        source->setValue({false, false, false, false});
        EXPECT_TRUE(animationsDisabled());
    }
    EXPECT_TRUE(animationsDisabled());
    setAnimationsDisabled(false);
}

TEST(PlayerSlot, ClaimsAndReleases) {
    PlayerSlot slot;
    int changes = 0;
    QObject::connect(&slot, &PlayerSlot::currentChanged, [&] { ++changes; });
    int a = 0, b = 0;
    slot.claim(&a);
    slot.claim(&a);
    EXPECT_EQ(changes, 1);
    // The slot belongs to a, so a release by b neither clears it nor emits.
    slot.release(&b);
    EXPECT_EQ(slot.current(), &a);
    EXPECT_EQ(changes, 1);
    slot.claim(&b);
    EXPECT_EQ(slot.current(), &b);
    slot.release(&b);
    EXPECT_EQ(slot.current(), nullptr);
    // Three changes: a claims, b takes over, b releases. The repeated claim and the foreign
    // release add none.
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace vantery
