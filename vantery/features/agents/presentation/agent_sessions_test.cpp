// A session's changes from its tile: the second-factor step-up (one retry after a verified code,
// nothing after a cancel, the set-up offer without an authenticator), the permissions editor's
// rules, the capability chooser's limit and typed tags, the subscriptions' limit, the readers of
// the session records and the derived views of an agent DM and a work item's thread; and the
// new screens in light and dark.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/agents/application/agent_session_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/agents/domain/agent_session_records.h"
#include "vantery/features/agents/presentation/agent_home_section.h"
#include "vantery/features/agents/presentation/agent_session_views.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/features/agents/presentation/agents_test_fake.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/application/two_factor_status_controller.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/presentation/step_up.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::agents {
namespace {

// An in-memory second factor whose answers the tests steer through its fields. SessionFixture puts
// the same object behind the repository, the status controller and SessionAgents, so a code
// verified in the dialog is what lets the repeated agents call through.
class StepUpFactor final : public TwoFactorRepository {
public:
    // status() reads both flags at the moment it is called, so a test may flip them between two
    // step-ups. With hasFactor false the member gets the offer to set up an authenticator instead
    // of the code dialog.
    bool aal2 = false;
    bool hasFactor = true;
    QStringList codes;
    QCoro::Task<TwoFactorStatus> status() override {
        TwoFactorStatus s;
        s.aal2 = aal2;
        s.hasFactor = hasFactor;
        co_return s;
    }
    QCoro::Task<TotpEnrollment> startEnrollment() override { co_return TotpEnrollment{}; }
    QCoro::Task<void> verifyEnrollment(QString, QString) override { co_return; }
    // Takes any code and raises the level; what a test learns about the input comes from `codes`,
    // which holds each code as the dialog passed it on.
    QCoro::Task<void> verifyCode(QString code) override {
        codes << code;
        aal2 = true;
        co_return;
    }
    QCoro::Task<RecoveryResult> recover(QString) override { co_return RecoveryResult{RecoveryWrong{}}; }
    QCoro::Task<QStringList> createRecoveryCodes() override { co_return QStringList{}; }
    QCoro::Task<void> turnOff() override { co_return; }
    QCoro::Task<int> setOrgRequired(QString, bool) override { co_return 0; }
    QCoro::Task<OrgTwoFactorOverview> orgOverview(QString) override { co_return OrgTwoFactorOverview{}; }
};

// Adding a permission needs the second level, as the service has it.
class SessionAgents final : public QuietAgents {
public:
    // Must be set before a scope set holding chat:read is saved, because updateSessionScopes
    // follows the pointer then; the fixture's constructor does it.
    std::shared_ptr<StepUpFactor> factor;
    // Grows on each attempt, refused ones included, so its size counts calls and not successful
    // saves.
    QList<QList<AgentScope>> scopeSaves;
    int subscriptions = 0;
    QCoro::Task<AgentSessionScopesChange> updateSessionScopes(QString, QList<AgentScope> scopes) override {
        scopeSaves << scopes;
        // Implied scopes are added before the check, so a scope that brings chat:read with it is
        // held back like chat:read itself. Sets without it pass at either level: {projects:write}
        // answers at once, while {projects:read, chat:read} throws until the factor's aal2 is
        // true.
        if (!withImpliedScopes(scopes).contains(AgentScope::chatRead) || factor->aal2) co_return AgentSessionScopesChange{};
        // The refusal passes through agentsErrorOf, so callers meet the translated exception and
        // not the raw PostgrestException.
        std::rethrow_exception(agentsErrorOf(std::make_exception_ptr(
            PostgrestException(QStringLiteral("two_factor_required: add"), QStringLiteral("P0001")))));
    }
    // The list itself stays empty, so this count is what tells a test that the sessions were
    // loaded again.
    int sessionLoads = 0;
    QCoro::Task<QList<AgentSession>> listSessions(QString) override {
        ++sessionLoads;
        co_return QList<AgentSession>{};
    }
    QCoro::Task<QList<AgentSubscription>> listSubscriptions(QString) override {
        QList<AgentSubscription> out;
        // With `subscriptions` at 2 the answer is sub0, paused, and sub1, not paused. The tests
        // find rows and notes by these ids, so the numbering has to start at 0.
        for (int i = 0; i < subscriptions; ++i) {
            AgentSubscription s;
            s.id = QStringLiteral("sub%1").arg(i);
            s.projectId = QStringLiteral("p1");
            s.projectKey = QStringLiteral("ENG");
            s.paused = i == 0;
            out << s;
        }
        co_return out;
    }
};

// The organisation's channel, as the tests speak on it.
class SaidStream final : public FeedStream {
public:
    // The callback sits in a shared slot because listen stores it only later: the test holds the
    // same slot from the start and sees whatever is put there.
    explicit SaidStream(std::shared_ptr<std::function<void(const FeedEvent &)>> to) : _to(std::move(to)) {}
    void listen(std::function<void(const FeedEvent &)> onEvent) override { *_to = std::move(onEvent); }
    // Empties the slot. Calling an empty std::function throws std::bad_function_call, so a test
    // checks that the slot is filled before it speaks.
    QCoro::Task<void> cancel() override {
        *_to = nullptr;
        co_return;
    }

private:
    std::shared_ptr<std::function<void(const FeedEvent &)>> _to;
};

// Everything a screen needs, with fakes behind the providers. Members are destroyed in reverse
// order: `window` goes first, with the tiles and dialogs under it, while the container they refer
// to still exists, and the container goes before the fakes. Keep that order when adding a member.
struct SessionFixture {
    std::shared_ptr<StepUpFactor> factor = std::make_shared<StepUpFactor>();
    std::shared_ptr<SessionAgents> agents = std::make_shared<SessionAgents>();
    std::shared_ptr<std::function<void(const FeedEvent &)>> orgSays =
        std::make_shared<std::function<void(const FeedEvent &)>>();
    // The factory holds its own reference to the slot, and each stream it makes writes there, so a
    // later listen replaces the earlier callback.
    std::shared_ptr<ChannelEvents> orgChannel =
        std::make_shared<ChannelEvents>([says = orgSays] { return std::make_unique<SaidStream>(says); });
    std::unique_ptr<ProviderContainer> container;
    QWidget window;

    SessionFixture() {
        agents->factor = factor;
        std::vector<ProviderOverride> o;
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
        OrgMembership m;
        m.orgId = QStringLiteral("org");
        o.push_back(currentOrgProvider.overrideWithValue(std::optional<OrgMembership>(m)));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
        o.push_back(agentsRepositoryProvider.overrideWithValue(std::shared_ptr<AgentsRepository>(agents)));
        // Whatever organisation id is asked for, the same channel comes back, so `orgSays` reaches
        // the controller that listens.
        o.push_back(orgEventsProvider.overrideWith([channel = orgChannel](Ref &, const QString &) { return channel; }));
        o.push_back(agentProjectKeysProvider.overrideWith([](Ref &) { return std::make_shared<AgentProjectKeysController>(nullptr); }));
        o.push_back(agentRequestKindOnProvider.overrideWith([](Ref &, const int &) { return true; }));
        std::shared_ptr<TwoFactorRepository> repository = factor;
        o.push_back(twoFactorRepositoryProvider.overrideWithValue(repository));
        // This is the real controller over the fake repository: the status travels through the
        // application's own code and only the answers underneath are made up.
        o.push_back(twoFactorStatusProvider.overrideWith([repository](Ref &) {
            return std::make_shared<TwoFactorStatusController>(repository, [] { return AuthSnapshot{AppUser(QStringLiteral("me"))}; });
        }));
        // The id matches the appId in session(), and the owner is the user signed in above, so the
        // member is looking at an agent of their own.
        OrgApp agent;
        agent.id = QStringLiteral("a1");
        agent.orgId = QStringLiteral("org");
        agent.name = QStringLiteral("Ada's helper");
        agent.description = QStringLiteral("Picks up items she hands it.");
        agent.kind = AppKind::agent;
        agent.mode = AgentMode::personal;
        agent.ownerUserId = QStringLiteral("me");
        AppDirectory directory;
        directory.apps.insert(agent.id, agent);
        o.push_back(appsProvider.overrideWithValue(directory));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        // At 900 px the window is above kAgentSheetBelow (600), so the dialogs take keys ending in
        // "-dialog". Narrowed to 599 they would end in "-sheet", and lookups such as
        // "edit-scopes-dialog" would find nothing.
        window.resize(900, 900);
        // Needed for the step-up tests: withAgentsStepUp asks for a code only while its context is
        // shown.
        window.show();
    }
    // Searches all descendants of the window by object name and gives null when there is none, so
    // a dialog is found only if it is parented somewhere under the window. The waits below rely on
    // that null.
    template <class T>
    T *find(const QString &key) const {
        return window.findChild<T *>(key);
    }
    // An active session in which "linux" is both confirmed and detected while "docker" is only
    // detected, so the capability screens have one tag of each kind.
    static AgentSession session() {
        AgentSession s;
        s.id = QStringLiteral("s1");
        s.appId = QStringLiteral("a1");
        s.label = QStringLiteral("laptop");
        s.client = QStringLiteral("vantery-mcp");
        s.machine = QStringLiteral("ada-laptop");
        s.status = AgentSessionStatus::active;
        s.online = true;
        s.scopes = {AgentScope::projectsRead};
        s.projectIds = {QStringLiteral("p1")};
        s.capabilities = {QStringLiteral("linux")};
        s.capabilitiesDetected = {QStringLiteral("docker"), QStringLiteral("linux")};
        return s;
    }
};

// The fixture is captured by reference and must outlive the call; the scopes are copied. The
// coroutine reads its captures from the function object, so whoever runs it has to keep that
// object alive until the task ends. The answer of the save is dropped, as the step-up takes calls
// that return nothing.
std::function<QCoro::Task<void>()> scopesCall(SessionFixture &s, QList<AgentScope> scopes) {
    return [&s, scopes]() -> QCoro::Task<void> {
        auto saving = s.agents->updateSessionScopes(QStringLiteral("s1"), scopes);
        co_await std::move(saving);
    };
}

TEST(AgentStepUp, AVerifiedCodeRunsTheCallOnceMoreAndACancelRunsNothing) {
    SessionFixture s;
    const QList<AgentScope> adding{AgentScope::projectsRead, AgentScope::chatRead};
    // The task runs as soon as it is made: the first attempt is refused, since chat:read is in the
    // set and aal2 is false, and the coroutine then waits at the dialog. Awaiting it here would
    // hang, because the code is typed only further down.
    auto ran = withAgentsStepUp(&s.window, s.container.get(), scopesCall(s, adding));
    ASSERT_TRUE(test::processUntil([&] { return s.find<QDialog>(QStringLiteral("apps-step-up")); }));
    // Typed with spaces: only the digits go.
    auto *dialog = qobject_cast<StepUpDialog *>(s.find<QDialog>(QStringLiteral("apps-step-up")));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit *>()->setText(QStringLiteral("12 34 56"));
    dialog->verify();
    ASSERT_TRUE(test::processUntil([&] { return ran.isReady(); }));
    EXPECT_TRUE(test::await(std::move(ran)));
    EXPECT_EQ(s.factor->codes, QStringList{QStringLiteral("123456")});
    EXPECT_EQ(s.agents->scopeSaves.size(), 2) << "the call once, then once more after the code";

    // The verified code left the level raised. Without this reset the next call would pass at its
    // first attempt and no dialog would come.
    s.factor->aal2 = false;
    auto cancelled = withAgentsStepUp(&s.window, s.container.get(), scopesCall(s, adding));
    ASSERT_TRUE(test::processUntil([&] { return s.find<QPushButton>(QStringLiteral("apps-step-up-cancel")); }));
    s.find<QPushButton>(QStringLiteral("apps-step-up-cancel"))->click();
    ASSERT_TRUE(test::processUntil([&] { return cancelled.isReady(); }));
    EXPECT_FALSE(test::await(std::move(cancelled)));
    // Two attempts from the first part plus this one, which was refused before the dialog opened;
    // a repeat after the cancel would make it 4.
    EXPECT_EQ(s.agents->scopeSaves.size(), 3) << "nothing runs after a cancel";

    // The level is still low after the cancel, so the same call is refused again; what differs now
    // is that there is no factor to ask a code from.
    s.factor->hasFactor = false;
    auto noFactor = withAgentsStepUp(&s.window, s.container.get(), scopesCall(s, adding));
    ASSERT_TRUE(test::processUntil([&] { return s.find<QPushButton>(QStringLiteral("apps-set-up-two-factor-cancel")); }));
    EXPECT_EQ(s.find<QDialog>(QStringLiteral("apps-step-up")), nullptr) << "no code dialog without an authenticator";
    s.find<QPushButton>(QStringLiteral("apps-set-up-two-factor-cancel"))->click();
    ASSERT_TRUE(test::processUntil([&] { return noFactor.isReady(); }));
    EXPECT_FALSE(test::await(std::move(noFactor)));

    // Any other failure passes unchanged, without a dialog.
    std::function<QCoro::Task<void>()> refused = []() -> QCoro::Task<void> {
        std::rethrow_exception(agentsErrorOf(std::make_exception_ptr(PostgrestException(QStringLiteral("not_allowed"), QStringLiteral("P0001")))));
        // Not reached, but a co_return is what makes this lambda a coroutine: the exception is
        // then kept in the task and surfaces where it is awaited. Without it the lambda would be a
        // plain function that throws at the call itself.
        co_return;
    };
    EXPECT_THROW(test::await(withAgentsStepUp(&s.window, s.container.get(), refused)), AgentsException);
}

TEST(AgentScopesEditor, SavesOnlyAChangeAndShowsWhatARemovalDoes) {
    SessionFixture s;
    AgentSession session = SessionFixture::session();
    // The chosen set goes from {projects:read, pages:read} to {projects:read}, then to the empty
    // set, then to {projects:write}; the checks after each click follow those steps.
    session.scopes = {AgentScope::projectsRead, AgentScope::pagesRead};
    showEditAgentSessionScopes(&s.window, s.container.get(), session);
    ASSERT_TRUE(test::processUntil([&] { return s.find<QPushButton>(QStringLiteral("edit-scopes-save")); }));
    QPushButton *save = s.find<QPushButton>(QStringLiteral("edit-scopes-save"));
    EXPECT_FALSE(save->isEnabled()) << "nothing changed yet";
    EXPECT_FALSE(s.find<QWidget>(QStringLiteral("edit-scopes-removed-note"))->isVisible());
    // Looks a box up on each use instead of keeping a pointer, so the test does not depend on the
    // rows surviving a change of the set.
    auto box = [&](const char *wire) { return s.find<QCheckBox>(QStringLiteral("edit-scopes-scope-") + QLatin1String(wire)); };
    box("pages:read")->click();
    ASSERT_TRUE(test::processUntil([&] { return s.find<QWidget>(QStringLiteral("edit-scopes-removed-note"))->isVisible(); }));
    EXPECT_TRUE(s.find<QPushButton>(QStringLiteral("edit-scopes-save"))->isEnabled());
    box("projects:read")->click();
    ASSERT_TRUE(test::processUntil([&] { return s.find<QWidget>(QStringLiteral("edit-scopes-scopes-missing")); }));
    EXPECT_FALSE(s.find<QPushButton>(QStringLiteral("edit-scopes-save"))->isEnabled()) << "an empty set is no save";
    box("projects:write")->click();
    // projects:read was cleared by hand one step earlier and is now ticked again without a click,
    // because projects:write implies it.
    ASSERT_TRUE(test::processUntil([&] { return box("projects:read") && box("projects:read")->isChecked(); }));
    EXPECT_FALSE(box("projects:read")->isEnabled()) << "implied by projects:write, so locked";
    s.find<QPushButton>(QStringLiteral("edit-scopes-save"))->click();
    // projects:write is new: the stand-in's fake lets it through (it asks only for chat:read).
    ASSERT_TRUE(test::processUntil([&] { return !s.agents->scopeSaves.isEmpty() && !s.find<QDialog>(QStringLiteral("edit-scopes-dialog")); }));
    // Only the chosen scope is sent. projects:read shows as ticked in the checklist but is left
    // out of the saved list.
    EXPECT_EQ(s.agents->scopeSaves.first(), QList<AgentScope>{AgentScope::projectsWrite});
}

TEST(AgentCapabilityChooser, KeepsToItsLimitAndTakesTypedTagsNormalised) {
    SessionFixture s;
    QSet<QString> seen;
    AgentCapabilityChooser::Config config;
    config.keyPrefix = QStringLiteral("t");
    config.presets = agentPresetCapabilities();
    config.maximum = 3;
    config.chosen = {QStringLiteral("linux")};
    // Only records the new set and does not hand it back, so the chooser goes on holding {linux}
    // until the setChosen call further down.
    config.changed = [&](QSet<QString> next) { seen = next; };
    auto *chooser = new AgentCapabilityChooser(config, &s.window);
    chooser->show();
    auto *field = chooser->findChild<QLineEdit *>(QStringLiteral("t-cap-field"));
    // Surrounding spaces are cut and capitals lowered before the tag is added, so " Docker "
    // arrives as "docker".
    field->setText(QStringLiteral(" Docker "));
    EXPECT_TRUE(chooser->addTyped());
    EXPECT_EQ(seen, (QSet<QString>{QStringLiteral("linux"), QStringLiteral("docker")}));
    EXPECT_TRUE(field->text().isEmpty());
    // One of three places is taken at this point, so the refusal is about the tag itself and not
    // the limit; the text of the problem label confirms which of the two it is.
    field->setText(QStringLiteral("-x"));
    EXPECT_FALSE(chooser->addTyped());
    EXPECT_EQ(chooser->findChild<QLabel *>(QStringLiteral("t-cap-problem"))->text(),
              AppLocalizations(QStringLiteral("en")).agentsCapabilitiesInvalid());
    // Three tags against a maximum of 3: chips that are not chosen and the text field switch off,
    // while a chosen chip stays on, as it is the way to get below the limit again.
    chooser->setChosen({QStringLiteral("linux"), QStringLiteral("docker"), QStringLiteral("web")});
    EXPECT_FALSE(chooser->findChild<QPushButton *>(QStringLiteral("t-cap-gpu"))->isEnabled()) << "at the limit";
    EXPECT_TRUE(chooser->findChild<QPushButton *>(QStringLiteral("t-cap-web"))->isEnabled()) << "a chosen one can go";
    EXPECT_FALSE(field->isEnabled());
    // macos and web are presets and come first in preset order, whatever their place in the input;
    // alpha and zeta are not and follow sorted.
    EXPECT_EQ(agentCapabilityDisplayOrder({QStringLiteral("zeta"), QStringLiteral("web"), QStringLiteral("alpha"), QStringLiteral("macos")}),
              (QStringList{QStringLiteral("macos"), QStringLiteral("web"), QStringLiteral("alpha"), QStringLiteral("zeta")}));
}

TEST(AgentSubscriptions, TenAreTheLimit) {
    // The two sides of the limit: with 9 rows there is room for one more, with 10 there is none.
    // Each count gets a fresh fixture, so no dialog or loaded list carries over.
    for (const int count : {9, 10}) {
        SessionFixture s;
        s.agents->subscriptions = count;
        showAgentSubscriptions(&s.window, s.container.get(), SessionFixture::session());
        ASSERT_TRUE(test::processUntil([&] { return s.find<QPushButton>(QStringLiteral("agent-subscription-add")); })) << count;
        EXPECT_EQ(s.find<QPushButton>(QStringLiteral("agent-subscription-add"))->isEnabled(), count < 10) << count;
        EXPECT_NE(s.find<QWidget>(QStringLiteral("agent-subscription-note-sub0")), nullptr) << "the paused one says so";
    }
}

TEST(AgentSessionRecords, ReadersAndDerivedViews) {
    // A kind the reader does not know yields no subscription at all, where a missing or empty
    // `problem` still yields one.
    EXPECT_FALSE(AgentSubscription::fromJson({{QStringLiteral("id"), QStringLiteral("x")}, {QStringLiteral("kind"), QStringLiteral("weekly")}}));
    const auto triage = AgentSubscription::fromJson(
        {{QStringLiteral("id"), QStringLiteral("x")}, {QStringLiteral("kind"), QStringLiteral("triage_new_item")}, {QStringLiteral("problem"), QString()}});
    ASSERT_TRUE(triage);
    EXPECT_FALSE(triage->problem) << "an empty problem is none";
    // An empty answer has unequal defaults: `enabled` is true, but `applies` is false.
    EXPECT_TRUE(AgentReporterQuestionsSetting::fromJson({}).enabled);
    EXPECT_FALSE(AgentReporterQuestionsSetting::fromJson({}).applies);
    // The unknown scope "x" is skipped and the known one beside it kept, so one unfamiliar word
    // does not lose the whole answer.
    EXPECT_EQ(AgentSessionScopesChange::fromJson({{QStringLiteral("removed"), QJsonArray{QStringLiteral("chat:read"), QStringLiteral("x")}}}).removed,
              QList<AgentScope>{AgentScope::chatRead});
    // Here an incomplete answer throws instead of giving an empty value, unlike the subscription
    // reader above.
    EXPECT_THROW(AgentThreadBinding::fromJson({{QStringLiteral("root_message_id"), QStringLiteral("r")}}), AgentAnswerError);
    // `online` must be a JSON boolean: the string "true" reads as false.
    EXPECT_EQ(AgentItemThread::fromJson({{QStringLiteral("item_id"), QStringLiteral("i")}, {QStringLiteral("session_id"), QStringLiteral("s")},
                                        {QStringLiteral("online"), QStringLiteral("true")}}).online,
              false);

    auto session = [](const char *id, AgentSessionStatus status, bool target = false) {
        AgentSession s;
        s.id = QString::fromLatin1(id);
        s.status = status;
        s.isDmTarget = target;
        s.projectIds = {QStringLiteral("p1")};
        s.capabilities = {QStringLiteral("linux")};
        return s;
    };
    AgentDmState dm;
    // One session per state: current() counts the active and the pending one, 2, and live() only
    // the active one, 1. The revoked session carries the target flag on purpose, to show that
    // target() looks at the status as well.
    dm.sessions = {session("ended", AgentSessionStatus::revoked, true), session("a", AgentSessionStatus::active),
                   session("b", AgentSessionStatus::pending)};
    // r1 points to a session that is listed though revoked, r2 to an id that is not in the list. A
    // thread still resolves to an ended session but not to an unlisted one.
    dm.threadSessions.insert(QStringLiteral("r1"), QStringLiteral("ended"));
    dm.threadSessions.insert(QStringLiteral("r2"), QStringLiteral("gone"));
    EXPECT_EQ(dm.current().size(), 2);
    EXPECT_EQ(dm.live().size(), 1);
    EXPECT_FALSE(dm.target()) << "a revoked target is no target: automatic";
    EXPECT_EQ(dm.threadSession(QStringLiteral("r1"))->id, QStringLiteral("ended"));
    EXPECT_FALSE(dm.threadSession(QStringLiteral("r2"))) << "a binding to an unlisted session";

    AgentItemState item;
    AgentItemThread bound;
    bound.sessionId = QStringLiteral("a");
    item.binding = bound;
    AgentSession other = session("c", AgentSessionStatus::active);
    AgentSession lacking = session("d", AgentSessionStatus::active);
    lacking.capabilities.clear();
    AgentSession elsewhere = session("e", AgentSessionStatus::active);
    elsewhere.projectIds = {QStringLiteral("p2")};
    // Four active sessions, of which one may be handed the item: a is already bound to it, d has
    // no "linux", e works in p2 and not p1, so c is left.
    item.sessions = {session("a", AgentSessionStatus::active), other, lacking, elsewhere};
    const QList<AgentSession> targets = item.handTargets(QStringLiteral("p1"), {QStringLiteral("linux")});
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets.first().id, QStringLiteral("c")) << "not the bound one, nor one lacking a need or the project";
}

// A session whose owner has no factor where the organisation requires two-factor sign-in is shown
// as needing it, and not as online.
TEST(AgentSessionTiles, ASessionNeedingTwoFactorSignInSaysSo) {
    SessionFixture s;
    // The row lacks `needs_two_factor`, which reads as false; the same row with the flag added is
    // the only difference between the two tiles compared here.
    QJsonObject row{{QStringLiteral("id"), QStringLiteral("s1")}, {QStringLiteral("status"), QStringLiteral("active")},
                    {QStringLiteral("online"), true}};
    EXPECT_FALSE(AgentSession::fromJson(row).needsTwoFactor);
    row.insert(QStringLiteral("needs_two_factor"), true);
    const AgentSession session = AgentSession::fromJson(row);
    EXPECT_TRUE(session.needsTwoFactor);
    auto *tile = new AgentSessionTile(*s.container, session, {}, &s.window);
    const auto *needs = tile->findChild<QLabel *>(QStringLiteral("agent-session-needs-two-factor-s1"));
    ASSERT_TRUE(needs);
    EXPECT_EQ(needs->text(), AppLocalizations::of(&s.window).agentsSessionNeedsTwoFactor());
    EXPECT_TRUE(needs->text().contains(QLatin1String("two-factor sign-in")));
    const auto *dot = tile->findChild<PresenceDot *>(QStringLiteral("agent-session-dot-s1"));
    ASSERT_TRUE(dot);
    // The row says online and active, so it is the two-factor need alone that turns the dot to
    // offline.
    EXPECT_EQ(dot->label(), AppLocalizations::of(&s.window).agentsSessionOffline());
    row.remove(QStringLiteral("needs_two_factor"));
    auto *plain = new AgentSessionTile(*s.container, AgentSession::fromJson(row), {}, &s.window);
    EXPECT_FALSE(plain->findChild<QLabel *>(QStringLiteral("agent-session-needs-two-factor-s1")));
}

// The new screens in light and dark.
// An agent's sessions shown here load again when the service says on the organisation's channel
// that they changed (ended or switched off elsewhere): once for a burst, for that agent or the
// whole switch, not for another agent's, nor for another word.
TEST(AgentSessionsList, LoadsAgainWhenTheServiceSaysTheSessionsChanged) {
    SessionFixture s;
    // Listening is what brings the controller to life, and `shown` is held to the end of the test
    // so that it stays listened to.
    ProviderSubscription shown = s.container->listen<std::shared_ptr<AgentSessionsController>>(
        agentSessionsProvider(QStringLiteral("a1")), [](const auto &) {});
    // Both are needed before speaking: the first load has to be counted already, or it would pass
    // for a reload, and the slot has to hold a callback, or the call would throw.
    ASSERT_TRUE(test::processUntil([&] { return s.agents->sessionLoads == 1 && *s.orgSays; }));
    const auto say = [&s](const QString &event, const QJsonObject &payload) {
        (*s.orgSays)(FeedBroadcast{event, payload});
    };
    // `times` is how often the word is said in a row, `loads` how many reloads it causes by
    // itself; 0 makes the loop send a second word that does reload.
    struct Case {
        const char *what;
        QString event;
        QJsonObject payload;
        int times;
        int loads;
    };
    for (const Case &c :
         {Case{"this agent's sessions, three times at once", QStringLiteral("agent_sessions"),
               QJsonObject{{"app_id", "a1"}}, 3, 1},
          Case{"the organisation's switch", QStringLiteral("agent_sessions"), QJsonObject{}, 1, 1},
          Case{"another agent's sessions", QStringLiteral("agent_sessions"), QJsonObject{{"app_id", "a2"}}, 1, 0},
          Case{"another word", QStringLiteral("status"), QJsonObject{{"app_id", "a1"}}, 1, 0}}) {
        // The count keeps rising from case to case, so each case is measured from its own start.
        const int before = s.agents->sessionLoads;
        for (int i = 0; i < c.times; ++i) say(c.event, c.payload);
        // A word that reloads nothing is followed by one that does, to know the first was heard.
        if (c.loads == 0) say(QStringLiteral("agent_sessions"), QJsonObject{{"app_id", "a1"}});
        ASSERT_TRUE(test::processUntil([&] { return s.agents->sessionLoads > before; })) << c.what;
        // The wait above ends at the first new load. Handling the events still queued gives a
        // second one the chance to show up before the count is compared: three words at once must
        // add 1, not 3.
        test::drainEvents();
        EXPECT_EQ(s.agents->sessionLoads - before, 1) << c.what;
    }
}

// Saves each screen as an image in a "gallery" folder beside the test program, for example
// agent_scopes_editor_dark.png. The images are not compared with anything; the checks are that
// each screen opens and can be saved.
TEST(AgentSessionScreens, Gallery) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        // Set before the fixture is built, so the window and everything in it are created under
        // the right theme.
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        SessionFixture s;
        s.agents->subscriptions = 2;
        AppTheme::applyTo(&s.window, dark ? AppTheme::dark() : AppTheme::light());
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Waits for the dialog, saves its picture and closes it. An ASSERT inside a lambda returns
        // from the lambda only, so after a failed shot the test goes on to the next screen.
        auto shoot = [&](const QString &key, const QString &name) {
            ASSERT_TRUE(test::processUntil([&] { return s.find<QDialog>(key); })) << key.toStdString();
            test::drainEvents();
            QDialog *d = s.find<QDialog>(key);
            ASSERT_TRUE(d->grab().save(dir + QStringLiteral("/%1_%2.png").arg(name, mode)));
            // Rejected so that the next dialog opens with this one out of the way; draining the
            // events then lets the closing finish.
            d->reject();
            test::drainEvents();
        };
        showEditAgentSessionScopes(&s.window, s.container.get(), SessionFixture::session());
        shoot(QStringLiteral("edit-scopes-dialog"), QStringLiteral("agent_scopes_editor"));
        showEditAgentSessionCapabilities(&s.window, s.container.get(), SessionFixture::session());
        shoot(QStringLiteral("edit-caps-dialog"), QStringLiteral("agent_capabilities_editor"));
        showAgentSubscriptions(&s.window, s.container.get(), SessionFixture::session());
        // The dialog can be there before its list has loaded. With two subscriptions sub1 is the
        // last row, so once it exists the picture has both.
        ASSERT_TRUE(test::processUntil([&] { return s.find<QWidget>(QStringLiteral("agent-subscription-sub1")); }));
        shoot(QStringLiteral("agent-subscriptions-dialog"), QStringLiteral("agent_subscriptions"));
        // The new fixture starts with aal2 false, so chat:read is refused and the code dialog
        // opens. The task is named to keep it until the shot is done.
        auto stepUp = withAgentsStepUp(&s.window, s.container.get(), scopesCall(s, {AgentScope::chatRead}));
        shoot(QStringLiteral("apps-step-up"), QStringLiteral("agent_step_up"));
        auto *home = new AgentHomeSection(*s.container, QStringLiteral("a1"), &s.window);
        home->resize(380, 900);
        home->show();
        // listSessions answers with no sessions, so the empty note is the sign that the load has
        // finished.
        ASSERT_TRUE(test::processUntil([&] { return s.find<QWidget>(QStringLiteral("agent-sessions-empty-a1")); }));
        test::drainEvents();
        ASSERT_TRUE(home->grab().save(dir + QStringLiteral("/agent_home_%1.png").arg(mode)));
    }
    // The theme belongs to the whole application and would otherwise stay dark for tests that run
    // later in the same process.
    AppTheme::applyToApplication(AppTheme::light());
}

}  // namespace
}  // namespace vantery::agents
