/*
 * Checks the video sources and the player, from plain rules to real playback. The first tests use
 * fixed times and strings to pin down when links turn stale, how stalls and errors are judged, and
 * what is cut from error texts. The later ones have ffmpeg make a short clip and play it through
 * Qt's player, from the disk, over a signed link and inside the photo viewer. Those depend on the
 * event loop, so they wait with processUntil for a state and use its time limit only against
 * hanging.
 */
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QKeyEvent>
#include <QtMultimedia/QMediaPlayer>
#include <QtTest/QTest>

#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/presentation/photo_viewer.h"
#include "vantery/features/files/presentation/video/playback_source.h"
#include "vantery/features/files/presentation/video/video_player_frame.h"
#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/features/files/tests/picture_repository.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::files {
namespace {

// Goes through lifetimeOf, link and isStale together, so a change to the one-hour limit, the
// default or the margin shows up here.
TEST(PlaybackSources, LinksTurnStaleTwentySecondsBeforeTheirLifetimeEnds) {
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    struct Case {
        // Both are seconds counted from t0, which is also the moment of signing.
        qint64 expiresIn;
        qint64 staleAfter;
    } cases[] = {
        {7200, 280},  // more than an hour: no lifetime, 300 s
        {600, 580},   // ten minutes
        {-5, 280},    // already expired: no lifetime
        {3600, 3580},
    };
    for (const Case &c : cases) {
        const PlaybackSource s = PlaybackSource::link(QUrl(QStringLiteral("https://store.example/v?token=secret")), t0,
                                                      PlaybackSource::lifetimeOf(t0.addSecs(c.expiresIn), t0));
        // One second before the limit the link is still good, and at the limit it is stale, which
        // pins the comparison as "at or after".
        EXPECT_FALSE(s.isStale(t0.addSecs(c.staleAfter - 1))) << c.expiresIn;
        EXPECT_TRUE(s.isStale(t0.addSecs(c.staleAfter))) << c.expiresIn;
        EXPECT_FALSE(s.text().contains(QStringLiteral("secret")));
    }
    const PlaybackSource file = PlaybackSource::file(QStringLiteral("/private/video.mp4"));
    // Even a year later, because a file has no stale moment at all.
    EXPECT_FALSE(file.isStale(t0.addYears(1)));
    EXPECT_EQ(file.text(), QStringLiteral("FilePlaybackSource"));
}

// Covers the timing rules without a player: every time is passed in, so nothing here waits.
TEST(VideoSession, StallsSwapLinksByTheirAgeAndAnErrorSoonAfterASwapFails) {
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const PlaybackSource fresh = PlaybackSource::link(QUrl(QStringLiteral("https://s/v")), t0, std::nullopt);
    // At 100 s the link is still good and the swap waits 10 s; at 280 s it is stale and the wait
    // drops to 2 s. A file has no link to swap, so it gives no delay.
    EXPECT_EQ(stallSwapDelayMs(fresh, t0.addSecs(100)), 10000);
    EXPECT_EQ(stallSwapDelayMs(fresh, t0.addSecs(280)), 2000);  // stale at 280 s without a lifetime
    EXPECT_EQ(stallSwapDelayMs(PlaybackSource::file(QStringLiteral("/v.mp4")), t0), std::nullopt);
    // An error 5 s after a swap ends playback, one 10 s after it does not, and without an earlier
    // swap there is nothing to count from.
    EXPECT_TRUE(errorEndsPlayback(t0, t0.addSecs(5)));
    EXPECT_FALSE(errorEndsPlayback(t0, t0.addSecs(10)));
    EXPECT_FALSE(errorEndsPlayback(std::nullopt, t0));
    // Part seconds are dropped, not rounded: 59.9 s still reads 0:59. Hours appear once there is a
    // full one.
    EXPECT_EQ(videoClockText(59'900), QStringLiteral("0:59"));
    EXPECT_EQ(videoClockText(3'600'000), QStringLiteral("1:00:00"));
}

TEST(PlaybackSources, PlayerErrorsLoseTheLinksQuery) {
    // The cut ends at the space, so the status in brackets after the link is kept.
    EXPECT_EQ(safeMediaError(QStringLiteral("Could not open https://h/s/o/v.mp4?token=abc&x=1 (403)")),
              QStringLiteral("Could not open https://h/s/o/v.mp4 (403)"));
    // Here the closing quote ends the cut, and the port stays as part of the link.
    EXPECT_EQ(safeMediaError(QStringLiteral("souphttpsrc: \"http://127.0.0.1:9/a?t=z\" refused")),
              QStringLiteral("souphttpsrc: \"http://127.0.0.1:9/a\" refused"));
}

// No cache is given, so open goes straight to refresh, which throws before it reaches the
// repository.
TEST(PlaybackSources, OfflineNeedsAConnectionWithoutAsking) {
    auto repository = std::make_shared<PictureRepository>();
    AppVideoSources sources(repository, [] { return true; });
    EXPECT_THROW(test::await(sources.open(file(QStringLiteral("v"), QStringLiteral("v.mp4"), QStringLiteral("video/mp4")))),
                 VideoNeedsConnection);
}

// Gives the same source for open and refresh, so a test chooses exactly what the player gets. It
// holds nothing, so the inherited release is enough.
class FixedSources final : public VideoSources {
public:
    explicit FixedSources(PlaybackSource source) : _source(std::move(source)) {}
    QCoro::Task<PlaybackSource> open(FileInfo) override {
        PlaybackSource s = _source;
        co_return s;
    }
    QCoro::Task<PlaybackSource> refresh(FileInfo) override {
        PlaybackSource s = _source;
        co_return s;
    }

private:
    PlaybackSource _source;
};

// A short MP4 of the test pattern, made by ffmpeg.
QString makeVideo(const QString &dir, const QString &size) {
    // The size is part of the name, so clips of different sizes can share a folder.
    const QString path = dir + QStringLiteral("/clip-") + size + QStringLiteral(".mp4");
    QProcess ffmpeg;
    // Three seconds at 25 pictures a second make about 75 pictures. The faststart flag puts the
    // file's index at the front, so a player reading over a link can begin before it has the end.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=") + size + QStringLiteral(":rate=25"),
                  QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                  QStringLiteral("-movflags"), QStringLiteral("+faststart"), path});
    // An empty path stands for failure, including an ffmpeg that never started or ran past 60 s;
    // the callers assert on it.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
    return path;
}

// The player's renderer waits a short while for the main thread to take each picture and fails the
// whole stream when that wait ends while the picture is still being taken: a main thread kept busy
// by what a new picture sets off (painting it over the whole screen on a slow machine) must only
// cost pictures, never the video.
TEST(VideoPlayback, AMainThreadBusyWithEachPictureDoesNotFailTheRealPlayer) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    QTemporaryDir dir;
    const QString clip = makeVideo(dir.path(), QStringLiteral("320x180"));
    ASSERT_FALSE(clip.isEmpty());
    VideoPlayerPlayback player(PlaybackSource::file(clip));
    // Counts frameChanged signals, not the pictures in the clip: those arriving while one waits to
    // be converted are replaced by the newest.
    int pictures = 0;
    QObject::connect(&player, &PlaybackController::frameChanged, [&] {
        // Longer than the renderer's wait, on the first pictures only so that the clip still ends.
        if (++pictures <= 4) QThread::msleep(400);
    });
    // An error ends the wait as well, so a broken player fails the test quickly and not after 30
    // s.
    ASSERT_TRUE(test::processUntil([&] { return player.value().isOpened || player.value().errorDescription; },
                                   std::chrono::seconds(30)));
    player.play();
    const bool ended = test::processUntil(
        [&] { return player.value().isCompleted || player.value().errorDescription.has_value(); }, std::chrono::seconds(60));
    EXPECT_FALSE(player.value().errorDescription.has_value()) << player.value().errorDescription->toStdString();
    EXPECT_TRUE(ended);
    // Only the first four are slowed, so a fifth shows that pictures kept coming after the delays.
    EXPECT_GE(pictures, 5);
    EXPECT_FALSE(player.frame().isNull());
}

TEST(VideoPlayback, ALocalFileAndAStandInLinkPlayInTheRealPlayer) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    QTemporaryDir dir;
    const QString clip = makeVideo(dir.path(), QStringLiteral("1280x720"));
    ASSERT_FALSE(clip.isEmpty());
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(640, 400);
    window.show();
    // Both frames share this slot, which is how starting the second one reaches the first.
    auto players = std::make_shared<PlayerSlot>();
    const FileInfo info = file(QStringLiteral("v"), QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), 1280, 720);

    auto *local = new VideoPlayerFrame(std::make_shared<FixedSources>(PlaybackSource::file(clip)), info, players, &window);
    local->setGeometry(0, 0, 320, 180);
    local->show();
    local->play();
    ASSERT_TRUE(test::processUntil([&] { return local->hasFrame(); }, std::chrono::seconds(30)));

    // The same bytes behind a signed link of the stand-in (the player asks for byte ranges).
    test::WorldBackend backend{QJsonObject{}};
    QFile bytes(clip);
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    backend.storage().putObject(QStringLiteral("files"), QStringLiteral("org/clip.mp4"), bytes.readAll(),
                                QStringLiteral("video/mp4"));
    const QUrl link = backend.storage().signedDownloadUrl(QStringLiteral("files"), QStringLiteral("org/clip.mp4"),
                                                          test::Storage::serviceRight(), 600);
    // Without a lifetime the link counts as good for 280 s from now, well beyond the 90 s allowed
    // for the first picture.
    auto *remote = new VideoPlayerFrame(
        std::make_shared<FixedSources>(PlaybackSource::link(link, QDateTime::currentDateTimeUtc(), std::nullopt)), info,
        players, &window);
    remote->setGeometry(0, 200, 320, 180);
    remote->show();
    QElapsedTimer firstFrame;
    firstFrame.start();
    remote->play();
    // A hang guard: the player's first range requests and decoding took over 30 s beside the whole suite.
    // What the stand-in was asked says where a player that never drew stopped.
    const auto asked = [&] {
        // Lists method, path and range of each request. It runs only when the assertion below
        // fails, because the message is not built otherwise.
        QStringList lines;
        for (const auto &r : backend.transport().requests())
            lines << QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(r.method), r.path, QString::fromLatin1(r.header("range")));
        return lines.join(u'\n').toStdString();
    };
    ASSERT_TRUE(test::processUntil([&] { return remote->hasFrame(); }, std::chrono::seconds(90)))
        << "phase " << int(remote->phase()) << "; asked:\n" << asked();
    std::printf("first frame of a 720p video from the stand-in: %lld ms\n", static_cast<long long>(firstFrame.elapsed()));

    // One video plays at a time: the second one paused the first.
    EXPECT_TRUE(test::processUntil([&] { return local->phase() != VideoPlayerFrame::Phase::playing; }));
    // Keys: K pauses, M mutes, L goes 10 s on (clamped to the end), F asks for full screen.
    remote->setFocus();
    QTest::keyClick(remote, Qt::Key_M);
    EXPECT_TRUE(remote->muted());
    bool wantsFull = false;
    QObject::connect(remote, &VideoPlayerFrame::fullScreenWanted, [&](bool on) { wantsFull = on; });
    QTest::keyClick(remote, Qt::Key_F);
    EXPECT_TRUE(wantsFull);
    QTest::keyClick(remote, Qt::Key_K);
    // The pause is confirmed by the player through a signal, so the phase may change only on a
    // later turn.
    EXPECT_TRUE(test::processUntil([&] { return remote->phase() == VideoPlayerFrame::Phase::paused; }));
    if (remote->playback()) remote->playback()->pause();
    if (local->playback()) local->playback()->pause();
    // The window would delete them too, but it is declared before the backend and so outlives it;
    // deleting them here ends the streaming player while its server still exists.
    delete remote;
    delete local;

    // A video among a message's photos plays on its page of the photo viewer; the arrows still page.
    const FileInfo photo = file(QStringLiteral("p"), QStringLiteral("p.png"), QStringLiteral("image/png"), 40, 30);
    // Replaces what the viewer reads: the id "v" gives the video's info and other ids the photo's,
    // there is no file cache, and the video source is the local clip.
    ProviderContainer container(std::vector<ProviderOverride>{
        fileInfoProvider.overrideWith([info, photo](Ref &, const QString &id) {
            auto c = std::make_shared<FileInfoController>();
            c->setInfo(id == info.id ? info : photo);
            return c;
        }),
        fileInfoMemoryProvider.overrideWith([](Ref &) { return std::make_shared<FileInfoMemory>(); }),
        cachedFilesProvider.overrideWith([](Ref &) { return std::shared_ptr<CachedFiles>(); }),
        fileRepositoryProvider.overrideWith([](Ref &) -> std::shared_ptr<FileRepository> {
            return std::make_shared<PictureRepository>();
        }),
        videoSourcesProvider.overrideWith([clip](Ref &) -> std::shared_ptr<VideoSources> {
            return std::make_shared<FixedSources>(PlaybackSource::file(clip));
        }),
    });
    // Index 1 opens the viewer on the video, with the photo one step to the left.
    PhotoViewer *viewer = showPhotoViewer(&window, &container,
                                          {MessagePhoto{QStringLiteral("p"), {}}, MessagePhoto{QStringLiteral("v"), {}}}, 1);
    auto *page = viewer->findChild<VideoPlayerFrame *>(QStringLiteral("viewer-video-v"));
    ASSERT_TRUE(page);
    // The test never calls play here, so the page has to start the video by itself.
    ASSERT_TRUE(test::processUntil([&] { return page->hasFrame(); }, std::chrono::seconds(30)));
    // Turns null when the page is deleted, so the check after the key press shows that paging away
    // destroys the player and does not just hide it.
    QPointer<VideoPlayerFrame> gone(page);
    QTest::keyClick(viewer, Qt::Key_Left);
    EXPECT_EQ(viewer->index(), 0);
    EXPECT_FALSE(gone);
    viewer->closeNow();
    // Lets picture loading come to rest and delivers what is still queued before the container and
    // the window are destroyed at the end of the test.
    test::processUntil([&] { return container.read(filePicturesProvider)->busy() == 0; });
    test::drainEvents();
}

}  // namespace
}  // namespace vantery::files
