// The call's pop-out window: opening, re-targeting, closing rules with the leave prompt, the end
// toast, and the main router's redirect of call locations.

#include "vantery/features/calls/application/call_popout.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/features/calls/tests/call_fakes.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery::calls {
namespace {

using vantery::test::await;
using vantery::test::drainEvents;

// Runs the pop-out controller, its presenter and the main router's redirect against fake windows,
// a fake repository and a fake clock. PopoutRig joins them: the controller under test asks the rig
// for a call's CallController, opens windows through FakeWindows and hands its notices back as
// strings in toasts. A test sets the repository's snapshot first, because a CallController reads
// it when started, then opens the window and changes the call, the clock or the connection. Work
// that is put off runs only in drainEvents, so results are checked after it.
const QString kId = QStringLiteral("0c0c0c0c-0000-4000-8000-000000000001");
const QString kOtherId = QStringLiteral("0c0c0c0c-0000-4000-8000-000000000002");

// Writes what it is told into a log owned by FakeWindows, so the entries can still be read after
// the window itself is destroyed. The log must therefore outlive the window.
struct FakeWindow final : CallWindow {
    QStringList *log;
    explicit FakeWindow(QStringList *l) : log(l) {}
    qint64 viewId() const override { return 7; }
    void activate() override { log->append(QStringLiteral("activate")); }
    void setTitle(const QString &t) override { log->append(QStringLiteral("title ") + t); }
    void showCall(const QString &id, bool) override { log->append(QStringLiteral("show ") + id); }
    void destroy() override { log->append(QStringLiteral("destroy")); }
};

struct FakeWindows final : CallWindows {
    QStringList log;
    QList<CallWindowRequest> requests;
    bool available = true;
    bool fails = false;
    bool isAvailable() const override { return available; }
    std::unique_ptr<CallWindow> open(const CallWindowRequest &r) override {
        // Recorded before the failure is decided, so requests counts attempts to open a window and
        // not windows opened.
        requests.append(r);
        if (fails) return nullptr;
        return std::make_unique<FakeWindow>(&log);
    }
};

// The callbacks given to popout capture this, so the rig has to stay where it was built. popout is
// created in the constructor body, when the members those callbacks use already exist.
struct PopoutRig {
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    std::shared_ptr<test::FakeRepository> repo = std::make_shared<test::FakeRepository>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::map<QString, std::shared_ptr<CallController>> controllers;
    QStringList toasts;
    std::function<void()> action;  // the last toast's
    std::shared_ptr<CallPopoutController> popout;
    PopoutRig() {
        popout = std::make_shared<CallPopoutController>(
            windows, [this](const QString &id) { return controller(id); },
            [this](const CallNotice &n) {
                // Flattens a notice to one string that tests compare whole: key, text and, if
                // there is an action label, the label in brackets, as in "call-window-ended: ...
                // [Join]".
                toasts.append(
                    n.key + QStringLiteral(": ") + n.text +
                    (n.actionLabel.isEmpty() ? QString() : QStringLiteral(" [") + n.actionLabel + QLatin1Char(']')));
                action = n.action;
            },
            [] { return QStringLiteral("Call"); });
    }
    // Builds and starts a call's controller on first request and returns the same one afterwards.
    // The reference into the map stays valid if other calls are added, and the entry is filled
    // before start, so a lookup made while events drain finds this controller instead of building
    // a second.
    std::shared_ptr<CallController> controller(const QString &id) {
        auto &c = controllers[id];
        if (!c) {
            CallServices s;
            s.repository = repo;
            s.now = time->nowFn();
            s.timers = time;
            s.video = std::make_shared<test::FakeVideo>();
            s.callSignals = std::make_shared<CallSignals>();
            s.userId = [] { return std::optional<QString>(QStringLiteral("me")); };
            s.installationId = [] { return QStringLiteral("dev"); };
            c = std::make_shared<CallController>(id, s);
            c->start();
            drainEvents();
        }
        return c;
    }
    // Sets the snapshot that controllers will read, so it has to run before the first
    // controller(kId). The whole "or" is the condition: rings(false) leaves me Ringing, while
    // rings(true) or an Active status makes me Joined. The list puts me at index 0 and other at
    // index 1, and the connection test below relies on that.
    void rings(bool placedHere, CallStatus status = CallStatus::Ringing) {
        CallSnapshot s;
        s.session.id = kId;
        s.session.status = status;
        s.session.startedBy = placedHere ? QStringLiteral("me") : QStringLiteral("other");
        s.session.startedAt = time->now();
        s.participants = {{QStringLiteral("me"), placedHere || status == CallStatus::Active ? CallParticipantState::Joined
                                                                                           : CallParticipantState::Ringing},
                          {QStringLiteral("other"), CallParticipantState::Joined}};
        repo->snapshot = s;
        if (placedHere) repo->placed.insert(kId);
    }
};

TEST(CallPopout, OpensOneWindowAtItsSizeAndMovesItToAnotherCall) {
    PopoutRig rig;
    rig.rings(true);
    ASSERT_TRUE(rig.popout->open(kId, false));
    ASSERT_EQ(rig.windows->requests.size(), 1);
    EXPECT_EQ(rig.windows->requests[0].size, QSize(960, 640));
    EXPECT_EQ(rig.windows->requests[0].minimumSize, QSize(480, 400));
    EXPECT_EQ(rig.windows->requests[0].title, QStringLiteral("Call"));
    ASSERT_TRUE(rig.popout->open(kOtherId, false));
    // Still one request: the open window is pointed at the other call through showCall instead of
    // a second window being opened.
    EXPECT_EQ(rig.windows->requests.size(), 1);
    EXPECT_TRUE(rig.windows->log.contains(QStringLiteral("show ") + kOtherId));
    EXPECT_EQ(rig.popout->state()->callId, kOtherId);
}

TEST(CallPopout, ClosingWhileRingingOutHangsUpWithoutAskingButInACallAsksFirst) {
    PopoutRig rig;
    rig.rings(true);
    // Starts the controller and drains its events before the window opens, so the close below acts
    // on a call whose phase is already known.
    rig.controller(kId);
    ASSERT_TRUE(rig.popout->open(kId, false));
    int asked = 0;
    auto detach = rig.popout->attachLeavePrompt([&]() -> QCoro::Task<bool> {
        ++asked;
        // This prompt would refuse the close. The window going away all the same, with asked still
        // 0, shows that it was not consulted.
        co_return false;
    });
    await(rig.popout->requestClose());
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(rig.repo->procedures.contains(QStringLiteral("leave_call")));
    EXPECT_FALSE(rig.popout->state().has_value());

    // A second rig keeps the leave_call recorded above out of the checks below. asked is shared,
    // and is still 0 at this point.
    PopoutRig inCall;
    inCall.rings(true, CallStatus::Active);
    inCall.controller(kId);
    ASSERT_EQ(inCall.controllers[kId]->state().phase, CallPhase::InCall);
    ASSERT_TRUE(inCall.popout->open(kId, false));
    bool answer = false;
    auto d2 = inCall.popout->attachLeavePrompt([&]() -> QCoro::Task<bool> {
        ++asked;
        co_return answer;
    });
    await(inCall.popout->requestClose());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(inCall.popout->state().has_value());  // Cancel keeps the window and the call
    EXPECT_FALSE(inCall.repo->procedures.contains(QStringLiteral("leave_call")));
    // The prompt holds answer by reference, so the same attached prompt now agrees to the close.
    answer = true;
    await(inCall.popout->requestClose());
    EXPECT_TRUE(inCall.repo->procedures.contains(QStringLiteral("leave_call")));
    EXPECT_FALSE(inCall.popout->state().has_value());
}

TEST(CallPopout, AMissedCallClosesItsWindowWithTheOutcomeAsAToast) {
    PopoutRig rig;
    // The call comes from the other side and me is still Ringing.
    rig.rings(false);
    rig.controller(kId);
    ASSERT_TRUE(rig.popout->open(kId, false));
    // Only the clock moves: the repository's snapshot still says Ringing, so the missed outcome
    // comes from 60 s passing since startedAt.
    rig.time->advance(std::chrono::seconds(60));
    drainEvents();
    EXPECT_FALSE(rig.popout->state().has_value());
    EXPECT_EQ(rig.toasts, QStringList{QStringLiteral("call-window-ended: Missed call")});
}

// The notice is in the user's language.
TEST(CallPopout, TheEndNoticeIsInTheUsersLanguage) {
    PopoutRig rig;
    // Only the text follows the language. The key before the colon stays the same, so code that
    // matches on keys is unaffected.
    rig.popout->setTexts([] { return lookupAppLocalizations(Locale(QStringLiteral("es"))); });
    rig.rings(false);
    rig.controller(kId);
    ASSERT_TRUE(rig.popout->open(kId, false));
    rig.time->advance(std::chrono::seconds(60));
    drainEvents();
    EXPECT_EQ(rig.toasts, QStringList{QStringLiteral("call-window-ended: Llamada perdida")});
}

// Every way a call this window shows ends for the connection reaches the one end notice: the
// service counts this device gone after its heartbeats stopped reaching it (a meeting that runs
// on, or a 1:1 call it ends), the one other side's media was lost or lapsed at the service before
// it ended the call, and the media hears it is out of the call while a leave is still under way.
// Ends that are not the connection's (a removal the service heard this device through, the other
// side leaving) stay plain. A beat that got no answer is the cut whatever the clocks read: the
// service counts by its own clock, and an app slow to take its last answer reads the end within
// the beat's grace.
TEST(CallPopout, ACallEndedForTheConnectionSaysSoAndOffersToJoinAMeetingThatRuns) {
    enum class Cut {
        ServiceLostUs,
        ServiceSaysSoByTheBeat,
        BeatUnansweredSoon,
        PeerLost,
        PeerLapsed,
        PeerLeft,
        OutOfCallLate,
        OutOfCallFresh,
        RemovedFresh
    };
    // One way for a call to end and the notice it must leave. toast is the ending added to the
    // common text: nullptr means no notice at all, an empty string the notice without a button,
    // and " [Join]" the notice with one.
    struct Case {
        const char *what;
        bool meeting;
        Cut cut;
        const char *toast;  // nullptr: none
    };
    const QString lost = QStringLiteral("call-window-ended: The call ended: the connection was lost");
    const Case cases[] = {
        {"a meeting member cut past the service's limit", true, Cut::ServiceLostUs, " [Join]"},
        {"a 1:1 call's cut side, the call ended by the service", false, Cut::ServiceLostUs, ""},
        {"a meeting member back whose heartbeat the service answers no longer in the call", true,
         Cut::ServiceSaysSoByTheBeat, " [Join]"},
        {"a meeting member whose beat got no answer, back within the beat's grace", true, Cut::BeatUnansweredSoon,
         " [Join]"},
        {"a 1:1 call's cut side whose beat got no answer, back within the beat's grace", false, Cut::BeatUnansweredSoon,
         ""},
        {"a 1:1 call's other side, whose peer's media was lost", false, Cut::PeerLost, ""},
        {"a 1:1 call's other side, whose peer's media lapsed at the service", false, Cut::PeerLapsed, ""},
        {"a 1:1 call the other side left", false, Cut::PeerLeft, nullptr},
        {"a meeting member the media finds out of the call while unheard", true, Cut::OutOfCallLate, " [Join]"},
        {"out of the call while heard: a removal", true, Cut::OutOfCallFresh, nullptr},
        {"marked left while heard: a removal", true, Cut::RemovedFresh, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PopoutRig rig;
        QStringList rejoined;
        rig.popout->setRejoin([&](const QString &id) { rejoined.append(id); });
        // The controller is built by hand here because the test needs to hold the video fake and
        // the signals, which rig.controller creates for itself and keeps out of reach.
        auto video = std::make_shared<test::FakeVideo>();
        auto signals_ = std::make_shared<CallSignals>();
        rig.rings(true, CallStatus::Active);
        rig.repo->snapshot->session.isMeeting = c.meeting;
        // rings(true) marked the call as placed here. A meeting drops that mark and records a join
        // choice instead, before the controller starts.
        if (c.meeting) {
            rig.repo->placed.clear();
            signals_->choose(kId, CallJoinChoice{});
        }
        CallServices s;
        s.repository = rig.repo;
        s.now = rig.time->nowFn();
        s.timers = rig.time;
        s.video = video;
        s.callSignals = signals_;
        s.userId = [] { return std::optional<QString>(QStringLiteral("me")); };
        s.installationId = [] { return QStringLiteral("dev"); };
        auto controller = std::make_shared<CallController>(kId, s);
        // Registered before the window opens, so the pop-out's lookup returns this controller and
        // not a new one with a video fake of its own.
        rig.controllers[kId] = controller;
        controller->start();
        drainEvents();
        ASSERT_TRUE(controller->videoCall()) << "the media joined";
        ASSERT_TRUE(rig.popout->open(kId, false));
        auto *call = video->next.get();
        VideoParticipant other;
        other.participantId = QStringLiteral("other:d");
        other.userId = QStringLiteral("other");
        other.quality = VideoConnectionQuality::Good;
        // The other person is first seen with a good connection, so a later loss or absence is a
        // change from a healthy call.
        call->setPeople({other});

        // The cuts during which this device stays heard by the service. PeerLost and
        // BeatUnansweredSoon have branches of their own below, so the network-gone branch is left
        // with ServiceLostUs, ServiceSaysSoByTheBeat and OutOfCallLate.
        const bool fresh = c.cut == Cut::OutOfCallFresh || c.cut == Cut::RemovedFresh || c.cut == Cut::PeerLeft ||
                           c.cut == Cut::PeerLapsed;
        // The only difference between PeerLapsed and PeerLeft. The rows change in the same way for
        // both, so this answer alone turns a plain end into one for the connection.
        if (c.cut == Cut::PeerLapsed) rig.repo->lapsed.insert(QStringLiteral("other"));
        // The order matters: the person is seen as Lost first and disappears afterwards. Without
        // the first step this would look like someone who simply left.
        if (c.cut == Cut::PeerLost) {
            other.quality = VideoConnectionQuality::Lost;
            call->setPeople({other});
            call->setPeople({});  // gone from the media as the service ends the call
        } else if (c.cut == Cut::BeatUnansweredSoon) {
            // The next beat gets no answer; the end is read 35 s after the last beat taken.
            call->setConnection(VideoConnectionState::Reconnecting);
            rig.repo->heartbeatFailure =
                std::make_exception_ptr(HttpClientException(QStringLiteral("the connection was lost")));
            // Goes 5 s past the time the next beat is due, so that beat is sent and fails, while
            // the grace after it has not run out.
            rig.time->advance(kHeartbeatInterval + std::chrono::seconds(5));
            drainEvents();
            // The service can be reached again, but from now on it answers that the beat was not
            // taken.
            rig.repo->heartbeatFailure = nullptr;
            rig.repo->heartbeatTaken = false;
        } else if (!fresh) {
            // The network is gone: the media reconnects and no heartbeat is taken.
            call->setConnection(VideoConnectionState::Reconnecting);
            rig.repo->heartbeatTaken = false;
            // One second beyond the interval and the grace together, so the last beat taken is too
            // old whatever the beats in between were told.
            rig.time->advance(kHeartbeatInterval + kHeartbeatGrace + std::chrono::seconds(1));
            drainEvents();
        }
        // Reads made up to now still find the call live, because the snapshot is changed only
        // below.
        ASSERT_TRUE(rig.popout->state().has_value()) << "the window stays while the call is read live";
        if (c.cut == Cut::OutOfCallLate || c.cut == Cut::OutOfCallFresh) {
            // Set before the connection changes, so code reacting to Disconnected already finds
            // the flag. The snapshot is left alone on this path: the end is learned from the media
            // and not from the service's rows.
            call->outOfCall = true;
            call->setConnection(VideoConnectionState::Disconnected);
        } else {
            rig.repo->snapshot->participants[0].state = CallParticipantState::Left;
            // In a meeting only this participant is out and the session stays Active, which is why
            // Join can be offered. A 1:1 call ends for both sides, so there is nothing to go back
            // to.
            if (!c.meeting) {
                rig.repo->snapshot->participants[1].state = CallParticipantState::Left;
                rig.repo->snapshot->session.status = CallStatus::Ended;
                rig.repo->snapshot->session.answeredAt = rig.time->now();
            }
            // Back, the next heartbeat hears that the service has this device out: the call is
            // read again, though no realtime change brought it.
            if (c.cut == Cut::ServiceSaysSoByTheBeat) {
                // No reload is called here. The beat that falls due has to bring about the new
                // read by itself.
                rig.time->advance(kHeartbeatInterval);
            } else {
                await(controller->reload());
            }
        }
        drainEvents();
        // Lets anything waiting for kHangUpWait come due, so ends that close the window at once
        // and ends that wait for the leave are checked alike.
        rig.time->advance(kHangUpWait);
        drainEvents();
        EXPECT_FALSE(rig.popout->state().has_value()) << "the window closed";
        // An empty string is still a non-null pointer, so the cases with "" come here and expect
        // the notice without a button.
        if (c.toast) {
            EXPECT_EQ(rig.toasts, QStringList{lost + QString::fromLatin1(c.toast)});
        } else {
            EXPECT_EQ(rig.toasts, QStringList{});
        }
        if (rig.action) rig.action();
        // The second test looks at the first character, which is the terminator for "". So running
        // the action must lead back to the call only where Join was offered, and with exactly this
        // call's id.
        EXPECT_EQ(rejoined, c.toast && *c.toast ? QStringList{kId} : QStringList{});
    }
}

// Keeps each request as the call's id, with "?answer" added when the call is to be answered, so
// one list shows the calls, their order and the flag.
class RecordingPresenter final : public CallPresenter {
public:
    QStringList shown;
    void show(const QString &id, bool answer) override { shown.append(id + (answer ? QStringLiteral("?answer") : QString())); }
};

TEST(CallWindowRedirect, KeepsTheMainWindowWhereItIsAndPresentsOncePerTurn) {
    PopoutRig rig;
    const auto shown = std::make_shared<RecordingPresenter>();
    RecordingPresenter &presenter = *shown;
    QStringList restored;
    // A returned location is where the main window should go instead; nullopt lets the requested
    // one through. restored collects the locations handed back later through the restore callback.
    const auto redirect = [&](const QString &to, std::optional<QString> current, bool signedIn = true) {
        return callWindowRedirect(to, current, signedIn, *rig.popout, shown,
                                  [&](const QString &l) { restored.append(l); });
    };
    // Four locations are left alone: one that is no call, a call path with a further segment, a
    // call while signed out and an id that is no UUID.
    EXPECT_EQ(redirect(QStringLiteral("/conversations/x"), QStringLiteral("/a")), std::nullopt);
    EXPECT_EQ(redirect(QStringLiteral("/call/") + kId + QStringLiteral("/more"), QStringLiteral("/a")), std::nullopt);
    EXPECT_EQ(redirect(QStringLiteral("/call/") + kId, QStringLiteral("/a"), false), std::nullopt);
    EXPECT_EQ(redirect(QStringLiteral("/call/not-a-uuid"), QStringLiteral("/a")), std::nullopt);
    EXPECT_EQ(redirect(QStringLiteral("/call/") + kId, QStringLiteral("/conversations/c1")),
              QStringLiteral("/conversations/c1"));
    // The same request again before events have run. It gets the same answer, but the lists
    // checked below hold it only once.
    EXPECT_EQ(redirect(QStringLiteral("/call/") + kId, QStringLiteral("/conversations/c1")),
              QStringLiteral("/conversations/c1"));
    // With no current location there is nothing to stay on, so /conversations is the fallback, and
    // nothing is added to restored. The answer flag makes this a request of its own, though the
    // call is the same.
    EXPECT_EQ(redirect(QStringLiteral("/call/") + kId + QStringLiteral("?answer=1"), std::nullopt),
              QStringLiteral("/conversations"));
    // Showing is put off to a later turn of the event loop, so the presenter's list is read only
    // after this.
    drainEvents();
    EXPECT_EQ(presenter.shown, (QStringList{kId, kId + QStringLiteral("?answer")}));
    EXPECT_EQ(restored, QStringList{QStringLiteral("/conversations/c1")});

    // Without windows the location goes through to the main window.
    rig.windows->available = false;
    EXPECT_EQ(redirect(QStringLiteral("/call/") + kId, QStringLiteral("/a")), std::nullopt);
    // A presenter whose window fails shows the toast once and the main window's route.
    PopoutRig failing;
    failing.windows->fails = true;
    QStringList navigated, toasts;
    RouterCallPresenter router(failing.popout, [&](const QString &l) { navigated.append(l); },
                               [&](const QString &k, const QString &) { toasts.append(k); });
    router.show(kId, true);
    // The window fails a second time, yet the toast must not be repeated.
    router.show(kId, true);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("call-popout-failed")});
    // The wish to answer survives the fallback: show(kId, true) becomes ?answer=1 on the main
    // window's route.
    EXPECT_EQ(navigated.last(), QStringLiteral("/call/") + kId + QStringLiteral("?answer=1"));
}

// The turn that shows a call belongs to the pop-out and the presenter: either gone before it
// comes, nothing is shown or restored, and the call can be shown by a later redirect.
TEST(CallWindowRedirect, ATurnOutlivingItsPopOutOrPresenterDoesNothing) {
    QStringList restored;
    const auto restore = [&](const QString &l) { restored.append(l); };
    const QString call = QStringLiteral("/call/") + kId;
    const auto shown = std::make_shared<RecordingPresenter>();
    {
        // The rig, and the pop-out with it, is destroyed at the end of this block, before the
        // queued turn runs. The presenter lives on, so only the missing pop-out can stop the
        // showing.
        PopoutRig gone;
        EXPECT_EQ(callWindowRedirect(call, QStringLiteral("/conversations/c1"), true, *gone.popout, shown, restore),
                  QStringLiteral("/conversations/c1"));
    }
    drainEvents();
    EXPECT_TRUE(shown->shown.isEmpty());
    EXPECT_TRUE(restored.isEmpty());

    PopoutRig rig;
    auto dropped = std::make_shared<RecordingPresenter>();
    callWindowRedirect(call, QStringLiteral("/conversations/c1"), true, *rig.popout, dropped, restore);
    // This drops the test's only reference. Nothing being restored shows that the queued turn
    // doesn't keep the presenter alive. The presenter's own list is gone with it, so restored is
    // what can be checked.
    dropped.reset();
    drainEvents();
    EXPECT_TRUE(restored.isEmpty());

    // The same call on the same pop-out as the dropped attempt: that attempt must not leave the
    // call marked as waiting, or this one would be taken for a repeat and never shown.
    callWindowRedirect(call, QStringLiteral("/conversations/c1"), true, *rig.popout, shown, restore);
    drainEvents();
    EXPECT_EQ(shown->shown, QStringList{kId});
    EXPECT_EQ(restored, QStringList{QStringLiteral("/conversations/c1")});
}

}  // namespace
}  // namespace vantery::calls
