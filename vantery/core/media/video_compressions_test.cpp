/*
 * Covers the registry of compressions and the platform compressor on top of a fake native side.
 * The registry tests count `changed` and `noticed` signals and check which owners a bulk cancel
 * reaches. The compressor test runs a compression that ends only by being cancelled, so progress,
 * cancel and the resulting error are seen in one pass.
 */
#include "vantery/core/media/video_compressions.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include "packages/video_tools/video_tools_platform.h"
#include "vantery/core/media/platform_video_compressor.h"
#include "tests/support/task_helpers.h"

using namespace vantery;

TEST(VideoCompressions, ProgressIsStoredPerWholePercent) {
    VideoCompressions registry;
    int notified = 0;
    QObject::connect(&registry, &VideoCompressions::changed, [&notified] { ++notified; });
    // An id that was never begun is ignored: no entry, no signal.
    registry.update(QStringLiteral("none"), 0.5);
    EXPECT_EQ(notified, 0);
    registry.begin(QStringLiteral("a"), std::nullopt, QStringLiteral("u1"));
    EXPECT_EQ(notified, 1);
    // 50.1 floors to 50, which differs from the 0 stored by `begin`, so the exact fraction is kept
    // and told.
    registry.update(QStringLiteral("a"), 0.501);
    EXPECT_EQ(registry.progressOf(QStringLiteral("a")), 0.501);
    EXPECT_EQ(notified, 2);
    registry.update(QStringLiteral("a"), 0.509);
    EXPECT_EQ(registry.progressOf(QStringLiteral("a")), 0.501) << "within one whole percent: neither stored nor told";
    EXPECT_EQ(notified, 2);
    registry.update(QStringLiteral("a"), 0.51);
    EXPECT_EQ(registry.progressOf(QStringLiteral("a")), 0.51);
    EXPECT_EQ(notified, 3);
    // Out of range, so it is clamped to 1.0 and told as the fourth change.
    registry.update(QStringLiteral("a"), 7.0);
    EXPECT_EQ(registry.progressOf(QStringLiteral("a")), 1.0);
    registry.end(QStringLiteral("a"));
    EXPECT_FALSE(registry.progressOf(QStringLiteral("a")));
    // One signal each for `begin`, the three stored updates and `end` make five.
    EXPECT_EQ(notified, 5);
    // Ending twice is harmless: nothing is left to remove, so no signal follows.
    registry.end(QStringLiteral("a"));
    EXPECT_EQ(notified, 5);
}

TEST(VideoCompressions, CancelAllOfAUserWaitsForTheirEnd) {
    VideoCompressions registry;
    const auto mine = registry.begin(QStringLiteral("mine"), QStringLiteral("o1"), QStringLiteral("u1"));
    const auto otherOrg = registry.begin(QStringLiteral("other-org"), QStringLiteral("o2"), QStringLiteral("u1"));
    // An owner without a user matches whichever user is being cancelled.
    const auto noUser = registry.begin(QStringLiteral("no-user"), QStringLiteral("o9"), std::nullopt);
    const auto theirs = registry.begin(QStringLiteral("theirs"), QStringLiteral("o1"), QStringLiteral("u2"));
    // Each compression ends shortly after its cancel, as the outbox's sender does.
    for (const auto &[id, signal] : {std::pair{QStringLiteral("mine"), mine}, std::pair{QStringLiteral("other-org"), otherOrg},
                                     std::pair{QStringLiteral("no-user"), noUser}}) {
        // The end comes 30 ms after the cancel, so the registry is still busy when `cancelAll`
        // begins to wait. The entries being gone afterwards shows that it waited for the end and
        // not just for the cancel.
        QObject::connect(signal.get(), &CancelSignal::completed, &registry,
                         [&registry, id] { QTimer::singleShot(30, &registry, [&registry, id] { registry.end(id); }); });
    }
    // Without an organisation, both of u1's compressions match, in o1 and in o2.
    test::await(registry.cancelAll(std::nullopt, QStringLiteral("u1")));
    EXPECT_TRUE(mine->isCompleted());
    EXPECT_TRUE(otherOrg->isCompleted());
    EXPECT_TRUE(noUser->isCompleted());
    EXPECT_FALSE(theirs->isCompleted());
    EXPECT_FALSE(registry.progressOf(QStringLiteral("mine")));
    EXPECT_FALSE(registry.progressOf(QStringLiteral("no-user")));

    // One organisation only; a compression that never ends is given up on at the limit.
    const auto stuck = registry.begin(QStringLiteral("stuck"), QStringLiteral("o1"), QStringLiteral("u2"));
    // Same user but organisation o3, so the cancel for o1 must pass it by.
    const auto elsewhere = registry.begin(QStringLiteral("elsewhere"), QStringLiteral("o3"), QStringLiteral("u2"));
    // Two entries match, "stuck" and the "theirs" left over from the first part. Nothing calls
    // `end` for either, so the wait can finish only through the 50 ms limit.
    test::await(registry.cancelAll(QStringLiteral("o1"), QStringLiteral("u2"), std::chrono::milliseconds(50)));
    EXPECT_TRUE(stuck->isCompleted());
    EXPECT_TRUE(theirs->isCompleted());
    EXPECT_FALSE(elsewhere->isCompleted());
}

TEST(VideoCompressions, NoticesStopAfterDispose) {
    VideoCompressions registry;
    int notices = 0;
    QObject::connect(&registry, &VideoCompressions::noticed, [&notices](VideoCompressionNotice) { ++notices; });
    registry.notice();
    registry.dispose();
    registry.notice();
    // Only the notice sent before `dispose` arrives.
    EXPECT_EQ(notices, 1);
}

namespace {
// Probes as HEVC, so every compression goes to the native call, which runs until canceled.
class SlowNative final : public video_tools::VideoToolsNative {
public:
    int compressCalls = 0;
    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override {
        // Every call suspends at least once, so no answer arrives synchronously.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (method == QLatin1String("probe")) {
            co_return QVariant(QVariantMap{{QStringLiteral("width"), 1920}, {QStringLiteral("height"), 1080},
                                           {QStringLiteral("codec"), QStringLiteral("hevc")}});
        }
        // This only sets a flag; the pending compress call sees it at its next 1 ms poll and
        // throws.
        if (method == QLatin1String("cancelCompress")) {
            _canceled = true;
            co_return QVariant();
        }
        // Methods other than the two above count as a compression.
        ++compressCalls;
        const QVariantMap quarter{{QStringLiteral("id"), arguments.value(QStringLiteral("id"))},
                                  {QStringLiteral("progress"), 0.25}};
        // The handler must have been set through `setIncomingHandler` before a compression gets
        // here. The id is echoed from the arguments.
        _incoming(QStringLiteral("compressProgress"), quarter);
        while (!_canceled) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        throw video_tools::NativeError(QStringLiteral("canceled"), QStringLiteral("stopped"));
    }
    void setIncomingHandler(IncomingHandler handler) override { _incoming = std::move(handler); }

private:
    IncomingHandler _incoming;
    // Never reset, so one instance serves a single cancelled run.
    bool _canceled = false;
};
}  // namespace

TEST(PlatformVideoCompressor, RelaysProgressAndCancel) {
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.mov"));
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length is given because the data holds zero bytes, at which a plain C string would end.
    // The literal is split after \x14 because the following "f" would otherwise be read as another
    // hex digit.
    f.write(QByteArray("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20));
    f.close();
    const QString folder = dir.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Kept as its own pointer so that the test can read `compressCalls` later.
    auto native = std::make_shared<SlowNative>();
    auto tools = std::make_shared<const video_tools::VideoTools>(std::make_shared<video_tools::VideoToolsPlatform>(native),
                                                                 [folder] { return folder; });
    PlatformVideoCompressor compressor(tools);
    auto cancel = std::make_shared<CancelSignal>();
    QList<double> progress;
    auto compressing = compressor.compress(input, cancel, [&](double fraction) {
        progress << fraction;
        // Cancelling from inside the first progress report makes the run deterministic: 0.25 is
        // reported once, then the native loop ends.
        cancel->complete();
    });
    try {
        test::await(std::move(compressing));
        // Reached only if the compression returns normally, which would mean the cancel was lost.
        ADD_FAILURE() << "no error";
    } catch (const video_tools::VideoToolsException &e) {
        EXPECT_EQ(e.code, QStringLiteral("canceled"));
    }
    EXPECT_EQ(progress, QList<double>{0.25});
    EXPECT_EQ(native->compressCalls, 1);
    // A cancelled run must leave no temporary file behind.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

    // Canceled before it starts: the native side is never asked.
    auto early = compressor.compress(input, cancel, {});
    // The signal was completed by the first run and does not fire twice, so listening for it is
    // not enough: its state has to be looked at.
    EXPECT_THROW(test::await(std::move(early)), video_tools::VideoToolsException);
    EXPECT_EQ(native->compressCalls, 1);
}
