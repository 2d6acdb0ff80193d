/*
 * Checks keptAliveChange against a provider container: the provider outlives its last listener
 * while a change runs, and the follow-up is run, skipped or logged depending on how the change and
 * the controller fare. The fixture counts disposals and captures log lines. A test starts the
 * task, may alter the container while slowChange waits on its timer, and then lets test::await
 * bring the task to its end.
 */
#include "vantery/core/logging/kept_alive_change.h"

#include "vantery/core/providers/provider_container.h"
#include "tests/support/task_helpers.h"

#include <QtCore/QTimer>
#include <QCoroTimer>
#include <gtest/gtest.h>

#include <stdexcept>

namespace vantery {
namespace {

class ProfileController : public Controller<int> {};

struct Fixture : ::testing::Test {
    Provider<std::shared_ptr<ProfileController>> profile{
        QStringLiteral("profile"), [this](Ref &ref) {
            ref.onDispose([this] { ++disposals; });
            return std::make_shared<ProfileController>();
        }};
    ProviderContainer container;
    int disposals = 0;
    QStringList logged;

    void SetUp() override {
        setLogSink([this](const QString &line) { logged << line; });
    }
    // The sink captures the fixture, so it has to go before the fixture does.
    void TearDown() override { setLogSink({}); }

    // A change that finishes on a later turn of the event loop.
    static QCoro::Task<int> slowChange(bool fail) {
        // Waiting on the timer suspends the coroutine, which lets a test drop a subscription or
        // invalidate the provider before the change ends.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
        if (fail) {
            throw std::runtime_error("change failed");
        }
        co_return 3;
    }
};

TEST_F(Fixture, ProviderStaysAliveForTheChangeAndFollowUpRuns) {
    auto sub = std::make_unique<ProviderSubscription>(
        container.listen<std::shared_ptr<ProfileController>>(profile, [](const auto &) {}));
    auto controller = container.read(profile);
    int followUps = 0;
    auto task = keptAliveChange<int>(
        *controller, [] { return slowChange(false); },
        [&](int result) -> QCoro::Task<void> {
            EXPECT_EQ(result, 3);
            ++followUps;
            co_return;
        },
        QStringLiteral("profile: the change was saved, but not read again"));
    sub.reset();  // the screen that started the change closes
    container.flushDisposals();
    // The task has been running since the call, so its link is already taken and is what holds the
    // provider now.
    EXPECT_EQ(disposals, 0);
    EXPECT_EQ(test::await(std::move(task)), 3);
    EXPECT_EQ(followUps, 1);
    container.flushDisposals();
    EXPECT_EQ(disposals, 1) << "the handle is released at the end";
}

TEST_F(Fixture, FailingFollowUpIsLoggedNotThrown) {
    auto controller = container.read(profile);
    auto task = keptAliveChange<int>(
        *controller, [] { return slowChange(false); },
        [](int) -> QCoro::Task<void> {
            // The co_return below makes the lambda a coroutine, so the exception is stored in the
            // returned task and comes out at the co_await inside keptAliveChange's try block.
            throw std::runtime_error("reload failed");
            co_return;
        },
        QStringLiteral("admin: the invites could not be read again"));
    EXPECT_EQ(test::await(std::move(task)), 3);
    ASSERT_EQ(logged.size(), 1);
    // Only the start is compared, because the description of the error follows it.
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("admin: the invites could not be read again")));
    container.flushDisposals();
    EXPECT_EQ(disposals, 1);
}

TEST_F(Fixture, FailingChangeReachesCallerWithoutFollowUp) {
    auto controller = container.read(profile);
    bool followed = false;
    auto task = keptAliveChange<int>(
        *controller, [] { return slowChange(true); },
        [&](int) -> QCoro::Task<void> {
            followed = true;
            co_return;
        },
        QStringLiteral("profile: the change was saved, but not read again"));
    EXPECT_THROW(test::await(std::move(task)), std::runtime_error);
    EXPECT_FALSE(followed);
    container.flushDisposals();
    // The exception leaves keptAliveChange before link.close(), and the provider must be released
    // all the same.
    EXPECT_EQ(disposals, 1);
}

TEST_F(Fixture, DisposedControllerSkipsFollowUp) {
    auto controller = container.read(profile);
    bool followed = false;
    auto task = keptAliveChange<int>(
        *controller, [] { return slowChange(false); },
        [&](int) -> QCoro::Task<void> {
            followed = true;
            co_return;
        },
        QStringLiteral("x: y"));
    container.invalidate(profile);  // rebuilt: the old controller is no longer mounted
    EXPECT_EQ(test::await(std::move(task)), 3);
    // The local shared_ptr keeps the old controller in existence, so the QPointer guard is still
    // set and mounted() is what turns the follow-up away.
    EXPECT_FALSE(followed);
    EXPECT_TRUE(logged.isEmpty());
}

}  // namespace
}  // namespace vantery
