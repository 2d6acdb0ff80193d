/*
 * Drives a control session through a fake link, a fake platform and a clock the tests advance by
 * hand, and checks what it injects, sends, drops and reports. Viewer messages go in encoded with
 * the session's tag on the reliable or the unreliable channel; the results are read from the
 * platform's log, the link's sent frames and the session's counters and state. Input before the
 * viewer's Hello is dropped, so input tests call start() and then hello(). Further tests cover the
 * host that owns the live session, the permission watch, and the small parts underneath: token
 * bucket, state value, point mapping and key filters.
 */
#include "vantery/features/remote_control/host/control_session.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/features/remote_control/host/remote_input_host.h"
#include "vantery/features/remote_control/tests/fake_host.h"

namespace vantery::remote_input {
namespace {

using namespace std::chrono_literals;
using test::FakeLink;
using test::FakePlatform;

// Fixture for one session at a time. Tests that loop over cases replace platform and link before
// start(), so that flags, logs and sent frames of one case do not reach the next.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { time = std::make_shared<vantery::test::FakeTime>(); }

    // Opens the link first and then creates the session, replacing the one held before. When
    // create throws on a bad argument, the member keeps its earlier value. The stop callback just
    // counts, which lets tests check that a stop is reported once.
    std::shared_ptr<ControlSession> start(HostOptions options = {}, SharedSurface surface = SharedSurface::display(1)) {
        link->setOpen(true);
        session = ControlSession::create(
            link, [this](ControlSession &) { ++stoppedCalls; }, std::move(options), platform, surface,
            test::fakeClock(time));
        return session;
    }
    // Encodes with the current session's tag, so start() must have run. A test that needs a
    // foreign or broken frame emits bytes on the link itself.
    void reliable(const WireMessage &m) { link->reliable.emit(encodeMessage(m, session->sessionTag())); }
    void moves(const WireMessage &m) { link->unreliable.emit(encodeMessage(m, session->sessionTag())); }
    // Sends back the session's own nonce with version 1, which is what turns a waiting session
    // active. The viewer's platform matters later: it decides whether Command becomes Control.
    void hello(PeerPlatform viewer = PeerPlatform::windows) { reliable(Hello{1, session->nonce(), viewer, 0}); }
    // Takes a new sequence number for every key, since a repeated one counts as a replay. The
    // modifiers are what the viewer claims; pressing a modifier key is a separate call.
    void key(std::int64_t usage, KeyAction action = KeyAction::down, int modifiers = 0) {
        reliable(KeyMessage{++seq, usage, action, modifiers});
    }
    // Hands over the log and leaves it empty, so a result holds just what happened since the last
    // call. A call whose result is ignored discards the lines of the setup.
    QStringList injected() { return std::exchange(platform->log, {}); }

    std::shared_ptr<vantery::test::FakeTime> time;
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<ControlSession> session;
    // The last number used: it is raised before each use, so the first input carries 101. It runs
    // on across sessions within a test.
    std::int64_t seq = 100;
    int stoppedCalls = 0;
};

TEST_F(SessionTest, HandshakeAndVersions) {
    start();
    auto hellos = link->sentOf<HostHello>();
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].platform, PeerPlatform::linuxDesktop);
    EXPECT_EQ(hellos[0].width, 1000);
    EXPECT_EQ(hellos[0].nonce, session->nonce());
    EXPECT_EQ(session->sessionTag(), tagOfNonce(session->nonce()));
    // Advancing the fake clock by one second brings the second HostHello, as no viewer has
    // answered yet.
    time->advance(1000ms);
    EXPECT_EQ(link->sentOf<HostHello>().size(), 2u);  // repeated until Hello

    // Two Hellos with an unsupported version get one Bye between them; the second is dropped as
    // rate limited. The session keeps waiting, so the viewer can still come back with version 1.
    reliable(Hello{2, session->nonce(), PeerPlatform::windows, 0});
    reliable(Hello{2, session->nonce(), PeerPlatform::windows, 0});
    ASSERT_EQ(link->sentOf<Bye>().size(), 1u);
    EXPECT_EQ(link->sentOf<Bye>()[0].reason, codeOf(ByeReason::unsupportedVersion));
    EXPECT_EQ(session->drops(DropReason::rateLimited), 1);
    EXPECT_EQ(session->state(), SessionState::waiting());

    // The version is right but the nonce is not this session's, so it counts as a violation and
    // does not start the session.
    reliable(Hello{1, QByteArray(16, 'x'), PeerPlatform::windows, 0});
    EXPECT_EQ(session->violations(ViolationKind::wrongSession), 1);
    key(0x70004);
    // The key and this move are both dropped before Hello, hence two. In a braced list the values
    // are evaluated from left to right, so the last seq is the number that ++seq has just
    // produced.
    moves(PointerMove{++seq, 0, 10, 10, 0, seq});
    EXPECT_EQ(session->drops(DropReason::notReady), 2);

    hello();
    EXPECT_EQ(session->state(), SessionState::active());
    // Compared as hex, so that a failure shows the bytes. Being the last frame sent, it also shows
    // that nothing follows the announcement of the active state.
    EXPECT_EQ(link->sent.back().toHex(' '),
              encodeMessage(HostState{HostStateCode::active, 0, 0}, session->sessionTag()).toHex(' '));
    time->advance(3000ms);
    // Still two after three more seconds: the Hello ended the repeats.
    EXPECT_EQ(link->sentOf<HostHello>().size(), 2u);

    reliable(Ping{7, 123456});
    ASSERT_EQ(link->sentOf<Pong>().size(), 1u);
    // The Pong returns both values of the Ping unchanged.
    EXPECT_EQ(link->sentOf<Pong>()[0], (Pong{7, 123456}));
}

TEST_F(SessionTest, ViolationsAndTheirRate) {
    HostOptions pingless;  // 10 s pass without a ping
    // Zero turns the bound on a silent viewer off; otherwise the ten seconds below would end the
    // session as timed out before the violations could.
    pingless.viewerSilence = 0ms;
    start(pingless);
    hello();
    // Keys belong on the reliable channel. The frame is well formed and newer than anything before
    // it, so the channel alone is at fault.
    link->unreliable.emit(encodeMessage(KeyMessage{++seq, 0x70004, KeyAction::down, 0}, session->sessionTag()));
    EXPECT_EQ(session->violations(ViolationKind::wrongChannel), 1);
    // A HostState goes from host to viewer; arriving from the viewer it is a violation even with
    // the right tag.
    reliable(HostState{HostStateCode::active, 0, 0});
    EXPECT_EQ(session->violations(ViolationKind::wrongDirection), 1);
    link->reliable.emit(QByteArray(2049, '\x21'));
    EXPECT_EQ(session->violations(ViolationKind::oversized), 1);
    key(0x70004);
    // Sends seq without raising it, so the release carries the number of the press before it and
    // is taken for a replay.
    reliable(KeyMessage{seq, 0x70004, KeyAction::up, 0});
    EXPECT_EQ(session->violations(ViolationKind::replayed), 1);
    link->reliable.emit(QByteArray::fromHex("C01234"));
    EXPECT_EQ(session->state(), SessionState::active());

    // 4 so far; 10 s later they have left the window, then 50 malformed frames run on.
    time->advance(10000ms);
    // Fifty violations within the window are tolerated and the 51st stops the session. Had the
    // four earlier ones still counted, the 47th frame of this run would already have been number
    // 51.
    for (int i = 0; i < 50; ++i) link->reliable.emit(QByteArray::fromHex("0000"));
    EXPECT_EQ(session->state(), SessionState::active());
    link->reliable.emit(QByteArray::fromHex("0000"));
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::protocolViolation));
    // After the type byte the frame carries the tag, low byte first: a tag of 0x1234 is sent as 34
    // 12. The expected bytes are written out here and not taken from the encoder, so a change of
    // the wire format fails the test.
    const QByteArray tag = QByteArray(1, char(session->sessionTag() & 0xFF)) + char(session->sessionTag() >> 8);
    EXPECT_EQ(link->sent.back().toHex(' '),
              (QByteArray::fromHex("04") + tag + QByteArray::fromHex("04060000")).toHex(' '));
    EXPECT_EQ(stoppedCalls, 1);
    session->stop();
    // Stopping a stopped session must not report a second time, since the owner would handle the
    // end twice.
    EXPECT_EQ(stoppedCalls, 1);
}

// Whatever arrives broken, replayed, out of order, for another session or the other way round
// is not applied: only the well-formed, newer input of this session reaches the host.
TEST_F(SessionTest, MalformedReplayedAndForeignFramesInjectNothing) {
    start();
    hello();
    key(0x70004);
    key(0x70004, KeyAction::up);
    ASSERT_EQ(injected(), (QStringList{QStringLiteral("key 70004 down"), QStringLiteral("key 70004 up")}));
    const int tag = session->sessionTag();
    const std::int64_t last = seq;
    // Built once with the next number, 103 after the two keys above, and sent at the end. It is
    // accepted then only if none of the refused frames carrying 103 has used that number up.
    const QByteArray good = encodeMessage(KeyMessage{last + 1, 0x70005, KeyAction::down, 0}, tag);
    // Each entry has one thing wrong with it, so a frame that gets through points to the check
    // that failed.
    const struct {
        const char *what;
        QByteArray frame;
        bool reliable;
    } bad[] = {
        {"the last frame again", encodeMessage(KeyMessage{last, 0x70005, KeyAction::down, 0}, tag), true},
        {"an older one", encodeMessage(KeyMessage{last - 5, 0x70005, KeyAction::down, 0}, tag), true},
        {"cut short", good.left(good.size() - 1), true},
        {"only a type", QByteArray::fromHex("14"), true},
        {"empty", QByteArray(), true},
        {"another session's", encodeMessage(KeyMessage{last + 1, 0x70005, KeyAction::down, 0}, tag ^ 0x5A5A), true},
        {"too long", good + QByteArray(2048, '\0'), true},
        {"a key on the moves channel", good, false},
        {"a host's message", encodeMessage(HostState{HostStateCode::active, 0, 0}, tag), true},
        {"a click on the moves channel",
         encodeMessage(PointerButtonMessage{last + 1, 0, 100, 100, PointerButton::left, true, 1}, tag), false},
        {"a move for another layout", encodeMessage(PointerMove{last + 1, 7, 100, 100, 0, last + 1}, tag), false},
        {"garbage", QByteArray::fromHex("ffffffffffffffffffff"), true},
    };
    for (const auto &b : bad) {
        (b.reliable ? link->reliable : link->unreliable).emit(b.frame);
        // Moves are paced and might be injected a little later, so the clock runs on before the
        // log is read.
        time->advance(10ms);
        EXPECT_TRUE(injected().isEmpty()) << b.what;
    }
    EXPECT_EQ(session->state(), SessionState::active());
    // The session goes on: the next good frame is applied.
    link->reliable.emit(good);
    // The same bytes that were refused on the moves channel now go in on the reliable one.
    EXPECT_EQ(injected(), QStringList{QStringLiteral("key 70005 down")});
}

// A new size or place of the shared surface is announced with a new epoch; the viewer maps
// with it, and pointer input aimed at the old layout is dropped.
TEST_F(SessionTest, ASurfaceChangeIsAnnouncedAndOldPointerInputDropped) {
    start(HostOptions{}, SharedSurface::window(42));
    std::vector<SurfaceGeometry> told;
    auto listening = session->listenSurface([&](const SurfaceGeometry &g) { told.push_back(g); });
    hello();
    // The geometry is looked at repeatedly, but a look that finds no change must send nothing, or
    // the epoch would rise and make good input stale.
    time->advance(200ms);
    EXPECT_TRUE(link->sentOf<SurfaceMessage>().empty()) << "nothing changed";
    // The rectangle is where points are mapped to on the desktop; the size beside it, here twice
    // as large, is what the viewer is told. The message below therefore carries 600 and 920, not
    // 300 and 460.
    platform->geometry = SurfaceGeometry{QRectF(100, 50, 300, 460), QSizeF(600, 920), false};
    time->advance(100ms);
    ASSERT_EQ(link->sentOf<SurfaceMessage>().size(), 1u);
    EXPECT_EQ(link->sentOf<SurfaceMessage>()[0], (SurfaceMessage{1, 600, 920}));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rect, QRectF(100, 50, 300, 460));
    injected();
    // Carries epoch 0 while the surface is now at epoch 1. Mapped with the new rectangle it would
    // click somewhere the viewer did not aim, so it is dropped and not translated.
    reliable(PointerButtonMessage{++seq, 0, 0, 0, PointerButton::left, true, 1});  // the old layout's
    EXPECT_TRUE(injected().isEmpty());
    EXPECT_EQ(session->drops(DropReason::staleEpoch), 1);
    // Points are mapped to the middle of a step: x is 100 + 300 * 6553.5 / 65536, about 130, and y
    // is 50 + 460 * 65535.5 / 65536, about 509.996, just inside the lower edge.
    reliable(PointerButtonMessage{++seq, 1, 6553, 65535, PointerButton::left, true, 1});  // 10 % from the left
    EXPECT_EQ(injected(), QStringList{QStringLiteral("button 1 down x1 at 130,509.996")});
    // Moved only: announced too, with the same size.
    platform->geometry = SurfaceGeometry{QRectF(140, 80, 300, 460), QSizeF(600, 920), false};
    // The size has not changed, yet the epoch rises to 2: the mapping depends on the place too, so
    // a pure move has to make older pointer input stale.
    time->advance(100ms);
    EXPECT_EQ(link->sentOf<SurfaceMessage>().back(), (SurfaceMessage{2, 600, 920}));
    EXPECT_EQ(told.size(), 2u);
    // The state the viewer is told of carries the current epoch.
    platform->activity.emit(0);
    // Local activity makes the session send a new state, which must carry the epoch of the last
    // announcement and not the 0 it began with.
    EXPECT_EQ(link->sentOf<HostState>().back().epoch, 2);
}

TEST_F(SessionTest, QueueOverflowStopsAsFloodingButKeyRepeatDoesNot) {
    start();
    hello();
    key(0x70004);
    // No time passes, so the bucket does not refill. Repeats it cannot pay for are dropped and not
    // queued: a key held down must neither fill the queue nor look like an attack of input.
    for (int i = 0; i < 400; ++i) key(0x70004, KeyAction::repeat);
    EXPECT_EQ(session->state(), SessionState::active());
    EXPECT_GT(session->drops(DropReason::rateLimited), 200);
    EXPECT_EQ(session->queued(), 0);

    time->advance(3000ms);  // the bucket is full again
    // With a full bucket 120 turns go in at once and 64 wait in the queue, which is then full but
    // not over its bound.
    for (int i = 0; i < 120 + 64; ++i) reliable(Wheel{++seq, 0, 100, 100, 0, 1, WheelUnit::line});
    EXPECT_EQ(session->queued(), 64);
    EXPECT_EQ(session->state(), SessionState::active());
    reliable(Wheel{++seq, 0, 100, 100, 0, 1, WheelUnit::line});
    // One turn more than the queue holds stops the session. Unlike repeats, wheel turns are not
    // thrown away to make room. The key pressed at the start is let go with the stop.
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::flooding));
    EXPECT_TRUE(session->heldKeys().empty());
}

TEST_F(SessionTest, MovesAreCoalescedAndPaced) {
    start();
    hello();
    // Three moves with no time between them: the first is injected at once, the second is replaced
    // by the third while waiting, and the third goes out after the pause between moves. That is
    // one coalesced move.
    moves(PointerMove{++seq, 0, 0, 0, 0, seq});
    moves(PointerMove{++seq, 0, 32768, 0, 0, seq});
    moves(PointerMove{++seq, 0, 65535, 65535, 0, seq});
    // The point 0,0 maps to the middle of the first step: 1000 * 0.5 / 65536 = 0.00762939 across
    // and 500 * 0.5 / 65536 = 0.0038147 down.
    EXPECT_EQ(injected(), QStringList{QStringLiteral("move 0.00762939,0.0038147")});
    EXPECT_EQ(session->drops(DropReason::coalesced), 1);
    time->advance(4ms);
    const QStringList later = injected();
    ASSERT_EQ(later.size(), 1);
    // The far corner maps to 1000 * 65535.5 / 65536, about 999.992, so it stays on the surface.
    // Just the start is compared, which leaves the last digits free.
    EXPECT_TRUE(later[0].startsWith(QStringLiteral("move 999.99"))) << later[0].toStdString();
    // Uses a number below the newest one without raising seq. An unreliable channel may deliver
    // late, and an old position must not pull the pointer back.
    moves(PointerMove{seq - 1, 0, 1, 1, 0, seq - 1});
    EXPECT_EQ(session->drops(DropReason::staleMove), 1);

    // A move that claims a button nobody holds, and one that waits for a key still queued.
    moves(PointerMove{++seq, 0, 5, 5, pointerButtonBit(PointerButton::left), seq});
    time->advance(4ms);
    EXPECT_EQ(session->drops(DropReason::inconsistentMove), 1);
    // The click count is sent as 0 but injected as x1, so a count below one is raised to one.
    reliable(PointerButtonMessage{++seq, 0, 100, 100, PointerButton::left, true, 0});
    EXPECT_TRUE(injected().last().startsWith(QStringLiteral("button 1 down x1")));
}

TEST_F(SessionTest, TextIsPacedByItsBucket) {
    start();
    hello();
    reliable(TextMessage{++seq, QString(1000, u'a')});
    // The bucket lets 400 characters through at once and then 200 a second: 400, 600 after one
    // second, and all 1000 after two more. The rest waits and is not lost.
    EXPECT_EQ(platform->texts.join(QString()).size(), 400);
    time->advance(1000ms);
    // The tolerance of two characters allows for timer steps that do not fall exactly on the
    // second.
    EXPECT_NEAR(platform->texts.join(QString()).size(), 600, 2);
    time->advance(2000ms);
    EXPECT_EQ(platform->texts.join(QString()).size(), 1000);
    // Control characters are stripped; with a shortcut modifier held, line breaks as well.
    platform->texts.clear();
    // The bucket was emptied by the long text; a second gives it enough for the short ones that
    // follow.
    time->advance(1000ms);
    reliable(TextMessage{++seq, QStringLiteral("x\x01y")});
    key(0x700E0, KeyAction::down, kModControl);
    // With Control held a line break would act as a shortcut and not as text, so it is removed and
    // "ab" is left.
    reliable(TextMessage{++seq, QStringLiteral("a\nb")});
    EXPECT_EQ(platform->texts, (QStringList{QStringLiteral("xy"), QStringLiteral("ab")}));
}

TEST_F(SessionTest, LocalActivityPausesReleasesAndResumes) {
    start();
    hello();
    key(0x700E1, KeyAction::down, kModShift);
    reliable(PointerButtonMessage{++seq, 0, 100, 100, PointerButton::left, true, 1});
    injected();
    // Makes the releases fail while the session pauses. It has to remember that they are owed, or
    // Shift and the button would stay down on the presenter's desktop.
    platform->failReleases = true;
    platform->activity.emit(0);
    EXPECT_EQ(session->state(), SessionState::paused(PauseReason::localInput));
    // The first three bytes are the type and the tag. What is left is the state, here paused, the
    // reason, here local input, and the epoch, still zero.
    EXPECT_EQ(link->sent.back().mid(3).toHex(), QByteArray("02010000"));
    EXPECT_EQ(injected().size(), 2);  // both releases tried
    key(0x70004);
    EXPECT_EQ(session->drops(DropReason::inactive), 1);
    platform->failReleases = false;
    time->advance(1000ms);
    // A second sign of local activity one second later starts the wait again: the session is still
    // paused 1400 ms after it and active at 1500 ms.
    platform->activity.emit(0);
    time->advance(1400ms);
    EXPECT_EQ(session->state().kind, SessionState::Kind::paused);
    time->advance(100ms);
    EXPECT_EQ(session->state(), SessionState::active());
    // The releases that failed are tried again on resuming, before the viewer can add new input.
    const QStringList retried = injected();
    ASSERT_EQ(retried.size(), 2);
    EXPECT_EQ(retried[0], QStringLiteral("key 700e1 up"));
    // The button is released where it was pressed: 1000 * 100.5 / 65536 is about 1.533.
    EXPECT_TRUE(retried[1].startsWith(QStringLiteral("button 1 up x1 at 1.53"))) << retried[1].toStdString();

    // A key press while the presenter types: nothing injected, the session pauses.
    platform->localNow = true;
    key(0x70004);
    EXPECT_TRUE(injected().isEmpty());
    EXPECT_EQ(session->state().kind, SessionState::Kind::paused);
}

TEST_F(SessionTest, HeldInputIsReleasedWhenTheViewerFallsSilent) {
    HostOptions options;
    start(options);
    hello();
    key(0x70004);
    time->advance(4900ms);
    EXPECT_EQ(session->heldKeys().size(), 1u);
    // This completes 5000 ms since the key, the last input of the viewer, which is the bound for
    // held input.
    time->advance(100ms);
    EXPECT_TRUE(session->heldKeys().empty());
    EXPECT_EQ(injected().last(), QStringLiteral("key 70004 up"));
}

// Only input renews the held-input bound: a viewer that pings on while it holds a key (a
// stuck key, a lost release) has it let go all the same, and the session goes on.
TEST_F(SessionTest, PingsRenewNoHeldInput) {
    start();
    hello();
    key(0x7002A);  // BackSpace
    // Four pings, one second apart, keep the viewer from counting as silent while the key stays
    // down. The release below therefore comes from the bound on held input and not from the end of
    // the session.
    for (int i = 0; i < 4; ++i) {
        time->advance(1000ms);
        reliable(Ping{i + 1, 1});
    }
    time->advance(900ms);
    EXPECT_EQ(session->heldKeys().size(), 1u);
    // The key is now 5000 ms old although the last ping is one second old.
    time->advance(100ms);
    EXPECT_TRUE(session->heldKeys().empty()) << "pings kept a key down past the bound";
    EXPECT_EQ(injected().last(), QStringLiteral("key 7002a up"));
    EXPECT_EQ(session->state(), SessionState::active());
    key(0x7002A);
    time->advance(4000ms);
    key(0x7002A, KeyAction::repeat);  // input: the bound starts again
    time->advance(4000ms);
    // Eight seconds after the press but four after the repeat, so the key is still held.
    EXPECT_EQ(session->heldKeys().size(), 1u);
}

// The desktop's own events let go of what is held the moment input could leave the shared
// window: a key held down goes on nowhere else, whatever the viewer sends next.
TEST_F(SessionTest, HeldInputGoesWithTheShare) {
    // One event of the desktop: how it changes the fake platform, the notice given of it, and
    // whether held input is expected to be let go.
    struct Case {
        const char *what;
        ShareChange change;
        std::function<void(FakePlatform &)> desktop;
        bool released;
    };
    // The same size at another place, which is enough for the event to count as a real move.
    const SurfaceGeometry moved{QRectF(40, 0, 1000, 500), QSizeF(1000, 500), false};
    const std::vector<Case> cases = {
        {"another window took the focus", ShareChange::focus, [](FakePlatform &p) { p.focus = false; }, true},
        {"a focus event, the focus still ours", ShareChange::focus, [](FakePlatform &) {}, false},
        {"covered", ShareChange::covered, [](FakePlatform &) {}, true},
        {"unmapped", ShareChange::unmapped, [](FakePlatform &p) { p.geometry->hidden = true; }, true},
        {"moved", ShareChange::moved, [&](FakePlatform &p) { p.geometry = moved; }, true},
        {"restacked in place", ShareChange::moved, [](FakePlatform &) {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platform = std::make_shared<FakePlatform>();
        link = std::make_shared<FakeLink>();
        start({}, SharedSurface::window(42));
        hello();
        // Two keys and a button are held, so that the case shows whether everything is let go and
        // not just the newest key.
        key(0x700E0, KeyAction::down, kModControl);
        key(0x70051, KeyAction::down, kModControl);  // Down
        reliable(PointerButtonMessage{++seq, 0, 100, 100, PointerButton::left, true, 1});
        ASSERT_EQ(session->heldKeys().size(), 2u);
        injected();
        c.desktop(*platform);
        // The platform is changed before the notice is given, because the session looks at the
        // state behind a focus or move event. A focus event with the focus still ours, or a
        // restack in place, must not interrupt the viewer.
        platform->shareChanged(c.change);
        if (c.released) {
            EXPECT_TRUE(session->heldKeys().empty());
            EXPECT_TRUE(session->heldButtons().empty());
            const QStringList ups = injected();
            // Both releases have to be there, but their order is left open.
            EXPECT_TRUE(ups.contains(QStringLiteral("key 70051 up")) && ups.contains(QStringLiteral("key 700e0 up")))
                << ups.join(u'|').toStdString();
        } else {
            EXPECT_EQ(session->heldKeys().size(), 2u);
            EXPECT_TRUE(injected().isEmpty());
        }
        if (c.change == ShareChange::focus && c.released) {
            // After a release by the session the viewer's repeats still arrive. One of them must
            // not press the key again, for it would now go to another window.
            key(0x70051, KeyAction::repeat, kModControl);
            EXPECT_TRUE(injected().isEmpty()) << "a repeat of a key let go";
            // A fresh press is refused for a different reason: the focus is elsewhere, so the
            // session becomes blocked and says why.
            key(0x70051, KeyAction::down, kModControl);
            EXPECT_EQ(session->state(), SessionState::blocked(BlockReason::windowNotInFront));
        }
        session->stop();
    }
}

// Under a window share a chord another program of the desktop holds is never injected: as a
// key, as a character typed with a shortcut modifier, or as a key held before the modifier.
TEST_F(SessionTest, AChordTheDesktopHoldsIsNeverInjected) {
    HostOptions options;
    options.refuseTakenChords = true;
    start(options, SharedSurface::window(42));
    hello();
    // These two usages are held by other programs of the desktop when pressed with shortcut
    // modifiers; pressed alone they remain ordinary keys.
    platform->takenChords = {0x70017, 0x70035};  // t, `
    key(0x700E0, KeyAction::down, kModControl);
    key(0x700E2, KeyAction::down, kModControl | kModOption);
    key(0x70017, KeyAction::down, kModControl | kModOption);
    key(0x70016, KeyAction::down, kModControl | kModOption);  // s: nobody's
    // The modifiers and s go in while t is missing: just the key that would complete the taken
    // chord is refused, and the modifiers stay down for the next one.
    EXPECT_EQ(injected(), (QStringList{QStringLiteral("key 700e0 down"), QStringLiteral("key 700e2 down"),
                                       QStringLiteral("key 70016 down")}));
    EXPECT_EQ(session->drops(DropReason::systemKey), 1);
    // Text is typed while Control and Alt are still held, so t would make the chord just as its
    // key does. It is taken out of the text and s is still typed.
    reliable(TextMessage{++seq, QStringLiteral("ts")});
    EXPECT_EQ(platform->texts, QStringList{QStringLiteral("s")});
    key(0x70016, KeyAction::up, kModControl | kModOption);
    key(0x700E2, KeyAction::up, kModControl);
    key(0x700E0, KeyAction::up, 0);
    injected();
    key(0x70035);  // held first, then Alt makes the chord
    key(0x700E2, KeyAction::down, kModOption);
    // Alt itself is wanted, so it goes down; the key already held is then let go, so that its
    // repeats cannot form the chord.
    EXPECT_EQ(injected(), (QStringList{QStringLiteral("key 70035 down"), QStringLiteral("key 700e2 down"),
                                       QStringLiteral("key 70035 up")}));
    session->stop();

    // A share of the whole screen gives the desktop's chords to the viewer.
    platform = std::make_shared<FakePlatform>();
    platform->takenChords = {0x70017};
    link = std::make_shared<FakeLink>();
    // The options are the defaults here, without refuseTakenChords, so the same taken usage is
    // injected.
    start();
    hello();
    key(0x700E0, KeyAction::down, kModControl);
    key(0x70017, KeyAction::down, kModControl);
    EXPECT_EQ(injected(), (QStringList{QStringLiteral("key 700e0 down"), QStringLiteral("key 70017 down")}));
}

// The presenter's own held modifiers make a chord with the viewer's key as his own would: the
// display's whole modifier state is asked on every press and every repeat.
TEST_F(SessionTest, ThePresentersModifiersJoinTheViewersKeys) {
    // The presenter's modifiers are given as a mask, and dropped names the counter that should
    // rise: systemKey for chords refused as the system's, filtered for what the window share's own
    // filter turns away.
    struct Case {
        const char *what;
        bool windowShare;
        std::int64_t usage;
        int presenter;
        DropReason dropped;
    };
    const std::vector<Case> cases = {
        {"BackSpace with her Ctrl+Alt: the server's kill chord", false, 0x7002A, kModControl | kModOption,
         DropReason::systemKey},
        {"Delete with her Ctrl+Alt", false, 0x7004C, kModControl | kModOption, DropReason::systemKey},
        {"F2 with her Ctrl+Alt: a console switch", false, 0x7003B, kModControl | kModOption, DropReason::systemKey},
        {"F2 with her Alt in a window share: the desktop's launcher", true, 0x7003B, kModOption, DropReason::filtered},
        {"t with her Ctrl+Alt, a chord the desktop holds", true, 0x70017, kModControl | kModOption,
         DropReason::systemKey},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platform = std::make_shared<FakePlatform>();
        // Set for every case, but it matters just for the last one, whose usage is in the set and
        // whose options refuse taken chords.
        platform->takenChords = {0x70017};
        link = std::make_shared<FakeLink>();
        HostOptions options;
        if (c.windowShare) {
            options.keyFilter = KeyFilters::windowShare();
            options.refuseTakenChords = true;
        }
        start(options, c.windowShare ? SharedSurface::window(42) : SharedSurface::display(1));
        hello();
        // Pressed alone the key goes; held, its repeat after she pressed her modifiers does not.
        key(c.usage);
        EXPECT_EQ(injected().size(), 1);
        // The viewer's messages go on claiming no modifiers, so the chord can be found only by
        // asking the platform what is held on the display.
        platform->presenterModifiers = c.presenter;
        key(c.usage, KeyAction::repeat);
        EXPECT_TRUE(injected().isEmpty()) << "a repeat with her modifiers held";
        // Ends the first press, so that the next message is a new press and not another repeat;
        // its lines are discarded.
        key(c.usage, KeyAction::up);
        injected();
        key(c.usage);
        EXPECT_TRUE(injected().isEmpty()) << "a press with her modifiers held";
        // One drop for the repeat and one for the press: both paths have to ask for the modifiers.
        EXPECT_EQ(session->drops(c.dropped), 2);
        platform->presenterModifiers = 0;
        // Ends the refused press. It was not injected, so its release adds no line and the single
        // line below is the new press.
        key(c.usage, KeyAction::up);
        key(c.usage);
        EXPECT_EQ(injected().size(), 1) << "once she let go";
        session->stop();
    }
}

// A paste into the shared window takes no other program's selection or clipboard: the
// presenter's own text would show to the viewer. The shared program's own goes.
TEST_F(SessionTest, APasteTakesOnlyTheSharedProgramsOwnSelection) {
    // Names the selections owned by other programs, the gesture that pastes, and whether the
    // gesture may go through.
    struct Case {
        const char *what;
        std::set<Selection> others;
        std::function<void()> paste;
        bool goes;
    };
    // The helpers use the fixture's members when they run, not when they are made, so they reach
    // the link and session of the current case.
    const auto middle = [this] { reliable(PointerButtonMessage{++seq, 0, 100, 100, PointerButton::middle, true, 1}); };
    const auto ctrlV = [this] {
        key(0x700E0, KeyAction::down, kModControl);
        key(0x70019, KeyAction::down, kModControl);
    };
    const auto shiftInsert = [this] {
        key(0x700E1, KeyAction::down, kModShift);
        key(0x70049, KeyAction::down, kModShift);
    };
    // The middle button pastes the primary selection and Ctrl+V the clipboard, so each depends on
    // one owner. Programs differ in which of the two Shift+Insert pastes, so it goes through only
    // when neither belongs to another program.
    const std::vector<Case> cases = {
        {"a middle click, another program's selection", {Selection::primary}, middle, false},
        {"a middle click, the program's own", {Selection::clipboard}, middle, true},
        {"Ctrl+V, another program's clipboard", {Selection::clipboard}, ctrlV, false},
        {"Ctrl+V, the program's own", {Selection::primary}, ctrlV, true},
        {"Shift+Insert, another program's selection", {Selection::primary}, shiftInsert, false},
        {"Shift+Insert, another program's clipboard", {Selection::clipboard}, shiftInsert, false},
        {"Shift+Insert, both the program's own", {}, shiftInsert, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platform = std::make_shared<FakePlatform>();
        platform->othersSelections = c.others;
        link = std::make_shared<FakeLink>();
        HostOptions options;
        options.keyFilter = KeyFilters::windowShare();
        start(options, SharedSurface::window(42));
        hello();
        c.paste();
        const QStringList done = injected();
        // Looks for the key or button that does the paste. The modifier pressed before it goes in
        // either way, so an empty log is not to be expected even when the paste is refused.
        const bool pasted = std::any_of(done.begin(), done.end(), [](const QString &l) {
            return l.startsWith(QLatin1String("button 3 down")) || l == QLatin1String("key 70019 down") ||
                   l == QLatin1String("key 70049 down");
        });
        EXPECT_EQ(pasted, c.goes) << done.join(u'|').toStdString();
        // A refused paste is one drop, not two: the modifier before it must not count.
        EXPECT_EQ(session->drops(DropReason::filtered), c.goes ? 0 : 1);
        session->stop();
    }
}

TEST_F(SessionTest, KeysOnALinuxHost) {
    start({}, SharedSurface::display(1));
    hello(PeerPlatform::macos);  // command is the viewer's shortcut key: it becomes control here
    key(0x700E3, KeyAction::down, kModCommand);
    key(0x70006, KeyAction::down, kModCommand);
    EXPECT_EQ(injected(), (QStringList{QStringLiteral("key 700e0 down"), QStringLiteral("key 70006 down")}));
    key(0x70006, KeyAction::up, kModCommand);
    key(0x700E3, KeyAction::up, 0);
    injected();
    // The literal flag switches the swap off: the same key is injected as it was sent, as 700e3
    // and not as 700e0.
    key(0x700E3, KeyAction::down, kModCommand | kModLiteral);
    EXPECT_EQ(injected(), QStringList{QStringLiteral("key 700e3 down")});
    key(0x700E3, KeyAction::up, kModLiteral);
    injected();

    // Console switching, the X server's kill chord, Ctrl+Alt+Delete and SysRq never pass; the
    // viewer's Command+Option is Control+Alt here.
    key(0x700E3, KeyAction::down, kModCommand);
    key(0x700E2, KeyAction::down, kModCommand | kModOption);
    EXPECT_EQ(injected(), (QStringList{QStringLiteral("key 700e0 down"), QStringLiteral("key 700e2 down")}));
    // With Command+Option standing for Control+Alt these are F1, F12, BackSpace, Delete and the
    // SysRq key. The check has to look at the modifiers after the swap; judged by what the viewer
    // sent, the chords would pass.
    for (std::int64_t usage : {0x7003A, 0x70045, 0x7002A, 0x7004C, 0x70046})
        key(usage, KeyAction::down, kModCommand | kModOption);
    EXPECT_TRUE(injected().isEmpty());
    EXPECT_EQ(session->drops(DropReason::systemKey), 5);
    key(0x700E2, KeyAction::up, kModCommand);
    key(0x7003A, KeyAction::down, kModCommand);  // Ctrl+F1 alone is an application's
    EXPECT_EQ(injected().last(), QStringLiteral("key 7003a down"));
    // This key and the consumer key are refused without any modifier, which brings the five drops
    // above to seven.
    key(0x70046, KeyAction::down);
    key(0xC00CD, KeyAction::down);  // play/pause, a consumer key
    EXPECT_EQ(session->drops(DropReason::systemKey), 7);
    EXPECT_EQ(platform->hostPlatform, PeerPlatform::linuxDesktop);
}

TEST_F(SessionTest, WindowsViewerOnALinuxHostIsNotSwapped) {
    start();
    hello(PeerPlatform::windows);
    // The counterpart of the swap: a Windows viewer's shortcut key is already Control, so it
    // arrives unchanged.
    key(0x700E0, KeyAction::down, kModControl);
    key(0x70006, KeyAction::down, kModControl);
    EXPECT_EQ(injected(), (QStringList{QStringLiteral("key 700e0 down"), QStringLiteral("key 70006 down")}));
}

TEST_F(SessionTest, LimitsOnKeysAndWheel) {
    start();
    hello();
    // Nine different keys go down and eight are held; the ninth is dropped, and the session goes
    // on.
    for (std::int64_t u = 0x70004; u < 0x70004 + 9; ++u) key(u);
    EXPECT_EQ(session->heldKeys().size(), 8u);
    EXPECT_EQ(session->drops(DropReason::tooManyKeys), 1);
    reliable(Wheel{++seq, 0, 10, 10, 5000, -5000, WheelUnit::pixel});
    reliable(Wheel{++seq, 0, 10, 10, 0, -30, WheelUnit::line});
    const QStringList log = injected();
    // A turn is cut down to its bound and not refused: 5000 pixels become 1200 and, in the next
    // line, 30 lines become 10, with the sign kept.
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("wheel 1200 -1200 px"));
    EXPECT_EQ(log.last(), QStringLiteral("wheel 0 -10 lines"));
    key(0x700E8);  // unmapped on every host
    platform->nextResult = InjectResult::unmappedKey;
    reliable(ReleaseAll{++seq});
    // ReleaseAll leaves no key on record as held, whatever the platform answered.
    EXPECT_TRUE(session->heldKeys().empty());
}

TEST_F(SessionTest, NoPasteOnALinuxHost) {
    HostOptions options;
    options.keyFilter = KeyFilters::noPaste();
    start(options);
    hello();
    key(0x700E0, KeyAction::down, kModControl);
    key(0x70019, KeyAction::down, kModControl);  // Ctrl+V
    // Copying stays possible: the filter is against pasting alone, so this key must not add to the
    // drops.
    key(0x70006, KeyAction::down, kModControl);  // Ctrl+C
    key(0x70006, KeyAction::up, kModControl);
    key(0x700E0, KeyAction::up, 0);
    key(0x700E1, KeyAction::down, kModShift);
    key(0x70049, KeyAction::down, kModShift);  // Shift+Insert
    key(0x700E1, KeyAction::up, 0);
    reliable(PointerButtonMessage{++seq, 0, 10, 10, PointerButton::middle, true, 1});
    key(0x7007D);  // Paste
    // One drop for each way to paste: Ctrl+V, Shift+Insert, the middle button and the Paste key.
    EXPECT_EQ(session->drops(DropReason::filtered), 4);
    // The modifiers and C are in the log as well, so the lines are searched for pastes instead of
    // being compared as a whole.
    for (const QString &line : injected()) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("key 70019")) || line.startsWith(QStringLiteral("key 70049")) ||
                     line.startsWith(QStringLiteral("button 3")))
            << line.toStdString();
    }
    // V held, then control: V is released as filtered.
    key(0x70019);
    key(0x700E0, KeyAction::down, kModControl);
    // V alone is harmless and was pressed. Once Control joins it the pair would paste, so V is let
    // go and Control is the only key left.
    EXPECT_EQ(session->heldKeys(), (std::set<std::int64_t>{0x700E0}));
}

TEST_F(SessionTest, BlocksByContext) {
    HostOptions options;
    start(options, SharedSurface::window(42));
    hello();
    platform->secureInput = true;  // a foreign keyboard grab
    key(0x70004);
    EXPECT_EQ(session->state(), SessionState::blocked(BlockReason::secureInput));
    // A keyboard grab concerns keys alone, so a click still goes in while the session is blocked
    // for them.
    reliable(PointerButtonMessage{++seq, 0, 10, 10, PointerButton::left, true, 1});
    EXPECT_TRUE(injected().last().startsWith(QStringLiteral("button 1 down")));
    platform->secureInput = false;
    // A block lifts without new input: the session looks at the context again within 250 ms and
    // becomes active once the cause is gone.
    time->advance(250ms);
    EXPECT_EQ(session->state(), SessionState::active());

    // Something else lies over this point. One click is dropped for it and the session is not
    // blocked, since another point may well be free.
    platform->onSurface = false;
    reliable(PointerButtonMessage{++seq, 0, 10, 10, PointerButton::right, true, 1});
    EXPECT_EQ(session->drops(DropReason::occluded), 1);
    platform->onSurface = true;
    platform->ownWindowAt = true;
    // A release goes in even over one of our own windows, where a press would have no business:
    // the button is down on the desktop and would otherwise stay down.
    reliable(PointerButtonMessage{++seq, 0, 20, 20, PointerButton::left, false, 1});  // goes to the last point
    EXPECT_TRUE(injected().last().startsWith(QStringLiteral("button 1 up x1 at 0.")));
    platform->ownWindowAt = false;

    // The focus concerns keys: with another window in front, a key would be typed into that one.
    platform->focus = false;
    key(0x70004);
    EXPECT_EQ(session->state(), SessionState::blocked(BlockReason::windowNotInFront));
    platform->focus = true;
    time->advance(250ms);
    EXPECT_EQ(session->state(), SessionState::active());

    // When local input cannot be monitored, the presenter could not interrupt the viewer by
    // typing, so even a plain move is held back.
    platform->isArmed = false;
    moves(PointerMove{++seq, 0, 5, 5, 0, seq});
    EXPECT_EQ(session->state(), SessionState::blocked(BlockReason::localInputUnmonitored));
    platform->isArmed = true;
    time->advance(250ms);
    platform->locked = true;
    moves(PointerMove{++seq, 0, 5, 5, 0, seq});
    EXPECT_EQ(session->state(), SessionState::blocked(BlockReason::sessionInactive));
    platform->locked = false;
    time->advance(250ms);
    EXPECT_EQ(session->state(), SessionState::active());

    // A surface without geometry is gone, not hidden, so the session stops for good where the
    // cases above merely block it.
    platform->geometry.reset();
    time->advance(250ms);
    moves(PointerMove{++seq, 0, 5, 5, 0, seq});
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::surfaceGone));
}

// While the presenter's ring, banner and Stop cannot be shown, no kind of input goes in (a key,
// text, a press, a wheel turn, a move) and what is held is let go; once they are back it goes on.
TEST_F(SessionTest, NothingGoesInWhileTheControlsCannotBeShown) {
    // The flag is shared between the test and the function stored in the options, so a change here
    // is seen at the session's next question.
    auto shown = std::make_shared<bool>(true);
    HostOptions options;
    options.controlsShown = [shown] { return *shown; };
    start(options, SharedSurface::window(42));
    hello();
    key(0x70004);
    ASSERT_EQ(injected(), QStringList{QStringLiteral("key 70004 down")});
    *shown = false;
    // One function for each kind of input, since each takes its own way through the session and
    // has to meet the check there.
    const std::vector<std::function<void()>> kinds = {
        [&] { key(0x70005); },
        [&] {
            reliable(TextMessage{++seq, QStringLiteral("z")});
        },
        [&] {
            reliable(PointerButtonMessage{++seq, 0, 10, 10, PointerButton::left, true, 1});
        },
        [&] {
            reliable(Wheel{++seq, 0, 10, 10, 0, 1, WheelUnit::line});
        },
        [&] {
            moves(PointerMove{++seq, 0, 30, 30, 0, seq});
        },
    };
    for (size_t i = 0; i < kinds.size(); ++i) {
        kinds[i]();
        // Gives a paced move the time to go out, should it have been accepted.
        time->advance(20ms);
        EXPECT_EQ(session->state(), SessionState::blocked(BlockReason::controlsHidden)) << "kind " << i;
    }
    // The one line is the release of the key held before. None of the five kinds left a line, not
    // even a press that was let go again.
    EXPECT_EQ(injected(), QStringList{QStringLiteral("key 70004 up")}) << "only the held key let go";
    EXPECT_TRUE(session->heldKeys().empty());
    *shown = true;
    // The return of the controls is noticed at the next look at the context, with no message from
    // the viewer.
    time->advance(250ms);
    EXPECT_EQ(session->state(), SessionState::active());
    key(0x70006);
    EXPECT_EQ(injected(), QStringList{QStringLiteral("key 70006 down")});
}

// Once the shared window is destroyed, its id names some other window: the grant refuses all
// input at once and ends, letting go of what it held; the notice alone ends it too.
TEST_F(SessionTest, ADestroyedWindowEndsTheGrantWhateverTookItsId) {
    start({}, SharedSurface::window(42));
    hello();
    key(0x700E1);  // Shift held
    injected();
    platform->destroyWindow();
    // No time passes and no event loop turns between the destruction and this click, so the
    // refusal comes from the session's own question and not from the notice.
    reliable(PointerButtonMessage{++seq, 0, 5, 5, PointerButton::left, true, 1});
    key(0x70004);
    reliable(TextMessage{++seq, QStringLiteral("b")});
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::surfaceGone));
    // Shift was the one thing held. The click, the key and the text left no line, though the id
    // may already name another window.
    EXPECT_EQ(injected(), QStringList{QStringLiteral("key 700e1 up")});

    start({}, SharedSurface::window(42));
    hello();
    platform->destroyWindow();
    // No input is sent this time. The notice comes through the real event loop, which the fake
    // clock does not drive, so the test waits for it for up to five seconds.
    EXPECT_TRUE(vantery::test::processUntil([&] { return session->state().isStopped(); }, 5s));
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::surfaceGone));
    EXPECT_TRUE(injected().isEmpty());
}

TEST_F(SessionTest, PermissionLossStopsAndTellsTheViewer) {
    start();
    hello();
    // The platform refuses the injection itself. The session learns of the lost permission from
    // that answer and stops at once, instead of going on with input that has no effect.
    platform->nextResult = InjectResult::permissionDenied;
    key(0x70004);
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::permissionDenied));
    // The viewer gets the reason's code with the stopped state, so it can tell this from a
    // presenter who pressed Stop.
    EXPECT_EQ(link->sentOf<HostState>().back(),
              (HostState{HostStateCode::stopped, codeOf(StopReason::permissionDenied), 0}));
}

TEST_F(SessionTest, StartAndStopCauses) {
    HostOptions expired;
    // Exactly the present moment of the fake clock: an expiry equal to now already counts as
    // passed.
    expired.expiresAt =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(time->now().toMSecsSinceEpoch()));
    // Caught by hand because the name and message of the error are checked, which EXPECT_THROW
    // alone cannot do.
    try {
        start(expired);
        ADD_FAILURE();
    } catch (const HostArgumentError &e) {
        EXPECT_EQ(e.name, QStringLiteral("expiresAt"));
        EXPECT_EQ(e.message, QStringLiteral("has passed"));
    }
    SharedSurface bad = SharedSurface::display(1);
    bad.contentInsets.left = -1;
    EXPECT_THROW(start({}, bad), HostArgumentError);

    HostOptions soon;
    // Two seconds after that moment. Nothing has advanced the clock since, so the session ends
    // after exactly 2000 ms, with the viewer present.
    soon.expiresAt = expired.expiresAt.value() + 2s;
    start(soon);
    hello();
    time->advance(2000ms);
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::expired));

    // A stopped session does not come back, so every cause gets a new one; start() also opens the
    // link again.
    start();
    hello();
    platform->lost.emit(0);
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::localDeviceLost));
    start();
    // Sent without a Hello before it: a viewer may leave while the session is still waiting.
    reliable(Bye{1});
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::viewerLeft));
    start();
    link->setOpen(false);
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::linkClosed));
}

TEST(RemoteInputHostTest, OneLiveSessionPerProcess) {
    auto time = std::make_shared<vantery::test::FakeTime>();
    auto platform = std::make_shared<FakePlatform>();
    RemoteInputHost host(platform, test::fakeClock(time));
    auto link = std::make_shared<FakeLink>();
    link->open = true;
    // Stopping everything has to be harmless when nothing is live, since a safety net calls it
    // without asking first.
    RemoteInputHost::stopAll();  // nothing live: nothing happens
    auto first = host.enable(link, {}, SharedSurface::display(1));
    try {
        // The first session is still live. A second one must be refused and not replace it, or the
        // presenter could stop just one of two.
        host.enable(link, {}, SharedSurface::display(1));
        ADD_FAILURE();
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "A control session is already live in this process");
    }
    stopAllRemoteControl();  // the safety net's stop-all reaches the host
    EXPECT_EQ(first->state(), SessionState::stopped(StopReason::stopAll));
    // Works again because the stopped session has given up its place.
    auto second = host.enable(link, {}, SharedSurface::display(1));
    EXPECT_EQ(host.liveSession(), second);
    second->stop();
    // Checked once no session is live, so that the refusal comes from the platform and not from
    // the rule above.
    platform->unavailable = HostUnavailableReason::permissionDenied;
    try {
        host.enable(link, {}, SharedSurface::display(1));
        ADD_FAILURE();
    } catch (const HostUnavailableException &e) {
        EXPECT_STREQ(e.what(), "HostUnavailableException(permissionDenied)");
    }
    platform->unavailable.reset();
    platform->geometry.reset();
    EXPECT_THROW(host.enable(link, {}, SharedSurface::display(1)), HostArgumentError);
    // An enable that throws must leave no live session behind, or the next one would be refused
    // for good.
    EXPECT_EQ(host.liveSession(), nullptr);
}

TEST(RemoteInputPermissionWatchTest, TellsChangesOnly) {
    auto time = std::make_shared<vantery::test::FakeTime>();
    RemoteInputPermissionStatus current = RemoteInputPermissionStatus::denied;
    int checks = 0;
    bool failing = false;
    // Counts its calls, so that the test can tell a check that found nothing new from a check that
    // was not made.
    RemoteInputPermissionWatch watch(time, [&] {
        ++checks;
        if (failing) throw std::runtime_error("no answer");
        return current;
    });
    std::vector<RemoteInputPermissionStatus> told;
    int errors = 0;
    Subscription s = watch.listen([&](RemoteInputPermissionStatus st) { told.push_back(st); },
                                  [&](std::exception_ptr) { ++errors; });
    // A new listener is told the present status at once, without waiting for the first interval.
    EXPECT_EQ(told, std::vector{RemoteInputPermissionStatus::denied});
    time->advance(3000ms);
    // Three seconds of checks with the same answer tell nothing more.
    EXPECT_EQ(told.size(), 1u);
    current = RemoteInputPermissionStatus::granted;
    time->advance(1000ms);
    EXPECT_EQ(told.back(), RemoteInputPermissionStatus::granted);
    failing = true;
    time->advance(1000ms);
    // An exception from the check reaches the error callback and does not leave the watch.
    EXPECT_EQ(errors, 1);
    failing = false;
    watch.pause();
    const int before = checks;
    time->advance(5000ms);
    // A paused watch does not ask at all, as opposed to asking and keeping the answer to itself.
    EXPECT_EQ(checks, before);
    watch.resume();
    // Resuming checks at once, since the permission may have changed during the pause; no time has
    // been advanced here.
    EXPECT_EQ(checks, before + 1);
    s.cancel();
    time->advance(5000ms);
    // With its one listener gone the watch stops asking.
    EXPECT_EQ(checks, before + 1);
}

TEST(HostPrimitives, TokenBucketStateValueAndGeometry) {
    std::int64_t now = 1'000'000;
    // Holds 20 tokens and gains 10 a second; the clock given to it counts microseconds.
    TokenBucket bucket(20, 10, [&] { return now; });
    int taken = 0;
    while (bucket.tryTake()) ++taken;
    EXPECT_EQ(taken, 20);
    // A tenth of a second is worth one token at ten a second, so the first take succeeds and the
    // second does not.
    now += 100'000;
    EXPECT_TRUE(bucket.tryTake());
    EXPECT_FALSE(bucket.tryTake());
    now += 50'000;
    // After 50 ms half a token is there, and the other half needs another 50 ms.
    EXPECT_EQ(bucket.timeUntil(), std::chrono::microseconds(50'000));
    now -= 10'000'000;  // a clock that steps back adds nothing
    // The wait is the same as before the step back: neither lost nor gained, and in particular not
    // ten seconds long.
    EXPECT_EQ(bucket.timeUntil(), std::chrono::microseconds(50'000));

    StateValue<int> value(1);
    value.set(2);
    value.close();
    // A value set after the close is ignored, so a late listener hears the last value set before
    // it, 2, and then at once the end.
    value.set(3);
    std::vector<int> seen;
    bool ended = false;
    value.listen([&](const int &v) { seen.push_back(v); }, [&] { ended = true; });
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_TRUE(ended);

    const QRectF r(0, 0, 1000, 500);
    EXPECT_NEAR(mapNormalizedPoint(0, 0, r).x(), 0.0076, 0.0001);
    const QPointF corner = mapNormalizedPoint(65535, 65535, r);
    // The right edge no longer belongs to the surface, so the largest coordinate has to stay below
    // it: 1000 * 65535.5 / 65536 is about 999.992.
    EXPECT_LT(corner.x(), 1000);
    EXPECT_GT(corner.x(), 999.98);
    // Clamping keeps the same half step from the edge as the mapping: 1000 / 131072 is half of
    // 1000 / 65536, so both end at the same outermost point.
    EXPECT_DOUBLE_EQ(clampToSurface(QPointF(1000, 500), r).x(), 1000 - 1000.0 / 131072);
    // The tab stays, while DEL, the control character 0x85 and Escape are taken out.
    EXPECT_EQ(stripControlCharacters(QStringLiteral("a\tb") + QChar(0x7F) + QChar(0x85) + QChar(0x1B) + u'c'),
              QStringLiteral("a\tbc"));
    EXPECT_EQ(SessionState::blocked(BlockReason::secureInput).toString(),
              QStringLiteral("SessionBlocked(secureInput)"));
}

TEST(HostPrimitives, KeyFilters) {
    const KeyFilter noPaste = KeyFilters::noPaste(), windowShare = KeyFilters::windowShare();
    // Without a host named the press is judged for a Mac, so the entries that mean Linux say so.
    // Modifiers can come as a mask or as held keys, and either must be enough: Control held as
    // 0x700E4 with an empty mask still makes V a paste.
    auto press = [](std::int64_t usage, int modifiers, PeerPlatform host = PeerPlatform::macos,
                    std::set<std::int64_t> held = {}) {
        return KeyPress{usage, std::move(held), modifiers, host};
    };
    // A button press, a wheel turn or a character of text on a Linux host, with modifiers held.
    auto other = [](KeyPress::Kind kind, std::set<std::int64_t> held, PointerButton button = PointerButton::left,
                    std::int64_t usage = 0) {
        return KeyPress{usage, std::move(held), 0, PeerPlatform::linuxDesktop, kind, button};
    };
    using Kind = KeyPress::Kind;
    // The filter is held by reference; both filters are locals of this test and outlive the table.
    struct Case {
        const char *name;
        const KeyFilter &filter;
        KeyPress press;
        bool allowed;
    } cases[] = {
        {"command+V on a mac", noPaste, press(0x70019, kModCommand), false},
        {"control+V on a mac", noPaste, press(0x70019, kModControl), true},
        {"Paste key", noPaste, press(0x7007D, 0), false},
        {"control+V on linux", noPaste, press(0x70019, kModControl, PeerPlatform::linuxDesktop), false},
        {"control+shift+V on linux", noPaste, press(0x70019, kModControl | kModShift, PeerPlatform::linuxDesktop),
         false},
        {"held right control + V on linux", noPaste, press(0x70019, 0, PeerPlatform::linuxDesktop, {0x700E4}), false},
        {"shift+Insert on linux", noPaste, press(0x70049, kModShift, PeerPlatform::linuxDesktop), false},
        {"control+C on linux", noPaste, press(0x70006, kModControl, PeerPlatform::linuxDesktop), true},
        {"command+Tab", windowShare, press(0x7002B, kModCommand), false},
        {"command+Q", windowShare, press(0x70014, kModCommand), true},
        {"command+shift+Q", windowShare, press(0x70014, kModCommand | kModShift), false},
        {"control+left", windowShare, press(0x70050, kModControl), false},
        {"control+option+left", windowShare, press(0x70050, kModControl | kModOption), true},
        {"F5", windowShare, press(0x7003E, 0), true},
        {"control+F5", windowShare, press(0x7003E, kModControl), false},
        {"media key", windowShare, press(0xC00CD, 0), false},
        // What a Linux desktop binds for itself goes nowhere in a window share; what stays
        // inside a program still goes.
        {"super+d on linux", windowShare, press(0x70007, kModCommand, PeerPlatform::linuxDesktop), false},
        {"super+e on linux", windowShare, press(0x70008, 0, PeerPlatform::linuxDesktop, {0x700E7}), false},
        {"super alone on linux", windowShare, press(0x700E3, 0, PeerPlatform::linuxDesktop), false},
        {"alt+tab on linux", windowShare, press(0x7002B, kModOption, PeerPlatform::linuxDesktop), false},
        {"alt+escape on linux", windowShare, press(0x70029, kModOption, PeerPlatform::linuxDesktop), false},
        {"alt+space on linux", windowShare, press(0x7002C, kModOption, PeerPlatform::linuxDesktop), false},
        {"alt+F4 on linux", windowShare, press(0x7003D, kModOption, PeerPlatform::linuxDesktop), false},
        {"control+alt+right on linux", windowShare,
         press(0x7004F, kModControl | kModOption, PeerPlatform::linuxDesktop), false},
        {"shift+alt+left on linux", windowShare, press(0x70050, kModShift | kModOption, PeerPlatform::linuxDesktop),
         false},
        {"held alt, shift+home on linux", windowShare, press(0x7004A, kModShift, PeerPlatform::linuxDesktop, {0x700E2}),
         false},
        {"keyboard mute", windowShare, press(0x7007F, 0, PeerPlatform::linuxDesktop), false},
        {"alt+f on linux", windowShare, press(0x70009, kModOption, PeerPlatform::linuxDesktop), true},
        {"control+s on linux", windowShare, press(0x70016, kModControl, PeerPlatform::linuxDesktop), true},
        {"shift+right on linux", windowShare, press(0x7004F, kModShift, PeerPlatform::linuxDesktop), true},
        {"alt+left on linux", windowShare, press(0x70050, kModOption, PeerPlatform::linuxDesktop), true},
        {"alt alone on linux", windowShare, press(0x700E2, kModOption, PeerPlatform::linuxDesktop), true},
        // Control+arrows jump by word in a Linux program; on a mac they switch spaces.
        {"control+left on linux", windowShare, press(0x70050, kModControl, PeerPlatform::linuxDesktop), true},
        {"control+shift+right on linux", windowShare,
         press(0x7004F, kModControl | kModShift, PeerPlatform::linuxDesktop), true},
        // The window manager's pointer chords: Alt or Super with a button moves, resizes or
        // lowers the window, with the wheel it switches desktops.
        {"alt+left drag", windowShare, other(Kind::button, {0x700E2}), false},
        {"right alt+right drag", windowShare, other(Kind::button, {0x700E6}, PointerButton::right), false},
        {"alt+middle click", windowShare, other(Kind::button, {0x700E2}, PointerButton::middle), false},
        {"super+click", windowShare, other(Kind::button, {0x700E3}), false},
        {"alt+wheel", windowShare, other(Kind::wheel, {0x700E2}), false},
        {"super+wheel", windowShare, other(Kind::wheel, {0x700E7}), false},
        {"a click", windowShare, other(Kind::button, {}), true},
        {"control+click", windowShare, other(Kind::button, {0x700E0}), true},
        {"shift+click", windowShare, other(Kind::button, {0x700E1}, PointerButton::right), true},
        {"control+wheel (zoom)", windowShare, other(Kind::wheel, {0x700E0}), true},
        {"middle click", noPaste, other(Kind::button, {}, PointerButton::middle), false},
        {"left click", noPaste, other(Kind::button, {}), true},
        {"wheel", noPaste, other(Kind::wheel, {}), true},
        // A character of text is typed with the modifiers held: as its own key would be.
        {"space typed with alt", windowShare, other(Kind::text, {0x700E2}, PointerButton::left, 0x7002C), false},
        {"v typed with control", noPaste, other(Kind::text, {0x700E0}, PointerButton::left, 0x70019), false},
        {"v typed", noPaste, other(Kind::text, {}, PointerButton::left, 0x70019), true},
        {"an accent typed with super", windowShare, other(Kind::text, {0x700E3}), false},
        {"an accent typed with AltGr", windowShare, other(Kind::text, {0x700E6}), true},
        {"f typed with alt", windowShare, other(Kind::text, {0x700E2}, PointerButton::left, 0x70009), true},
    };
    // The checks go on after a failure, and the name tells which entry is wrong.
    for (const Case &c : cases) EXPECT_EQ(c.filter.allows(c.press), c.allowed) << c.name;
    // The capital gives the usage of its letter key, so typed text is judged by the key and not by
    // its case.
    EXPECT_EQ(usageOfCharacter(U'V'), 0x70019);
    EXPECT_EQ(usageOfCharacter(U'0'), 0x70027);
    // A character without a key of its own gives zero. The filter then has just the held modifiers
    // to go by, as in the two entries with an accent above.
    EXPECT_EQ(usageOfCharacter(U'\u00e9'), 0);
}

// Buttons, the wheel and text pass the filter as keys do: with Alt held a press, a wheel turn
// or a space typed as text goes nowhere, and goes once Alt is let go.
TEST_F(SessionTest, EveryKindOfInputPassesTheFilter) {
    HostOptions options;
    options.keyFilter = KeyFilters::windowShare();
    start(options, SharedSurface::window(42));
    hello();
    key(0x700E2, KeyAction::down, kModOption);
    // Alt alone stays inside the program and goes in; what it turns into a desktop gesture is
    // refused below.
    ASSERT_EQ(injected(), QStringList{QStringLiteral("key 700e2 down")});
    reliable(PointerButtonMessage{++seq, 0, 10, 10, PointerButton::left, true, 1});
    // The release of a press that was refused: it is neither injected nor counted among the drops.
    reliable(PointerButtonMessage{++seq, 0, 10, 10, PointerButton::left, false, 1});
    reliable(PointerButtonMessage{++seq, 0, 10, 10, PointerButton::right, true, 1});
    reliable(Wheel{++seq, 0, 10, 10, 0, 2, WheelUnit::line});
    reliable(TextMessage{++seq, QStringLiteral(" ")});
    // Text is filtered character by character: f and the accent stay, and the space at the end,
    // which with Alt would open the window's menu, is taken out.
    reliable(TextMessage{++seq, QStringLiteral("f\u00e9 ")});
    EXPECT_EQ(injected(), QStringList{QStringLiteral("text f\u00e9")}) << "only what stays in the program";
    // Two presses, one wheel turn, the single space, and the space cut from the longer text make
    // five.
    EXPECT_EQ(session->drops(DropReason::filtered), 5);
    EXPECT_TRUE(session->heldButtons().empty());
    key(0x700E2, KeyAction::up, 0);
    reliable(PointerButtonMessage{++seq, 0, 10, 10, PointerButton::left, true, 1});
    reliable(Wheel{++seq, 0, 10, 10, 0, 2, WheelUnit::line});
    reliable(TextMessage{++seq, QStringLiteral(" ")});
    const QStringList after = injected();
    // The release of Alt, the press, the wheel turn and the space: the same input as before goes
    // in once nothing is held.
    ASSERT_EQ(after.size(), 4) << after.join(u'|').toStdString();
    EXPECT_TRUE(after[1].startsWith(QStringLiteral("button 1 down")));
    EXPECT_TRUE(after[2].startsWith(QStringLiteral("wheel")));
    // Two spaces are meant: the first belongs to the log's format and the second is the character
    // typed.
    EXPECT_EQ(after[3], QStringLiteral("text  "));
}

// A viewer cut off (its network, its machine) sends nothing more: the presenter's session ends
// once its pings have stopped that long, not when the service counts it out.
TEST_F(SessionTest, ASilentViewerEndsTheSession) {
    start();
    // These four seconds come before the Hello and must not count; added to the 4900 ms that
    // follow, they would pass the bound.
    time->advance(4000ms);  // no bound before the viewer's hello
    hello();
    time->advance(4900ms);
    // The ping comes 100 ms before the bound and starts it again, so the session is still active
    // another 4900 ms later and ends at 5000 ms.
    reliable(Ping{1, 1});
    time->advance(4900ms);
    EXPECT_EQ(session->state(), SessionState::active());
    time->advance(100ms);
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::timedOut));
    // An end by timeout is reported to the owner like any other, and once.
    EXPECT_EQ(stoppedCalls, 1);
}

}  // namespace
}  // namespace vantery::remote_input
