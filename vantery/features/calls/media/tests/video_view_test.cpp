/*
 * Tests how a participant's video view shares renderers and track leases, swaps picture and
 * placeholder, mirrors, and asks for video, and how the drawing surface converts and paints
 * frames. Fakes keep counts and last-seen values: a test sets a stream or mute state on a fake
 * publication, lets the event loop settle, then compares. The renderer counts, the default
 * renderer factory and the hand-over singleton belong to the whole process, so the fixture sets
 * them up before a test and puts factory and timers back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "vantery/features/calls/media/local_media_source.h"
#include "vantery/features/calls/media/participant_video_view.h"
#include "vantery/features/calls/media/tests/media_test_support.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::calls::test;
using namespace std::chrono_literals;
using vantery::test::drainEvents;

namespace {

// Counts constructions and dispose calls across instances. The counts are static because the views
// make their renderers through a factory, out of the test's hands.
struct CountingRenderer final : VideoRenderer {
    static inline int made = 0, disposed = 0;
    CountingRenderer() { ++made; }
    QCoro::Task<void> initialize() override { co_return; }
    void setStream(const MediaStreamPtr &s) override { stream = s; }
    QWidget *build(VideoViewFit, bool) override {
        if (!widget) widget = std::make_unique<QWidget>();
        return widget.get();
    }
    // Counts each call without a guard, so an expected count of 1 also shows that dispose did not
    // run twice.
    void dispose() override {
        ++disposed;
        widget.reset();
    }
    MediaStreamPtr stream;
    std::unique_ptr<QWidget> widget;
};

struct FakePublication final : RemoteVideoPublication {
    // Counts itself in on construction and out on release(), not on destruction, so a view that
    // drops a lease without releasing it leaves the count too high. The raw pointer needs the
    // publication to outlive its leases.
    struct Lease final : VideoTrackLease {
        FakePublication *p;
        explicit Lease(FakePublication *p_) : p(p_) { ++p->leases; }
        void release() override { --p->leases; }
    };
    QString id() const override { return QStringLiteral("p/camera"); }
    bool isVideo() const override { return true; }
    bool muted() const override { return mutedState.value(); }
    std::shared_ptr<VideoTrackLease> retain() override { return std::make_shared<Lease>(this); }
    MediaStreamPtr currentStream() const override { return stream.value(); }
    Subscription watchStream(std::function<void(const MediaStreamPtr &)> fn) override {
        return stream.listen(std::move(fn));
    }
    Subscription watchMuted(std::function<void(bool)> fn) override {
        return mutedState.listen([fn](const bool &m) { fn(m); });
    }
    LayerDemandSink *layers() override { return sink; }
    LayerDemandSink *sink = nullptr;
    StateStream<MediaStreamPtr> stream{nullptr, true};
    StateStream<bool> mutedState{false, true};
    int leases = 0;
};

struct Rendering : ::testing::Test {
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    void SetUp() override {
        CountingRenderer::made = CountingRenderer::disposed = 0;
        ParticipantVideoView::defaultRendererFactory() = [] { return std::make_unique<CountingRenderer>(); };
        // With fake time, the wait before a parked renderer is disposed moves when the test
        // advances it, not with the clock.
        RendererHandOver::instance().setTimers(time);
    }
    void TearDown() override {
        ParticipantVideoView::defaultRendererFactory() = [] { return std::make_unique<NativeVideoRenderer>(); };
        RendererHandOver::instance().setTimers(systemTimerFactory());
    }
    // Runs the event loop in four rounds, since one handled event can queue another. The condition
    // is never true, so each round runs to its 5 ms limit; fake time stands still meanwhile.
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            drainEvents();
            vantery::test::processUntil([] { return false; }, 5ms);
        }
    }
};

}  // namespace

TEST_F(Rendering, HandOverWithin500msAndParkedRendererExpires) {
    auto pub = std::make_shared<FakePublication>();
    pub->stream.set(streamOf({rtc::MediaKind::Video}));
    auto view = std::make_unique<ParticipantVideoView>(ParticipantVideoView::Settings{pub, nullptr, true});
    settle();
    ASSERT_TRUE(view->showsVideo());
    EXPECT_EQ(CountingRenderer::made, 1);
    EXPECT_EQ(pub->leases, 1);

    // The new view takes its lease before the old one drops it, and takes over the renderer.
    auto next = std::make_unique<ParticipantVideoView>(ParticipantVideoView::Settings{pub, nullptr, true});
    EXPECT_EQ(pub->leases, 2);
    view.reset();
    EXPECT_EQ(pub->leases, 1);
    auto third = std::make_unique<ParticipantVideoView>(ParticipantVideoView::Settings{pub, nullptr, true});
    settle();
    EXPECT_TRUE(third->showsVideo());
    EXPECT_EQ(CountingRenderer::made, 2);  // the second view's own; the third took the first view's
    // `next` is still alive with its own renderer, so the one parked here is the renderer `third`
    // held.
    third.reset();
    EXPECT_EQ(RendererHandOver::instance().parkedCount(), 1);
    // 499 ms is one short of the limit: the renderer must still be parked, and the next
    // millisecond disposes of it.
    time->advance(499ms);
    EXPECT_EQ(RendererHandOver::instance().parkedCount(), 1);
    time->advance(1ms);
    EXPECT_EQ(RendererHandOver::instance().parkedCount(), 0);
    EXPECT_EQ(CountingRenderer::disposed, 1);
}

TEST_F(Rendering, MuteShowsThePlaceholderWithoutANewRenderer) {
    auto pub = std::make_shared<FakePublication>();
    pub->stream.set(streamOf({rtc::MediaKind::Video}));
    ParticipantVideoView view(ParticipantVideoView::Settings{pub, nullptr, true});
    settle();
    ASSERT_TRUE(view.showsVideo());
    pub->mutedState.set(true);
    settle();
    EXPECT_FALSE(view.showsVideo());
    // isVisibleTo is used because the view itself is not shown in this test, which would make
    // isVisible false for its children.
    EXPECT_TRUE(view.findChild<QWidget *>(QStringLiteral("participant-video-placeholder"))->isVisibleTo(&view));
    pub->mutedState.set(false);
    settle();
    EXPECT_TRUE(view.showsVideo());
    EXPECT_EQ(CountingRenderer::made, 1);

    // Two streams in quick succession: only the last is shown.
    const MediaStreamPtr a = streamOf({rtc::MediaKind::Video}), b = streamOf({rtc::MediaKind::Video});
    pub->stream.set(a);
    pub->stream.set(b);
    settle();
    EXPECT_EQ(static_cast<CountingRenderer *>(view.renderer())->stream, b);
}

TEST_F(Rendering, MirrorRules) {
    FakeBackend backend;
    auto devices = MediaDeviceList::create(backend, time);
    MediaDevice env = device(MediaDeviceKind::videoInput, QStringLiteral("e"), QStringLiteral("Rear"));
    // A rear camera, so the answer has to change once it is captured: mirrored while no device is
    // known, not mirrored after.
    env.facing = CameraFacing::environment;
    backend.devices = {env};
    backend.userMedia = [](const QJsonObject &c) {
        return FakeBackend::ready(streamOf({rtc::MediaKind::Video}, requestedId(c)));
    };
    auto camera = CameraSource::create(backend, devices, time);
    ParticipantVideoView unknown(ParticipantVideoView::Settings{nullptr, camera});
    EXPECT_TRUE(unknown.mirrored());  // no captured device: a user-facing camera is assumed
    vantery::test::await(camera->startBroadcasting());
    EXPECT_FALSE(unknown.mirrored());
    // The last setting forces mirroring, and it wins over the rear camera that has just turned it
    // off.
    ParticipantVideoView forced(ParticipantVideoView::Settings{nullptr, camera, false, VideoViewFit::cover, true});
    EXPECT_TRUE(forced.mirrored());
    auto pub = std::make_shared<FakePublication>();
    ParticipantVideoView remote(ParticipantVideoView::Settings{pub, nullptr, true});
    EXPECT_FALSE(remote.mirrored());
    vantery::test::await(camera->dispose());
}

TEST(VideoSurface, DrawsFramesOfItsTrack) {
    const MediaStreamPtr stream = streamOf({rtc::MediaKind::Video});
    auto *track = static_cast<FakeTrack *>(stream->tracks.first().get());
    VideoSurface surface;
    // Same 16:9 shape as the 64x36 frame, so the contained picture fills the surface without bars
    // and the pixel tested at (160, 90) lies inside it.
    surface.resize(320, 180);
    surface.setStream(stream);
    track->pushFrame(64, 36, 235);
    drainEvents();
    const QImage frame = surface.currentFrame();
    ASSERT_EQ(frame.size(), QSize(64, 36));
    EXPECT_GT(qRed(frame.pixel(10, 10)), 240);
    const QImage shot = surface.grab().toImage();
    EXPECT_GT(qRed(shot.pixel(160, 90)), 240);
    EXPECT_EQ(surface.framesReceived(), 1u);
    surface.setStream(nullptr);
    track->pushFrame(64, 36, 16);
    EXPECT_EQ(surface.framesReceived(), 1u);  // the sink is gone
}

TEST(VideoSurface, ConvertsAtMostTheSizeItDraws) {
    struct Case {
        QSize frame, limit, expected;
    } cases[] = {
        {{1280, 720}, {}, {1280, 720}},            // not drawn yet: whole
        {{1280, 720}, {320, 180}, {320, 180}},     // a small tile
        {{1280, 720}, {1920, 1080}, {1280, 720}},  // never scaled up
        {{1280, 720}, {400, 400}, {400, 225}},     // the aspect is kept
        {{640, 480}, {1, 1}, {1, 1}},              // never empty
    };
    // For 1280x720 in 400x400 the scale is min(400/1280, 400/720) = 0.3125, which gives 400x225.
    // For 640x480 in 1x1 it is 1/640, and the height of 0.75 rounds to 1.
    for (const Case &c : cases)
        EXPECT_EQ(convertedSize(c.frame, c.limit), c.expected) << c.frame.width() << "x" << c.limit.width();

    // Without the engine's converter: white left half, black right half, shrunk by four.
    std::vector<uint8_t> y(64 * 36), u(32 * 18, 128), v(u);
    for (int row = 0; row < 36; ++row)
        for (int x = 0; x < 64; ++x) y[size_t(row * 64 + x)] = x < 32 ? 235 : 16;
    const rtc::VideoFrameView f{64, 36, 0, 0, y.data(), u.data(), v.data(), 64, 32, 32};
    const QImage small = imageFromI420(f, QSize(16, 9));
    ASSERT_EQ(small.size(), QSize(16, 9));
    // Column 2 of 16 reads source column 2 * 64 / 16 = 8, in the white half; column 13 reads 52,
    // in the black one.
    EXPECT_GT(qGray(small.pixel(2, 4)), 250);
    EXPECT_LT(qGray(small.pixel(13, 4)), 5);

    // A surface that has drawn takes later frames at its own size.
    const MediaStreamPtr stream = streamOf({rtc::MediaKind::Video});
    auto *track = static_cast<FakeTrack *>(stream->tracks.first().get());
    VideoSurface surface;
    surface.resize(160, 90);
    surface.setStream(stream);
    track->pushFrame(640, 360, 235);
    drainEvents();
    EXPECT_EQ(surface.currentFrame().size(), QSize(640, 360));
    (void)surface.grab();
    // The grab painted the surface, which stored its drawn size as the limit: 160x90 at a device
    // ratio of 1, a quarter of this frame each way.
    track->pushFrame(640, 360, 235);
    drainEvents();
    EXPECT_EQ(surface.currentFrame().size(), QSize(160, 90) * surface.devicePixelRatioF());
    EXPECT_GT(qRed(surface.grab().toImage().pixel(80, 45)), 240);
    surface.setStream(nullptr);
}

// What the views of a track last asked for, by view.
struct DemandsByView final : LayerDemandSink {
    // Keyed by view alone, so a newer report replaces the older one. The first argument is
    // ignored, so the sink suits a test with one publication.
    void reportDemand(const QString &, const void *view, const TileDemand &d) override { last[view] = d; }
    void removeView(const QString &, const void *view) override { last.erase(view); }
    bool anyVisible() const {
        return std::any_of(last.begin(), last.end(), [](const auto &e) { return e.second.visible && e.second.width > 0; });
    }
    std::map<const void *, TileDemand> last;
};

// A view asks for its video as long as it is shown, whether a picture is there yet or not: one
// waiting for its video (none pulled yet, or let go while hidden) still asks for it.
TEST_F(Rendering, AViewWaitingForItsVideoAsksForItAsOneShowingItDoes) {
    DemandsByView sink;
    auto pub = std::make_shared<FakePublication>();
    pub->sink = &sink;
    QWidget window;
    window.resize(640, 360);
    ParticipantVideoView::Settings settings{pub, nullptr, true};
    settings.reportLayers = true;
    // The window is its parent, but the test deletes it by hand below to see its demand withdrawn.
    // Qt then takes it off the window's child list, so it is not deleted twice.
    auto *view = new ParticipantVideoView(settings, &window);
    view->resize(640, 360);
    window.show();
    settle();
    EXPECT_FALSE(view->showsVideo());
    EXPECT_TRUE(sink.anyVisible()) << "a shown view without its video yet asks for nothing";

    pub->stream.set(streamOf({rtc::MediaKind::Video}));
    settle();
    ASSERT_TRUE(view->showsVideo());
    EXPECT_TRUE(sink.anyVisible());
    // Hidden, it asks for nothing; its pull goes; shown again, it asks again.
    window.hide();
    settle();
    EXPECT_FALSE(sink.anyVisible());
    pub->stream.set(nullptr);
    settle();
    window.show();
    settle();
    EXPECT_FALSE(view->showsVideo());
    EXPECT_TRUE(sink.anyVisible()) << "a view shown again without its video asks for nothing";
    delete view;
    // The view must withdraw its entry as it goes, since the key is an address that would
    // otherwise dangle.
    EXPECT_TRUE(sink.last.empty());
}
