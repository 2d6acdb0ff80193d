// The agents' rules and screens: device codes and the connect request's views, scopes with what
// they imply, the service's refusals and their texts, the writing line's entries (only the
// service's, each for its time to live), the connect screen's link gate, and one request for a
// double press.

#include <gtest/gtest.h>

#include "vantery/features/agents/presentation/agents_test_fake.h"

#include <QtCore/QJsonArray>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <qcoro/qcorotimer.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include "tests/support/fake_time.h"
#include "vantery/core/theme/app_theme.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/agents/application/agent_writing.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/access/application/agent_access_providers.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/presentation/agent_connect_screen.h"
#include "vantery/features/agents/presentation/agent_request_flow.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/agents/presentation/agents_page.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::agents {
namespace {

// Lower case and a space or dash between the groups are accepted on input, and the result is in
// upper case with a dash: "bcdf ghjk" gives "BCDF-GHJK". A vowel, seven letters, nine letters or
// an empty string give no code at all rather than a shortened or padded one.
TEST(AgentRules, UserCodesAndConnectRequests) {
    EXPECT_EQ(normalizeAgentUserCode(QStringLiteral("bcdf ghjk")), QStringLiteral("BCDF-GHJK"));
    EXPECT_EQ(normalizeAgentUserCode(QStringLiteral("bcdf-ghjk")), QStringLiteral("BCDF-GHJK"));
    for (const char *bad : {"BCDA-GHJK", "BCDFGHJ", "BCDFGHJKL", ""}) EXPECT_FALSE(normalizeAgentUserCode(QString::fromLatin1(bad))) << bad;
    // Two organisations hold a project with the key ENG, but just "b" also has OPS. The request
    // names keys while approval needs project ids, so the same key has to be resolved inside one
    // organisation.
    const AgentConnectRequest r = AgentConnectRequest::fromJson(QJsonObject{
        {QStringLiteral("requested_projects"), QJsonArray{QStringLiteral("ENG"), QStringLiteral("OPS")}},
        {QStringLiteral("projects"),
         QJsonArray{QJsonObject{{QStringLiteral("org_id"), QStringLiteral("a")}, {QStringLiteral("project_id"), QStringLiteral("p1")}, {QStringLiteral("key"), QStringLiteral("ENG")}},
                    QJsonObject{{QStringLiteral("org_id"), QStringLiteral("b")}, {QStringLiteral("project_id"), QStringLiteral("p2")}, {QStringLiteral("key"), QStringLiteral("ENG")}},
                    QJsonObject{{QStringLiteral("org_id"), QStringLiteral("b")}, {QStringLiteral("project_id"), QStringLiteral("p3")}, {QStringLiteral("key"), QStringLiteral("OPS")}}}},
        {QStringLiteral("capabilities"), QStringLiteral("Docker, linux;x docker")}});
    // Both requested keys must be found for an organisation to cover the request: "b" has ENG and
    // OPS, while "a" has ENG alone and reports OPS as unreachable.
    EXPECT_EQ(r.coveringOrgIds(), QStringList{QStringLiteral("b")});
    EXPECT_EQ(r.unreachableIn(QStringLiteral("a")), QStringList{QStringLiteral("OPS")});
    EXPECT_EQ(r.projectsIn(QStringLiteral("b")).size(), 2);
    // "Docker" and "docker" count as one after lower-casing, and "linux;x" is dropped whole: the
    // semicolon does not split it into entries of its own.
    EXPECT_EQ(r.capabilities, QStringList{QStringLiteral("docker")});
    EXPECT_TRUE(AgentConnectRequest::fromJson({}).coveringOrgIds().isEmpty()) << "no project, nothing covers";
}

TEST(AgentRules, ScopesBringWhatTheyImply) {
    // One ticked scope brings the whole chain below it, listed from read to admin whatever was
    // ticked. The files:write scope on the next line implies nothing, so it comes back alone.
    EXPECT_EQ(withImpliedScopes({AgentScope::projectsAdmin}),
              (QList<AgentScope>{AgentScope::projectsRead, AgentScope::projectsWrite, AgentScope::projectsAdmin}));
    EXPECT_EQ(withImpliedScopes({AgentScope::filesWrite}), QList<AgentScope>{AgentScope::filesWrite});
    EXPECT_EQ(lockedScopes({AgentScope::pagesWrite, AgentScope::pagesRead}), QSet<AgentScope>{AgentScope::pagesRead})
        << "a ticked scope that another ticked one implies stays locked";
    // Deleting implies writing and writing implies reading, so both lower scopes are locked
    // although write was ticked by hand. Delete stays free because no ticked scope implies it.
    EXPECT_EQ(lockedScopes({AgentScope::projectsWrite, AgentScope::projectsDelete}),
              (QSet<AgentScope>{AgentScope::projectsRead, AgentScope::projectsWrite}));
    EXPECT_TRUE(lockedScopes({AgentScope::pagesWrite}).contains(AgentScope::pagesRead));
    EXPECT_FALSE(lockedScopes({AgentScope::pagesWrite}).contains(AgentScope::pagesWrite)) << "a scope never locks itself";
    EXPECT_EQ(defaultConnectScopes().size(), 7);
    // The name sent to the service is checked here, not the enum, so a scope that can write would
    // fail as soon as it entered the read-only list.
    for (AgentScope s : readOnlyAgentScopes()) EXPECT_TRUE(agentScopeWire(s).endsWith(QLatin1String(":read")));
}

TEST(AgentRules, RefusalsAndTheirTexts) {
    const AppLocalizations l(QStringLiteral("en"));
    // Runs a service error through agentsErrorOf, which takes and returns an exception pointer, so
    // the result must be rethrown to be inspected. Anything that does not come out as an
    // AgentsException gives nullopt, which is how a test sees that a message was not recognised.
    auto mapped = [](const QString &message, QJsonValue hint = {}) -> std::optional<AgentsException> {
        try {
            std::rethrow_exception(agentsErrorOf(std::make_exception_ptr(PostgrestException(message, QStringLiteral("P0001"), {}, hint))));
        } catch (const AgentsException &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    };
    EXPECT_EQ(mapped(QStringLiteral("not_allowed"))->agentsCode(), AgentsErrorCode::notAllowed);
    // The code is the part before the colon with the spaces around it trimmed; the words after it
    // play no part. A message without a colon, as above, is the code as a whole.
    EXPECT_EQ(mapped(QStringLiteral(" rate_limited : slow down"))->agentsCode(), AgentsErrorCode::rateLimited);
    EXPECT_EQ(mapped(QStringLiteral("agent_sessions_off: x"))->agentsCode(), AgentsErrorCode::sessionsOff);
    EXPECT_FALSE(mapped(QStringLiteral("NOT_ALLOWED: x"))) << "wire names are compared exactly";
    struct Case {
        const char *hint;
        const char *text;
    };
    // The hint is a wait in seconds, shown in minutes rounded up and capped: 90 becomes 2 minutes,
    // and 7200, which is 120 minutes, becomes 15. A hint that is no number still gives a usable
    // text, 1 minute.
    for (const Case &c : {Case{"90", "Try again in 2 minutes."}, Case{"7200", "Try again in 15 minutes."},
                          Case{"soon", "Try again in 1 minute."}}) {
        const auto e = mapped(QStringLiteral("too_many_attempts: x"), QString::fromLatin1(c.hint));
        EXPECT_TRUE(e->messageIn(l).endsWith(QString::fromLatin1(c.text))) << c.hint << " " << e->messageIn(l).toStdString();
    }
    // A hint of three numbers is shown as the version needed. The two-part "0.14" is not accepted
    // as one, so the text falls back to 0.11.0.
    EXPECT_TRUE(mapped(QStringLiteral("client_too_old"), QStringLiteral("0.14.2"))->messageIn(l).contains(QStringLiteral("0.14.2")));
    EXPECT_TRUE(mapped(QStringLiteral("client_too_old"), QStringLiteral("0.14"))->messageIn(l).contains(QStringLiteral("0.11.0")));
    // A refusal drops the hint unless its code has a use for it, so stray text from the service
    // does not travel along; a hint that is kept is trimmed, " ENG " to "ENG".
    EXPECT_FALSE(mapped(QStringLiteral("not_allowed"), QStringLiteral("ENG"))->hint()) << "only some codes keep the hint";
    EXPECT_EQ(mapped(QStringLiteral("outside_request"), QStringLiteral(" ENG "))->hint(), QStringLiteral("ENG"));
    // Each code must survive the way to its wire name and back. The cast relies on the enum
    // running from zero without gaps up to kAgentsErrorCodeCount, and two codes sharing a wire
    // name would fail here.
    for (int i = 0; i < kAgentsErrorCodeCount; ++i)
        EXPECT_EQ(parseAgentsErrorCode(agentsErrorWire(AgentsErrorCode(i))), AgentsErrorCode(i)) << i;
}

TEST(AgentWriting, OnlyTheServiceWritesAndEachEntryLastsItsTime) {
    // The time to live comes in seconds and is held between 5 and 60: 2 is raised to 5000 ms and
    // 120 lowered to 60000 ms, while 7.5 keeps its fraction. A value that is not a JSON number,
    // even the string "10", gives the default of 30 seconds.
    EXPECT_EQ(agentWritingTtl(QJsonValue(2)), std::chrono::milliseconds(5000));
    EXPECT_EQ(agentWritingTtl(QJsonValue(120)), std::chrono::milliseconds(60000));
    EXPECT_EQ(agentWritingTtl(QJsonValue(7.5)), std::chrono::milliseconds(7500));
    EXPECT_EQ(agentWritingTtl(QJsonValue(QStringLiteral("10"))), std::chrono::milliseconds(30000));
    auto time = std::make_shared<test::FakeTime>();
    // The controller takes its clock from the test, so an entry expires when the test advances the
    // time and not after real seconds.
    AgentWritingController writing(time);
    const QJsonObject server{{QStringLiteral("app_id"), QStringLiteral("a1")}, {QStringLiteral("thread_id"), QStringLiteral("r1")},
                             {QStringLiteral("typing"), true}, {QStringLiteral("ttl_s"), 5}, {QStringLiteral("origin"), QStringLiteral("server")}};
    // Both variants start as copies of the valid broadcast and differ from it in one field, so a
    // rejection can only come from that field: a user_id added here, the origin removed below.
    QJsonObject member = server;
    member.insert(QStringLiteral("user_id"), QStringLiteral("u1"));
    QJsonObject unstamped = server;
    unstamped.remove(QStringLiteral("origin"));
    writing.onBroadcast(member);
    writing.onBroadcast(unstamped);
    EXPECT_TRUE(writing.state().isEmpty()) << "a member's broadcast or one without the service's stamp";
    writing.onBroadcast(server);
    EXPECT_EQ(writing.writersIn(QStringLiteral("r1")).size(), 1);
    // An empty thread id matches no entry, even while another thread has a writer.
    EXPECT_TRUE(writing.writersIn(QString()).isEmpty());
    // The entry lives 5 seconds, so 5100 ms is just past its end. The state is waited for instead
    // of read at once, since the removal may need the event loop to run.
    time->advance(std::chrono::milliseconds(5100));
    ASSERT_TRUE(test::processUntil([&] { return writing.state().isEmpty(); }));
    // A thread whose entry has expired can be written to again. The clock stands still from here
    // on, so the entry can only go because of the typing false that follows.
    writing.onBroadcast(server);
    QJsonObject done = server;
    done.insert(QStringLiteral("typing"), false);
    writing.onBroadcast(done);
    EXPECT_TRUE(writing.state().isEmpty()) << "typing false ends it at once";
}

// Answers the calls that the connect screen and the request flow make, and records what reached
// the repository: the approvals in full and the number of requests sent. The rest stays as quiet
// as in the base class.
class ScreenAgents final : public QuietAgents {
public:
    QList<AgentApproval> approved;
    int sends = 0;
    QCoro::Task<AgentRequestTargets> requestSessions(QString, AgentRequestKind, QJsonObject) override {
        // The wait is in real time and holds the first request open, so that a second press falls
        // while it is still in flight. Without it the first could finish before the second starts,
        // and the double press would go untested.
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        // With exactly one session to go to, the flow sends without asking the member to choose;
        // the double-press test relies on that, as it answers no dialog.
        co_return AgentRequestTargets::fromJson(
            {{QStringLiteral("sessions"), QJsonArray{QJsonObject{{QStringLiteral("session_id"), QStringLiteral("s1")}}}}});
    }
    QCoro::Task<AgentRequestSent> sendRequest(QJsonObject, AgentRequestKind, QString, QString, QString) override {
        ++sends;
        co_return AgentRequestSent::fromJson({{QStringLiteral("request_id"), QStringLiteral("r")}});
    }
    QCoro::Task<AgentConnectRequest> lookup(QString code) override {
        // Echoes the code it was asked for and offers project ENG in the organisation "org", the
        // same id the fixture makes current. The label ends in U+202E, a right-to-left override,
        // so that the screen has a control character to remove.
        co_return AgentConnectRequest::fromJson(QJsonObject{
            {QStringLiteral("user_code"), code},
            {QStringLiteral("label"), QStringLiteral("laptop\u202e")},
            {QStringLiteral("client"), QStringLiteral("Claude Code")},
            {QStringLiteral("machine"), QStringLiteral("box")},
            {QStringLiteral("requested_projects"), QJsonArray{QStringLiteral("ENG")}},
            {QStringLiteral("projects"), QJsonArray{QJsonObject{{QStringLiteral("org_id"), QStringLiteral("org")},
                                                               {QStringLiteral("project_id"), QStringLiteral("p1")},
                                                               {QStringLiteral("key"), QStringLiteral("ENG")}}}}});
    }
    QCoro::Task<ApprovedAgentSession> approve(AgentApproval a) override {
        approved << a;
        co_return ApprovedAgentSession{a.appId, a.label};
    }
};

// Sets up a window and a container of fixed provider values for one test. The order of the members
// matters: they are destroyed from last to first, so the window and the screens in it go before
// the container whose raw pointer those screens hold.
struct ConnectFixture {
    std::shared_ptr<ScreenAgents> agents = std::make_shared<ScreenAgents>();
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    QStringList went;

    // Without an access repository that provider keeps its own value; hasAgent false gives the
    // member an empty list of agents. The overrides are collected first because the container
    // takes them at construction.
    explicit ConnectFixture(bool hasAgent = true, std::shared_ptr<AgentAccessRepository> access = nullptr) {
        std::vector<ProviderOverride> o;
        if (access) o.push_back(agentAccessRepositoryProvider.overrideWithValue(access));
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
        OrgMembership m;
        m.orgId = QStringLiteral("org");
        o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(m)));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))));
        OrgApp agent;
        agent.id = QStringLiteral("a1");
        agent.name = QStringLiteral("Helper");
        o.push_back(myAgentsProvider.overrideWithValue(hasAgent ? QList<OrgApp>{agent} : QList<OrgApp>{}));
        // The cast hands the provider the base type it is declared with. Both pointers share one
        // object, so the test can read approved and sends from its own.
        o.push_back(agentsRepositoryProvider.overrideWithValue(std::shared_ptr<AgentsRepository>(agents)));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(700, 900);
        // A child widget counts as visible only while its window is shown, so the window is shown
        // before any screen is opened in it.
        window.show();
    }
    // Builds the connect screen as the router would for a code. A typed code has to be registered
    // before the screen is built, because that record is what tells it from a code that came
    // through a link. The window owns the screen, and locations it navigates to are collected in
    // went.
    AgentConnectScreen *open(const QString &code, bool typed) {
        if (typed) container->read(agentTypedCodesProvider)->add(code);
        auto env = std::make_shared<AccountEnv>();
        env->container = container.get();
        env->go = [this](QString location) { went << location; };
        auto *screen = new AgentConnectScreen(env, code, &window);
        screen->resize(700, 900);
        screen->show();
        return screen;
    }
    template <class T>
    T *find(const QString &key) const {
        // Searches all descendants by object name and gives null when there is none, so tests use
        // it both to reach a widget and to prove that one is absent.
        return window.findChild<T *>(key);
    }
};

TEST(AgentConnectScreen, ALinkedCodeWaitsForItsLastLettersAndStartsReadOnly) {
    ConnectFixture s;
    s.open(QStringLiteral("BCDF-GHJK"), false);
    ASSERT_TRUE(test::processUntil([&] { return s.find<QPushButton>(QStringLiteral("connect-approve")); }));
    // The object name sits on the form field's wrapper, so the line edit has to be looked up
    // inside it.
    QLineEdit *confirm = s.find<QWidget>(QStringLiteral("connect-confirm-code"))->findChild<QLineEdit *>();
    QPushButton *approve = s.find<QPushButton>(QStringLiteral("connect-approve"));
    EXPECT_FALSE(approve->isEnabled());
    // A link may have been sent by somebody else, so the form starts with reading ticked and
    // writing left to the member's own choice.
    EXPECT_FALSE(s.find<QCheckBox>(QStringLiteral("connect-scope-projects:write"))->isChecked());
    EXPECT_TRUE(s.find<QCheckBox>(QStringLiteral("connect-scope-projects:read"))->isChecked());
    // The last group of the code, GHJK, has to be entered, in either case. One wrong letter,
    // "ghjx", keeps approval disabled and "ghjk" enables it, with no other change to the form.
    confirm->setText(QStringLiteral("ghjx"));
    EXPECT_FALSE(approve->isEnabled());
    confirm->setText(QStringLiteral("ghjk"));
    EXPECT_TRUE(approve->isEnabled());
    // The requester's label comes without its controls, and the name it is approved under is trimmed.
    EXPECT_FALSE(s.find<QWidget>(QStringLiteral("connect-label"))->findChild<QLineEdit *>()->text().contains(QChar(0x202e)));
}

TEST(AgentConnectScreen, ATypedCodeApprovesWithImpliedScopesAndTheOrgsProjects) {
    ConnectFixture s;
    s.open(QStringLiteral("BCDF-GHJK"), true);
    ASSERT_TRUE(test::processUntil([&] { return s.find<QPushButton>(QStringLiteral("connect-approve")); }));
    // Typing the code already shows that the member has it in front of them, so the field for its
    // last letters is left out.
    EXPECT_EQ(s.find<QWidget>(QStringLiteral("connect-confirm-code")), nullptr);
    // The read scope starts ticked and is first unticked by hand, so that the tick seen after
    // pages:write can only come from the implication. While write stays ticked the box is
    // disabled, which keeps the pair from being taken apart.
    s.find<QCheckBox>(QStringLiteral("connect-scope-pages:read"))->click();
    EXPECT_FALSE(s.find<QCheckBox>(QStringLiteral("connect-scope-pages:read"))->isChecked());
    s.find<QCheckBox>(QStringLiteral("connect-scope-pages:write"))->click();
    EXPECT_TRUE(s.find<QCheckBox>(QStringLiteral("connect-scope-pages:read"))->isChecked());
    EXPECT_FALSE(s.find<QCheckBox>(QStringLiteral("connect-scope-pages:read"))->isEnabled()) << "locked by pages:write";
    s.find<QPushButton>(QStringLiteral("connect-approve"))->click();
    ASSERT_TRUE(test::processUntil([&] { return s.find<QWidget>(QStringLiteral("connect-approved")); }));
    ASSERT_EQ(s.agents->approved.size(), 1);
    // The request asks for the key ENG, and the approval carries the id p1 that this key has in
    // the current organisation.
    EXPECT_EQ(s.agents->approved.first().projectIds, QStringList{QStringLiteral("p1")});
    EXPECT_EQ(s.agents->approved.first().appId, QStringLiteral("a1"));
    EXPECT_TRUE(s.agents->approved.first().scopes.contains(AgentScope::pagesWrite));
}

TEST(AgentConnectScreen, WithoutAnAgentItOffersToCreateOneAndCannotApprove) {
    ConnectFixture s(false);
    s.open(QStringLiteral("BCDF-GHJK"), true);
    ASSERT_TRUE(test::processUntil([&] { return s.find<QPushButton>(QStringLiteral("connect-approve")); }));
    EXPECT_NE(s.find<QWidget>(QStringLiteral("connect-no-agent")), nullptr);
    EXPECT_TRUE(s.find<QPushButton>(QStringLiteral("connect-create-agent"))->isEnabled());
    // The code was typed, so no confirmation is pending: the absent agent alone keeps approval
    // disabled here.
    EXPECT_FALSE(s.find<QPushButton>(QStringLiteral("connect-approve"))->isEnabled());
}

// The connect form from a link and the agents page, in light and dark.
TEST(AgentConnectScreen, Gallery) {
    // The pictures are written beside the test program and compared with nothing; the test checks
    // only that each one can be grabbed and saved.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        // The theme goes to the application as well as to the window below, and each mode gets a
        // new fixture, so that no widget carries colours over from the other mode.
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        ConnectFixture s;
        AppTheme::applyTo(&s.window, dark ? AppTheme::dark() : AppTheme::light());
        AgentConnectScreen *screen = s.open(QStringLiteral("BCDF-GHJK"), false);
        ASSERT_TRUE(test::processUntil([&] { return s.find<QPushButton>(QStringLiteral("connect-approve")); }));
        test::drainEvents();
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        ASSERT_TRUE(screen->grab().save(dir + QStringLiteral("/agent_connect_%1.png").arg(mode)));
        // The connect screen is hidden before the agents page is added, since both are children of
        // the same window.
        screen->hide();
        auto env = std::make_shared<AccountEnv>();
        env->container = s.container.get();
        env->go = [](QString) {};
        auto *page = new AgentsBody(env, &s.window);
        page->resize(700, 500);
        page->show();
        test::drainEvents();
        ASSERT_TRUE(page->grab().save(dir + QStringLiteral("/agents_page_%1.png").arg(mode)));
    }
    // The application's theme outlives this test, so it is put back to light for the tests that
    // run after it.
    AppTheme::applyToApplication(AppTheme::light());
}

// Reports agent access as on but its sessions as off, so the page's notice must come from the
// sessions setting and not from access as a whole. Set manage before the page asks for the status,
// as the answer is built from its value at that moment.
class SessionsOff final : public AgentAccessRepository {
public:
    bool manage = false;
    QCoro::Task<AgentAccessStatus> status(QString) override {
        AgentAccessStatus s;
        s.enabled = true;
        s.sessionsEnabled = false;
        s.canManage = manage;
        co_return s;
    }
    QCoro::Task<void> setEnabled(QString, bool) override { co_return; }
    QCoro::Task<QList<AgentToken>> listTokens(QString, bool) override { co_return {}; }
    QCoro::Task<CreatedAgentToken> createToken(QString, AgentTokenDraft) override { co_return CreatedAgentToken{}; }
    QCoro::Task<void> revokeToken(QString) override { co_return; }
    QCoro::Task<QList<AgentCall>> listCalls(QString, bool, std::optional<QString>, std::optional<AgentCallCursor>) override {
        co_return {};
    }
};

// With the organisation's sessions off the page says so instead of listing the agents; only a
// member who manages agent access gets the way to it.
// Under a comment that mentions another member's agent: whose it is (an owner not among the
// members is "Unknown person"), in light and dark; nothing without one.
TEST(AgentNotYoursHint, SaysWhoseAgentItIs) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // The hint finds the owner's name by looking up the agent's ownerUserId here, so the key must
    // be the member's user id.
    QHash<QString, MemberProfile> members;
    MemberProfile ben;
    ben.userId = QStringLiteral("ben");
    ben.displayName = QStringLiteral("Ben Okafor");
    members.insert(ben.userId, ben);
    OrgApp agent;
    agent.id = QStringLiteral("a1");
    agent.name = QStringLiteral("Ben's helper");
    agent.kind = AppKind::agent;
    agent.mode = AgentMode::personal;
    agent.ownerUserId = QStringLiteral("ben");
    for (const bool dark : {false, true}) {
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        auto *hint = new AgentNotYoursHint(&window);
        window.resize(420, 40);
        hint->resize(420, 40);
        // The window is shown before the first check: inside a hidden window isVisible would be
        // false anyway, and the check without an agent would prove nothing.
        window.show();
        hint->setAgent(std::nullopt, members);
        EXPECT_FALSE(hint->isVisible());
        hint->setAgent(agent, members);
        test::drainEvents();
        EXPECT_TRUE(hint->isVisible());
        // The agent's name stands between U+2068 and U+2069, the marks that isolate its text
        // direction, so a name written from right to left cannot reorder the sentence around it.
        EXPECT_EQ(hint->text(), QStringLiteral("Only Ben Okafor can direct \u2068Ben's helper\u2069; it sees this as context."));
        ASSERT_TRUE(window.grab().save(dir + QStringLiteral("/agent_not_yours_hint_%1.png").arg(dark ? "dark" : "light")));
        // The owner "gone" is not in the member map, so the name falls back to "Unknown person".
        // The same widget is used again, which also shows that a second agent replaces the first
        // one's text.
        OrgApp stranger = agent;
        stranger.ownerUserId = QStringLiteral("gone");
        hint->setAgent(stranger, members);
        EXPECT_TRUE(hint->text().startsWith(QStringLiteral("Only Unknown person can direct")));
    }
}

TEST(AgentsPage, SessionsOffShowTheNoticeWithTheWayToAgentAccessForManagers) {
    for (const bool manage : {true, false}) {
        auto access = std::make_shared<SessionsOff>();
        access->manage = manage;
        // The fixture still has an agent, so the absence of the create button below comes from the
        // sessions being off and not from an empty list.
        ConnectFixture s(true, access);
        auto env = std::make_shared<AccountEnv>();
        env->container = s.container.get();
        env->go = [&s](QString location) { s.went << location; };
        auto *page = new AgentsBody(env, &s.window);
        page->show();
        // The status arrives from a coroutine after the page is built, so the notice has to be
        // waited for. Once it is there the rest of the page can be checked at once.
        ASSERT_TRUE(test::processUntil([&] { return s.find<QWidget>(QStringLiteral("agents-off")) != nullptr; })) << manage;
        EXPECT_EQ(s.find<QWidget>(QStringLiteral("agents-create")), nullptr) << "no list while agents are off";
        auto *open = s.find<QPushButton>(QStringLiteral("agents-open-access"));
        // The button must exist for a manager and be absent for anyone else; a disabled button for
        // the others would fail.
        EXPECT_EQ(open != nullptr, manage);
        if (open) {
            open->click();
            EXPECT_EQ(s.went, QStringList{QStringLiteral("/settings/org/integrations/agent-access")});
        }
    }
}

TEST(AgentRequestFlow, ADoublePressSendsOneRequest) {
    ConnectFixture s;
    QPointer<QWidget> context(&s.window);
    const AgentRequestContext thread = AgentRequestContext::thread(QStringLiteral("c1"), QStringLiteral("m1"));
    // The tasks are kept but not awaited: a QCoro task runs at once up to its first wait, so the
    // first press is suspended in the session lookup when the second one starts.
    auto first = runAgentRequest(context, s.container.get(), AgentRequestKind::threadToItems, thread);
    auto second = runAgentRequest(context, s.container.get(), AgentRequestKind::threadToItems, thread);
    // The key is present before any event has been processed, so the flow marks the request before
    // its first wait. It is made of the kind and the thread, which is why both presses meet on it.
    EXPECT_TRUE(s.container->read(agentRequestsInFlightProvider)->contains(agentRequestKey(AgentRequestKind::threadToItems, thread)));
    ASSERT_TRUE(test::processUntil([&] { return s.agents->sends == 1 && s.container->read(agentRequestsInFlightProvider)->state().isEmpty(); }));
    // Remaining events are run before counting again, so a second request that was merely late
    // would still be noticed.
    test::drainEvents();
    EXPECT_EQ(s.agents->sends, 1);
    // The guard lasts only while a request is in flight: with its key gone, the same kind and
    // thread are sent a second time.
    auto third = runAgentRequest(context, s.container.get(), AgentRequestKind::threadToItems, thread);
    ASSERT_TRUE(test::processUntil([&] { return s.agents->sends == 2; })) << "a later press asks again";
}

}  // namespace
}  // namespace vantery::agents
