/*
 * Checks that one fake time reaches provider readers and widgets alike, when a new clock function
 * counts as a change, and that FakeTime fires its timers in order of due time.
 */
#include "vantery/core/clock/app_clock.h"

#include "vantery/core/providers/provider_container.h"
#include "tests/support/fake_time.h"

#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

namespace vantery {
namespace {

TEST(AppClock, OverriddenClockReachesViewsBelowAndProviderReaders) {
    test::FakeTime time;
    ProviderContainer container({clockProvider.overrideWithValue(time.nowFn())});
    Provider<QDateTime> stamp(QStringLiteral("stamp"), [](Ref &ref) { return ref.read(clockProvider)(); });
    EXPECT_EQ(container.read(stamp), time.now());

    QWidget root;
    auto *child = new QWidget(&root);
    auto *grandChild = new QWidget(child);
    AppClock::install(&root, container.read(clockProvider));
    EXPECT_EQ(AppClock::of(grandChild)(), time.now());
    time.advance(std::chrono::minutes(5));
    // The installed function reads the fake time at each call, so the advance shows without a new
    // install.
    EXPECT_EQ(AppClock::of(grandChild)(), time.now());

    QWidget orphan;
    // Two seconds of slack cover the gap between the two clock readings.
    EXPECT_LE(qAbs(AppClock::of(&orphan)().secsTo(QDateTime::currentDateTime())), 2) << "system time without a clock";
}

TEST(AppClock, UpdateShouldNotifyOnlyForAnotherFunction) {
    EXPECT_FALSE(AppClock::updateShouldNotify(&systemNow, &systemNow));
    EXPECT_TRUE(AppClock::updateShouldNotify(&systemNow, [] { return QDateTime(); }));
}

TEST(FakeTime, TimersFireInOrderOnlyWhenTimeAdvances) {
    test::FakeTime time;
    std::vector<int> fired;
    auto a = time.oneShot(std::chrono::seconds(8), [&] { fired.push_back(8); });
    auto b = time.oneShot(std::chrono::seconds(2), [&] { fired.push_back(2); });
    auto p = time.periodic(std::chrono::seconds(3), [&] { fired.push_back(3); });
    auto cancelled = time.oneShot(std::chrono::seconds(1), [&] { fired.push_back(1); });
    cancelled->cancel();
    // At 7999 ms the 2 s timer has fired once and the 3 s one at 3 s and 6 s; the 8 s timer is
    // still 1 ms away.
    time.advance(std::chrono::milliseconds(7999));
    EXPECT_EQ(fired, (std::vector<int>{2, 3, 3}));
    time.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(fired, (std::vector<int>{2, 3, 3, 8}));
    // Destroying the periodic timer ends it, so ten more seconds add nothing to the four entries.
    p.reset();
    time.advance(std::chrono::seconds(10));
    EXPECT_EQ(fired.size(), 4u);
}

}  // namespace
}  // namespace vantery
