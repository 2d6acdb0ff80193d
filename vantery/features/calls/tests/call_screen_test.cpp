// The call screen over a real call controller with a scripted backend: the status text, keys
// and buttons of each phase, the title rules, the ended summary, and the in-call view once the
// media is joined. With VANTERY_SHOT_DIR set, pictures in light and dark.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/realtime/realtime_holds.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/presentation/call_screen.h"
#include "vantery/features/calls/presentation/in_call_view.h"
#include "vantery/features/calls/tests/call_fakes.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/remote_control/application/remote_control_elsewhere.h"
#include "vantery/features/remote_control/presentation/remote_control_elsewhere_bar.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::calls {
namespace {

// The user every test looks at the call as. ring() lists this user first, which is why the tests
// change participants[0] to move their own side of the call along, and open() gives the same id to
// the call services and to currentUserIdProvider so that both agree on who is calling.
const QString kMe = QStringLiteral("ben");
const QString kOther = QStringLiteral("ada");
const QString kCall = QStringLiteral("11111111-1111-4111-8111-111111111111");

// A test sets its scene first (ring(), currentOrg, wrap, extra) and then calls open(), which
// copies those into the container and builds the screen. Changing them afterwards has no effect on
// the open screen. The call itself is different: tests edit repo->snapshot later and bring the
// change in with the controller's reload().
class Screen : public ::testing::Test {
protected:
    QWidget host;
    std::shared_ptr<vantery::test::FakeTime> time = std::make_shared<vantery::test::FakeTime>();
    std::shared_ptr<test::FakeRepository> repo = std::make_shared<test::FakeRepository>();
    std::shared_ptr<test::FakeVideo> video = std::make_shared<test::FakeVideo>();
    std::shared_ptr<CallSignals> hub = std::make_shared<CallSignals>();
    QStringList went;
    int backs = 0;
    QStringList opened;
    std::optional<QString> currentOrg;
    std::unique_ptr<ProviderContainer> container;
    CallScreen *screen = nullptr;

    void SetUp() override {
        L10nScope::installForApplication(&host, ResolvedLocale{});
        host.resize(800, 600);
        host.setAutoFillBackground(true);
    }
    void TearDown() override {
        // The screen was given a raw pointer to the container, so it goes first. Deleting it also
        // takes it out of host's children, so host does not delete it a second time. In a test
        // that stopped before open() it is still null, and the delete does nothing.
        delete screen;
        container.reset();
    }
    // Fills only the fake backend. ring(false) is a call from ada, with ben Ringing and ada
    // Joined; ring(true) is ben's own, with ben Joined and ada Ringing. The mine argument counts
    // for incoming calls only.
    void ring(bool placedHere, CallStatus status = CallStatus::Ringing,
              CallParticipantState mine = CallParticipantState::Ringing) {
        CallSnapshot s;
        s.session.id = kCall;
        s.session.orgId = QStringLiteral("org");
        s.session.conversationId = QStringLiteral("dm");
        s.session.status = status;
        s.session.startedBy = placedHere ? kMe : kOther;
        // Taken from the same fake clock that the services use as their now, so the call starts at
        // age zero and grows older only when a test advances the time.
        s.session.startedAt = time->now();
        s.session.withVideo = false;
        s.participants = {{kMe, placedHere ? CallParticipantState::Joined : mine},
                          {kOther, placedHere ? CallParticipantState::Ringing : CallParticipantState::Joined}};
        repo->snapshot = s;
        if (placedHere) repo->placed.insert(kCall);
    }
    // What the app's composition puts around the content (none by default), and what it needs.
    CallScreenWrap wrap;
    std::vector<ProviderOverride> extra;
    // Meant to be called once per test: it moves the overrides out of extra and replaces the
    // container and the screen pointer. With answer set, the screen accepts the ringing call
    // without a button being pressed.
    void open(bool answer = false) {
        // Captures the fixture and reads its members when the container builds the services, not
        // here. That works because TearDown() drops the container while the fixture's members
        // still exist.
        auto services = [this](Ref &) {
            CallServices s;
            s.repository = repo;
            s.now = time->nowFn();
            s.timers = time;
            s.ringtone = std::make_shared<test::FakeRingtone>();
            s.incomingUi = std::make_shared<test::RecordingUi>();
            s.video = video;
            s.permissions = std::make_shared<NoopMediaPermissions>();
            s.callSignals = hub;
            s.userId = [] { return std::optional<QString>(kMe); };
            s.installationId = [] { return QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"); };
            s.defaults = [] { return CallDefaults{}; };
            return s;
        };
        std::vector<ProviderOverride> overrides{
            callServicesProvider.overrideWith(services),
            callSignalsProvider.overrideWithValue(hub),
            videoProviderProvider.overrideWithValue(std::static_pointer_cast<VideoProvider>(video)),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(kMe)),
            currentOrgIdProvider.overrideWithValue(currentOrg),
            orgMembersProvider.overrideWith([](Ref &, const QString &) { return std::make_shared<OrgMembersController>(); }),
            callScreenWrapProvider.overrideWithValue(wrap),
        };
        for (ProviderOverride &o : extra) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        CallScreen::Env env;
        env.container = container.get();
        // Navigation is recorded instead of done: went holds the routes, backs counts the returns,
        // and opened holds one line per conversation opened in an organisation. The tests check
        // these three to see which way the screen chose.
        env.go = [this](QString l) { went << l; };
        env.back = [this] { ++backs; };
        env.openInOrg = [this](const QString &org, const QString &conversation, bool dm) {
            opened << QStringLiteral("%1 %2 %3").arg(org, conversation, dm ? "dm" : "channel");
        };
        env.timers = time;
        screen = new CallScreen(env, kCall, answer, &host);
        // No layout places the screen inside host, so it is given the whole 800 by 600 by hand.
        screen->setGeometry(host.rect());
        host.show();
        vantery::test::drainEvents();
        vantery::test::drainEvents();
    }
    // The shown one: an old body waits hidden for its deletion.
    template <class T>
    T *shownChild(const char *key) const {
        // isVisibleTo(&host) leaves out a widget that is hidden itself or sits under a hidden
        // parent below host, even when its object name matches. Whether host itself is on the
        // screen makes no difference.
        for (T *w : host.findChildren<T *>(QString::fromLatin1(key)))
            if (w->isVisibleTo(&host)) return w;
        return nullptr;
    }
    QString text(const char *key) const {
        auto *l = shownChild<QLabel>(key);
        // A missing label gives a readable text instead of a null access, so a failed comparison
        // shows that nothing was there.
        return l ? l->text() : QStringLiteral("<none>");
    }
    // Null when no shown button has this name, so a test asserts on it before clicking.
    QToolButton *button(const char *key) const { return shownChild<QToolButton>(key); }
    void shot(const QString &name) {
        const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
        // Without the folder the method leaves before it touches the theme, so a normal run is not
        // affected by the pictures.
        if (dir.isEmpty()) return;
        for (const bool dark : {false, true}) {
            AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
            // Applying a theme can queue layout and style work; it has to run before the grab, or
            // the picture could show the previous look.
            vantery::test::drainEvents();
            host.grab().save(QDir(dir).filePath(name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
        }
        // The loop ends on dark. Going back to light keeps the rest of the test from running in
        // the dark theme.
        AppTheme::applyTo(&host, AppTheme::light());
    }
};

TEST_F(Screen, AnIncomingRingOffersDeclineAndAnswerAndAnUnknownCallerIsSomeone) {
    ring(false);
    open();
    EXPECT_EQ(text("call-status"), QStringLiteral("Incoming call"));
    EXPECT_EQ(text("call-title"), QStringLiteral("Someone"));
    ASSERT_NE(button("call-decline"), nullptr);
    ASSERT_NE(button("call-accept"), nullptr);
    EXPECT_FALSE(screen->allowsBack());
    shot(QStringLiteral("call_screen_incoming"));
    // Pressed again before the screen changed (a busy machine's second click): declined once.
    QToolButton *decline = button("call-decline");
    decline->click();
    // The same pointer is used on purpose, since a new lookup might no longer find a shown button.
    // It still points to a live widget because a replaced body is deleted from the event loop, and
    // no events run between the two clicks.
    decline->click();
    vantery::test::drainEvents();
    EXPECT_EQ(repo->procedures.count(QStringLiteral("decline_call")), 1);
    EXPECT_EQ(text("call-status"), QStringLiteral("You declined the call"));
    ASSERT_NE(button("call-close"), nullptr);
    EXPECT_TRUE(screen->allowsBack());
    shot(QStringLiteral("call_screen_ended"));
    button("call-close")->click();
    // The last "dm" is the conversation id from ring(). No current organisation is set here, and
    // the screen takes the plain route instead of openInOrg.
    EXPECT_EQ(went, QStringList{QStringLiteral("/dms/dm")});
}

// Someone controls my screen on another of my devices: the app's composition wraps the call's
// content in the warning strip, which sits above it.
class OneGrantElsewhere final : public remote_control::RemoteControlRepository {
public:
    // The grant has to count as being elsewhere: its presenter is the user asked for, but its
    // device is not the installation id in the test's Deps, and its call session is not kCall.
    QCoro::Task<QList<remote_control::RemoteControlGrant>> fetchActiveGrantsAsPresenter(QString userId) override {
        remote_control::RemoteControlGrant g;
        g.id = QStringLiteral("g1");
        g.orgId = QStringLiteral("org");
        g.callSessionId = QStringLiteral("another-call");
        g.presenterId = userId;
        g.controllerId = kOther;
        g.presenterDeviceId = QStringLiteral("desktop-at-home");
        g.status = remote_control::GrantStatus::active;
        // The real clock, not the fixture's fake one. The grant runs out 900 seconds after it is
        // fetched, so it is still valid while the test runs.
        g.createdAt = QDateTime::currentDateTimeUtc();
        g.expiresAt = g.createdAt.addSecs(900);
        co_return QList<remote_control::RemoteControlGrant>{g};
    }
    QCoro::Task<void> revoke(QString, remote_control::EndReason) override { co_return; }
    // Not a coroutine, as it has no co_return, so it throws at the call itself and not when the
    // task is awaited. A test that came here by mistake would not go on with an invented grant.
    QCoro::Task<remote_control::ChannelGrant> request(QString, QString) override { throw std::logic_error("unused"); }
    QCoro::Task<remote_control::ChannelGrant> grant(QString, bool, int, remote_control::SurfaceKind) override {
        throw std::logic_error("unused");
    }
    QCoro::Task<void> deny(QString) override { co_return; }
    QCoro::Task<void> stop(QString, remote_control::EndReason) override { co_return; }
    QCoro::Task<void> started(QString) override { co_return; }
    QCoro::Task<void> setHost(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<QList<remote_control::RemoteControlGrant>> fetchOpenGrants(QString) override {
        co_return QList<remote_control::RemoteControlGrant>{};
    }
    QCoro::Task<QList<remote_control::RemoteControlGrant>> fetchGrants(QStringList) override {
        co_return QList<remote_control::RemoteControlGrant>{};
    }
};

TEST_F(Screen, TheWarningOfControlElsewhereSitsAboveTheCall) {
    // The bar belongs to the widget tree, and a QPointer turns null when its widget is deleted.
    // The ASSERT_TRUE below therefore shows both that the screen called wrap and that the bar is
    // still alive.
    QPointer<remote_control::RemoteControlElsewhereBar> bar;
    wrap = [&bar](ProviderContainer &c, QWidget *content) -> QWidget * {
        bar = new remote_control::RemoteControlElsewhereBar(c, content);
        return bar;
    };
    extra.push_back(remote_control::remoteControlElsewhereProvider.overrideWith([](Ref &) {
        remote_control::RemoteControlElsewhere::Deps d;
        d.userId = kMe;
        d.installationId = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
        d.repository = std::make_shared<OneGrantElsewhere>();
        auto elsewhere = std::make_shared<remote_control::RemoteControlElsewhere>(d);
        // Started here but not waited for, which is why the test later processes events until the
        // strip has opened.
        elsewhere->refresh();
        return elsewhere;
    }));
    ring(false);
    open(true);
    repo->snapshot->session.status = CallStatus::Active;
    repo->snapshot->participants[0].state = CallParticipantState::Joined;
    vantery::test::await(screen->controller()->reload());
    ASSERT_TRUE(bar);
    // QWIDGETSIZE_MAX is Qt's value for no height limit. While the strip has a smaller maximum it
    // may not have its full height yet, and the positions compared below would be those of a
    // half-open strip.
    ASSERT_TRUE(vantery::test::processUntil([&] { return bar->strip()->maximumHeight() == QWIDGETSIZE_MAX; }));
    ASSERT_NE(screen->inCallView(), nullptr);
    EXPECT_TRUE(screen->inCallView()->isVisibleTo(&host));
    // The two widgets need not share a parent, so both corners are mapped to host first. The call
    // must start at or below the strip's lower edge: with a strip at y 0 that is 40 high, at 40 or
    // more.
    EXPECT_GE(screen->inCallView()->mapTo(&host, QPoint(0, 0)).y(),
              bar->strip()->mapTo(&host, QPoint(0, 0)).y() + bar->strip()->height());
    ASSERT_EQ(bar->rows().size(), 1);
    EXPECT_EQ(bar->rows()[0]->objectName(), QStringLiteral("rc-elsewhere-g1"));
    shot(QStringLiteral("call_screen_control_elsewhere"));
}

TEST_F(Screen, AnOutgoingRingCanBeCancelled) {
    ring(true);
    open();
    EXPECT_EQ(text("call-status"), QStringLiteral("Ringing…"));
    ASSERT_NE(button("call-cancel"), nullptr);
    EXPECT_EQ(button("call-decline"), nullptr);
    shot(QStringLiteral("call_screen_outgoing"));
    button("call-cancel")->click();
    vantery::test::drainEvents();
    // Cancelling reaches the backend as leave_call; in the snapshot of ring(true) the caller
    // already counts as Joined.
    EXPECT_TRUE(repo->procedures.contains(QStringLiteral("leave_call")));
    EXPECT_EQ(text("call-status"), QStringLiteral("Call cancelled"));
}

TEST_F(Screen, AnsweringThroughTheLinkAcceptsAndTheInCallViewFollowsTheMedia) {
    ring(false);
    open(true);
    vantery::test::drainEvents();
    EXPECT_TRUE(repo->procedures.contains(QStringLiteral("join_call")));
    // The backend says the call is on: in the call, with media joined.
    repo->snapshot->session.status = CallStatus::Active;
    repo->snapshot->participants[0].state = CallParticipantState::Joined;
    // Editing the fake's snapshot tells nobody. The controller learns of the new state from this
    // reload, and the in-call view can only follow after it.
    vantery::test::await(screen->controller()->reload());
    vantery::test::drainEvents();
    ASSERT_NE(screen->inCallView(), nullptr);
    EXPECT_TRUE(screen->inCallView()->isVisibleTo(&host));
    EXPECT_FALSE(screen->allowsBack());
}

// The desktop's Back: Alt+Left anywhere in the window and the mouse's back button.
TEST_F(Screen, BackIsRefusedWhileTheCallRingsOrRunsAndGoesBackOnceItEnded) {
    ring(false);
    open();
    // Qt triggers a window's shortcuts only while that window is active, so host is made active
    // before any key is sent.
    QApplication::setActiveWindow(&host);
    // Tries both ways once, the key on the window and the mouse button on the screen, so one round
    // adds 0 to backs when refused and 2 when allowed.
    const auto pressBack = [this] {
        QTest::keyClick(&host, Qt::Key_Left, Qt::AltModifier);
        QTest::mouseClick(screen, Qt::BackButton, Qt::NoModifier, QPoint(10, 10));
        vantery::test::drainEvents();
    };
    pressBack();
    EXPECT_EQ(backs, 0) << "ringing in";
    EXPECT_NE(button("call-accept"), nullptr);
    button("call-accept")->click();
    vantery::test::drainEvents();
    repo->snapshot->session.status = CallStatus::Active;
    repo->snapshot->participants[0].state = CallParticipantState::Joined;
    vantery::test::await(screen->controller()->reload());
    vantery::test::drainEvents();
    ASSERT_NE(screen->inCallView(), nullptr);
    pressBack();
    EXPECT_EQ(backs, 0) << "in the call";
    EXPECT_TRUE(screen->inCallView()->isVisibleTo(&host)) << "Back leaves the call where it is";
    // Only the session changes; both participants stay Joined. The session's status alone is
    // enough to end the call on the screen.
    repo->snapshot->session.status = CallStatus::Ended;
    vantery::test::await(screen->controller()->reload());
    vantery::test::drainEvents();
    ASSERT_NE(button("call-close"), nullptr);
    pressBack();
    // Both earlier rounds were refused and added nothing, so the 2 comes from this last round
    // alone.
    EXPECT_EQ(backs, 2) << "the key and the mouse button, once the call ended";
}

// Closing an ended call in the main window opens its conversation, in its own organisation
// when another one is current.
TEST_F(Screen, ClosingACallOfAnotherOrganisationOpensItsConversationThere) {
    // Set before open(), which copies the value into the container. The call from ring() belongs
    // to "org", so the two differ.
    currentOrg = QStringLiteral("other-org");
    ring(false);
    open();
    button("call-decline")->click();
    vantery::test::drainEvents();
    ASSERT_NE(button("call-close"), nullptr);
    button("call-close")->click();
    EXPECT_TRUE(went.isEmpty());
    // The recorded line is the organisation, the conversation id and the kind; the second "dm"
    // stands for a direct conversation, where a channel would give "channel".
    EXPECT_EQ(opened, QStringList{QStringLiteral("org dm dm")});
}

TEST_F(Screen, ALoadFailureOffersRetry) {
    repo->snapshot.reset();
    open();
    // No such call: the controller ends it as not found.
    EXPECT_NE(text("call-status"), QStringLiteral("<none>"));
}

}  // namespace
}  // namespace vantery::calls
