/*
 * Exercises the memory of local previews, the playback source of a queued video, the player frame
 * and the avatar pictures kept by the file cache. The preview and source tests await tasks
 * directly, with a gate where two reads have to overlap. The frame tests play files through
 * counting sources and process events until the frame reaches a phase, because the player reports
 * its progress asynchronously. One of them needs ffmpeg to make a real clip.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtTest/QSignalSpy>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtMultimedia/QMediaPlayer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/local_video_previews.h"
#include "vantery/features/files/presentation/avatar_pictures.h"
#include "vantery/features/files/presentation/video/playback_source.h"
#include "vantery/features/files/presentation/video/video_player_frame.h"
#include "vantery/features/files/tests/counting_video_sources.h"
#include "vantery/features/files/tests/picture_repository.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::files {
namespace {

// Leaves the duration unset, and the poster too unless one is given.
LocalVideoPreview sized(int w, int h, std::optional<QByteArray> poster = std::nullopt) {
    LocalVideoPreview p;
    p.width = w;
    p.height = h;
    p.poster = std::move(poster);
    return p;
}

// Keys "0" to "63" fill the memory to its limit of 64, so "64" is the first that needs room. The
// checks before that show that an unusable preview takes up no place.
TEST(LocalVideoPreviews, KeepsSixtyFourByLastUseAndTakesAKnownPoster) {
    LocalVideoPreviews previews;
    QSignalSpy told(&previews, &LocalVideoPreviews::changed);
    // Nothing to show: nothing kept, nobody told.
    previews.remember(QStringLiteral("empty"), LocalVideoPreview{});
    // A height of 720 does not help: with a width of zero the preview counts as nothing to show.
    previews.remember(QStringLiteral("zero"), sized(0, 720));
    EXPECT_EQ(told.count(), 0);
    EXPECT_FALSE(previews.of(QStringLiteral("empty")));
    EXPECT_FALSE(previews.of(QStringLiteral("zero")));

    for (int i = 0; i < 64; ++i) previews.remember(QString::number(i), sized(1280, 720));
    // Used again: the newest, so the 65th pushes out "1", not "0".
    previews.remember(QStringLiteral("0"), sized(640, 360));
    // Nothing is looked up between filling the memory and this call, so only the order of
    // remembering decides what goes.
    previews.remember(QStringLiteral("64"), sized(1280, 720));
    EXPECT_TRUE(previews.of(QStringLiteral("0")));
    // The value 640 shows that remembering "0" again replaced its old width of 1280 as well as its
    // place in the order.
    EXPECT_EQ(*previews.of(QStringLiteral("0"))->width, 640);
    EXPECT_FALSE(previews.of(QStringLiteral("1")));
    EXPECT_TRUE(previews.of(QStringLiteral("64")));

    // The sender's new id takes the poster known under the old one.
    previews.remember(QStringLiteral("local"), sized(1280, 720, QByteArray("jpeg")));
    // Carries a duration and no poster, so the "jpeg" found under "server" can only have come from
    // "local", while the 3000 ms must survive the taking over.
    LocalVideoPreview later;
    later.durationMs = 3000;
    previews.remember(QStringLiteral("server"), later, QStringLiteral("local"));
    ASSERT_TRUE(previews.of(QStringLiteral("server")));
    EXPECT_EQ(previews.of(QStringLiteral("server"))->poster, QByteArray("jpeg"));
    EXPECT_EQ(previews.of(QStringLiteral("server"))->duration(), std::chrono::milliseconds(3000));
}

QCoro::Task<std::optional<LocalVideoPreview>> gatedRead(std::shared_ptr<OneShotEvent> gate, std::shared_ptr<int> calls,
                                                        bool fail) {
    // Counted before the wait, so a second read would show up even if it never got past the gate.
    ++*calls;
    co_await gate->wait();
    if (fail) throw std::runtime_error("unreadable");
    co_return sized(320, 180);
}

// Runs the same two overlapping asks once with a read that succeeds and once with one that throws.
// Each round has its own id, gate and counter, so nothing carries over.
TEST(LocalVideoPreviews, OneReadPerFileIsSharedAndAFailureRemembersNothing) {
    LocalVideoPreviews previews;
    for (const bool fail : {false, true}) {
        const QString id = fail ? QStringLiteral("bad") : QStringLiteral("good");
        auto gate = std::make_shared<OneShotEvent>();
        auto calls = std::make_shared<int>(0);
        LocalVideoPreviews::Read read = [gate, calls, fail] { return gatedRead(gate, calls, fail); };
        // Both asks are made while the gate is shut; the second therefore meets a read under way
        // and has to join it.
        auto first = previews.readOnce(id, read);
        auto second = previews.readOnce(id, read);
        EXPECT_TRUE(previews.reading(id));
        gate->set();
        if (fail) {
            // The shared read's exception must reach both who wait for it, not just the one who
            // started it.
            EXPECT_THROW(test::await(std::move(first)), std::runtime_error);
            EXPECT_THROW(test::await(std::move(second)), std::runtime_error);
            EXPECT_FALSE(previews.of(id));
        } else {
            EXPECT_EQ(test::await(std::move(first))->width, 320);
            EXPECT_EQ(test::await(std::move(second))->width, 320);
            // Remembered: a later ask reads nothing.
            EXPECT_EQ(test::await(previews.readOnce(id, read))->height, 180);
        }
        // Three asks in the good round and two in the bad one, yet one read in each.
        EXPECT_EQ(*calls, 1) << fail;
        // The mark is cleared after a failure too; if it stayed, readPendingVideoPreviewOnce would
        // skip that file from then on.
        EXPECT_FALSE(previews.reading(id));
    }
}

TEST(QueuedVideoSources, AnOutboxFilePlaysAsItIsAndHasNoLinkToRenew) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queued.mp4"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("bytes");
    out.close();
    // The path makes this a queued file rather than a blob, so the sequence number 0 and the
    // absent part play no role in opening it.
    QueuedVideo video{QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), 5, false, path, 0, std::nullopt};
    // Built without any services: a video with a path has to open from that path alone.
    QueuedVideoSources sources(video, nullptr, nullptr, std::nullopt, std::nullopt);
    const FileInfo info = file(QStringLiteral("v"), QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"));
    const PlaybackSource source = test::await(sources.open(info));
    EXPECT_EQ(source.kind, PlaybackSource::Kind::file);
    EXPECT_EQ(source.path, path);
    // Caught by hand instead of with EXPECT_THROW, because the message is compared as well.
    try {
        test::await(sources.refresh(info));
        ADD_FAILURE() << "a queued video signed a link";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("queued video: no link to refresh"));
    }
    // Given back twice: the outbox's own file is never removed.
    test::await(sources.release(source));
    test::await(sources.release(source));
    EXPECT_TRUE(QFile::exists(path));
    // No copy was made for a video that has its own file, so none is held.
    EXPECT_EQ(sources.heldCopies(), 0);

    // Value equality over every field: a failed entry is another value.
    QueuedVideo failed = video;
    failed.failed = true;
    EXPECT_NE(failed, video);
    EXPECT_EQ(failed.text(), QStringLiteral("QueuedVideoFile(failed: true)"));
    // Has no path, so the text names the blob by its sequence number 7 and part 1.
    QueuedVideo blob{QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), 5, false, std::nullopt, 7, 1};
    EXPECT_EQ(blob.text(), QStringLiteral("QueuedVideoBlob(7, part: 1, failed: false)"));
}

// Sources that count what they were asked and given back.
QString makeClip(const QString &dir) {
    // Gives an empty string when ffmpeg cannot start, fails or needs more than 60 seconds; the
    // caller asserts on that.
    const QString path = dir + QStringLiteral("/clip.mp4");
    QProcess ffmpeg;
    // A generated test pattern of 20 seconds at 25 frames a second, 500 frames in all, leaves the
    // test time to act while the clip is still playing.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x180:rate=25"),
                  QStringLiteral("-t"), QStringLiteral("20"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                  path});
    // The wait comes first, since the exit code means something only once the process has
    // finished.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
    return path;
}

class VideoFrameTest : public VideoWindowTest {
protected:
    // The frame is a child of the window and the tests delete it themselves. Its 180 rows are what
    // the visibility figures further down are reckoned from.
    VideoPlayerFrame *frameOn(std::shared_ptr<CountingSources> sources) {
        auto *frame = new VideoPlayerFrame(sources, info, players, &window);
        frame->setGeometry(0, 0, 320, 180);
        frame->show();
        return frame;
    }

    FileInfo info = file(QStringLiteral("v"), QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), 320, 180);
};

// Walks three cases: unreadable media without share actions, the same with them, and an offline
// source. Each checks the panel, its text and the buttons, then retries.
TEST_F(VideoFrameTest, MediaItCannotReadOffersTryAgainAndOfflineNeedsAConnection) {
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.mp4"));
    QFile out(junk);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The file exists and can be opened, so the failure comes from reading the media and not from
    // finding the source.
    out.write(QByteArray(4096, 'x'));
    out.close();
    struct Case {
        bool offline;
        bool share;
        VideoPlayerFrame::Phase phase;
        QString panel;
        QString text;
        bool offersDownload;
    } cases[] = {
        {false, false, VideoPlayerFrame::Phase::cannotPlay, QStringLiteral("video-cant-play"),
         QStringLiteral("Can't play this video here"), false},  // a video still on this device
        {false, true, VideoPlayerFrame::Phase::cannotPlay, QStringLiteral("video-cant-play"),
         QStringLiteral("Can't play this video here"), true},
        {true, true, VideoPlayerFrame::Phase::needsConnection, QStringLiteral("video-failed"),
         QStringLiteral("Needs a connection"), false},
    };
    for (const Case &c : cases) {
        auto sources = std::make_shared<CountingSources>();
        sources->offline = c.offline;
        sources->make = [junk] { return PlaybackSource::file(junk); };
        VideoPlayerFrame *frame = frameOn(sources);
        // Captured by reference in the download action; the frame is deleted within the same
        // round, before this counter goes out of scope.
        int downloads = 0;
        if (c.share) frame->setShareActions([&downloads] { ++downloads; }, [] {});
        frame->play();
        // Waits for the exact phase, as reading the junk fails only after events have run. On a
        // timeout the message shows the phase it was stuck in.
        ASSERT_TRUE(test::processUntil([&] { return frame->phase() == c.phase; }, std::chrono::seconds(20)))
            << c.panel.toStdString() << int(frame->phase());
        auto *panel = frame->findChild<QWidget *>(c.panel);
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->findChild<QLabel *>()->text(), c.text);
        // The two retry buttons do not follow one naming pattern, so the key is chosen here
        // instead of being built from the panel's name.
        const QString retryKey = c.panel == QLatin1String("video-cant-play") ? QStringLiteral("video-cant-play-retry")
                                                                             : QStringLiteral("video-retry");
        auto *retry = frame->findChild<QPushButton *>(retryKey);
        ASSERT_TRUE(retry);
        EXPECT_TRUE(retry->isVisible());
        EXPECT_EQ(retry->text(), QStringLiteral("Try again"));
        // The button is there in each case and only its visibility differs. The offline case has
        // share actions and still must not offer a download.
        auto *download = frame->findChild<QPushButton *>(c.panel + QStringLiteral("-download"));
        ASSERT_TRUE(download);
        EXPECT_EQ(download->isVisible(), c.offersDownload);
        if (c.offersDownload) {
            download->click();
            EXPECT_EQ(downloads, 1);
        }
        // Try again asks anew; back online, the source comes.
        const int asked = sources->opens + sources->refreshes;
        sources->offline = false;
        retry->click();
        EXPECT_TRUE(test::processUntil([&] { return sources->opens + sources->refreshes > asked; }));
        // Paused before the frame is deleted, and the events still queued are run before the next
        // case builds its own frame.
        if (frame->playback()) frame->playback()->pause();
        delete frame;
        test::drainEvents();
    }
}

TEST_F(VideoFrameTest, SpeedsVisibilityCallsAndSourcesGivenBack) {
    // Fails rather than skips, so a machine without ffmpeg cannot pass with this test left out.
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    QTemporaryDir dir;
    const QString clip = makeClip(dir.path());
    ASSERT_FALSE(clip.isEmpty());
    auto sources = std::make_shared<CountingSources>();
    sources->make = [clip] { return PlaybackSource::file(clip); };
    VideoPlayerFrame *frame = frameOn(sources);
    frame->play();
    // Waits for a decoded frame as well as the phase, so the checks start from a video that is
    // really on screen.
    ASSERT_TRUE(test::processUntil([&] { return frame->phase() == VideoPlayerFrame::Phase::playing && frame->hasFrame(); },
                                   std::chrono::seconds(30)));

    // Six speeds, in order, "Normal" checked; choosing 1.5 sets the player's rate.
    frame->openMoreMenu();
    ASSERT_TRUE(frame->moreMenu());
    auto *speeds = frame->moreMenu()->findChild<QMenu *>(QStringLiteral("video-speed"));
    ASSERT_TRUE(speeds);
    EXPECT_EQ(speeds->title(), QStringLiteral("Playback speed: Normal"));
    QStringList labels;
    // Collected as a list, so that a second checked speed would make the comparison fail.
    QStringList checked;
    for (QAction *a : speeds->actions()) {
        labels << a->text();
        if (a->isChecked()) checked << a->objectName();
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("0.5×"), QStringLiteral("0.75×"), QStringLiteral("Normal"),
                                   QStringLiteral("1.25×"), QStringLiteral("1.5×"), QStringLiteral("2×")}));
    EXPECT_EQ(checked, QStringList{QStringLiteral("video-speed-1.0")});
    speeds->findChild<QAction *>(QStringLiteral("video-speed-1.5"))->trigger();
    EXPECT_EQ(frame->speed(), 1.5);
    // Looks at the media player itself, which shows that the choice went beyond the frame's own
    // record of the speed.
    EXPECT_EQ(static_cast<VideoPlayerPlayback *>(frame->playback())->player()->playbackRate(), 1.5);
    frame->moreMenu()->close();
    // Lets the closed menu finish before another is opened. The submenu is then looked up afresh,
    // since the old pointer belongs to the earlier menu.
    test::drainEvents();
    frame->openMoreMenu();
    speeds = frame->moreMenu()->findChild<QMenu *>(QStringLiteral("video-speed"));
    EXPECT_EQ(speeds->title(), QStringLiteral("Playback speed: 1.5×"));
    EXPECT_TRUE(speeds->findChild<QAction *>(QStringLiteral("video-speed-1.5"))->isChecked());
    EXPECT_FALSE(speeds->findChild<QAction *>(QStringLiteral("video-speed-1.0"))->isChecked());
    frame->moreMenu()->close();

    // 60 % in view keeps playing; 40 % pauses once the scrolling has stood still for 300 ms.
    EXPECT_FALSE(mostlyHidden(QRect(0, 0, 100, 100), QRect(0, 50, 100, 100)));
    // The boundary is half: moved by 50, the rectangles share 50 of 100 rows and that still counts
    // as visible; moved by 51 they share 49, which is mostly hidden.
    EXPECT_TRUE(mostlyHidden(QRect(0, 0, 100, 100), QRect(0, 51, 100, 100)));
    // The top edge goes to row 292 of the 400, leaving 108 rows in view, and 108 / 180 is 60 %.
    frame->move(0, 400 - 108);  // 108 of 180 rows show
    // Waits 200 ms beyond the settling time, so a wrong pause would have happened by now.
    QTest::qWait(VideoPlayerFrame::kVisibilitySettleMs + 200);
    EXPECT_EQ(frame->phase(), VideoPlayerFrame::Phase::playing);
    // Now at row 328, with 72 / 180 or 40 % in view, below the half that keeps it playing.
    frame->move(0, 400 - 72);  // 72 of 180
    // Checked right after the move with no events processed between, so the settling timer cannot
    // have fired yet.
    EXPECT_EQ(frame->phase(), VideoPlayerFrame::Phase::playing);  // not before it settles
    ASSERT_TRUE(test::processUntil([&] { return frame->phase() == VideoPlayerFrame::Phase::paused; }));

    // A call: paused and muted.
    frame->move(0, 0);
    // Fully in view again before playing, so that the next pause can be put down to the call and
    // not to the scrolling.
    frame->play();
    ASSERT_TRUE(test::processUntil([&] { return frame->phase() == VideoPlayerFrame::Phase::playing; }));
    // Unmuted beforehand, which makes the muting below an effect of the call.
    EXPECT_FALSE(frame->muted());
    frame->callStarted();
    EXPECT_TRUE(test::processUntil([&] { return frame->phase() == VideoPlayerFrame::Phase::paused; }));
    EXPECT_TRUE(frame->muted());

    // Dropped: what it played is given back once.
    if (frame->playback()) frame->playback()->pause();
    delete frame;
    // Asserted, not expected, because reading the first entry of an empty list would crash. It
    // comes before the next frame, which shares these sources and would add to the count.
    ASSERT_EQ(sources->released.size(), 1);
    EXPECT_EQ(sources->released.first().path, clip);

    // A video started during a call starts muted.
    VideoPlayerFrame *later = frameOn(sources);
    // Set before playing starts; the muting is then expected at once, without waiting for the
    // player.
    later->setInCall([] { return true; });
    later->play();
    EXPECT_TRUE(later->muted());
    if (later->playback()) later->playback()->pause();
    delete later;
}

// Checks which avatars belong in the cache of "org1", then that a reference without a picture
// fails to load.
TEST(CachedAvatarImages, TheCacheKeepsThisOrganisationsPicturesAndNoneFails) {
    // The other services are null, as neither deciding what to keep nor the failing load below
    // should need them.
    auto cached = std::make_shared<CachedFiles>(QStringLiteral("org1"), nullptr, nullptr, nullptr);
    CachedAvatarImages avatars(cached);
    const std::optional<QString> key = QStringLiteral("avatars/a.png");
    // The "orgMember" and "org" rows come in pairs that differ only in the organisation, so "org2"
    // alone explains the refusal. "profile" and "app" are kept although they name no organisation.
    // The last row is the first without its key, and with no picture there is nothing to keep.
    struct Case {
        AvatarRef ref;
        bool kept;
    } cases[] = {
        {{QStringLiteral("orgMember"), QStringLiteral("org1"), QStringLiteral("u1"), key}, true},
        {{QStringLiteral("orgMember"), QStringLiteral("org2"), QStringLiteral("u1"), key}, false},
        {{QStringLiteral("org"), QStringLiteral("org1"), QString(), key}, true},
        {{QStringLiteral("org"), QStringLiteral("org2"), QString(), key}, false},
        {{QStringLiteral("profile"), QStringLiteral("u1"), QStringLiteral("u1"), key}, true},
        {{QStringLiteral("app"), QStringLiteral("a1"), QString(), key}, true},
        {{QStringLiteral("orgMember"), QStringLiteral("org1"), QStringLiteral("u1"), std::nullopt}, false},
    };
    for (const Case &c : cases) EXPECT_EQ(avatars.keeps(c.ref), c.kept) << c.ref.target.toStdString();
    // No picture in the cache: a failure, so the initials stay and a later look asks again.
    EXPECT_THROW(test::await(avatars.load(AvatarRef{QStringLiteral("org"), QStringLiteral("org1"), QString(), std::nullopt})),
                 NoAvatarImage);
}

}  // namespace
}  // namespace vantery::files
