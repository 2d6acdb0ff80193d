/*
 * Covers the rendering state from three sides: parsing host maps, the controller over a fake
 * channel, and the method channel with and without a handler. The controller tests swap the
 * channel through provider overrides and compare the recorded calls. The fake completes without
 * waiting on anything outside, so no native host is needed.
 */
#include "vantery/core/media/rendering.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/channels/method_channel.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {
namespace {

TEST(RenderingState, ReadsTolerantly) {
    // Neither "GPU" nor "metal" matches a known name, so path and stored take their fallbacks.
    // There is no "present" key, which counts as present.
    const RenderingState missing = RenderingState::fromMap(QVariantMap{
        {QStringLiteral("path"), QStringLiteral("GPU")}, {QStringLiteral("stored"), QStringLiteral("metal")}});
    EXPECT_TRUE(missing.present);
    EXPECT_EQ(missing.path, RenderingPath::gpu);
    EXPECT_EQ(missing.stored, RenderingSetting::automatic);
    const RenderingState full =
        RenderingState::fromMap(QVariantMap{{QStringLiteral("present"), false},
                                            {QStringLiteral("stored"), QStringLiteral("cpu")},
                                            {QStringLiteral("setting"), QStringLiteral("gpu")},
                                            {QStringLiteral("path"), QStringLiteral("cpu")},
                                            {QStringLiteral("reason"), QStringLiteral("hook-failed")}});
    EXPECT_FALSE(full.present);
    EXPECT_EQ(full.stored, RenderingSetting::cpu);
    EXPECT_EQ(full.started, RenderingSetting::gpu);
    EXPECT_TRUE(full.fellBack());
    EXPECT_EQ(
        full.toString(),
        QStringLiteral("RenderingState(present: false, stored: cpu, started: gpu, path: cpu, reason: hook-failed)"));
    // Text reads like an empty map, and that gives present = true, so the comparison is with a
    // parsed empty map and not with a default-constructed state.
    EXPECT_EQ(RenderingState::fromMap(QStringLiteral("not a map")), RenderingState::fromMap(QVariantMap()));
    // A number is not converted to text: 3 leaves the reason empty, hence no fallback.
    EXPECT_FALSE(RenderingState::fromMap(QVariantMap{{QStringLiteral("reason"), 3}}).fellBack());
}

// Records the calls in order and gives a preset answer. Its write does not alter that answer, so a
// changed stored value seen by a test comes from the controller.
class FakeRendering : public RenderingChannel {
public:
    std::optional<RenderingState> answer;
    std::vector<QString> calls;
    QCoro::Task<std::optional<RenderingState>> read() override {
        calls.push_back(QStringLiteral("read"));
        auto copy = answer;
        co_return copy;
    }
    QCoro::Task<void> write(RenderingSetting setting) override {
        calls.push_back(QStringLiteral("write ") + renderingSettingName(setting));
        co_return;
    }
    QCoro::Task<void> relaunchAfterQuit() override {
        calls.push_back(QStringLiteral("relaunch"));
        co_return;
    }
};

TEST(RenderingController, UnavailableAsksNothingAndKeepsNone) {
    auto fake = std::make_shared<FakeRendering>();
    // The define is not overridden and stays false, so the provider sets none instead of loading.
    ProviderContainer container({renderingChannelProvider.overrideWithValue(fake)});
    auto controller = container.read(renderingProvider);
    EXPECT_TRUE(fake->calls.empty());
    ASSERT_TRUE(controller->state().value.has_value());
    // Outer optional filled, inner one empty: the answer is known, and it is none.
    EXPECT_FALSE(controller->state().value->has_value());
    test::await(controller->set(RenderingSetting::cpu));
    EXPECT_EQ(fake->calls, std::vector<QString>{QStringLiteral("write cpu")});
    // The write went out, but with no known state to update the controller keeps none.
    EXPECT_FALSE(controller->state().value->has_value());
    EXPECT_TRUE(container.read(videoDrawnProvider));
}

TEST(RenderingController, SetUpdatesStoredAndRestartGoesToGpu) {
    auto fake = std::make_shared<FakeRendering>();
    fake->answer = RenderingState{true, RenderingSetting::automatic, RenderingSetting::automatic, RenderingPath::cpu,
                                  QStringLiteral("last-start-failed")};
    ProviderContainer container(
        {renderingChannelProvider.overrideWithValue(fake), renderingSettingDefineProvider.overrideWithValue(true)});
    auto controller = container.read(renderingProvider);
    // The load is started but not awaited by the provider, so the test runs events until data
    // arrives.
    test::processUntil([&] { return controller->state().value.has_value(); });
    ASSERT_TRUE(controller->state().value->has_value());
    EXPECT_FALSE(container.read(videoDrawnProvider));
    bool quit = false;
    const auto quitStep = [&quit]() -> QCoro::Task<void> {
        quit = true;
        co_return;
    };
    test::await(controller->switchToGpuAndRestart(quitStep));
    // The single read shows that the controller does not ask the host again after writing; it
    // edits the state it already has.
    EXPECT_EQ(fake->calls,
              (std::vector<QString>{QStringLiteral("read"), QStringLiteral("write gpu"), QStringLiteral("relaunch")}));
    EXPECT_TRUE(quit);
    EXPECT_EQ((*controller->state().value)->stored, RenderingSetting::gpu);
    // Only the stored value moves to gpu; what this run started with stays automatic.
    EXPECT_EQ((*controller->state().value)->started, RenderingSetting::automatic);
}

TEST(MethodChannelRendering, NoHandlerReadsAsNone) {
    MethodChannelRendering channel;
    // No handler is registered yet, and read turns the resulting exception into none.
    EXPECT_EQ(test::await(channel.read()), std::nullopt);
    PlatformChannels::instance().setHandler(
        QStringLiteral("app.vantery/motion"), [](const QString &method, const QVariant &, ChannelResultCallback reply) {
            // Answers the read and refuses every other method, so one handler serves both the
            // success and the error check.
            if (method == QLatin1String("getRendering")) {
                reply(ChannelReply::success(QVariantMap{{QStringLiteral("path"), QStringLiteral("cpu")}}));
            } else {
                reply(ChannelReply::error(QStringLiteral("denied")));
            }
        });
    const auto state = test::await(channel.read());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->path, RenderingPath::cpu);
    // An error reply surfaces as an exception because write catches nothing.
    EXPECT_THROW(test::await(channel.write(RenderingSetting::gpu)), PlatformException);
    // The registry is a shared instance, so the handler is replaced with an empty one to keep it
    // from answering later tests.
    PlatformChannels::instance().setHandler(QStringLiteral("app.vantery/motion"), {});
}

}  // namespace
}  // namespace vantery
