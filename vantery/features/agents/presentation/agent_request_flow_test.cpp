/*
 * Drives the triage button, the hand-over of a waiting request, the session picker and the targets
 * cache against a fake repository. The fake answers from JSON that a test sets beforehand and
 * records what reaches it, while the fixture puts it behind a real provider container, window and
 * toast host. The flows are coroutines that go on through the event loop, so a test starts one,
 * pumps events until the picker or a toast shows up, and then checks what was recorded. Outcomes
 * are told apart by the toast's object name. The cache test needs no widgets and builds its own
 * container with a clock it can move.
 */
#include "vantery/features/agents/presentation/agent_request_flow.h"

#include <gtest/gtest.h>

#include "vantery/features/agents/presentation/agents_test_fake.h"

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "tests/support/task_helpers.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::agents {
namespace {

// Answers in the wire's JSON form, so the fromJson parsers run in these tests too. The recording
// lists are filled after the refusal check, so an empty list means that no call got through.
class FakeAgents final : public QuietAgents {
public:
    // Triage is on from the start, so role, agent, link and selection decide about the button
    // unless a test changes this list.
    QList<AgentRequestKind> kinds{AgentRequestKind::triage};
    QJsonObject targets;
    // Has to be a code that parseAgentsErrorCode knows, because the parsed result is dereferenced
    // at the throw. The same goes for the two refusals below.
    std::optional<QString> refuseSendWith;
    QList<std::pair<QJsonObject, QString>> sent;  // context, session
    // Counts requestSessions alone; the listing for a waiting request goes through
    // requestSessionsForRequest and leaves this number as it is.
    int lookups = 0;
    // The waiting request's targets and what handing it did.
    QJsonObject waitingTargets;
    // Refuses the listing, before there is anything to pick from; refuseHandWith lets the listing
    // pass and refuses the hand-over that follows the pick.
    std::optional<QString> refuseWaitingWith;
    std::optional<QString> refuseHandWith;
    QList<std::pair<QString, QString>> handed;  // request, session

    QCoro::Task<QList<AgentRequestKind>> requestKinds(QString) override {
        const QList<AgentRequestKind> k = kinds;
        co_return k;
    }
    QCoro::Task<AgentRequestTargets> requestSessions(QString, AgentRequestKind, QJsonObject) override {
        // Counted on entry, so the number tells how often the cache was passed by, whatever the
        // targets hold.
        ++lookups;
        const QJsonObject t = targets;
        co_return AgentRequestTargets::fromJson(t);
    }
    QCoro::Task<AgentRequestSent> sendRequest(QJsonObject context, AgentRequestKind, QString, QString,
                                              QString sessionId) override {
        // Thrown inside a coroutine, the exception is kept in the task and comes out where the
        // caller awaits it, so the flow meets it like a failed remote call.
        if (refuseSendWith)
            throw AgentsException(*parseAgentsErrorCode(*refuseSendWith), nullptr);
        sent.push_back({context, sessionId});
        co_return AgentRequestSent::fromJson(QJsonObject{
            {QStringLiteral("request_id"), QStringLiteral("r")},
            {QStringLiteral("session"), QJsonObject{{QStringLiteral("label"), QString()}, {QStringLiteral("online"), true}}},
            {QStringLiteral("agent"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Helper")}}}});
    }

    QCoro::Task<AgentRequestTargets> requestSessionsForRequest(QString) override {
        if (refuseWaitingWith) throw AgentsException(*parseAgentsErrorCode(*refuseWaitingWith), nullptr);
        const QJsonObject t = waitingTargets;
        co_return AgentRequestTargets::fromJson(t);
    }
    QCoro::Task<AgentRequestHanded> handRequest(QString requestId, QString sessionId) override {
        // The third argument travels with whichever code is refused; the too-old case looks for
        // this 0.14.2 in the toast.
        if (refuseHandWith)
            throw AgentsException(*parseAgentsErrorCode(*refuseHandWith), nullptr, QStringLiteral("0.14.2"));
        handed.push_back({requestId, sessionId});
        // The answer carries ids and no label, so the "desk" that the hand-over test finds in its
        // toast has to come from the picked session.
        co_return AgentRequestHanded::fromJson({{QStringLiteral("handed"), true},
                                                {QStringLiteral("from_session_id"), QStringLiteral("old")},
                                                {QStringLiteral("to_session_id"), sessionId}});
    }
};

// Sessions start out online, also those needing an update, so a disabled row in the picker is due
// to needs_update and not to a lost link.
QJsonObject session(const char *id, const char *label, bool needsUpdate = false) {
    return {{QStringLiteral("session_id"), QLatin1String(id)},
            {QStringLiteral("agent_name"), QStringLiteral("Helper")},
            {QStringLiteral("label"), QLatin1String(label)},
            {QStringLiteral("online"), true},
            {QStringLiteral("needs_update"), needsUpdate}};
}

// One signed-in member's surroundings: the link, membership and agent list are fixed values, while
// the request kinds and sessions are asked of the fake.
struct Fixture {
    // Shared with the container, so a test can still change the fake's answers after the container
    // is built.
    std::shared_ptr<FakeAgents> agents = std::make_shared<FakeAgents>();
    std::unique_ptr<ProviderContainer> container;
    // Declared after the container and so destroyed before it: the window deletes its child
    // button, which holds a reference to the container and subscriptions on it.
    QWidget window;
    ToastHost *toasts = nullptr;
    AgentItemsRequestButton *button = nullptr;

    Fixture(OrgRole role, ConnectivityState link, bool hasAgent = true) {
        std::vector<ProviderOverride> o;
        o.push_back(connectivityProvider.overrideWithValue(link));
        OrgMembership m;
        m.orgId = QStringLiteral("org");
        m.role = role;
        o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(m)));
        // The same id is the argument of agentRequestKindsProvider when a test invalidates it;
        // with another id the wrong entry would be dropped.
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))));
        OrgApp agent;
        agent.id = QStringLiteral("a1");
        agent.name = QStringLiteral("Helper");
        o.push_back(myAgentsProvider.overrideWithValue(hasAgent ? QList<OrgApp>{agent} : QList<OrgApp>{}));
        o.push_back(agentsRepositoryProvider.overrideWithValue(agents));
        // The overrides are moved in here and cannot be changed afterwards, so another role, link
        // or agent list takes a new fixture.
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        toasts = new ToastHost(&window, true);
        button = new AgentItemsRequestButton(*container, &window);
        window.resize(600, 400);
        // A child's isVisible() is false as long as its window is hidden, so without this the
        // visibility checks could not pass for any shown button.
        window.show();
        test::drainEvents();
    }
    // Flows put their outcome into the toast's object name, refusals with the code at the end.
    // Empty while no toast is up, so it can be polled from the start.
    QString toastKey() const { return toasts->current() ? toasts->current()->objectName() : QString(); }
    QStringList toastTexts() const {
        QStringList out;
        if (toasts->current())
            for (QLabel *label : toasts->current()->findChildren<QLabel *>()) out << label->text();
        return out;
    }
    // Searches the window's children at any depth and gives null when there is no such dialog,
    // which is how tests see that the flow did not ask.
    QDialog *picker() const { return window.findChild<QDialog *>(QStringLiteral("agent-request-picker-dialog")); }
};

QStringList ids(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QStringLiteral("i%1").arg(i);
    return out;
}

// Shown only with a selection, for a member with an agent whose organisation offers triage;
// at most 20 items and only online.
TEST(AgentItemsRequestButton, ShowsAndEnablesByRoleAgentSelectionAndLink) {
    struct Case {
        OrgRole role;
        ConnectivityState link;
        bool hasAgent;
        int selected;
        bool visible;
        // Compared for visible rows alone; in the hidden rows the value has no effect.
        bool enabled;
    };
    // 20 and 21 lie on either side of kAgentItemsRequestMax. The last three rows use 3, well
    // inside the limit, so that the link, the role or the missing agent alone decides.
    const Case cases[] = {
        {OrgRole::member, ConnectivityState::online, true, 0, false, true},
        {OrgRole::member, ConnectivityState::online, true, 20, true, true},
        {OrgRole::member, ConnectivityState::online, true, 21, true, false},
        {OrgRole::member, ConnectivityState::offline, true, 3, true, false},
        {OrgRole::guest, ConnectivityState::online, true, 3, false, true},
        {OrgRole::member, ConnectivityState::online, false, 3, false, true},
    };
    for (const Case &c : cases) {
        Fixture f(c.role, c.link, c.hasAgent);
        f.button->setItemIds(ids(c.selected));
        test::drainEvents();
        const std::string what = std::to_string(c.selected) + (c.hasAgent ? " agent" : " no agent");
        EXPECT_EQ(f.button->isVisible(), c.visible) << what;
        if (c.visible) {
            EXPECT_EQ(f.button->button()->isEnabled(), c.enabled) << what;
        }
        // Checked for hidden rows too. The offline row is disabled as well but expects no tip
        // here, which keeps the "too many" text for the count.
        EXPECT_EQ(f.button->toolTip(), c.selected > 20 ? QStringLiteral("Select at most 20 items") : QString()) << what;
    }
    // The organisation not offering triage hides it too.
    Fixture off(OrgRole::member, ConnectivityState::online);
    off.agents->kinds = {AgentRequestKind::catchUp};
    // Changing the fake's list notifies nobody, and the container may already hold the earlier
    // answer; dropping it makes the container ask again.
    off.container->invalidate(agentRequestKindsProvider(QStringLiteral("org")));
    // Two ids are selected so that an empty selection cannot be what hides the button.
    off.button->setItemIds(ids(2));
    ASSERT_TRUE(test::processUntil([&] { return !off.button->isVisible(); }));
}

// One session is taken without asking; the answer's empty label falls back to the session's.
TEST(AgentRequestFlow, OneSessionSendsAtOnceWithTheSelection) {
    Fixture f(OrgRole::member, ConnectivityState::online);
    f.agents->targets = {{QStringLiteral("sessions"), QJsonArray{session("s1", "laptop")}}};
    f.button->setItemIds({QStringLiteral("b"), QStringLiteral("a")});
    // The mouse click below is delivered as events, which a hidden or disabled button does not act
    // on, so the selection has to take effect first.
    test::drainEvents();
    QTest::mouseClick(f.button->button(), Qt::LeftButton);
    ASSERT_TRUE(test::processUntil([&] { return f.toastKey() == QStringLiteral("agent-request-sent"); }));
    ASSERT_EQ(f.agents->sent.size(), 1);
    EXPECT_EQ(f.agents->sent.first().second, QStringLiteral("s1"));
    // Built by the same factory from the same ids, so the check covers which items were sent
    // without spelling out the JSON.
    const AgentRequestContext context = AgentRequestContext::items({QStringLiteral("b"), QStringLiteral("a")});
    EXPECT_EQ(f.agents->sent.first().first, context.toJson());
    EXPECT_TRUE(f.toastTexts().join(QLatin1Char('|')).contains(QStringLiteral("Sent to")));
    EXPECT_EQ(f.picker(), nullptr);
}

// A choice opens the picker (a session needing an update is shown disabled); a refusal names
// its code in the toast key and nothing is sent.
TEST(AgentRequestFlow, ChoicesOpenThePickerAndRefusalsAreToasted) {
    Fixture f(OrgRole::member, ConnectivityState::online);
    // Just one of these two can be picked, and still the flow asks: a session needing an update
    // counts towards there being a choice.
    f.agents->targets = {{QStringLiteral("sessions"), QJsonArray{session("old", "desk", true), session("s2", "laptop")}}};
    f.agents->refuseSendWith = QStringLiteral("session_not_live");
    f.button->setItemIds({QStringLiteral("i1")});
    test::drainEvents();
    QTest::mouseClick(f.button->button(), Qt::LeftButton);
    ASSERT_TRUE(test::processUntil([&] { return f.picker() != nullptr; }));
    QDialog *picker = f.picker();
    EXPECT_FALSE(picker->findChild<QRadioButton *>(QStringLiteral("agent-request-session-old"))->isEnabled());
    // The disabled session is listed first, so the preselection has to pass over it to reach s2.
    // That also makes Send usable without touching a row.
    EXPECT_TRUE(picker->findChild<QRadioButton *>(QStringLiteral("agent-request-session-s2"))->isChecked());
    EXPECT_NE(picker->findChild<QLabel *>(QStringLiteral("agent-request-needs-update-old")), nullptr);
    QPushButton *sendButton = picker->findChild<QPushButton *>(QStringLiteral("agent-request-picker-send"));
    ASSERT_TRUE(sendButton->isEnabled());
    sendButton->click();
    ASSERT_TRUE(test::processUntil(
        [&] { return f.toastKey() == QStringLiteral("agent-request-refused-session_not_live"); }));
    EXPECT_TRUE(f.agents->sent.isEmpty());
    EXPECT_TRUE(f.container->read(agentRequestTargetsCacheProvider)->state().isEmpty())
        << "a refusal saying the session is gone drops the looked-up targets";
}

// A waiting request: the picker is asked even with one session, its confirm says "Hand over";
// the hand-over's toast is built from the chosen session. No running session says so at once,
// and refusals name their code (a too-old client names the version of the refusal's hint).
TEST(AgentRequestFlow, HandingAWaitingRequestAsksEvenForOneSession) {
    const QString title = QStringLiteral("Pick another session");
    {
        Fixture f(OrgRole::member, ConnectivityState::online);
        f.agents->waitingTargets = {{QStringLiteral("sessions"), QJsonArray{session("s2", "desk")}}};
        // Not awaited, because the flow stays suspended until the picker is answered and the test
        // itself has to do that.
        auto flow = handWaitingAgentRequest(&f.window, f.container.get(), QStringLiteral("r1"), title);
        ASSERT_TRUE(test::processUntil([&] { return f.picker() != nullptr; }));
        EXPECT_EQ(f.picker()->windowTitle(), title);
        // The object name stays the same whatever the label; the other wording is the button's
        // text alone.
        QPushButton *confirm = f.picker()->findChild<QPushButton *>(QStringLiteral("agent-request-picker-send"));
        EXPECT_EQ(confirm->text(), QStringLiteral("Hand over"));
        // The sole session is already selected, so confirming takes one click.
        ASSERT_TRUE(confirm->isEnabled());
        confirm->click();
        ASSERT_TRUE(test::processUntil([&] { return f.toastKey() == QStringLiteral("agent-request-handed"); }));
        EXPECT_EQ(f.agents->handed, (QList<std::pair<QString, QString>>{{QStringLiteral("r1"), QStringLiteral("s2")}}));
        EXPECT_TRUE(f.toastTexts().join(QLatin1Char('|')).contains(QStringLiteral("Sent to")));
        EXPECT_TRUE(f.toastTexts().join(QLatin1Char('|')).contains(QStringLiteral("desk")));
    }
    struct Case {
        const char *name;
        QJsonArray sessions;
        std::optional<QString> refuseList, refuseHand;
        QString key;
        QString text;  // a part of the toast
    };
    // In the first row the session is online but needs an update. With nothing to pick, the flow
    // ends in a toast rather than a picker full of disabled rows.
    const Case cases[] = {
        {"none running", QJsonArray{session("old", "desk", true)}, {}, {}, QStringLiteral("agent-request-hand-none"),
         QStringLiteral("None of your sessions is running")},
        {"gone", QJsonArray{}, QStringLiteral("request_not_found"), {}, QStringLiteral("agent-request-refused-request_not_found"), {}},
        {"too old", QJsonArray{session("s2", "desk")}, {}, QStringLiteral("client_too_old"),
         QStringLiteral("agent-request-refused-client_too_old"), QStringLiteral("0.14.2")},
    };
    for (const Case &c : cases) {
        Fixture f(OrgRole::member, ConnectivityState::online);
        f.agents->waitingTargets = {{QStringLiteral("sessions"), c.sessions}};
        f.agents->refuseWaitingWith = c.refuseList;
        f.agents->refuseHandWith = c.refuseHand;
        auto flow = handWaitingAgentRequest(&f.window, f.container.get(), QStringLiteral("r1"), title);
        // A refused hand-over is the one case that gets as far as the picker; the other two end at
        // the listing, so waiting for a dialog there would time out.
        if (c.refuseHand) {
            ASSERT_TRUE(test::processUntil([&] { return f.picker() != nullptr; })) << c.name;
            f.picker()->findChild<QPushButton *>(QStringLiteral("agent-request-picker-send"))->click();
        }
        ASSERT_TRUE(test::processUntil([&] { return f.toastKey() == c.key; })) << c.name << " " << f.toastKey().toStdString();
        EXPECT_TRUE(f.toastTexts().join(QLatin1Char('|')).contains(c.text)) << c.name;
        // Holds for the refused hand-over as well, since the fake throws before it records.
        EXPECT_TRUE(f.agents->handed.isEmpty()) << c.name;
        if (!c.refuseHand) {
            EXPECT_EQ(f.picker(), nullptr) << c.name;
        }
    }
}

// Targets are served from the cache while younger than 30 s and looked up again from then on;
// the request flow's own look never takes the cache.
TEST(AgentRequestTargets, FreshForThirtySecondsAndRefreshedAtEachRequest) {
    auto agents = std::make_shared<FakeAgents>();
    agents->targets = {{QStringLiteral("sessions"), QJsonArray{session("s1", "laptop")}}};
    // Held by pointer and captured by the clock's lambda, so assigning to *now moves the time the
    // container sees. Starting from a fixed instant keeps the ages exact.
    auto now = std::make_shared<QDateTime>(QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC));
    std::vector<ProviderOverride> o;
    o.push_back(agentsRepositoryProvider.overrideWithValue(std::shared_ptr<AgentsRepository>(agents)));
    o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))));
    o.push_back(clockProvider.overrideWithValue(NowFn([now] { return *now; })));
    ProviderContainer c(std::move(o));
    const AgentRequestContext about = AgentRequestContext::channel(QStringLiteral("c1"));
    // Goes through the cached path with the same kind and context each time, so the calls share
    // one cache entry.
    auto look = [&] { return test::await(agentRequestTargets(&c, AgentRequestKind::catchUp, about)); };
    EXPECT_EQ(look().sessions.size(), 1);
    EXPECT_EQ(agents->lookups, 1);
    *now = now->addMSecs(29'900);
    look();
    EXPECT_EQ(agents->lookups, 1) << "29.9 s later the cache answers";
    *now = now->addMSecs(100);
    // 29,900 + 100 ms makes the entry exactly 30,000 ms old, which already counts as stale. The
    // clock stands still from here on, so later lookups cannot be put down to age.
    look();
    EXPECT_EQ(agents->lookups, 2) << "at 30 s it is looked up again";
    test::await(refreshAgentRequestTargets(&c, AgentRequestKind::catchUp, about));
    EXPECT_EQ(agents->lookups, 3) << "a request looks again whatever the cache holds";
    // The entry is 0 ms old now, so the cache answers and the count stays at 3.
    look();
    EXPECT_EQ(agents->lookups, 3);
    // The key is made from the same kind and context as the looks above. With it dropped, the next
    // look has to ask although no time has passed.
    forgetAgentRequestTargets(&c, agentRequestKey(AgentRequestKind::catchUp, about));
    look();
    EXPECT_EQ(agents->lookups, 4);
}

// The picker in light and dark: an online session, an offline one last seen a while ago and
// one that needs an update (disabled, with the version to update to).
TEST(AgentRequestFlow, GalleryPicker) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // Saving an image does not create missing folders, so the folder has to exist first.
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        Fixture f(OrgRole::member, ConnectivityState::online);
        AppTheme::applyTo(&f.window, dark ? AppTheme::dark() : AppTheme::light());
        QJsonObject away = session("s2", "desktop");
        // Inserting under an existing key replaces its value, so this turns the helper's online
        // session into an offline one.
        away.insert(QStringLiteral("online"), false);
        away.insert(QStringLiteral("last_seen_at"), QStringLiteral("2026-01-10T08:00:00.000Z"));
        QJsonObject old = session("s3", "build box", true);
        // The session's own version is what its row should name: the text expected below says
        // 0.13.0, not the picker's default minimum of 0.11.0.
        old.insert(QStringLiteral("needs_version"), QStringLiteral("0.13.0"));
        const AgentRequestTargets targets = AgentRequestTargets::fromJson(
            {{QStringLiteral("sessions"), QJsonArray{session("s1", "laptop"), away, old}}});
        // Opened directly with ready-made targets, so no lookup or send takes part, and the empty
        // callback drops the answer.
        QDialog *picker = showAgentSessionPicker(&f.window, f.container.get(), targets, QStringLiteral("Triage with my agent"),
                                                 [](std::optional<AgentRequestSession>) {});
        test::drainEvents();
        EXPECT_EQ(picker->findChildren<QRadioButton *>().size(), 3);
        EXPECT_EQ(picker->findChild<QLabel *>(QStringLiteral("agent-request-needs-update-s3"))->text(),
                  QStringLiteral("Update vantery-mcp to 0.13.0"));
        // Each pass writes its own image, agent_session_picker_light.png and then
        // agent_session_picker_dark.png, replacing those of an earlier run.
        ASSERT_TRUE(picker->grab().save(dir + QStringLiteral("/agent_session_picker_%1.png")
                                                  .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        // Closes the dialog as a cancel, while the window and container it was opened on still
        // exist.
        picker->reject();
        test::drainEvents();
    }
    // The theme belongs to the whole application and the last pass set the dark one, which would
    // otherwise carry over into tests run later in the same process.
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace
}  // namespace vantery::agents
