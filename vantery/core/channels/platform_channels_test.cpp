/*
 * Runs calls both ways through the process-wide registry: from the App to native handlers, mostly
 * through MethodChannel, and from the native side to app handlers with invokeApp. MethodChannel
 * turns a reply into a value or an exception, while the raw calls show the ChannelReply itself.
 * Because the registry outlives a test, each test removes the handlers it set.
 */
#include "vantery/core/channels/method_channel.h"
#include "vantery/core/channels/platform_channels.h"

#include "tests/support/task_helpers.h"

#include <QtCore/QTimer>
#include <optional>
#include <gtest/gtest.h>

namespace vantery {
namespace {

// A channel nobody registered and a method the handler refuses must look alike to the caller: both
// end as MissingPluginException.
TEST(PlatformChannels, UnansweredChannelOrMethodIsNotImplemented) {
    auto &channels = PlatformChannels::instance();
    channels.setHandler(QStringLiteral("test/known"), [](const QString &method, const QVariant &, ChannelResultCallback reply) {
        if (method == QLatin1String("ping")) {
            reply(ChannelReply::success(QStringLiteral("pong")));
        } else {
            reply(ChannelReply::notImplemented());
        }
    });
    MethodChannel unknown(QStringLiteral("test/nobody"));
    EXPECT_THROW(test::await(unknown.invokeMethod(QStringLiteral("x"))), MissingPluginException);
    MethodChannel known(QStringLiteral("test/known"));
    EXPECT_THROW(test::await(known.invokeMethod(QStringLiteral("other"))), MissingPluginException);
    EXPECT_EQ(test::await(known.invokeMethod(QStringLiteral("ping"))).toString(), QStringLiteral("pong"));
    // An empty handler removes the entry, so "test/known" does not leak into later tests of the
    // same process.
    channels.setHandler(QStringLiteral("test/known"), {});
}

TEST(PlatformChannels, TheNativeSideCallsTheAppOnTheSameChannelWithoutMeetingItsOwnHandler) {
    auto &channels = PlatformChannels::instance();
    const QString name = QStringLiteral("test/both");
    channels.setHandler(name, [](const QString &, const QVariant &, ChannelResultCallback reply) {
        reply(ChannelReply::success(QStringLiteral("native")));
    });
    // Only the native handler exists at this point. Had invokeApp looked among the native
    // handlers, the reply would be a Success carrying "native".
    std::optional<ChannelReply> unanswered;
    channels.invokeApp(name, QStringLiteral("event"), {}, [&](ChannelReply r) { unanswered = r; });
    // Stops the test here if no reply came, since the next line dereferences the optional.
    ASSERT_TRUE(test::processUntil([&] { return unanswered.has_value(); }));
    EXPECT_EQ(unanswered->kind, ChannelReply::Kind::NotImplemented);

    channels.setAppHandler(name, [](const QString &method, const QVariant &args, ChannelResultCallback reply) {
        reply(ChannelReply::success(method + args.toString()));
    });
    std::optional<ChannelReply> answered;
    channels.invokeApp(name, QStringLiteral("event:"), QStringLiteral("show"), [&](ChannelReply r) { answered = r; });
    ASSERT_TRUE(test::processUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(answered->result.toString(), QStringLiteral("event:show"));
    // With both handlers set under one name, a call from the App still reaches the native one.
    EXPECT_EQ(test::await(MethodChannel(name).invokeMethod(QStringLiteral("x"))).toString(), QStringLiteral("native"));
    channels.invokeApp(name, QStringLiteral("no reply wanted"), {});  // a call without a callback
    channels.setAppHandler(name, {});
    channels.setHandler(name, {});
}

TEST(PlatformChannels, AsynchronousRepliesAndErrorsArrive) {
    auto &channels = PlatformChannels::instance();
    channels.setHandler(QStringLiteral("test/async"), [](const QString &method, const QVariant &args, ChannelResultCallback reply) {
        // The handler returns before it answers; the copy of `reply` in the timer's lambda keeps
        // the callback usable until then.
        QTimer::singleShot(5, [method, args, reply] {
            if (method == QLatin1String("double")) {
                reply(ChannelReply::success(args.toInt() * 2));
                reply(ChannelReply::success(-1));  // a second answer is ignored
            } else {
                reply(ChannelReply::error(QStringLiteral("bad_args"), QStringLiteral("nope")));
            }
        });
    });
    MethodChannel channel(QStringLiteral("test/async"));
    // 21 doubled is 42; a result of -1 would mean that the second answer had replaced the first.
    EXPECT_EQ(test::await(channel.invokeMethod(QStringLiteral("double"), 21)).toInt(), 42);
    try {
        test::await(channel.invokeMethod(QStringLiteral("fail")));
        FAIL() << "expected an error";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code, QStringLiteral("bad_args"));
    }

    // The raw registry also answers on a later turn of the event loop, never inline.
    bool answered = false;
    channels.invoke(QStringLiteral("test/none"), QStringLiteral("m"), {}, [&](ChannelReply r) {
        answered = true;
        EXPECT_EQ(r.kind, ChannelReply::Kind::NotImplemented);
    });
    // Must come before the events are drained: it proves that invoke returned without having run
    // the callback.
    EXPECT_FALSE(answered);
    test::drainEvents();
    EXPECT_TRUE(answered);
    channels.setHandler(QStringLiteral("test/async"), {});
}

}  // namespace
}  // namespace vantery
