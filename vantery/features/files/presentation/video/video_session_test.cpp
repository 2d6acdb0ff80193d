// The player widget's rules against a fake player and a fake clock: stalls, swaps, errors after a
// swap, one video at a time, calls, visibility, and what a new player for a fresh link inherits.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtTest/QTest>

#include "tests/support/task_helpers.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/features/files/presentation/video/playback.h"
#include "vantery/features/files/presentation/video/video_player_frame.h"
#include "vantery/features/files/tests/counting_video_sources.h"
#include "vantery/features/files/tests/picture_repository.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::files {
namespace {

// Position 10000 falls in the gap between the two ranges, so the answer is 5000, the end of the
// range before it and less than the position itself. Position 25000 lies inside the second range
// and gives 30000; no ranges at all give 0.
TEST(PlaybackValues, BufferedReachesThePositionAndAPictureNeedsBothSides) {
    const QList<QPair<qint64, qint64>> ranges{{0, 5000}, {20000, 30000}};
    EXPECT_EQ(bufferedEnd(ranges, 10000), 5000);
    EXPECT_EQ(bufferedEnd(ranges, 25000), 30000);
    EXPECT_EQ(bufferedEnd({}, 25000), 0);
    PlaybackValue v;
    EXPECT_FALSE(v.hasPicture());
    EXPECT_EQ(v.aspectRatio(), std::nullopt);
    // A width without a height is no picture yet; a ratio taken from it would divide by zero,
    // which is why the value offers none until both sides are known.
    v.size = QSizeF(1280, 0);
    EXPECT_FALSE(v.hasPicture());
    v.size = QSizeF(1280, 720);
    EXPECT_NEAR(*v.aspectRatio(), 16.0 / 9.0, 1e-9);
}

// A player that does what it is told at once and reports what the test says.
class FakePlayback final : public PlaybackController {
public:
    explicit FakePlayback(PlaybackSource source) : source(std::move(source)) {}
    PlaybackSource source;
    PlaybackValue v;
    // Speed and volume stay outside the reported value and emit nothing when set. Tests read them
    // here to see what the session asked of this particular player.
    double speed = 1.0;
    double volume = 1.0;
    // Holds each seek in order, including those a test makes directly on the fake, so an expected
    // list has to count the test's own seeks too.
    QList<qint64> seeks;

    PlaybackValue value() const override { return v; }
    // Only the flag changes: the position never advances by itself, so a test that wants time to
    // have passed must move both the position and the clock.
    void play() override { set([](PlaybackValue &x) { x.isPlaying = true; }); }
    void pause() override { set([](PlaybackValue &x) { x.isPlaying = false; }); }
    void seekTo(qint64 ms) override {
        // Noted before the change is signalled, so whatever runs from `changed` already finds the
        // seek in the list.
        seeks << ms;
        set([ms](PlaybackValue &x) { x.position = ms; });
    }
    void setSpeed(double rate) override { speed = rate; }
    void setVolume(double to) override { volume = to; }
    QImage frame() const override { return picture; }
    QImage picture;

    // A decoded picture arrives.
    void shows(QImage image) {
        // Picture and size are both in place before the signal, so a listener that asks for the
        // frame gets one that matches the size. `changed` is not emitted here, only
        // `frameChanged`.
        picture = std::move(image);
        v.size = picture.size();
        Q_EMIT frameChanged();
    }

    // Applies the whole change and then signals once, so listeners never see half of it. It
    // signals even when nothing differs, and directly connected slots have run by the time it
    // returns, which is why many checks below need no wait.
    void set(const std::function<void(PlaybackValue &)> &change) {
        change(v);
        Q_EMIT changed();
    }
};

// Sets up frames whose time is the member `now`: the clock callback reads it on each call, so
// moving `now` moves time for each frame made here. Timers still run in real time. A test
// therefore moves `now` to age a link or a stall and then runs the event loop so that the watch
// can notice.
class VideoSessionTest : public VideoWindowTest {
protected:
    // A frame whose players are fakes (the newest last) and whose clock is `now`.
    VideoPlayerFrame *frameOn(std::shared_ptr<CountingSources> sources, QList<QPointer<FakePlayback>> *made,
                              const QString &id = QStringLiteral("v")) {
        FileInfo info = file(id, QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), 320, 180);
        // Each frame gets the same `players`, which is what lets two frames in one test compete
        // for the right to play.
        auto *frame = new VideoPlayerFrame(sources, info, players, &window, [this] {
            ++clockReads;
            return now;
        });
        // The returned pointer owns the fake; `made` only watches it, and its entry turns null
        // once the player is destroyed. Tests use that to prove that a player was let go. The list
        // is captured by address, so it must outlive the frame.
        frame->setPlaybackFactory([made](const PlaybackSource &source, bool mix) -> std::unique_ptr<PlaybackController> {
            EXPECT_FALSE(mix);
            auto fake = std::make_unique<FakePlayback>(source);
            made->append(fake.get());
            return fake;
        });
        frame->setGeometry(0, 0, 320, 180);
        frame->show();
        return frame;
    }

    // Opened, with a picture, ten minutes long.
    static void opens(FakePlayback *fake) {
        // Opened state, length and size arrive in one signal. Were the size to come later, the
        // session would see media that opened without a picture, which ends as one that cannot
        // play.
        fake->set([](PlaybackValue &x) {
            x.isOpened = true;
            x.duration = 600'000;
            x.size = QSizeF(320, 180);
        });
    }
    // Opened, and the frame's session has taken the player.
    static void opensIn(VideoPlayerFrame *frame, FakePlayback *fake) {
        opens(fake);
        // The session takes an opened player from a coroutine, possibly some event loop turns
        // later. Checking the phase or the seeks before this wait could still find the old player,
        // or none.
        EXPECT_TRUE(test::processUntil([&] { return frame->playback() == fake && !frame->session()->recreating(); }));
    }

    // An arbitrary fixed start, so that link ages and stall lengths are exact to the millisecond
    // however slowly the test runs.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // The frame's reads of its clock: a watch tick that sees a stall reads it.
    int clockReads = 0;
};

// Each case plays for a while, stalls, and is checked one millisecond before its limit and again
// exactly on it. The age of the link when the stall begins picks the limit, and a file has none.
TEST_F(VideoSessionTest, AStallSwapsTheLinkByItsAgeAndNeverAFile) {
    const QDateTime start = now;
    struct Case {
        const char *what;
        PlaybackSource source;
        // Links are signed at `start`, so this is also the link's age at the stall. The ten minute
        // link stalls at 560 s and reaches its 10 s limit at 570 s, still short of 580 s, so it
        // stays fresh throughout. The stale one begins at exactly 580 s, which already counts as
        // stale.
        qint64 playedMs;  // how long it played before it stalled
        std::optional<qint64> swapsAfterMs;
    } cases[] = {
        {"fresh link", PlaybackSource::link(QUrl(QStringLiteral("https://s/v?t=1")), start, std::nullopt), 1000, 10000},
        // Stale at 280 s without a lifetime; 580 s at ten minutes.
        {"stale link", PlaybackSource::link(QUrl(QStringLiteral("https://s/v?t=1")), start, std::nullopt), 281000, 2000},
        {"ten minute link", PlaybackSource::link(QUrl(QStringLiteral("https://s/v?t=1")), start, std::chrono::seconds(600)),
         560000, 10000},
        {"stale ten minute link",
         PlaybackSource::link(QUrl(QStringLiteral("https://s/v?t=1")), start, std::chrono::seconds(600)), 580000, 2000},
        {"file", PlaybackSource::file(QStringLiteral("/private/clip.mp4")), 1000, std::nullopt},
    };
    for (const Case &c : cases) {
        // The case before moved the clock; without this the link, signed at `start`, would begin
        // this case already aged.
        now = start;
        auto sources = std::make_shared<CountingSources>();
        const PlaybackSource source = c.source;
        sources->make = [source] { return source; };
        QList<QPointer<FakePlayback>> made;
        VideoPlayerFrame *frame = frameOn(sources, &made);
        // Speed and mute are set while there is no player yet, so the session itself has to
        // remember them and hand them to the first player and to the one that replaces it.
        frame->setSpeed(1.5);
        frame->setMuted(true);
        frame->play();
        ASSERT_TRUE(test::processUntil([&] { return made.size() == 1; })) << c.what;
        opensIn(frame, made[0]);
        ASSERT_EQ(frame->phase(), VideoPlayerFrame::Phase::playing) << c.what;
        now = start.addMSecs(c.playedMs);
        made[0]->seekTo(c.playedMs);
        // Taken before buffering starts, so that a higher count later means that the watch has
        // looked at the clock since the stall began.
        const int readsBefore = clockReads;
        made[0]->set([](PlaybackValue &x) { x.isBuffering = true; });
        // The watch sees the stall begin on its next tick, however late a loaded machine runs it.
        ASSERT_TRUE(test::processUntil([&] { return clockReads > readsBefore; })) << c.what;
        const qint64 limit = c.swapsAfterMs.value_or(60000);
        // The stall must have been seen before the clock moves; otherwise it would be dated from
        // the later time and need a whole further limit. For the fresh link it begins at 1000 ms,
        // this line makes it 10999, and the next step 11000.
        now = now.addMSecs(limit - 1);
        // Several ticks of the watch go by: no swap before the limit.
        QTest::qWait(3 * VideoPlayerFrame::kStallWatchMs);
        EXPECT_EQ(sources->refreshes, 0) << c.what;
        // The last millisecond completes the limit: a stall of 9999 ms leaves a fresh link alone,
        // one of 10000 ms swaps it.
        now = now.addMSecs(1);
        if (!c.swapsAfterMs) {
            // A file has now stalled for a full 60 s, far past both link limits, and must still
            // have its first player.
            QTest::qWait(3 * VideoPlayerFrame::kStallWatchMs);
            EXPECT_EQ(sources->refreshes, 0) << c.what;
            EXPECT_EQ(made.size(), 1) << c.what;
        } else {
            ASSERT_TRUE(test::processUntil([&] { return made.size() == 2; })) << c.what;
            EXPECT_EQ(sources->refreshes, 1);
            // The fake opens only when told to, so the swap is held half done here and its
            // in-between state can be checked.
            EXPECT_EQ(frame->phase(), VideoPlayerFrame::Phase::swapping);
            EXPECT_EQ(frame->position(), c.playedMs) << "the clock stands where it was while swapping";
            // A new player for the fresh link, where the old one was, at the same speed and muted.
            FakePlayback *fresh = made[1];
            opensIn(frame, fresh);
            ASSERT_TRUE(test::processUntil([&] { return frame->phase() == VideoPlayerFrame::Phase::playing; })) << c.what;
            // Exactly one seek: the new player is sent to the old position once and not moved
            // again afterwards.
            EXPECT_EQ(fresh->seeks, QList<qint64>{c.playedMs}) << c.what;
            EXPECT_EQ(fresh->speed, 1.5);
            EXPECT_EQ(fresh->volume, 0.0);
            EXPECT_TRUE(fresh->v.isPlaying);
            // The old player is released from the event loop after the swap, so its pointer turns
            // null only once the pending events have run.
            test::drainEvents();
            EXPECT_FALSE(made[0]) << "the stalled player is let go";
        }
        delete frame;
        test::drainEvents();
    }
}

// An error 5 s after a swap is inside the 10 s window and ends the video; one 15 s after it is
// outside and earns another new player. The first error in each round has no swap before it, so it
// always leads to one.
TEST_F(VideoSessionTest, AnErrorSoonAfterASwapFailsWhileALaterOneSwapsAgain) {
    for (const qint64 afterMs : {5000, 15000}) {
        // The clock is not set back between rounds; each round signs its link at the current time
        // instead, so the link stays fresh and only the time since the swap matters.
        const QDateTime start = now;
        auto sources = std::make_shared<CountingSources>();
        sources->make = [start] { return PlaybackSource::link(QUrl(QStringLiteral("https://s/v")), start, std::nullopt); };
        QList<QPointer<FakePlayback>> made;
        VideoPlayerFrame *frame = frameOn(sources, &made);
        frame->play();
        ASSERT_TRUE(test::processUntil([&] { return made.size() == 1; }));
        opensIn(frame, made[0]);
        // The first error after playing swaps the link.
        made[0]->set([](PlaybackValue &x) { x.errorDescription = QStringLiteral("stream stopped"); });
        ASSERT_TRUE(test::processUntil([&] { return made.size() == 2; }));
        // The second player has to be open before it fails, since an error during opening is
        // handled by other rules. The clock has not moved since the swap, so `afterMs` is exactly
        // the time from swap to error.
        opensIn(frame, made[1]);
        now = now.addMSecs(afterMs);
        made[1]->set([](PlaybackValue &x) { x.errorDescription = QStringLiteral("stream stopped"); });
        if (afterMs < VideoPlayerFrame::kSwapErrorWindowMs) {
            // Checked without a wait: the failure is settled while the error is being signalled.
            // Only the other branch, which has to make a player, needs the event loop.
            EXPECT_EQ(frame->phase(), VideoPlayerFrame::Phase::failed);
            EXPECT_TRUE(frame->failedPanelShown());
            EXPECT_EQ(sources->refreshes, 1);
        } else {
            ASSERT_TRUE(test::processUntil([&] { return made.size() == 3; }));
            EXPECT_EQ(sources->refreshes, 2);
        }
        delete frame;
        test::drainEvents();
    }
}

TEST_F(VideoSessionTest, OneVideoPlaysAtATimeACallMutesAndPausesAndMostlyHiddenPausesOnceSettled) {
    auto sources = std::make_shared<CountingSources>();
    sources->make = [] { return PlaybackSource::file(QStringLiteral("/private/clip.mp4")); };
    QList<QPointer<FakePlayback>> first;
    QList<QPointer<FakePlayback>> second;
    VideoPlayerFrame *a = frameOn(sources, &first, QStringLiteral("a"));
    VideoPlayerFrame *b = frameOn(sources, &second, QStringLiteral("b"));
    // Placed below the first frame so that both are in view; otherwise a pause could come from
    // being hidden rather than from the other video starting.
    b->move(0, 200);
    a->play();
    ASSERT_TRUE(test::processUntil([&] { return first.size() == 1; }));
    opensIn(a, first[0]);
    ASSERT_EQ(a->phase(), VideoPlayerFrame::Phase::playing);
    b->play();
    ASSERT_TRUE(test::processUntil([&] { return second.size() == 1; }));
    opensIn(b, second[0]);
    EXPECT_EQ(b->phase(), VideoPlayerFrame::Phase::playing);
    // The second video took the slot when it started, which paused the first player and made its
    // frame report the pause too.
    EXPECT_FALSE(first[0]->v.isPlaying);
    EXPECT_EQ(a->phase(), VideoPlayerFrame::Phase::paused);

    // A call: the playing one pauses and both sound and the later start are muted.
    b->callStarted();
    // No event loop runs between the call and these checks, so pausing and muting must both be
    // done before `callStarted` first waits for anything.
    EXPECT_FALSE(second[0]->v.isPlaying);
    EXPECT_EQ(second[0]->volume, 0.0);
    EXPECT_EQ(b->phase(), VideoPlayerFrame::Phase::paused);

    // 40 % in view: paused only once the list has stood still for 300 ms.
    b->setMuted(false);
    b->play();
    ASSERT_EQ(b->phase(), VideoPlayerFrame::Phase::playing);
    EXPECT_EQ(second[0]->volume, 1.0);
    b->move(0, 400 - 72);  // 72 of 180 rows show
    // 72 of 180 rows is 40 %. Right after the move the video still plays, because the settle time
    // has not passed; the wait on the next line lets it pass.
    EXPECT_EQ(b->phase(), VideoPlayerFrame::Phase::playing);
    ASSERT_TRUE(test::processUntil([&] { return b->phase() == VideoPlayerFrame::Phase::paused; }));
    // In full screen it never pauses for that.
    b->fullScreen = true;
    b->play();
    b->move(0, 400 - 40);
    // Twice the settle time, so that a pause, were one coming, would have happened before the
    // check. Here 40 of 180 rows show, even fewer than in the step that did pause.
    QTest::qWait(2 * VideoPlayerFrame::kVisibilitySettleMs);
    EXPECT_EQ(b->phase(), VideoPlayerFrame::Phase::playing);
    delete a;
    delete b;
}

// The bar's painted buttons read as a reader's controls and press as their clicks do.
TEST_F(VideoSessionTest, AReaderPressesTheBarsButtonsAsTheirClicksDo) {
    auto sources = std::make_shared<CountingSources>();
    sources->make = [] { return PlaybackSource::file(QStringLiteral("/private/clip.mp4")); };
    QList<QPointer<FakePlayback>> made;
    VideoPlayerFrame *frame = frameOn(sources, &made);
    QList<bool> wanted;
    QObject::connect(frame, &VideoPlayerFrame::fullScreenWanted, frame, [&](bool on) { wanted << on; });
    frame->play();
    ASSERT_TRUE(test::processUntil([&] { return made.size() == 1; }));
    opensIn(frame, made[0]);
    ASSERT_EQ(frame->phase(), VideoPlayerFrame::Phase::playing);

    QAccessibleInterface *player = QAccessible::queryAccessibleInterface(frame);
    ASSERT_NE(player, nullptr);
    // The file's name is its sender's: isolated, as in every name a reader hears with the app's words.
    EXPECT_EQ(player->text(QAccessible::Name), QStringLiteral("Video: ") + isolatedName(u"clip.mp4"));
    // Looks the button up by its spoken name on each call, so no interface is kept across a change
    // of state. A missing one is recorded with ADD_FAILURE because the ASSERT macros cannot be
    // used in a function that returns a value.
    const auto button = [&](const QString &name) -> QAccessibleInterface * {
        for (int i = 0; i < player->childCount(); ++i)
            if (QAccessibleInterface *c = player->child(i); c && c->text(QAccessible::Name) == name) return c;
        ADD_FAILURE() << "no " << name.toStdString();
        return nullptr;
    };
    // Goes through the accessibility action as a screen reader does, with no mouse event. A
    // missing button only adds a failure and the test goes on, so callers wait for the effect
    // instead of trusting the press.
    const auto press = [&](const QString &name) {
        if (QAccessibleInterface *c = button(name); c && c->actionInterface())
            c->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    ASSERT_EQ(player->childCount(), VideoPlayerFrame::kBarButtons);
    for (int i = 0; i < player->childCount(); ++i) {
        // Accessible rectangles are in screen coordinates, so the frame's own screen origin is
        // taken off first. With the frame at (100, 50), a button at (110, 60) is compared as (10,
        // 10).
        EXPECT_TRUE(frame->rect().contains(player->child(i)->rect().translated(-frame->mapToGlobal(QPoint(0, 0)))))
            << player->child(i)->text(QAccessible::Name).toStdString();
    }
    ASSERT_NE(button(QStringLiteral("Play")), nullptr);
    // The name stays "Play" while the video plays and after it pauses; the checked state alone
    // tells the two apart, so the same lookup works before and after the press.
    EXPECT_TRUE(button(QStringLiteral("Play"))->state().checked);
    press(QStringLiteral("Play"));
    EXPECT_TRUE(test::processUntil([&] { return frame->phase() == VideoPlayerFrame::Phase::paused; }));
    EXPECT_FALSE(button(QStringLiteral("Play"))->state().checked);
    press(QStringLiteral("Mute"));
    EXPECT_TRUE(test::processUntil([&] { return frame->muted(); }));
    EXPECT_TRUE(button(QStringLiteral("Mute"))->state().checked);
    press(QStringLiteral("Full screen"));
    // The frame only signals the wish. Nothing in this test opens a page for it, so the recorded
    // list is the whole effect.
    EXPECT_TRUE(test::processUntil([&] { return wanted == QList<bool>{true}; }));
    press(QStringLiteral("More options"));
    EXPECT_TRUE(test::processUntil([&] { return frame->moreMenu() && frame->moreMenu()->isVisible(); }));
    frame->moreMenu()->close();
    delete frame;
}

// Arrow keys move 5 s and J and L move 10 s. The arrows follow the reading direction: right means
// forward from left to right and back from right to left.
TEST_F(VideoSessionTest, KeysSeekWithinTheVideoAndSwapSidesRightToLeft) {
    auto sources = std::make_shared<CountingSources>();
    sources->make = [] { return PlaybackSource::file(QStringLiteral("/private/clip.mp4")); };
    QList<QPointer<FakePlayback>> made;
    VideoPlayerFrame *frame = frameOn(sources, &made);
    frame->play();
    ASSERT_TRUE(test::processUntil([&] { return made.size() == 1; }));
    opensIn(frame, made[0]);
    made[0]->seekTo(20000);
    struct Case {
        Qt::LayoutDirection direction;
        Qt::Key key;
        qint64 to;
    } cases[] = {
        {Qt::LeftToRight, Qt::Key_Right, 25000}, {Qt::LeftToRight, Qt::Key_Left, 15000},
        {Qt::RightToLeft, Qt::Key_Right, 15000}, {Qt::RightToLeft, Qt::Key_Left, 25000},
        {Qt::LeftToRight, Qt::Key_L, 30000},     {Qt::LeftToRight, Qt::Key_J, 10000},
    };
    for (const Case &c : cases) {
        frame->setLayoutDirection(c.direction);
        // Each case starts from 20 s again, so a result depends on its own key alone and not on
        // the cases before it.
        made[0]->seekTo(20000);
        QTest::keyClick(frame, c.key);
        EXPECT_EQ(made[0]->v.position, c.to) << int(c.key);
    }
    // Clamped at both ends.
    made[0]->seekTo(2000);
    QTest::keyClick(frame, Qt::Key_J);
    // Ten seconds back from 2 s would be -8000, so it stops at 0. Ten forward from 595 s would be
    // 605 s, so it stops at the length, 600 s.
    EXPECT_EQ(made[0]->v.position, 0);
    made[0]->seekTo(595'000);
    QTest::keyClick(frame, Qt::Key_L);
    EXPECT_EQ(made[0]->v.position, 600'000);
    QTest::keyClick(frame, Qt::Key_K);
    EXPECT_EQ(frame->phase(), VideoPlayerFrame::Phase::paused);
    QTest::keyClick(frame, Qt::Key_Space);
    EXPECT_EQ(frame->phase(), VideoPlayerFrame::Phase::playing);
    QTest::keyClick(frame, Qt::Key_M);
    EXPECT_EQ(made[0]->volume, 0.0);
    delete frame;
}


// The session on its own, with the test's clock.
class SessionRulesTest : public VideoSessionTest {
protected:
    // Builds a session without any frame, so its rules are tested apart from painting, visibility
    // and keys. As with the frames, `made` only watches the players and is captured by address, so
    // it must outlive the session.
    std::shared_ptr<VideoSession> sessionOn(std::shared_ptr<CountingSources> sources, QList<QPointer<FakePlayback>> *made) {
        const FileInfo info = file(QStringLiteral("v"), QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), 320, 180);
        PlaybackFactory factory = [made](const PlaybackSource &source, bool) -> std::unique_ptr<PlaybackController> {
            auto fake = std::make_unique<FakePlayback>(source);
            made->append(fake.get());
            return fake;
        };
        return std::make_shared<VideoSession>(info, sources, factory, VideoAudioPolicy{}, [this] { return now; }, players);
    }
    static void opened(const std::shared_ptr<VideoSession> &session, FakePlayback *fake) {
        opens(fake);
        // The same wait as `opensIn`, asked of the session directly: the player must be attached
        // and no swap still running before a test goes on.
        EXPECT_TRUE(test::processUntil([&] { return session->player() == fake && !session->recreating(); }));
    }
    // Signed `agoSeconds` before the current `now` and without a lifetime, so it counts as stale
    // from an age of 280 s. The time is read on each call, so a link made after the clock moves is
    // dated from the new time.
    PlaybackSource link(int agoSeconds) const {
        return PlaybackSource::link(QUrl(QStringLiteral("https://s/v?t=1")), now.addSecs(-agoSeconds), std::nullopt);
    }
};

TEST_F(SessionRulesTest, PlayOnAStaleLinkSwapsFirstAndAVideoAtItsEndStartsOver) {
    auto sources = std::make_shared<CountingSources>();
    int signedAgo = 285;  // stale: 300 s without a lifetime, less the 20 s margin
    // Captured by reference so that the test can age the first link to 285 s and then, by setting
    // the number to 0, make the replacement fresh.
    sources->make = [this, &signedAgo] { return link(signedAgo); };
    QList<QPointer<FakePlayback>> made;
    auto session = sessionOn(sources, &made);
    // The returned task is dropped on purpose: a QCoro coroutine starts running at the call and
    // goes on without its task object, so the test only watches for the effects.
    session->start();
    ASSERT_TRUE(test::processUntil([&] { return made.size() == 1; }));
    opened(session, made[0]);
    made[0]->seekTo(30000);
    session->pause();
    signedAgo = 0;
    session->play();
    EXPECT_EQ(sources->refreshes, 1) << "a fresh link before playing";
    ASSERT_TRUE(test::processUntil([&] { return made.size() == 2; }));
    // The old player must stay silent while its replacement opens, or the viewer would hear the
    // video run on from a link that is being replaced.
    EXPECT_FALSE(made[0]->v.isPlaying);
    opened(session, made[1]);
    EXPECT_EQ(made[1]->seeks, QList<qint64>{30000});
    EXPECT_TRUE(made[1]->v.isPlaying);
    test::drainEvents();
    EXPECT_FALSE(made[0]) << "the old player is let go";
    EXPECT_EQ(sources->released.size(), 1) << "and its link given back";

    // At its end: it stops wanting to play; play starts it over.
    made[1]->set([](PlaybackValue &x) {
        // The state a real player reports at its end, sent in one signal. The session takes it as
        // the end of the wish to play, which is why `playing` turns false without a call to
        // `pause`.
        x.position = x.duration;
        x.isPlaying = false;
        x.isCompleted = true;
    });
    EXPECT_FALSE(session->playing());
    // Drops the seek to 30000 from the swap, so that the list shows only what starting over does:
    // one seek to 0 on the same player, whose link is still fresh.
    made[1]->seeks.clear();
    session->play();
    EXPECT_EQ(made[1]->seeks, QList<qint64>{0});
    EXPECT_TRUE(made[1]->v.isPlaying);
}

TEST_F(SessionRulesTest, OneSwapAtATimeAndDisposingDuringTheFirstOpenLetsEverythingGo) {
    auto sources = std::make_shared<CountingSources>();
    sources->make = [this] { return link(0); };
    QList<QPointer<FakePlayback>> made;
    auto session = sessionOn(sources, &made);
    session->start();
    ASSERT_TRUE(test::processUntil([&] { return made.size() == 1; }));
    opened(session, made[0]);
    made[0]->seekTo(12000);
    session->seekTo(12000);
    // Two requests while one runs: one fresh link, one new player, at the first one's position.
    session->retry();
    // This call finds the swap of the first one still running and joins it, so it adds no link and
    // no player.
    session->retry();
    EXPECT_EQ(sources->refreshes, 1);
    ASSERT_TRUE(test::processUntil([&] { return made.size() == 2; }));
    opened(session, made[1]);
    // Gives a second swap, had one been queued, the chance to make its player before the players
    // are counted.
    test::drainEvents();
    EXPECT_EQ(made.size(), 2);
    EXPECT_EQ(made[1]->seeks, QList<qint64>{12000});
    EXPECT_EQ(session->phase(), VideoPhase::ready);

    // Gone while its first player opens: that player and its link go too; the phase stays.
    auto sources2 = std::make_shared<CountingSources>();
    sources2->make = [this] { return link(0); };
    QList<QPointer<FakePlayback>> made2;
    auto early = sessionOn(sources2, &made2);
    early->start();
    ASSERT_TRUE(test::processUntil([&] { return made2.size() == 1; }));
    early->dispose();
    // The fake can still be used after `dispose` because the open that is waiting on it holds it.
    // Once it reports that it opened, the open finds its session ended and gives up both the
    // player and the link.
    opens(made2[0]);
    ASSERT_TRUE(test::processUntil([&] { return !made2[0]; }));
    EXPECT_EQ(sources2->released.size(), 1);
    EXPECT_EQ(early->phase(), VideoPhase::loading);
    EXPECT_FALSE(early->player());
}

// An error before the player has opened means the media was refused. A link gets one more try on a
// new signature, as the refusal may be the link's; a file would only fail the same way again.
TEST_F(SessionRulesTest, ALinkRefusedWhileOpeningIsSignedAnewOnceAndAFileNever) {
    for (const bool onLink : {true, false}) {
        auto sources = std::make_shared<CountingSources>();
        sources->make = [this, onLink] { return onLink ? link(0) : PlaybackSource::file(QStringLiteral("/private/c.mp4")); };
        QList<QPointer<FakePlayback>> made;
        auto session = sessionOn(sources, &made);
        session->start();
        ASSERT_TRUE(test::processUntil([&] { return made.size() == 1; }));
        made[0]->set([](PlaybackValue &x) { x.errorDescription = QStringLiteral("not a video"); });
        if (onLink) {
            ASSERT_TRUE(test::processUntil([&] { return made.size() == 2; }));
            made[1]->set([](PlaybackValue &x) { x.errorDescription = QStringLiteral("not a video"); });
        }
        ASSERT_TRUE(test::processUntil([&] { return session->phase() == VideoPhase::cannotPlay; })) << onLink;
        EXPECT_EQ(sources->refreshes, onLink ? 1 : 0);
        EXPECT_FALSE(session->playing());
        // Both sources went back; nothing is attached.
        EXPECT_EQ(sources->released.size(), onLink ? 2 : 1);
        EXPECT_FALSE(session->player());
        // A media that opens without a picture cannot play either.
        auto audioOnly = sessionOn(sources, &made);
        audioOnly->start();
        const int before = int(made.size());
        ASSERT_TRUE(test::processUntil([&] { return made.size() == before; }));
        // Opened but with the size left unset, as sound without video would be: `hasPicture` stays
        // false, and the session ends as one that cannot play.
        made.last()->set([](PlaybackValue &x) { x.isOpened = true; });
        ASSERT_TRUE(test::processUntil([&] { return audioOnly->phase() == VideoPhase::cannotPlay; }));
    }
}

// The test pattern a fake player shows: red on the left half, blue on the right.
QImage pattern() {
    // Sixteen to nine like the 320 by 180 frame, so it fills the frame without black bars at a
    // quarter of its size, and the colours meet at x = 160 there.
    QImage image(1280, 720, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 640, 720, QColor(220, 40, 40));
    p.fillRect(640, 0, 640, 720, QColor(40, 70, 220));
    return image;
}

// Compares channel by channel and ignores alpha. A slack of 30 allows for scaling, yet the
// pattern's red and blue lie 180 apart in the red channel alone and cannot be mistaken for each
// other.
bool near(QColor a, QColor b, int slack = 30) {
    return std::abs(a.red() - b.red()) <= slack && std::abs(a.green() - b.green()) <= slack &&
           std::abs(a.blue() - b.blue()) <= slack;
}

TEST_F(VideoSessionTest, APlayingVideoWithItsControlsAndFullScreenInBothThemes) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    auto sources = std::make_shared<CountingSources>();
    sources->make = [] { return PlaybackSource::file(QStringLiteral("/private/clip.mp4")); };
    for (const bool dark : {false, true}) {
        const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
        AppTheme::applyTo(&window, theme);
        QPalette surface = window.palette();
        // Sets the window's background explicitly and has it painted, so that the pixel read
        // outside the frame is known to be the theme's surface.
        surface.setColor(QPalette::Window, theme->color(ColorRole::surface));
        window.setPalette(surface);
        window.setAutoFillBackground(true);
        QList<QPointer<FakePlayback>> made;
        VideoPlayerFrame *frame = frameOn(sources, &made);
        frame->move(0, 60);
        frame->play();
        ASSERT_TRUE(test::processUntil([&] { return made.size() == 1; }));
        opensIn(frame, made[0]);
        made[0]->seekTo(20000);
        made[0]->shows(pattern());
        ASSERT_TRUE(frame->hasFrame());
        ASSERT_TRUE(frame->controlsShown());
        EXPECT_EQ(frame->clockText(), QStringLiteral("0:20 / 10:00"));
        const QImage inRow = window.grab().toImage();
        ASSERT_TRUE(inRow.save(QStringLiteral("%1/video_playing_%2.png").arg(dir, dark ? "dark" : "light")));
        // The picture fills the frame, its two halves where they belong, the bar over its foot.
        EXPECT_TRUE(near(inRow.pixelColor(80, 60 + 60), QColor(220, 40, 40)));
        EXPECT_TRUE(near(inRow.pixelColor(240, 60 + 60), QColor(40, 70, 220)));
        // Four rows above the frame's foot and in the red half, where the bare picture has a value
        // of 220. Anything under 120 therefore has to be the bar painted over it.
        const QColor bar = inRow.pixelColor(100, 60 + 180 - 4);
        EXPECT_LT(bar.value(), 120) << "the control bar darkens the picture";
        // Outside the frame: the theme's own surface.
        const QColor around = inRow.pixelColor(10, 10);
        EXPECT_EQ(around.lightness() > 128, !dark);

        // F: the whole window, the same player going on where it was; Escape brings it back.
        // The platform as the page uses it: the window's full screen on and off, and on a
        // desktop never the system interface or the orientation.
        auto windowCalls = std::make_shared<QList<bool>>();
        // Counts both the system interface and the orientation callbacks, since neither may be
        // called here; it must still be 0 after the page has closed.
        auto turnCalls = std::make_shared<int>(0);
        VideoFullscreenPlatform platform;
        platform.setWindowFullScreen = [windowCalls](QWidget *, bool on) { windowCalls->append(on); };
        platform.setSystemUiHidden = [turnCalls](bool) { ++*turnCalls; };
        platform.setAllowedOrientations = [turnCalls](const QList<Qt::ScreenOrientation> &) { ++*turnCalls; };
        // Only the wish to enter is acted on; leaving is driven below by a key on the page itself.
        // With the frame as context, the connection ends when the frame is deleted at the end of
        // the round.
        QObject::connect(frame, &VideoPlayerFrame::fullScreenWanted, frame, [frame, platform](bool on) {
            if (on) showVideoFullscreen(frame, platform);
        });
        // Qt reports a focus widget only within the active window, so without this the focus
        // checks below would fail whatever the page does.
        QApplication::setActiveWindow(&window);
        frame->setFocus();
        QTest::keyClick(frame, Qt::Key_F);
        auto *page = window.findChild<VideoPlayerFrame *>(QStringLiteral("video-fullscreen"));
        ASSERT_TRUE(page);
        // The page holds the keys: the frame under it takes none, and no reader's action.
        EXPECT_TRUE(liveUnderCovers(&window).isEmpty());
        EXPECT_FALSE(frame->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), page);
        // Asked again while it is open: still one page.
        showVideoFullscreen(frame, platform);
        EXPECT_EQ(window.findChildren<VideoPlayerFrame *>(QStringLiteral("video-fullscreen")).size(), 1);
        EXPECT_EQ(*windowCalls, QList<bool>{true});
        EXPECT_EQ(page->session(), frame->session());
        EXPECT_TRUE(frame->session()->fullscreen());
        EXPECT_EQ(page->phase(), VideoPlayerFrame::Phase::playing);
        EXPECT_TRUE(page->hasFrame()) << "the page shows the picture it was given at once";
        EXPECT_EQ(made.size(), 1) << "no second player";
        // The one seek is the test's own from before. The page shares the session and its player,
        // so opening it must not seek, reload or restart anything.
        EXPECT_EQ(made[0]->seeks, QList<qint64>{20000});
        ASSERT_TRUE(test::processUntil([&] { return page->geometry() == window.rect(); }));
        const QImage full = window.grab().toImage();
        ASSERT_TRUE(full.save(QStringLiteral("%1/video_fullscreen_%2.png").arg(dir, dark ? "dark" : "light")));
        // Letterboxed in black above and below, the picture across the whole width.
        EXPECT_TRUE(near(full.pixelColor(window.width() / 2, 2), Qt::black, 10));
        // Points are taken as fractions of the window, a quarter and three quarters across at mid
        // height, so the check holds for any window size that leaves bars above and below.
        EXPECT_TRUE(near(full.pixelColor(window.width() / 4, window.height() / 2), QColor(220, 40, 40)));
        EXPECT_TRUE(near(full.pixelColor(3 * window.width() / 4, window.height() / 2), QColor(40, 70, 220)));
        // Mostly hidden under the page, the inline frame never pauses the shared session.
        frame->move(0, 400 - 40);
        QTest::qWait(2 * VideoPlayerFrame::kVisibilitySettleMs);
        EXPECT_EQ(page->phase(), VideoPlayerFrame::Phase::playing);
        frame->move(0, 60);
        // Watches the page from before it closes. Escape hides it at once but leaves its deletion
        // to the event loop, so `page` can still be read until the deferred delete is sent below.
        QPointer<VideoPlayerFrame> gone(page);
        QTest::keyClick(page, Qt::Key_Escape);
        EXPECT_TRUE(page->isHidden());
        EXPECT_TRUE(frame->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), frame) << "the focus returns to the video it left";
        EXPECT_EQ(*windowCalls, (QList<bool>{true, false}));
        EXPECT_EQ(*turnCalls, 0);
        // Deferred deletes are not run by ordinary event processing inside a test that never
        // returned to the main loop, so they are sent explicitly here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(gone);
        EXPECT_FALSE(frame->session()->fullscreen());
        EXPECT_EQ(frame->phase(), VideoPlayerFrame::Phase::playing);
        EXPECT_EQ(frame->playback(), made[0].data());
        delete frame;
        test::drainEvents();
    }
}

// The app's value: a window that was full screen before the video stays full screen after it.
TEST(VideoFullscreenPlatformTest, LeavingGivesBackTheWindowsOwnFullScreen) {
    ProviderContainer container;
    const VideoFullscreenPlatform platform = container.read(videoFullscreenPlatformProvider);
    EXPECT_FALSE(platform.handlesOrientation);
    for (const bool before : {false, true}) {
        // A new window for each round, so no state from the first round can decide the second.
        QWidget window;
        if (before) window.showFullScreen();
        else window.show();
        platform.setWindowFullScreen(&window, true);
        EXPECT_TRUE(window.isFullScreen());
        platform.setWindowFullScreen(&window, false);
        // With `before` false the window ends up normal again; with `before` true entering changed
        // nothing visible, and leaving must not take away the full screen the window already had.
        EXPECT_EQ(window.isFullScreen(), before);
    }
}

}  // namespace
}  // namespace vantery::files
