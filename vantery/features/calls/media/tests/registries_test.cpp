/*
 * Checks the state kept around a call: the registry of system calls, the per-room background and
 * audio records, and the hold that keeps the screen awake. The system call registry and the screen
 * hold get their backend through the constructor, while CallBackground and CallAudio are
 * process-wide instances, so those tests leave what they joined. Rooms are told apart by address
 * alone, which is why local ints stand for them. Changes may reach the state in a later turn of
 * the event loop, so the tests drain events or wait on a condition before looking.
 */
#include <gtest/gtest.h>

#include "vantery/features/calls/media/call_audio.h"
#include "vantery/features/calls/media/call_background.h"
#include "vantery/features/calls/media/screen_awake.h"
#include "vantery/features/calls/media/system_calls.h"
#include "vantery/features/calls/media/tests/fake_screen_saver.h"
#include "vantery/features/calls/media/tests/media_test_support.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::calls::test;
using vantery::test::await;
using vantery::test::drainEvents;

namespace {
// Has letters in upper case so that the tests can tell a stored id from the one passed in.
const QString callId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
}

TEST(SystemCalls, RegistrationIdsStatesAndEnds) {
    SystemCalls calls(std::make_unique<LocalSystemCallBackend>());
    try {
        await(calls.reportIncomingCall(QStringLiteral("Ada"), {QStringLiteral("ada")}, callId, false));
        FAIL();
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("Call SystemCalls.configure() first."));
    }
    // Completes with false on the local backend, yet counts as configured: the next call fails on
    // its id, not on the missing configure().
    EXPECT_FALSE(await(calls.configure()));
    try {
        await(calls.startOutgoingCall(QStringLiteral("Ada"), {QStringLiteral("ada")}, QStringLiteral("1234"), false));
        FAIL();
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.message, QStringLiteral("must be a UUID"));
        EXPECT_EQ(e.name, QStringLiteral("id"));
    }
    QList<SystemCallEvent> events;
    Subscription sub = calls.events.listen([&](const SystemCallEvent &e) { events.append(e); });
    SystemCallPtr incoming = await(calls.reportIncomingCall(QStringLiteral("Ada"), {QStringLiteral("ada")}, callId, true));
    // The id is kept in lower case and looked up without regard to case, so both spellings lead to
    // the same object.
    EXPECT_EQ(incoming->id(), callId.toLower());
    EXPECT_EQ(calls.call(callId.toUpper()), incoming);
    // An id still in use is refused, and the refusal adds no second SystemCallAddedEvent to the
    // list compared below.
    EXPECT_THROW(await(calls.reportIncomingCall(QStringLiteral("Ada"), {QStringLiteral("ada")}, callId, true)), SystemCallException);

    await(incoming->answer());
    EXPECT_EQ(incoming->state(), SystemCallState::ringing);  // the signal comes in a later turn
    drainEvents();
    EXPECT_EQ(incoming->state(), SystemCallState::active);
    await(incoming->setMuted(true));
    drainEvents();
    EXPECT_TRUE(incoming->isMuted());
    // Muting a call that is already muted emits nothing; the list below holds a single muted event
    // for the two requests.
    await(incoming->setMuted(true));
    drainEvents();

    // Two ends before the signal: the second ends it at once; the late signal changes nothing.
    await(incoming->end(SystemCallEndReason::local));
    await(incoming->end(SystemCallEndReason::remoteEnded));
    EXPECT_TRUE(incoming->isEnded());
    // The reason comes from the second end() and is there without draining events first.
    EXPECT_EQ(incoming->ended().result(), SystemCallEndReason::remoteEnded);
    drainEvents();
    QStringList texts;
    // Cuts each text at its first parenthesis, so the comparison covers the kind and order of the
    // events and not their details.
    for (const SystemCallEvent &e : events) texts << e.text().section(u'(', 0, 0);
    EXPECT_EQ(texts, (QStringList{"SystemCallAddedEvent", "SystemCallAnsweredEvent", "SystemCallMutedEvent", "SystemCallEndedEvent"}));
    // An ended call leaves the registry, but a pointer still held stays usable and refuses further
    // requests with StateError.
    EXPECT_TRUE(calls.calls.value().isEmpty());
    try {
        await(incoming->setMuted(false));
        FAIL();
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("The call ") + callId.toLower() + QStringLiteral(" has ended."));
    }

    // The id is free again once its call has ended. Unlike answer(), reportConnected() makes the
    // call active without waiting for a later turn.
    SystemCallPtr outgoing = await(calls.startOutgoingCall(QStringLiteral("Bo"), {QStringLiteral("bo")}, callId, false));
    await(outgoing->reportConnected());
    EXPECT_EQ(outgoing->state(), SystemCallState::active);
}

TEST(CallBackground, BookkeepingOnly) {
    CallBackground &bg = CallBackground::instance();
    int a = 0, b = 0;
    // A report from a room that has not joined is dropped.
    bg.publishing(&a, true, true);
    EXPECT_FALSE(bg.publishingOf(&a));
    bg.join(&a);
    // Joining is not counted: the single leave() below undoes both joins of this room.
    bg.join(&a);
    bg.join(&b);
    bg.publishing(&a, true, false);
    EXPECT_EQ(bg.publishingOf(&a), (CallBackground::Publishing{true, false}));
    bg.leave(&a);
    bg.leave(&b);
    EXPECT_EQ(bg.publishingCount(), 0);
    EXPECT_FALSE(bg.cameraPause.value());
}

TEST(CallAudio, NoRoutesOnThisPlatform) {
    CallAudio &audio = CallAudio::instance();
    int room = 0;
    // The lambda takes its objects as parameters because those live in the coroutine's frame,
    // while captures would stay behind in the temporary lambda.
    await([](CallAudio &a, const void *r) -> QCoro::Task<void> { co_await a.prepare(r); }(audio, &room));
    audio.videoStarted(&room);
    audio.leave(&room);
    EXPECT_TRUE(audio.routes.value().isEmpty());
    EXPECT_FALSE(audio.currentRoute.value());
    EXPECT_FALSE(audio.proximity.value());
    EXPECT_FALSE(audio.wantsSpeaker());
}

TEST(ScreenAwake, OneInhibitorForTwoRoomsOverDBus) {
    PrivateSessionBus bus;
    if (!bus.ready()) GTEST_FAIL() << "dbus-daemon is needed for this test";
    // Declared before the ScreenAwake that reads it through a pointer, so it is destroyed after
    // it.
    StateStream<bool> proximity(false, true);
    ScreenAwake awake(std::make_unique<DBusScreenAwakeBackend>(), [&] { return &proximity; });
    int one = 0, two = 0;
    // Gives a wrong release time to show itself: the condition holds at once, and the twenty
    // drains then let pending work run.
    auto settle = [&] { EXPECT_TRUE(vantery::test::processUntil([&] { return true; })); for (int i = 0; i < 20; ++i) drainEvents(); };
    awake.update(&one, true);
    awake.update(&two, true);
    awake.update(&two, true);
    ASSERT_TRUE(vantery::test::processUntil([&] { return bus.saver.held.size() == 1; }));
    EXPECT_EQ(bus.saver.inhibits, 1);
    // The second room still wants the screen on, so the one hold has to survive this leave.
    await([](ScreenAwake &a, const void *r) -> QCoro::Task<void> { co_await a.leave(r); }(awake, &one));
    settle();
    EXPECT_EQ(bus.saver.held.size(), 1);
    // The proximity sensor on releases it, off takes it again.
    proximity.set(true);
    ASSERT_TRUE(vantery::test::processUntil([&] { return bus.saver.held.isEmpty(); }));
    proximity.set(false);
    ASSERT_TRUE(vantery::test::processUntil([&] { return bus.saver.held.size() == 1; }));
    await([](ScreenAwake &a, const void *r) -> QCoro::Task<void> { co_await a.leave(r); }(awake, &two));
    ASSERT_TRUE(vantery::test::processUntil([&] { return bus.saver.held.isEmpty(); }));
    // Counts holds taken over the whole test: one for both rooms, and one more after the proximity
    // sensor went off.
    EXPECT_EQ(bus.saver.inhibits, 2);
    EXPECT_FALSE(awake.applied());
}

TEST(SystemCalls, AFailedReportLeavesNoCallAndNoEvent) {
    struct Refusing final : SystemCallBackend {
        QCoro::Task<void> configure() override { co_return; }
        bool showsSystemUi() const override { return false; }
        QCoro::Task<QList<SystemCallInfo>> activeCalls() override { co_return {}; }
        // The co_return is not reached, but it makes the function a coroutine, so the exception
        // surfaces where the task is awaited.
        QCoro::Task<void> reportIncomingCall(SystemCallInfo) override { throw SystemCallException(SystemCallErrorCode::filtered); co_return; }
        QCoro::Task<void> startOutgoingCall(SystemCallInfo) override { co_return; }
        QCoro::Task<void> reportConnecting(QString) override { co_return; }
        QCoro::Task<void> reportConnected(QString) override { co_return; }
        QCoro::Task<bool> answer(QString) override { co_return false; }
        QCoro::Task<bool> setMuted(QString, bool) override { co_return false; }
        QCoro::Task<bool> end(QString, SystemCallEndReason) override { co_return false; }
    };
    SystemCalls calls(std::make_unique<Refusing>());
    await(calls.configure());
    int events = 0;
    Subscription sub = calls.events.listen([&](const SystemCallEvent &) { ++events; });
    EXPECT_THROW(await(calls.reportIncomingCall(QStringLiteral("Ada"), {QStringLiteral("ada")}, callId, false)), SystemCallException);
    EXPECT_FALSE(calls.call(callId));
    EXPECT_EQ(events, 0);
    // A backend that refuses to end: the call ends in the registry at once.
    SystemCallPtr out = await(calls.startOutgoingCall(QStringLiteral("Bo"), {QStringLiteral("bo")}, callId, false));
    // With a backend whose answer() and end() both give false, answering throws, while ending
    // still completes and marks the call as ended.
    EXPECT_THROW(await(out->answer()), StateError);
    await(out->end(SystemCallEndReason::local));
    EXPECT_TRUE(out->isEnded());
}
