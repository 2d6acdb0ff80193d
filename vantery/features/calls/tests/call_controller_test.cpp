// The call controller on an injected clock, over fakes of the repository and the media.

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/realtime/realtime_holds.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/call_defaults_controller.h"
#include "vantery/features/calls/application/live_calls.h"
#include "vantery/features/calls/application/share_border.h"
#include "vantery/features/calls/tests/call_fakes.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/errors/app_exception.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;
using test::FakeCall;
using test::FakeRepository;
using test::FakeRingtone;
using test::FakeVideo;
using test::RecordingUi;

const QString kCall = QStringLiteral("c1");
const QString kMe = QStringLiteral("me");
const QString kOther = QStringLiteral("other");

// Counts what the controller asks of the permissions: readied ahead, asked at the join.
struct CountingPermissions final : MediaPermissions {
    QCoro::Task<void> request(bool, bool) override {
        ++requests;
        co_return;
    }
    void prepare() override { ++prepares; }
    int requests = 0;
    int prepares = 0;
};

struct Rig {
    std::shared_ptr<CountingPermissions> permissions = std::make_shared<CountingPermissions>();
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    std::shared_ptr<FakeRepository> repo = std::make_shared<FakeRepository>();
    std::shared_ptr<FakeVideo> video = std::make_shared<FakeVideo>();
    std::shared_ptr<FakeRingtone> ringtone = std::make_shared<FakeRingtone>();
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
    std::shared_ptr<CallSignals> hub = std::make_shared<CallSignals>();
    std::shared_ptr<RealtimeHolds> holds = std::make_shared<RealtimeHolds>();
    std::shared_ptr<test::RecordingChannel> frame = std::make_shared<test::RecordingChannel>();
    std::shared_ptr<CallLeaveSteps> steps = std::make_shared<CallLeaveSteps>();
    std::shared_ptr<ShareBorderController> border = std::make_shared<ShareBorderController>(frame, nullptr);
    CallDefaults defaults;
    std::unique_ptr<CallController> controller;

    void ring(bool placedHere, CallParticipantState mine, qint64 startedSecondsAgo = 0,
              CallStatus status = CallStatus::Ringing) {
        CallSnapshot s;
        s.session.id = kCall;
        s.session.conversationId = QStringLiteral("dm");
        s.session.status = status;
        s.session.startedBy = placedHere ? kMe : kOther;
        s.session.startedAt = time->now().addSecs(-startedSecondsAgo);
        s.session.withVideo = true;
        s.participants = {{kMe, mine}, {kOther, placedHere ? CallParticipantState::Ringing : CallParticipantState::Joined}};
        repo->snapshot = s;
        if (placedHere) repo->placed.insert(kCall);
    }
    CallController &make(bool settled = true) {
        CallServices s;
        s.repository = repo;
        s.now = time->nowFn();
        s.timers = time;
        s.ringtone = ringtone;
        s.incomingUi = ui;
        s.video = video;
        s.permissions = permissions;
        s.callSignals = hub;
        s.holds = holds;
        s.shareBorder = border;
        s.leaveSteps = steps;
        s.userId = [] { return std::optional<QString>(kMe); };
        s.installationId = [] { return QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"); };
        s.defaults = [this] { return defaults; };
        controller = std::make_unique<CallController>(kCall, s);
        controller->start();
        if (settled) vantery::test::drainEvents();
        return *controller;
    }
    const CallState &state() const { return controller->state(); }
    void settle() { vantery::test::drainEvents(); }
};

QString outcomeText(const CallState &s) {
    return s.outcome ? outcomeLabel(englishL10n(), *s.outcome) : QStringLiteral("<none>");
}

TEST(CallController, ARingOlderThanAMinuteTimesOutAtOnce) {
    {
        Rig rig;
        rig.ring(true, CallParticipantState::Joined, 61);
        rig.make();
        rig.time->advance(0ms);
        EXPECT_EQ(rig.state().phase, CallPhase::Ended);
        EXPECT_EQ(outcomeText(rig.state()), QStringLiteral("No answer"));
    }
    {
        Rig rig;
        rig.ring(false, CallParticipantState::Ringing, 61);
        rig.make();
        rig.time->advance(0ms);
        EXPECT_EQ(outcomeText(rig.state()), QStringLiteral("Missed call"));
        EXPECT_EQ(rig.ringtone->log, (QStringList{"start c1", "stop c1"}));
    }
    {
        // A fresh ring waits out its 60 s.
        Rig rig;
        rig.ring(false, CallParticipantState::Ringing, 10);
        rig.make();
        rig.time->advance(49s);
        EXPECT_EQ(rig.state().phase, CallPhase::IncomingRinging);
        rig.time->advance(1s);
        EXPECT_EQ(rig.state().outcome, CallOutcome::Missed);
    }
}

TEST(CallController, HangingUpDeclinesARingInAndCancelsARingOut) {
    struct Case {
        bool placedHere;
        const char *procedure;
        CallOutcome outcome;
        CallEndCause cause;
    };
    for (const Case &c : {Case{false, "decline_call", CallOutcome::DeclinedHere, CallEndCause::Declined},
                          Case{true, "leave_call", CallOutcome::Cancelled, CallEndCause::Local}}) {
        Rig rig;
        rig.ring(c.placedHere, c.placedHere ? CallParticipantState::Joined : CallParticipantState::Ringing);
        rig.make();
        vantery::test::await(rig.controller->hangUp());
        rig.settle();
        EXPECT_TRUE(rig.repo->procedures.contains(QString::fromLatin1(c.procedure)));
        EXPECT_EQ(rig.state().outcome, c.outcome);
        ASSERT_EQ(rig.ui->ends.size(), 1);
        EXPECT_EQ(rig.ui->ends.first(), c.cause);
        EXPECT_FALSE(rig.controller->holdsRealtime());
    }
}

// What runs in the call (remote control's grants) ends its part before the device leaves: the
// leave waits for the call's own steps, for no other call's, at most kLeaveStepsLimit; a
// declined ring runs none.
TEST(CallController, AHangUpLeavesOnceTheCallsOwnStepsHaveEnded) {
    struct Case {
        const char *what;
        bool placedHere;
        bool stepEnds;
        QStringList procedures;
    };
    for (const Case &c : {Case{"a step that ends", true, true, {"step", "leave_call"}},
                          Case{"a step that never ends", true, false, {"step", "leave_call"}},
                          Case{"a ring declined", false, true, {"decline_call"}}}) {
        Rig rig;
        rig.ring(c.placedHere, c.placedHere ? CallParticipantState::Joined : CallParticipantState::Ringing);
        rig.make();
        auto release = std::make_shared<Completion>();
        rig.steps->add(kCall, [&rig, release]() -> QCoro::Task<void> {
            rig.repo->procedures.append(QStringLiteral("step"));
            auto w = waitFor(release);
            co_await std::move(w);
        });
        rig.steps->add(QStringLiteral("c2"), [&rig]() -> QCoro::Task<void> {
            rig.repo->procedures.append(QStringLiteral("another call's step"));
            co_return;
        });
        rig.repo->procedures.clear();
        auto hangingUp = rig.controller->hangUp();
        rig.settle();
        if (c.placedHere) {
            EXPECT_EQ(rig.repo->procedures, QStringList{QStringLiteral("step")})
                << c.what << ": left before the step ended";
            if (c.stepEnds) {
                release->finish();
            } else {
                rig.time->advance(kLeaveStepsLimit - 1ms);
                EXPECT_FALSE(rig.repo->procedures.contains(QStringLiteral("leave_call"))) << c.what;
                rig.time->advance(1ms);
            }
        }
        vantery::test::await(std::move(hangingUp));
        rig.settle();
        EXPECT_EQ(rig.repo->procedures.mid(0, c.procedures.size()), c.procedures) << c.what;
        EXPECT_FALSE(rig.repo->procedures.contains(QStringLiteral("another call's step"))) << c.what;
        release->finish();
    }
}

TEST(CallController, AnAcceptedCallJoinsItsMediaBeatsAndLeavesWhenItEnds) {
    Rig rig;
    rig.defaults.joinWithCameraOff = true;
    rig.ring(false, CallParticipantState::Ringing);
    rig.make();
    EXPECT_EQ(rig.state().phase, CallPhase::IncomingRinging);
    vantery::test::await(rig.controller->accept());
    rig.settle();
    EXPECT_EQ(rig.state().phase, CallPhase::InCall);
    EXPECT_TRUE(rig.state().acceptedHere);
    ASSERT_EQ(rig.video->requests.size(), 1);
    EXPECT_FALSE(rig.video->requests[0].camera);
    EXPECT_TRUE(rig.video->requests[0].microphone);
    EXPECT_EQ(rig.state().mediaState, CallMediaState::Connected);
    EXPECT_TRUE(rig.controller->holdsRealtime());
    EXPECT_TRUE(rig.holds->state().contains(QStringLiteral("call:c1")));
    EXPECT_EQ(rig.repo->procedures.count(QStringLiteral("call_heartbeat")), 1);
    rig.time->advance(30s);
    EXPECT_EQ(rig.repo->procedures.count(QStringLiteral("call_heartbeat")), 2);

    // The other side hangs up: the snapshot ends the call and the media is left.
    rig.repo->snapshot->session.status = CallStatus::Ended;
    rig.repo->snapshot->participants[0].state = CallParticipantState::Left;
    vantery::test::await(rig.controller->reload());
    rig.settle();
    EXPECT_EQ(outcomeText(rig.state()), QStringLiteral("Call ended"));
    EXPECT_EQ(rig.ui->ends.first(), CallEndCause::RemoteEnded);
    EXPECT_EQ(rig.video->next->leaves, 1);
    EXPECT_EQ(rig.state().mediaState, CallMediaState::Idle);
    EXPECT_FALSE(rig.controller->holdsRealtime());
}

TEST(CallController, MediaDisconnectedForAMinuteEndsWithTheConnectionLost) {
    Rig rig;
    rig.ring(true, CallParticipantState::Joined, 0, CallStatus::Active);
    rig.make();
    rig.settle();
    ASSERT_EQ(rig.state().mediaState, CallMediaState::Connected);
    // A short drop that recovers changes nothing.
    rig.video->next->setConnection(VideoConnectionState::Disconnected);
    rig.time->advance(59s);
    rig.video->next->setConnection(VideoConnectionState::Connected);
    rig.time->advance(5s);
    EXPECT_EQ(rig.state().phase, CallPhase::InCall);
    rig.video->next->setConnection(VideoConnectionState::Disconnected);
    EXPECT_EQ(rig.state().mediaState, CallMediaState::Disconnected);
    rig.time->advance(60s);
    rig.settle();
    EXPECT_EQ(rig.state().outcome, CallOutcome::ConnectionLost);
    EXPECT_TRUE(rig.repo->procedures.contains(QStringLiteral("leave_call")));
    EXPECT_EQ(rig.ui->ends.first(), CallEndCause::Local);
}

// A media that gave up because the service has this device out of the call (a call ended during
// a long cut, the service hearing no heartbeat) ends the call on screen at once, with words,
// instead of waiting out the minute.
TEST(CallController, MediaOutOfTheCallEndsAtOnceWithTheConnectionLost) {
    Rig rig;
    rig.ring(true, CallParticipantState::Joined, 0, CallStatus::Active);
    rig.make();
    rig.settle();
    ASSERT_EQ(rig.state().mediaState, CallMediaState::Connected);
    rig.video->next->setConnection(VideoConnectionState::Reconnecting);
    rig.repo->heartbeatTaken = false;
    rig.time->advance(kHeartbeatInterval + kHeartbeatGrace + 1s);
    rig.settle();
    rig.video->next->outOfCall = true;
    rig.video->next->setConnection(VideoConnectionState::Disconnected);
    rig.settle();
    EXPECT_EQ(rig.state().phase, CallPhase::Ended);
    EXPECT_EQ(outcomeText(rig.state()), QStringLiteral("The call ended: the connection was lost"));
    EXPECT_EQ(rig.video->next->leaves, 1);
}

TEST(CallController, AJoinOverNinetySecondsFailsWithTheNetworkTextAndTheLateCallIsLeft) {
    Rig rig;
    rig.video->gate = std::make_shared<Completion>();
    rig.ring(true, CallParticipantState::Joined, 0, CallStatus::Active);
    rig.make();
    EXPECT_EQ(rig.state().mediaState, CallMediaState::Joining);
    rig.time->advance(90s);
    rig.settle();
    EXPECT_EQ(rig.state().mediaState, CallMediaState::Failed);
    EXPECT_EQ(videoErrorText(englishL10n(), rig.state().mediaError),
              QStringLiteral("Can't reach the call. Check your connection."));
    EXPECT_EQ(rig.state().phase, CallPhase::InCall);
    rig.video->gate->finish();
    rig.settle();
    EXPECT_EQ(rig.video->next->leaves, 1);
    EXPECT_EQ(rig.controller->videoCall(), nullptr);
}

TEST(CallController, APushCancelCountsForItsOwnCallOnly) {
    Rig rig;
    rig.ring(false, CallParticipantState::Ringing);
    rig.make();
    EXPECT_EQ(rig.state().phase, CallPhase::IncomingRinging);
    rig.hub->cancel(QStringLiteral("another"), CallCancelReason::Answered);
    EXPECT_EQ(rig.state().phase, CallPhase::IncomingRinging);
    rig.hub->cancel(kCall, CallCancelReason::Answered);
    EXPECT_EQ(rig.state().outcome, CallOutcome::AnsweredElsewhere);
}

TEST(CallController, AnswerWhenRingingBeforeTheFirstSnapshotAccepts) {
    Rig rig;
    rig.ring(false, CallParticipantState::Ringing);
    CallServices s;
    s.repository = rig.repo;
    s.now = rig.time->nowFn();
    s.timers = rig.time;
    s.ringtone = rig.ringtone;
    s.incomingUi = rig.ui;
    s.video = rig.video;
    s.callSignals = rig.hub;
    s.userId = [] { return std::optional<QString>(kMe); };
    s.installationId = [] { return QStringLiteral("dev"); };
    CallController controller(kCall, s);
    controller.start();
    controller.answerWhenRinging();  // still loading
    EXPECT_EQ(controller.state().phase, CallPhase::Loading);
    vantery::test::drainEvents();
    EXPECT_TRUE(rig.repo->procedures.contains(QStringLiteral("join_call")));
    EXPECT_TRUE(controller.state().acceptedHere);
}

TEST(CallController, TheSharedWindowIsFramedWhileTheMediaIsConnected) {
    Rig rig;
    rig.ring(true, CallParticipantState::Joined, 0, CallStatus::Active);
    rig.make();
    rig.settle();
    rig.video->next->share(VideoSharedScreen{VideoSharedScreen::SourceType::Window, QStringLiteral("77"), true, {}});
    vantery::test::await(rig.border->idle());
    EXPECT_EQ(rig.frame->calls, QStringList{QStringLiteral("show 77 ff7318a7")});
    rig.video->next->setConnection(VideoConnectionState::Disconnected);
    vantery::test::await(rig.border->idle());
    EXPECT_EQ(rig.frame->calls.last(), QStringLiteral("hide"));
    rig.video->next->setConnection(VideoConnectionState::Connected);
    vantery::test::await(rig.border->idle());
    EXPECT_EQ(rig.frame->calls.last(), QStringLiteral("show 77 ff7318a7"));
    vantery::test::await(rig.controller->hangUp());
    rig.settle();
    vantery::test::await(rig.border->idle());
    EXPECT_EQ(rig.frame->calls.last(), QStringLiteral("hide"));
}

TEST(CallController, ABackendWithoutTheHeartbeatSilencesItForTheCall) {
    Rig rig;
    rig.repo->heartbeatUnsupported = true;
    rig.ring(true, CallParticipantState::Joined, 0, CallStatus::Active);
    rig.make();
    rig.settle();
    EXPECT_TRUE(rig.controller->heartbeatSilenced());
    rig.time->advance(120s);
    EXPECT_EQ(rig.repo->procedures.count(QStringLiteral("call_heartbeat")), 1);
}

// A failed media join is not tried again by itself (reloads, call events, time): only the
// retry asks again.
TEST(CallController, AFailedMediaJoinStaysFailedUntilAskedAgain) {
    Rig rig;
    rig.video->failure = std::make_exception_ptr(VideoException(VideoErrorKind::Network));
    rig.ring(true, CallParticipantState::Joined, 0, CallStatus::Active);
    rig.make();
    rig.settle();
    EXPECT_EQ(rig.video->requests.size(), 1);
    EXPECT_EQ(rig.state().mediaState, CallMediaState::Failed);
    for (int i = 0; i < 20; ++i) {
        vantery::test::await(rig.controller->reload());
        rig.time->advance(6s);
        rig.settle();
    }
    EXPECT_EQ(rig.video->requests.size(), 1);
    EXPECT_EQ(rig.state().phase, CallPhase::InCall);
    vantery::test::await(rig.controller->joinMedia());
    rig.settle();
    EXPECT_EQ(rig.video->requests.size(), 2);
    EXPECT_EQ(rig.state().mediaState, CallMediaState::Failed);
    rig.video->failure = nullptr;
    vantery::test::await(rig.controller->joinMedia());
    rig.settle();
    EXPECT_EQ(rig.state().mediaState, CallMediaState::Connected);
}

// The network went as the call was answered: the media join got no answer, no beat went out, and
// the service counts this device out and ends the call. That end is the connection's, with words;
// one whose join was refused for another reason reads as the plain end it is.
TEST(CallController, ACallEndedAfterItsMediaJoinGotNoAnswerEndsForTheConnection) {
    for (const bool network : {true, false}) {
        SCOPED_TRACE(network ? "no answer" : "refused");
        Rig rig;
        rig.video->failure =
            std::make_exception_ptr(VideoException(network ? VideoErrorKind::Network : VideoErrorKind::NotAllowed));
        rig.ring(false, CallParticipantState::Ringing);
        rig.make();
        vantery::test::await(rig.controller->accept());
        rig.settle();
        ASSERT_EQ(rig.state().mediaState, CallMediaState::Failed);
        rig.time->advance(45s);
        rig.repo->snapshot->session.status = CallStatus::Ended;
        rig.repo->snapshot->session.answeredAt = rig.time->now();
        rig.repo->snapshot->participants[0].state = CallParticipantState::Left;
        vantery::test::await(rig.controller->reload());
        rig.settle();
        EXPECT_EQ(rig.state().outcome, network ? CallOutcome::ConnectionLost : CallOutcome::Completed);
    }
}

std::optional<QString> rejoinRefusal(CallController &controller) {
    try {
        vantery::test::await(controller.rejoin());
    } catch (const AppException &e) {
        return e.code().value_or(QStringLiteral("<none>")) + QStringLiteral(": ") + e.message();
    }
    return std::nullopt;
}

// The app ended in a call without leaving it; started again, its controller reads the call as
// one this device does not run (no media). Asked to rejoin, even before its first read, it asks
// the service and then joins the media as for an answered call, once.
TEST(CallController, ALiveCallThisDeviceLeftBehindIsJoinedAgainThroughTheService) {
    Rig rig;
    rig.ring(false, CallParticipantState::Joined, 30, CallStatus::Active);
    rig.make(false);
    EXPECT_EQ(rig.state().phase, CallPhase::Loading);
    EXPECT_EQ(rejoinRefusal(*rig.controller), std::nullopt);
    rig.settle();
    EXPECT_EQ(rig.repo->procedures.count(QStringLiteral("join_call")), 1);
    EXPECT_TRUE(rig.state().acceptedHere);
    ASSERT_EQ(rig.video->requests.size(), 1);
    EXPECT_FALSE(rig.video->requests[0].outgoing);
    EXPECT_EQ(rig.state().mediaState, CallMediaState::Connected);
    EXPECT_TRUE(rig.controller->isThisDevicesCall());
    EXPECT_EQ(rig.repo->procedures.count(QStringLiteral("call_heartbeat")), 1);

    EXPECT_EQ(rejoinRefusal(*rig.controller), std::nullopt);
    rig.settle();
    EXPECT_EQ(rig.repo->procedures.count(QStringLiteral("join_call")), 1) << "a call run here is not joined again";
    EXPECT_EQ(rig.video->requests.size(), 1);
}

// Only the service says whether the user is still in the call: a refusal joins no media and
// reads the call again; a call already over is not asked for.
TEST(CallController, ARejoinTheServiceRefusesOrThatComesTooLateJoinsNoMedia) {
    {
        Rig rig;
        rig.ring(false, CallParticipantState::Joined, 30, CallStatus::Active);
        rig.make();
        EXPECT_EQ(rig.state().phase, CallPhase::InCall);
        EXPECT_TRUE(rig.video->requests.isEmpty()) << "no media for a call this device did not answer";
        rig.repo->joinFailure = std::make_exception_ptr(AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.callsOutcomeNotFound(); }, false,
            QStringLiteral("P0002"), nullptr));
        const int fetches = rig.repo->fetches;
        EXPECT_EQ(rejoinRefusal(*rig.controller), QStringLiteral("P0002: This call is no longer available"));
        rig.settle();
        EXPECT_TRUE(rig.video->requests.isEmpty());
        EXPECT_FALSE(rig.state().acceptedHere);
        EXPECT_GT(rig.repo->fetches, fetches);
    }
    {
        Rig rig;
        rig.ring(false, CallParticipantState::Left, 30, CallStatus::Ended);
        rig.make();
        EXPECT_EQ(rejoinRefusal(*rig.controller), QStringLiteral("P0002: This call is no longer available"));
        EXPECT_FALSE(rig.repo->procedures.contains(QStringLiteral("join_call")));
        EXPECT_TRUE(rig.video->requests.isEmpty());
    }
}

// An answer the service refuses as settled says how the ring ended, as the call reads then: taken
// on another of the user's devices a moment earlier, or over meanwhile. Neither leaves the call
// (that would end it for the device that holds it) nor runs media here; any other refusal is a
// failed join.
TEST(CallController, AnAnswerRefusedAsSettledEndsAsTheCallNowReads) {
    struct Case {
        const char *what;
        const char *code;
        CallParticipantState mineThen;
        CallStatus statusThen;
        CallOutcome outcome;
    };
    for (const Case &c : {Case{"answered on another device", "P0002", CallParticipantState::Joined, CallStatus::Active,
                               CallOutcome::AnsweredElsewhere},
                          Case{"called off meanwhile", "P0002", CallParticipantState::Missed, CallStatus::Ended,
                               CallOutcome::Missed},
                          Case{"declined on another device", "P0002", CallParticipantState::Declined,
                               CallStatus::Ended, CallOutcome::DeclinedElsewhere},
                          Case{"another refusal", "54000", CallParticipantState::Ringing, CallStatus::Ringing,
                               CallOutcome::Failed}}) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.ring(false, CallParticipantState::Ringing);
        rig.make();
        ASSERT_EQ(rig.state().phase, CallPhase::IncomingRinging);
        rig.repo->joinFailure = std::make_exception_ptr(AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.callsOutcomeNotFound(); }, false,
            QString::fromLatin1(c.code), nullptr));
        rig.repo->snapshot->participants = {{kMe, c.mineThen}, {kOther, CallParticipantState::Joined}};
        rig.repo->snapshot->session.status = c.statusThen;
        vantery::test::await(rig.controller->accept());
        rig.settle();
        EXPECT_EQ(rig.state().phase, CallPhase::Ended);
        EXPECT_EQ(rig.state().outcome, c.outcome) << outcomeText(rig.state()).toStdString();
        EXPECT_TRUE(rig.video->requests.isEmpty());
        EXPECT_FALSE(rig.repo->procedures.contains(QStringLiteral("leave_call")));
        EXPECT_EQ(rig.ringtone->log.last(), QStringLiteral("stop c1"));
    }
}

// Two devices answer at once. The winner's answer comes in as this device's row joined while its
// own answer is still on its way: the call looks answered here and its media starts joining (the
// media service refuses it). The refusal that follows ends the ring as answered elsewhere, with
// no leave (that would end the winner's call) and no media kept, however the media join ends.
TEST(CallController, AnAnswerRefusedAfterTheOtherDevicesAnswerWasReadEndsTheRing) {
    for (const bool mediaRefused : {true, false}) {
        SCOPED_TRACE(mediaRefused ? "media refused" : "media admitted late");
        Rig rig;
        rig.ring(false, CallParticipantState::Ringing);
        rig.make();
        ASSERT_EQ(rig.state().phase, CallPhase::IncomingRinging);
        rig.repo->joinGate = std::make_shared<Completion>();
        rig.video->gate = std::make_shared<Completion>();
        if (mediaRefused) rig.video->failure = std::make_exception_ptr(VideoException(VideoErrorKind::NotAllowed));
        auto answering = rig.controller->accept();
        ASSERT_EQ(rig.state().phase, CallPhase::Connecting);
        rig.repo->snapshot->participants = {{kMe, CallParticipantState::Joined}, {kOther, CallParticipantState::Joined}};
        rig.repo->snapshot->session.status = CallStatus::Active;
        vantery::test::await(rig.controller->reload());
        rig.settle();
        ASSERT_EQ(rig.state().phase, CallPhase::InCall);
        ASSERT_EQ(rig.video->requests.size(), 1);
        rig.repo->joinFailure = std::make_exception_ptr(AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.callsOutcomeNotFound(); }, false,
            QStringLiteral("P0002"), nullptr));
        rig.repo->joinGate->finish();
        vantery::test::await(std::move(answering));
        rig.settle();
        EXPECT_EQ(rig.state().phase, CallPhase::Ended);
        EXPECT_EQ(rig.state().outcome, CallOutcome::AnsweredElsewhere) << outcomeText(rig.state()).toStdString();
        EXPECT_EQ(rig.ui->ends, QList<CallEndCause>{CallEndCause::AnsweredElsewhere});
        rig.video->gate->finish();
        rig.settle();
        EXPECT_EQ(rig.state().outcome, CallOutcome::AnsweredElsewhere);
        EXPECT_EQ(rig.controller->videoCall(), nullptr);
        EXPECT_EQ(rig.video->next->leaves, mediaRefused ? 0 : 1);
        EXPECT_FALSE(rig.repo->procedures.contains(QStringLiteral("leave_call")));
        EXPECT_FALSE(rig.repo->procedures.contains(QStringLiteral("decline_call")));
        EXPECT_EQ(rig.ringtone->log.last(), QStringLiteral("stop c1"));
    }
}

// The engine's first connection and the permission answer are readied while a ring waits for its
// answer, once, and never when media joins at once (a ring placed here joins it while ringing out).
TEST(CallController, TheEngineWarmsWhileARingWaitsForItsAnswer) {
    {
        Rig rig;
        rig.ring(false, CallParticipantState::Ringing);
        rig.make();
        EXPECT_EQ(rig.video->prewarms, 1);
        // The permission answer is readied while it rings, and asked for at the join.
        EXPECT_EQ(rig.permissions->prepares, 1);
        EXPECT_EQ(rig.permissions->requests, 0);
        vantery::test::await(rig.controller->accept());
        rig.settle();
        EXPECT_EQ(rig.video->prewarms, 1);
        EXPECT_EQ(rig.permissions->prepares, 1);
        EXPECT_EQ(rig.permissions->requests, 1);
        EXPECT_EQ(rig.video->requests.size(), 1);
    }
    {
        Rig rig;
        rig.ring(true, CallParticipantState::Joined);
        rig.make();
        EXPECT_EQ(rig.state().phase, CallPhase::OutgoingRinging);
        EXPECT_EQ(rig.video->prewarms, 0);
        EXPECT_EQ(rig.permissions->prepares, 0);
    }
}

// A call placed here joins its room while it rings, so that the answer is heard at once, but its
// gate lets its microphone and camera out only once the other is in the call: her choice is held
// meanwhile, and a ring given up closes the gate with nothing sent.
TEST(CallController, ARingOutSendsNoMicrophoneOrCameraUntilItIsAnswered) {
    for (const bool answered : {true, false}) {
        Rig rig;
        rig.ring(true, CallParticipantState::Joined);
        rig.make();
        ASSERT_EQ(rig.state().phase, CallPhase::OutgoingRinging);
        ASSERT_EQ(rig.video->requests.size(), 1);
        const std::shared_ptr<PublishGate> gate = rig.video->requests[0].gate;
        ASSERT_TRUE(gate);
        EXPECT_TRUE(gate->presencePass()) << "the room is joined while it rings";
        EXPECT_TRUE(gate->chosen(GatedMedia::microphone));
        EXPECT_TRUE(gate->chosen(GatedMedia::camera));
        EXPECT_FALSE(gate->allows(GatedMedia::microphone));
        EXPECT_FALSE(gate->allows(GatedMedia::camera));
        EXPECT_EQ(rig.permissions->requests, 1);  // asked for what it will send, before the answer
        EXPECT_TRUE(rig.video->next->switches.isEmpty());
        if (answered) {
            rig.repo->snapshot->session.status = CallStatus::Active;
            rig.repo->snapshot->participants = {{kMe, CallParticipantState::Joined}, {kOther, CallParticipantState::Joined}};
            vantery::test::await(rig.controller->reload());
            rig.settle();
            EXPECT_EQ(rig.state().phase, CallPhase::InCall);
            EXPECT_TRUE(gate->allows(GatedMedia::microphone));
            EXPECT_TRUE(gate->allows(GatedMedia::camera));
        } else {
            vantery::test::await(rig.controller->hangUp());
            rig.settle();
            EXPECT_FALSE(gate->presencePass());
            EXPECT_FALSE(gate->allows(GatedMedia::microphone));
        }
        EXPECT_TRUE(rig.video->next->switches.isEmpty()) << "the controller switches nothing itself";
        EXPECT_EQ(rig.video->requests.size(), 1);
    }
}

// The user's live calls follow the user channel: a change of the user's call rows, or the
// channel joined again, reads them from the service; other rows do not.
TEST(LiveCallsStream, ReadsTheServiceAgainWhenTheUsersCallRowsChange) {
    Rig rig;
    rig.ring(false, CallParticipantState::Joined, 30, CallStatus::Active);
    rig.repo->joined = {*rig.repo->snapshot};
    LiveCallsStream stream(rig.repo, kMe);
    EXPECT_FALSE(stream.state().has_value()) << "unknown before the first answer";
    stream.refresh();
    rig.settle();
    ASSERT_TRUE(stream.state());
    EXPECT_EQ(stream.state()->value(QStringLiteral("dm")).callId, kCall);

    int changes = 0;
    QObject::connect(&stream, &ControllerBase::changed, [&changes] { ++changes; });
    const auto change = [](const char *table) {
        DbChange c;
        c.table = QString::fromLatin1(table);
        c.event = DbEvent::Update;
        return FeedEvent(FeedChange{c});
    };
    stream.onEvent(change("call_participants"));
    rig.settle();
    EXPECT_EQ(changes, 0) << "the same calls are no change";
    EXPECT_EQ(rig.repo->joinedFetches, 2);

    rig.repo->joined.clear();  // the call ended: the user's row says left
    stream.onEvent(change("org_members"));
    rig.settle();
    EXPECT_EQ(rig.repo->joinedFetches, 2);
    stream.onEvent(change("call_participants"));
    rig.settle();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(stream.state() && stream.state()->isEmpty());
    stream.onEvent(FeedEvent(FeedReady{}));
    rig.settle();
    EXPECT_EQ(rig.repo->joinedFetches, 4);
}

// A ring this user placed turns live with the callee's answer, which changes only the callee's
// row and the session: the stream follows the session of each open call the user is joined in.
TEST(LiveCallsStream, FollowsTheSessionOfTheUsersOpenCalls) {
    Rig rig;
    rig.ring(true, CallParticipantState::Joined, 5, CallStatus::Ringing);
    rig.repo->joined = {*rig.repo->snapshot};
    auto hub = CallEventHub::create(rig.repo);
    LiveCallsStream stream(rig.repo, kMe, hub);
    stream.refresh();
    rig.settle();
    ASSERT_TRUE(stream.state());
    EXPECT_TRUE(stream.state()->isEmpty()) << "a ring is no live call";
    EXPECT_EQ(hub->listeners(kCall), 1);

    rig.repo->joined[0].session.status = CallStatus::Active;  // answered
    DbChange answered;
    answered.table = QStringLiteral("call_sessions");
    answered.event = DbEvent::Update;
    rig.repo->feed.emit(callTopic(kCall), FeedChange{answered});
    rig.settle();
    EXPECT_EQ(stream.state()->value(QStringLiteral("dm")).callId, kCall);

    rig.repo->joined.clear();  // over: the call is no longer followed
    rig.repo->feed.emit(callTopic(kCall), FeedChange{answered});
    rig.settle();
    EXPECT_TRUE(stream.state()->isEmpty());
    EXPECT_EQ(hub->listeners(kCall), 0);
}

TEST(CallController, QuittingLeavesThisDevicesCallsAndDeclinesNoRing) {
    struct Case {
        const char *name;
        bool placedHere;
        CallParticipantState mine;
        CallStatus status;
        bool accept;
        const char *procedure;  // the procedure the quit sends, or none
    };
    for (const Case &c : {
             Case{"ringing here", false, CallParticipantState::Ringing, CallStatus::Ringing, false, nullptr},
             Case{"ringing out from here", true, CallParticipantState::Joined, CallStatus::Ringing, false, "leave_call"},
             Case{"accepted here", false, CallParticipantState::Ringing, CallStatus::Ringing, true, "leave_call"},
             Case{"in the call on another device", false, CallParticipantState::Joined, CallStatus::Active, false, nullptr},
         }) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.ring(c.placedHere, c.mine, 0, c.status);
        rig.make();
        if (c.accept) vantery::test::await(rig.controller->accept());
        rig.settle();
        const CallPhase before = rig.state().phase;
        vantery::test::await(rig.controller->leaveForQuit());
        rig.settle();
        EXPECT_FALSE(rig.repo->procedures.contains(QStringLiteral("decline_call")));
        if (c.procedure) {
            EXPECT_TRUE(rig.repo->procedures.contains(QString::fromLatin1(c.procedure)));
            EXPECT_EQ(rig.state().phase, CallPhase::Ended);
        } else {
            EXPECT_FALSE(rig.repo->procedures.contains(QStringLiteral("leave_call")));
            EXPECT_EQ(rig.state().phase, before);
        }
        if (before == CallPhase::IncomingRinging) {
            EXPECT_EQ(rig.ringtone->log.last(), QStringLiteral("stop c1"));
        }
    }
}

TEST(CallController, TheDefaultDevicesAreAppliedOnceTheCallListsThem) {
    Rig rig;
    rig.defaults.microphone = StoredDevice{QStringLiteral("old-id"), QStringLiteral("USB mic")};
    rig.defaults.camera = StoredDevice{QStringLiteral("cam-2"), QString()};
    rig.ring(true, CallParticipantState::Joined, 0, CallStatus::Active);
    rig.make();
    rig.settle();
    EXPECT_TRUE(rig.video->next->selections.isEmpty());
    rig.video->next->setDevices({{QStringLiteral("m1"), VideoDeviceKind::Microphone, QStringLiteral("Built-in"), true, true},
                                 {QStringLiteral("m2"), VideoDeviceKind::Microphone, QStringLiteral("USB mic"), false, false},
                                 {QStringLiteral("cam-2"), VideoDeviceKind::Microphone, QStringLiteral("x"), false, false},
                                 {QStringLiteral("cam-1"), VideoDeviceKind::Camera, QStringLiteral("c"), false, true}});
    rig.settle();
    // The microphone is found by its label; no camera with that id: the microphone's id is no camera.
    ASSERT_EQ(rig.video->next->selections.size(), 1);
    EXPECT_EQ(rig.video->next->selections[0].id, QStringLiteral("m2"));
}

TEST(CallController, NoDeviceListWithinTwelveSecondsSwitchesNothing) {
    Rig rig;
    rig.defaults.microphone = StoredDevice{QStringLiteral("m2"), QString()};
    rig.ring(true, CallParticipantState::Joined, 0, CallStatus::Active);
    rig.make();
    rig.settle();
    rig.time->advance(12s);
    rig.video->next->setDevices({{QStringLiteral("m2"), VideoDeviceKind::Microphone, {}, false, false}});
    rig.settle();
    EXPECT_TRUE(rig.video->next->selections.isEmpty());
}

}  // namespace
}  // namespace vantery::calls

namespace vantery::calls {
namespace {

// The app's providers over the rig's fakes.
std::vector<ProviderOverride> appServicesOf(Rig &rig) {
    return {
        callRepositoryProvider.overrideWithValue(rig.repo),
        callEventHubProvider.overrideWithValue(CallEventHub::create(rig.repo)),
        videoProviderProvider.overrideWithValue(rig.video),
        ringtoneProvider.overrideWithValue(rig.ringtone),
        timerFactoryProvider.overrideWithValue(rig.time),
        callClockProvider.overrideWithValue(rig.time->nowFn()),
        currentUserIdProvider.overrideWithValue(std::optional<QString>(kMe)),
        installationIdProvider.overrideWithValue(QStringLiteral("dev")),
        prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(std::make_shared<MemoryPrefsStore>())),
        shareBorderProvider.overrideWithValue(rig.border),
    };
}

// Through the app's providers: the hold a ringing call takes, and every later change of the
// notifiers it uses, leave the call's controller in place.
TEST(CallControllerProvider, KeepsOneControllerThroughItsOwnHoldsAndChanges) {
    Rig rig;
    rig.ring(true, CallParticipantState::Joined);
    ProviderContainer container(appServicesOf(rig));
    auto listening = container.listen<std::shared_ptr<CallController>>(callControllerProvider(kCall), [](const auto &) {});
    auto first = container.read(callControllerProvider(kCall));
    vantery::test::drainEvents();
    EXPECT_EQ(first->state().phase, CallPhase::OutgoingRinging);
    EXPECT_TRUE(container.read(realtimeHoldsProvider)->state().contains(QStringLiteral("call:c1")));
    vantery::test::await(container.read(callDefaultsProvider)->setJoinWithMicOff(true));
    vantery::test::drainEvents();
    EXPECT_EQ(container.read(callControllerProvider(kCall)).get(), first.get());
}

// The call's media is one of my calls while joined; leaving gives it back on the next turn,
// through the set itself.
TEST(CallControllerProvider, MyCallsHoldTheJoinedMediaUntilTheTurnAfterLeaving) {
    Rig rig;
    rig.ring(true, CallParticipantState::Joined);
    ProviderContainer container(appServicesOf(rig));
    auto listening = container.listen<std::shared_ptr<CallController>>(callControllerProvider(kCall), [](const auto &) {});
    auto controller = container.read(callControllerProvider(kCall));
    vantery::test::drainEvents();
    const auto mine = container.read(myCallsProvider);
    ASSERT_TRUE(mine->state().contains(kCall));
    auto leaving = controller->hangUp();
    EXPECT_TRUE(mine->state().contains(kCall));
    vantery::test::await(std::move(leaving));
    vantery::test::drainEvents();
    EXPECT_FALSE(mine->state().contains(kCall));
}

// The app's way round: a call whose media cannot be joined (no media service, an SFU out of
// reach) is tried once, whatever changes around it, and keeps its controller.
TEST(CallControllerProvider, AFailedMediaJoinIsNotRetriedByTheChangesAroundIt) {
    Rig rig;
    rig.video->failure = std::make_exception_ptr(VideoException(VideoErrorKind::Network));
    rig.ring(true, CallParticipantState::Joined);
    ProviderContainer container(appServicesOf(rig));
    auto listening = container.listen<std::shared_ptr<CallController>>(callControllerProvider(kCall), [](const auto &) {});
    auto first = container.read(callControllerProvider(kCall));
    vantery::test::drainEvents();
    EXPECT_EQ(first->state().mediaState, CallMediaState::Failed);
    for (int i = 0; i < 10; ++i) {
        vantery::test::await(container.read(callDefaultsProvider)->setJoinWithMicOff(i % 2 == 0));
        vantery::test::await(container.read(callControllerProvider(kCall))->reload());
        rig.time->advance(10s);
        vantery::test::drainEvents();
    }
    EXPECT_EQ(container.read(callControllerProvider(kCall)).get(), first.get());
    EXPECT_EQ(rig.video->requests.size(), 1);
}

}  // namespace
}  // namespace vantery::calls
