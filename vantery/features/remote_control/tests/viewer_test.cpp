// The viewer's end of a session: its greeting, pacing, chunking and liveness, alone against
// hand-made host frames, and together with a real host session over a loopback link.

#include "vantery/features/remote_control/application/remote_input_viewer.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "vantery/features/remote_control/application/remote_control_controller.h"
#include "vantery/features/remote_control/application/remote_control_grants.h"
#include "vantery/features/remote_control/presentation/remote_control_call_panel.h"
#include "vantery/features/remote_control/tests/fake_host.h"

namespace vantery::remote_input {
namespace {

using namespace std::chrono_literals;

// Stands in for the connection to the host, so that a test can play the host by hand. Frames put
// into fromHost reach the viewer, and what the viewer sends is kept, still encoded, for the test
// to decode.
class FakeViewerLink : public ViewerLink {
public:
    Subscription listenReliable(std::function<void(const QByteArray &)> f, std::function<void()> done) override {
        return fromHost.listen(std::move(f), std::move(done));
    }
    // No unreliable inbound channel is offered, so host frames come through listenReliable alone.
    // The viewer's moves still have a path of their own, sendMoves.
    bool hasUnreliable() const override { return false; }
    Subscription listenUnreliable(std::function<void(const QByteArray &)>) override { return {}; }
    bool isOpen() const override { return true; }
    bool isEnded() const override { return false; }
    Subscription listenOpen(std::function<void(bool)> f) override { return openChanges.listen(std::move(f)); }
    void send(const QByteArray &frame) override { sent.push_back(frame); }
    void sendMoves(const QByteArray &frame) override { moves.push_back(frame); }
    std::optional<int> movesBuffered() const override { return buffered; }

    // Decodes the recorded frames and keeps the messages of type M in the order they were sent. A
    // frame that holds another message or does not decode is skipped without a word, so a count
    // from here speaks for M alone.
    template <class M>
    std::vector<M> of(const std::vector<QByteArray> &frames) const {
        std::vector<M> out;
        for (const QByteArray &f : frames) {
            DecodeResult r = decodeMessage(f);
            if (auto *d = std::get_if<Decoded>(&r)) {
                if (auto *m = std::get_if<M>(&d->message)) out.push_back(*m);
            }
        }
        return out;
    }
    Listeners<QByteArray> fromHost;
    Listeners<bool> openChanges;
    // Moves are kept apart from the rest, so pacing can be checked by counting moves while key,
    // wheel and text messages are counted in sent.
    std::vector<QByteArray> sent, moves;
    // No test here changes this, so the viewer is told that no moves are queued and its pacing
    // depends on the fake clock.
    std::optional<int> buffered = 0;
};

// Sixteen bytes, zero but for the first two. The session tag comes from those two, low byte first:
// 12 34 gives 0x3412. Another first byte therefore makes another nonce and another tag, which is
// how a test plays a new host.
QByteArray nonceOf(char first) {
    QByteArray n(16, '\0');
    n[0] = first;
    n[1] = 0x34;
    return n;
}

// The viewer on a fake link and a fake clock. The members are built in the order they are
// declared, so time and link must stay above viewer, whose initializer uses both.
class ViewerTest : public ::testing::Test {
protected:
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    std::shared_ptr<FakeViewerLink> link = std::make_shared<FakeViewerLink>();
    RemoteInputViewer viewer{link, test::fakeClock(time)};

    // Greets as a host with the tag that belongs to its own nonce. The frame is handled before
    // emit returns, so a test can look at the viewer's answer on the next line. The same first
    // byte repeats a greeting; a different one starts a new session.
    void hostHello(char first = 0x12, int minV = 1, int maxV = 1) {
        HostHello h;
        h.minVersion = minV;
        h.maxVersion = maxV;
        h.nonce = nonceOf(first);
        h.platform = PeerPlatform::linuxDesktop;
        h.width = 1920;
        h.height = 1080;
        link->fromHost.emit(encodeMessage(h, tagOfNonce(h.nonce)));
    }
    // The default tag fits the nonce that hostHello makes by default. After a greeting with first
    // byte 0x14 the matching tag would be 0x3414, and the caller has to pass it.
    void hostState(HostStateCode code, int reason = 0, int tag = 0x3412) {
        link->fromHost.emit(encodeMessage(HostState{code, reason, 0}, tag));
    }
    // Takes the viewer through the two steps it needs before input goes out: the greeting, which
    // leaves it waiting, then the host's active state. A failed ASSERT leaves this helper but not
    // the test that called it.
    void activate() {
        hostHello();
        hostState(HostStateCode::active);
        ASSERT_EQ(viewer.state(), SessionState::active());
    }
};

TEST_F(ViewerTest, GreetingVersionsAndForeignTags) {
    hostHello();
    ASSERT_EQ(link->of<Hello>(link->sent).size(), 1u);
    EXPECT_EQ(link->of<Hello>(link->sent)[0].platform, PeerPlatform::linuxDesktop);
    EXPECT_EQ(viewer.surface()->size, QSize(1920, 1080));
    hostHello();  // the host repeats itself: nothing new
    EXPECT_EQ(link->of<Hello>(link->sent).size(), 1u);
    // Two greetings with the same nonce bring one Ping between them, just as they bring one Hello.
    EXPECT_EQ(link->of<Ping>(link->sent).size(), 1u);
    hostState(HostStateCode::active, 0, 0x1234);  // not this session's tag
    EXPECT_EQ(viewer.state(), SessionState::waiting());
    hostState(HostStateCode::active);
    EXPECT_EQ(viewer.state(), SessionState::active());
    // The range 2 to 3 leaves out version 1, so the viewer answers with a Bye and stops. It sends
    // no Hello here, which the total of two further down confirms.
    hostHello(0x13, 2, 3);  // a new host that speaks no version 1
    EXPECT_EQ(link->of<Bye>(link->sent).back().reason, codeOf(ByeReason::unsupportedVersion));
    EXPECT_EQ(viewer.state(), SessionState::stopped(StopReason::unsupportedVersion));
    // The range 0 to 5 includes version 1. A stop over versions is not final: a greeting with a
    // new nonce gets a Hello, the second in all, and the viewer waits again.
    hostHello(0x14, 0, 5);
    EXPECT_EQ(link->of<Hello>(link->sent).size(), 2u);
    EXPECT_EQ(viewer.state(), SessionState::waiting());
}

TEST_F(ViewerTest, MovesArePacedWheelsRoundedAndTextChunked) {
    activate();
    // The clock stands still through the loop, so these hundred positions, 0.00 to 0.99, belong to
    // one instant.
    for (int i = 0; i < 100; ++i) viewer.pointerMove(QPointF(i / 100.0, 0.5));
    EXPECT_EQ(link->moves.size(), 1u);  // the first at once, the rest wait
    time->advance(8ms);
    ASSERT_EQ(link->moves.size(), 2u);
    const auto moves = link->of<PointerMove>(link->moves);
    // The move that waited carries the newest position and the ones between are dropped: 0.99 *
    // 65536 is 64880.64, sent as 64880.
    EXPECT_EQ(moves[1].x, int(0.99 * 65536));
    EXPECT_EQ(moves[0].reliableSeq, moves[0].seq);  // no reliable input before it
    // Both amounts round to zero, and a wheel message that would scroll by nothing is not sent.
    viewer.wheel(QPointF(0.5, 0.5), 0.4, -0.4);
    EXPECT_TRUE(link->of<Wheel>(link->sent).empty());
    // 2.5 goes out as 3 and -2.5 as -3. The 100000 of the next call is cut to 32767, the largest
    // signed 16-bit value.
    viewer.wheel(QPointF(0.5, 0.5), 2.5, -2.5);
    viewer.wheel(QPointF(0.5, 0.5), 100000, 0);
    const auto wheels = link->of<Wheel>(link->sent);
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(wheels[0].dx, 3);
    EXPECT_EQ(wheels[0].dy, -3);
    EXPECT_EQ(wheels[1].dx, 32767);
    // Text is split by its UTF-8 length, not its characters. This one takes two bytes each, so 512
    // of them fill a piece of 1024 bytes; three pieces carry 1536 characters and the last the
    // remaining 464.
    EXPECT_TRUE(viewer.text(QString(2000, QChar(0xE9))));
    std::vector<qsizetype> sizes;
    for (const TextMessage &t : link->of<TextMessage>(link->sent)) sizes.push_back(t.text.size());
    EXPECT_EQ(sizes, (std::vector<qsizetype>{512, 512, 512, 464}));
    // At one byte each, 20000 characters would need twenty pieces of 1024 bytes. One call sends
    // sixteen at most, and the false result tells the caller that the text did not go out whole.
    EXPECT_FALSE(viewer.text(QString(20000, QLatin1Char('a'))));
    EXPECT_EQ(link->of<TextMessage>(link->sent).size(), 4u + 16u);
    // The emoji takes four bytes, so after 1023 letters it would run from byte 1023 to 1027,
    // across the limit of 1024. It moves whole into the second piece, since half a character would
    // not be valid UTF-8.
    const QStringList split = splitUtf8(QString(1023, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600", 1));
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[1].toUtf8().size(), 4);
}

TEST_F(ViewerTest, ShortcutsButtonsAndPauses) {
    activate();
    // The keys go down in the order given and come up in reverse. Each message carries the
    // modifiers as they are after it: 8 once the first key is down, still 8 while the second goes
    // down and up, 0 when the first is let go.
    viewer.sendShortcut({0x700E3, 0x7002B});
    std::vector<int> mods;
    for (const KeyMessage &k : link->of<KeyMessage>(link->sent)) mods.push_back(k.modifiers);
    EXPECT_EQ(mods, (std::vector<int>{8, 8, 8, 0}));
    viewer.pointerButton(QPointF(0.5, 0.5), PointerButton::left, false);  // not held: nothing
    EXPECT_TRUE(link->of<PointerButtonMessage>(link->sent).empty());
    viewer.pointerButton(QPointF(0.5, 0.5), PointerButton::left, true, 2);
    EXPECT_EQ(viewer.heldButtons().size(), 1u);
    // A pause ends more than the state: the viewer forgets its held buttons, so that it does not
    // later release one the host no longer has down, and it refuses text.
    hostState(HostStateCode::paused, codeOf(PauseReason::localInput));
    EXPECT_TRUE(viewer.heldButtons().empty());  // the host let go of it
    EXPECT_FALSE(viewer.text(QStringLiteral("x")));
    // The first move of an active session goes out at once, so an empty list here shows that the
    // pause stopped it and not the pacing.
    viewer.pointerMove(QPointF(0.1, 0.1));
    EXPECT_TRUE(link->moves.empty());
}

// Checks both edges of the time limit. The clock goes on in separate steps because the state has
// to be read at 10, 11 and 12 seconds: one stale check leaves the session active, the next one
// stops it.
TEST_F(ViewerTest, ASilentHostIsGivenUpAfterElevenToTwelveSeconds) {
    activate();
    time->advance(10000ms);
    EXPECT_EQ(viewer.state(), SessionState::active());
    time->advance(1000ms);  // 11 s: stale for the first time
    EXPECT_EQ(viewer.state(), SessionState::active());
    time->advance(1000ms);
    EXPECT_EQ(viewer.state(), SessionState::stopped(StopReason::timedOut));
    // Closing after the timeout still counts: the reason changes from timedOut to viewerClosed,
    // and ended() is true.
    viewer.close();
    EXPECT_EQ(viewer.state(), SessionState::stopped(StopReason::viewerClosed));
    EXPECT_TRUE(viewer.ended());
}

// The viewer and a real host session on one loopback link: the greeting leads to Active, and
// a click and text reach the host platform at the mapped point.
class Loopback : public ViewerLink {
public:
    Loopback *peer = nullptr;
    // Not owned: the test's shared pointer keeps the host's link alive. send and sendMoves use it
    // without a check, so it has to be set before the viewer sends anything.
    test::FakeLink *hostSide = nullptr;
    Subscription listenReliable(std::function<void(const QByteArray &)> f, std::function<void()> done) override {
        return frames.listen(std::move(f), std::move(done));
    }
    bool hasUnreliable() const override { return false; }
    Subscription listenUnreliable(std::function<void(const QByteArray &)>) override { return {}; }
    bool isOpen() const override { return true; }
    bool isEnded() const override { return false; }
    Subscription listenOpen(std::function<void(bool)> f) override { return opens.listen(std::move(f)); }
    // The viewer's frames go straight into the host's listeners within this call. The other way is
    // not direct: the host's frames gather in its link until the test pumps them into frames.
    void send(const QByteArray &frame) override { hostSide->reliable.emit(frame); }
    void sendMoves(const QByteArray &frame) override { hostSide->unreliable.emit(frame); }
    std::optional<int> movesBuffered() const override { return 0; }
    Listeners<QByteArray> frames;
    Listeners<bool> opens;
};

// The capture's keyboard modes: plain typing goes as text in auto, every key by its position
// in physical; Alt with a character is a key in auto and text in text mode (Alt let go first).
TEST_F(ViewerTest, TheCaptureRoutesKeysByItsKeyboardMode) {
    using remote_control::KeyboardMode;
    activate();
    QWidget stage;
    stage.resize(400, 300);
    // The stage is its parent and deletes it. The viewer belongs to the fixture and so outlives
    // both.
    auto *capture = new remote_control::RemoteControlCapture(&stage);
    // Hands the widget a key event directly, so neither focus nor a visible window is needed.
    // xcode goes in as the native scan code, from which the position of the key can be told.
    const auto send = [&](QEvent::Type type, int key, const QString &text, quint32 xcode, Qt::KeyboardModifiers mods) {
        QKeyEvent e(type, key, mods, xcode, 0, 0, text);
        QApplication::sendEvent(capture, &e);
    };
    const auto typeKey = [&](int key, const QString &text, quint32 xcode, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        send(QEvent::KeyPress, key, text, xcode, mods);
        send(QEvent::KeyRelease, key, text, xcode, mods);
    };
    // Takes the key messages and empties the whole record, texts included. Where a step checks
    // both, texts() has to be called before keys().
    const auto keys = [&] {
        std::vector<std::pair<std::int64_t, KeyAction>> out;
        for (const KeyMessage &k : link->of<KeyMessage>(link->sent)) out.emplace_back(k.usage, k.action);
        link->sent.clear();
        return out;
    };
    const auto texts = [&] {
        QStringList out;
        for (const TextMessage &t : link->of<TextMessage>(link->sent)) out << t.text;
        return out;
    };
    // X key codes are the Linux input codes plus 8, so H, 35 there, is 43 here. The usages on the
    // next line are what the host should get for the same two keys.
    constexpr quint32 kH = 43, kAlt = 64;  // X key codes of H and left Alt
    constexpr std::int64_t h = 0x7000B, alt = 0x700E2;

    capture->setViewer(&viewer, true, KeyboardMode::automatic);
    // Drops what the greeting and setViewer may have sent, so that the checks below see typing
    // alone.
    link->sent.clear();
    // In automatic mode the press sends the character as text, and the release adds nothing: there
    // is one text and no key message.
    typeKey(Qt::Key_H, QStringLiteral("h"), kH);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("h")});
    EXPECT_TRUE(keys().empty());
    // Beyond the first plane (a surrogate pair each): an emoji, CJK Extension B, a
    // mathematical letter are typed as text too, not dropped.
    link->sent.clear();
    const QStringList astral{QStringLiteral("\U0001F600"), QStringLiteral("\U00020000"), QStringLiteral("\U0001D400")};
    // Key and scan code are both 0, so the text is all the capture has to go by. Each character is
    // two UTF-16 units but must arrive as one message, not as two halves.
    for (const QString &ch : astral) typeKey(0, ch, 0);
    EXPECT_EQ(texts(), astral);
    link->sent.clear();

    send(QEvent::KeyPress, Qt::Key_Alt, {}, kAlt, Qt::AltModifier);
    // The event carries the text "h", but with Alt held the same key goes by its position, between
    // Alt's own down and up.
    typeKey(Qt::Key_H, QStringLiteral("h"), kH, Qt::AltModifier);
    send(QEvent::KeyRelease, Qt::Key_Alt, {}, kAlt, Qt::NoModifier);
    EXPECT_TRUE(texts().isEmpty());
    EXPECT_EQ(keys(), (std::vector<std::pair<std::int64_t, KeyAction>>{
                          {alt, KeyAction::down}, {h, KeyAction::down}, {h, KeyAction::up}, {alt, KeyAction::up}}));

    // Shift is a key of its own in auto too: Shift+Tab, Shift+arrows and Ctrl+Shift+C need it.
    constexpr quint32 kShift = 50, kTab = 23, kCtrl = 37, kC = 54, kRightShift = 62;
    constexpr std::int64_t shift = 0x700E1, tab = 0x7002B, ctrl = 0x700E0, c = 0x70006;
    send(QEvent::KeyPress, Qt::Key_Shift, {}, kShift, Qt::ShiftModifier);
    // Qt reports Shift+Tab as Key_Backtab, not as Key_Tab. The host must still get the usage of
    // the Tab key, with Shift down around it.
    typeKey(Qt::Key_Backtab, {}, kTab, Qt::ShiftModifier);
    // Shift with a letter stays text: the capital arrives as "H", and the key list below has no
    // entry for it.
    typeKey(Qt::Key_H, QStringLiteral("H"), kH, Qt::ShiftModifier);
    send(QEvent::KeyRelease, Qt::Key_Shift, {}, kShift, Qt::NoModifier);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("H")});
    EXPECT_EQ(keys(),
              (std::vector<std::pair<std::int64_t, KeyAction>>{
                  {shift, KeyAction::down}, {tab, KeyAction::down}, {tab, KeyAction::up}, {shift, KeyAction::up}}));
    send(QEvent::KeyPress, Qt::Key_Control, {}, kCtrl, Qt::ControlModifier);
    send(QEvent::KeyPress, Qt::Key_Shift, {}, kShift, Qt::ControlModifier | Qt::ShiftModifier);
    // With Control held Qt gives C the control character 0x03 as its text. It must not be typed as
    // text; the host gets the key, with both modifiers set.
    typeKey(Qt::Key_C, QStringLiteral("\x03"), kC, Qt::ControlModifier | Qt::ShiftModifier);
    send(QEvent::KeyRelease, Qt::Key_Shift, {}, kShift, Qt::ControlModifier);
    send(QEvent::KeyRelease, Qt::Key_Control, {}, kCtrl, Qt::NoModifier);
    // Read before keys(), which empties the record. Index 2 is C going down, after Control and
    // Shift.
    const auto copy = link->of<KeyMessage>(link->sent);
    ASSERT_EQ(copy.size(), 6u);
    EXPECT_EQ(copy[2].usage, c);
    EXPECT_EQ(copy[2].modifiers & (kModShift | kModControl), kModShift | kModControl);
    EXPECT_EQ(keys(), (std::vector<std::pair<std::int64_t, KeyAction>>{{ctrl, KeyAction::down},
                                                                       {shift, KeyAction::down},
                                                                       {c, KeyAction::down},
                                                                       {c, KeyAction::up},
                                                                       {shift, KeyAction::up},
                                                                       {ctrl, KeyAction::up}}));
    // Shift held down before the picture had the focus still reaches the host with the key,
    // and is let go with the right-hand key that was really held.
    typeKey(Qt::Key_Backtab, {}, kTab, Qt::ShiftModifier);
    // No press of Shift was seen, only the modifier on Tab, so the viewer pressed the left Shift,
    // 0x700E1, itself. The key now released is the right one, yet the same left usage must come
    // up, or Shift would stay down at the host.
    send(QEvent::KeyRelease, Qt::Key_Shift, {}, kRightShift, Qt::NoModifier);
    EXPECT_EQ(keys(),
              (std::vector<std::pair<std::int64_t, KeyAction>>{
                  {shift, KeyAction::down}, {tab, KeyAction::down}, {tab, KeyAction::up}, {shift, KeyAction::up}}));

    capture->setViewer(&viewer, true, KeyboardMode::physical);
    link->sent.clear();
    // In physical mode the letter's text is ignored and its position goes out as a down and an up.
    typeKey(Qt::Key_H, QStringLiteral("h"), kH);
    EXPECT_TRUE(texts().isEmpty());
    EXPECT_EQ(keys(), (std::vector<std::pair<std::int64_t, KeyAction>>{{h, KeyAction::down}, {h, KeyAction::up}}));

    capture->setViewer(&viewer, true, KeyboardMode::text);
    link->sent.clear();
    // Alt goes out as a key at once, since it cannot be known yet that a character will follow.
    // The test sends no release of Alt, so the alt up in the list comes from the character itself:
    // text arriving with Alt down could be taken for a shortcut.
    send(QEvent::KeyPress, Qt::Key_Alt, {}, kAlt, Qt::AltModifier);
    send(QEvent::KeyPress, Qt::Key_H, QStringLiteral("\u02D9"), kH, Qt::AltModifier);  // what Alt+H types here
    EXPECT_EQ(texts(), QStringList{QStringLiteral("\u02D9")});
    EXPECT_EQ(keys(), (std::vector<std::pair<std::int64_t, KeyAction>>{{alt, KeyAction::down}, {alt, KeyAction::up}}));
}

// While the capture takes keys each one is the remote's: none fires a shortcut of the viewer's
// window (Alt+Left, its Back, would leave the call rather than reach the shared program).
TEST_F(ViewerTest, TheCapturesKeysAreNoShortcutsOfItsWindow) {
    activate();
    QWidget stage;
    stage.resize(400, 300);
    auto *capture = new remote_control::RemoteControlCapture(&stage);
    int back = 0;
    auto *shortcut = new QShortcut(QKeySequence::Back, &stage);
    // With this context the shortcut can fire while any widget of the window has the focus, the
    // capture included.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++back; });
    stage.show();
    stage.activateWindow();
    // Window shortcuts work in the active window alone. Without this wait the count could stay 0
    // for that reason and say nothing about the capture.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&stage));
    capture->setFocus();
    // The second round is the control: with the pointer alone, the same keys do fire Back. It
    // proves that the shortcut works, so the 0 of the first round is the capture's doing.
    for (const bool keys : {true, false}) {
        SCOPED_TRACE(keys ? "with keys" : "pointer only");
        capture->setViewer(&viewer, keys, remote_control::KeyboardMode::automatic);
        back = 0;
        // keyClick also offers the key to the window's shortcuts, which a key event passed by
        // sendEvent would skip.
        QTest::keyClick(capture, Qt::Key_Left, Qt::AltModifier);
        EXPECT_EQ(back, keys ? 0 : 1);
    }
}

TEST(ViewerWithHost, ClickAndTextReachTheHost) {
    auto time = std::make_shared<vantery::test::FakeTime>();
    auto platform = std::make_shared<test::FakePlatform>();
    auto hostLink = std::make_shared<test::FakeLink>();
    auto viewerLink = std::make_shared<Loopback>();
    // Set before the viewer is made, so that nothing it sends can meet a null pointer.
    viewerLink->hostSide = hostLink.get();
    // Viewer and session run on one fake clock, so a single advance moves the timers of both.
    RemoteInputViewer viewer(viewerLink, test::fakeClock(time));
    hostLink->open = true;
    HostOptions options;
    auto session = ControlSession::create(hostLink, {}, options, platform, SharedSurface::display(1), test::fakeClock(time));
    // Carries the host's queued frames to the viewer until none are left. Each is copied and
    // removed before it is passed on, because the viewer may answer inside emit and the host then
    // adds new frames to the same vector. Those go out in the same call.
    const auto pump = [&] {
        for (; !hostLink->sent.empty();) {
            const QByteArray f = hostLink->sent.front();
            hostLink->sent.erase(hostLink->sent.begin());
            viewerLink->frames.emit(f);
        }
    };
    hostLink->setOpen(true);
    // The greeting takes a few rounds of frames and timers. The limit of five makes a handshake
    // that never completes end in the ASSERT below and not in an endless loop.
    for (int i = 0; i < 5 && viewer.state() != SessionState::active(); ++i) {
        pump();
        time->advance(10ms);
    }
    // Delivers what the last advance made the host send, since the loop moves the clock after it
    // pumps.
    pump();
    ASSERT_EQ(viewer.state(), SessionState::active());
    viewer.click(QPointF(0.5, 0.25));
    EXPECT_TRUE(viewer.text(QStringLiteral("hi")));
    time->advance(10ms);
    const QString log = platform->log.join(QLatin1Char('\n'));
    // Half the width is 500 and a quarter of the height 125, so the fake surface measures 1000 by
    // 500. The pattern allows a fraction because the point crosses the link in whole steps.
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("button 1 down x1 at 500(\\.\\d+)?,125(\\.\\d+)?"))))
        << log.toStdString();
    EXPECT_EQ(platform->texts, QStringList{QStringLiteral("hi")});
    session->stop();
}

}  // namespace
}  // namespace vantery::remote_input

namespace vantery::remote_control {
namespace {

TEST(GrantRecords, RowsKeysErrorsAndTheFeedsMerge) {
    // A channel key is 32 hexadecimal digits in lower case: the same digits in capitals are
    // refused, and so are 31 of them.
    EXPECT_TRUE(ChannelGrant::isChannelKey(QStringLiteral("0123456789abcdef0123456789abcdef")));
    EXPECT_FALSE(ChannelGrant::isChannelKey(QStringLiteral("0123456789ABCDEF0123456789ABCDEF")));
    EXPECT_FALSE(ChannelGrant::isChannelKey(QStringLiteral("0123456789abcdef0123456789abcde")));
    // Gives the error's text, or a null string when the answer was accepted, so an answer that
    // wrongly passes fails the comparison too.
    const auto failsWith = [](const QJsonValue &answer) {
        try {
            ChannelGrant::fromAnswer(answer);
            return QString();
        } catch (const GrantFormatError &e) {
            return QString::fromUtf8(e.what());
        }
    };
    EXPECT_EQ(failsWith(QJsonArray{}), QStringLiteral("remote_control: no row returned"));
    // A bare object is read as the row itself, without an array around it. The error names the
    // field but does not repeat the key's value.
    EXPECT_EQ(failsWith(QJsonObject{{QStringLiteral("channel_key"), QStringLiteral("ABC")}}),
              QStringLiteral("remote_control channel_key"));
    const ChannelGrant g = ChannelGrant::fromAnswer(QJsonArray{QJsonObject{
        {QStringLiteral("grant_id"), QStringLiteral("g1")},
        {QStringLiteral("channel_key"), QStringLiteral("0123456789abcdef0123456789abcdef")},
        {QStringLiteral("expires_at"), QStringLiteral("2026-01-01T10:15:00Z")},
        {QStringLiteral("server_now"), QStringLiteral("2026-01-01T10:00:00Z")}}});
    const QDateTime now = QDateTime::fromString(QStringLiteral("2030-05-05T00:00:00Z"), Qt::ISODate);
    // The grant's life is taken between the backend's own two times, 10:00 to 10:15, and counted
    // from the local now. A local clock that is years off, as here, still gives fifteen minutes.
    EXPECT_EQ(g.localExpiresAt(now), now.addSecs(15 * 60));  // the backend's expiry on this clock
    // 23505 is PostgreSQL's unique violation and has no kind of its own, while 42501, insufficient
    // privilege, becomes notAllowed. An error without a state did not come from the database and
    // counts as network.
    EXPECT_EQ(errorKindFromSqlState(QStringLiteral("23505")), ErrorKind::other);
    EXPECT_EQ(errorKindFromSqlState(QStringLiteral("42501")), ErrorKind::notAllowed);
    EXPECT_EQ(errorKindFromSqlState(QString()), ErrorKind::network);
    EXPECT_TRUE(isPresenterReason(EndReason::hotkey));
    EXPECT_FALSE(isViewerReason(EndReason::hotkey));
    EXPECT_FALSE(isPresenterReason(EndReason::viewerStopped));

    QJsonObject row{{QStringLiteral("id"), QStringLiteral("g1")}, {QStringLiteral("org_id"), QStringLiteral("o")},
                    {QStringLiteral("call_session_id"), QStringLiteral("c")}, {QStringLiteral("presenter_id"), QStringLiteral("p")},
                    {QStringLiteral("controller_id"), QStringLiteral("v")}, {QStringLiteral("status"), QStringLiteral("ended")},
                    {QStringLiteral("created_at"), QStringLiteral("2026-01-01T10:00:00Z")},
                    {QStringLiteral("expires_at"), QStringLiteral("2026-01-01T10:01:00Z")},
                    {QStringLiteral("end_reason"), QStringLiteral("denied")}};
    // Merging needs neither of the two objects passed as null. merge returns whether it changed
    // anything: true for the new row, false for the late one below.
    RemoteControlGrantFeed feed(QStringLiteral("c"), nullptr, nullptr);
    EXPECT_TRUE(feed.merge({RemoteControlGrant::fromRow(row)}));
    row[QStringLiteral("status")] = QStringLiteral("active");
    EXPECT_FALSE(feed.merge({RemoteControlGrant::fromRow(row)}));  // an ended grant never comes back
    EXPECT_EQ(feed.current().first().status, GrantStatus::ended);
    // A number where a string is expected. The error has to name the table and the column, so that
    // a malformed row can be traced.
    row[QStringLiteral("presenter_id")] = 5;
    try {
        RemoteControlGrant::fromRow(row);
        // Reached when nothing was thrown; without it the test would pass in that case.
        ADD_FAILURE();
    } catch (const GrantFormatError &e) {
        EXPECT_STREQ(e.what(), "remote_control_grants.presenter_id");
    }
    RemoteControlGrant pending = RemoteControlGrant::fromRow(
        QJsonObject{{QStringLiteral("id"), QStringLiteral("g2")}, {QStringLiteral("org_id"), QStringLiteral("o")},
                    {QStringLiteral("call_session_id"), QStringLiteral("c")}, {QStringLiteral("presenter_id"), QStringLiteral("p")},
                    {QStringLiteral("controller_id"), QStringLiteral("v")}, {QStringLiteral("status"), QStringLiteral("pending")},
                    {QStringLiteral("created_at"), QStringLiteral("2026-01-01T10:00:00Z")},
                    {QStringLiteral("expires_at"), QStringLiteral("2026-01-01T10:01:00Z")},
                    {QStringLiteral("end_reason"), QStringLiteral("denied")}});
    // A grant that has disappeared is marked ended with no reason, even though this row carries
    // "denied": the reason it ended is not known.
    const RemoteControlGrant gone = pending.asGone();
    EXPECT_EQ(gone.status, GrantStatus::ended);
    EXPECT_FALSE(gone.endReason.has_value());
}

}  // namespace
}  // namespace vantery::remote_control

namespace vantery::remote_control {
namespace {

// What the presenter's host session refuses: on a whole display pasting by key (what she has
// copied stays hers), in a shared window what would reach outside it.
TEST(PresenterHost, TheSharedSurfaceChoosesWhatKeysAreRefused) {
    using P = remote_input::PeerPlatform;
    const auto expires = std::chrono::system_clock::now() + std::chrono::minutes(15);
    const auto press = [](std::int64_t usage, int modifiers) {
        return remote_input::KeyPress{usage, {}, modifiers, P::linuxDesktop};
    };
    // The modifiers are bits: 0x2 is Control and 0x8 is Super, the same 8 that sendShortcut gives
    // for its first key above.
    const remote_input::KeyPress controlV = press(0x70019, 0x2), superTab = press(0x7002B, 0x8), letter = press(0x70004, 0);
    const remote_input::HostOptions display = presenterHostOptions(false, expires, false);
    ASSERT_TRUE(display.keyFilter && display.keyFilter->allows);
    EXPECT_FALSE(display.keyFilter->allows(controlV));
    EXPECT_TRUE(display.keyFilter->allows(superTab));
    // The filter lets the letter through although allowKeyboard is false for this host. They are
    // separate settings, and the filter does not look at the other one.
    EXPECT_TRUE(display.keyFilter->allows(letter));
    EXPECT_FALSE(display.allowKeyboard);
    EXPECT_EQ(display.expiresAt, expires);
    const remote_input::HostOptions window = presenterHostOptions(true, expires, true);
    ASSERT_TRUE(window.keyFilter && window.keyFilter->allows);
    EXPECT_FALSE(window.keyFilter->allows(superTab));
    EXPECT_TRUE(window.keyFilter->allows(letter));
    EXPECT_TRUE(window.allowKeyboard);
    EXPECT_TRUE(window.refuseTakenChords) << "a window share refuses the desktop's grabbed chords";
    EXPECT_FALSE(display.refuseTakenChords);
}

// The Send keys menu: which combinations a host is offered, and the keys each one sends.
TEST(SendKeys, CombinationsFollowTheHostsPlatformAndTheSharedSurface) {
    using P = remote_input::PeerPlatform;
    using S = RemoteShortcut;
    // platform is empty when the host's system is not known, and window tells a shared window from
    // a whole display. The lists are compared in order, so the order of the menu is checked as
    // well.
    struct Case {
        std::optional<P> platform;
        bool window;
        QList<S> offered;
    };
    // Sharing a window removes the combinations that would act outside it; on Windows altF4 is
    // what remains. An unknown platform is offered the same list as Linux.
    const Case cases[] = {
        {P::windows, true, {S::altF4}},
        {P::windows, false, {S::altTab, S::windowsKey, S::ctrlEsc, S::altF4}},
        {P::macos, false, {S::cmdTab, S::cmdSpace}},
        {P::macos, true, {}},
        {P::linuxDesktop, true, {}},
        {P::linuxDesktop, false, {S::altTab, S::cmdTab, S::windowsKey, S::cmdSpace, S::ctrlEsc}},
        {std::nullopt, false, {S::altTab, S::cmdTab, S::windowsKey, S::cmdSpace, S::ctrlEsc}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(remoteShortcutsFor(c.platform, c.window), c.offered)
            << int(c.platform.value_or(P::unknown)) << (c.window ? " window" : " display");
    }
    // Cmd is Meta on a Mac; elsewhere the same keys press Control, so the two change places.
    EXPECT_EQ(remoteShortcutUsages(S::cmdTab, P::macos), (QList<std::int64_t>{0x700E3, 0x7002B}));
    EXPECT_EQ(remoteShortcutUsages(S::cmdTab, P::windows), (QList<std::int64_t>{0x700E0, 0x7002B}));
    // The other half of the exchange: ctrlEsc for Windows is sent with 0x700E3, the usage that
    // windowsKey sends by itself, and not with 0x700E0.
    EXPECT_EQ(remoteShortcutUsages(S::ctrlEsc, P::windows), (QList<std::int64_t>{0x700E3, 0x70029}));
    // Linux is not offered altF4 in the table above, yet its keys are still given: this function
    // does not check what the menu offers.
    EXPECT_EQ(remoteShortcutUsages(S::altF4, P::linuxDesktop), (QList<std::int64_t>{0x700E2, 0x7003D}));
    EXPECT_EQ(remoteShortcutUsages(S::windowsKey, std::nullopt), (QList<std::int64_t>{0x700E3}));
    EXPECT_EQ(remoteShortcutName(S::cmdSpace), QStringLiteral("cmdSpace"));
    // The mode's name is shorter than its enumerator, so the one cannot be derived from the other.
    EXPECT_EQ(keyboardModeName(KeyboardMode::automatic), QStringLiteral("auto"));
}

}  // namespace
}  // namespace vantery::remote_control
