// The stage's paints over real surfaces: a frame is drawn once, by its own surface.

#include <gtest/gtest.h>

#include <QtCore/QPointer>

#include "tests/support/task_helpers.h"
#include "vantery/features/calls/media/tests/media_test_support.h"
#include "vantery/features/calls/media/video_renderer.h"
#include "vantery/features/calls/presentation/call_stage.h"
#include "vantery/features/calls/tests/fake_video_call.h"

namespace vantery::calls {
namespace {

using fakes::person;

// Views that draw real surfaces over fake tracks, which the test feeds frames by track.
class SurfaceProvider final : public VideoProvider {
public:
    QCoro::Task<std::shared_ptr<VideoCall>> join(VideoJoinRequest) override { co_return std::shared_ptr<VideoCall>(); }
    QWidget *videoView(const VideoTrack &t, bool, bool, QWidget *parent) override {
        auto *surface = new VideoSurface(parent);
        surface->setObjectName(QStringLiteral("video:") + trackKey(t));
        const MediaStreamPtr stream = test::streamOf({rtc::MediaKind::Video});
        streams.insert(t.participantId, stream);
        surfaces.insert(t.participantId, surface);
        surface->setStream(stream);
        return surface;
    }
    QCoro::Task<void> dispose() override { co_return; }
    void push(const QString &participantId) {
        static_cast<test::FakeTrack *>(streams.value(participantId)->tracks.first().get())->pushFrame(320, 180);
        vantery::test::drainEvents();
    }
    QHash<QString, MediaStreamPtr> streams;
    QHash<QString, QPointer<VideoSurface>> surfaces;
};

// The picture in picture over the stage draws its own frames without the stage's picture under
// it: each frame of either is painted once, by its own surface, whatever the other does.
TEST(CallStagePaints, EachSurfacePaintsOncePerFrameOfItsOwn) {
    QWidget host;
    host.resize(900, 600);
    auto provider = std::make_shared<SurfaceProvider>();
    auto *stage = new CallStageView(provider, &host);
    stage->setGeometry(host.rect());
    CallMedia media;
    media.local = person(QStringLiteral("ada"), true);
    media.participants = {person(QStringLiteral("ben"), false)};
    stage->setMedia(media, CallPeople({}, QStringLiteral("Someone")), true);
    host.show();
    vantery::test::drainEvents();
    ASSERT_EQ(stage->arrangement(), CallStageView::Arrangement::pictureInPicture);
    const QString ben = media.participants.first().participantId, ada = media.local.participantId;
    ASSERT_TRUE(provider->surfaces.value(ben) && provider->surfaces.value(ada));
    VideoSurface *main = provider->surfaces.value(ben), *inset = provider->surfaces.value(ada);
    provider->push(ben);
    provider->push(ada);
    const quint64 main0 = main->framesPainted(), inset0 = inset->framesPainted();
    ASSERT_GT(main0, 0u);
    ASSERT_GT(inset0, 0u);
    for (int i = 0; i < 10; ++i) {
        provider->push(ada);
        provider->push(ada);
        provider->push(ben);
    }
    EXPECT_EQ(main->framesPainted() - main0, 10u) << "the stage's paints for its 10 frames";
    EXPECT_EQ(inset->framesPainted() - inset0, 20u) << "the inset's paints for its 20 frames";
    // What it shows stays whole: the inset's picture over the stage's, the stage's around it.
    const QImage shot = host.grab().toImage();
    const QRect insetBox(inset->mapTo(&host, QPoint(0, 0)), inset->size());
    EXPECT_EQ(shot.pixelColor(insetBox.center()), inset->grab().toImage().pixelColor(inset->rect().center()));
    EXPECT_EQ(shot.pixelColor(QPoint(100, 100)), main->grab().toImage().pixelColor(main->mapFrom(&host, QPoint(100, 100))));
}

}  // namespace
}  // namespace vantery::calls
