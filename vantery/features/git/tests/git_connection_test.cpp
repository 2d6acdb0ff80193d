// The git link as the app reads and drives it: the status records and their lenient parts, the
// error codes and texts, the safe-link rule, the connect wait, and the whole journey against the
// stand-in (start address, completing on the host, confirming, switching, on-merge, unlinking)
// with the refusals the service gives.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/work/application/git_connect.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {
namespace {

using test::World;

// Text that doesn't parse yields an empty object here, not an error, so a slip in a literal shows
// up as missing members. The cases below that expect a throw or a default depend on their literals
// being well formed.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// One reply mixes good values with wrongly typed ones. Optional parts fall back to a default,
// while a record without its id makes the whole read throw.
TEST(GitConnection, StatusRecordsReadLenientlyAndRefuseMissingIds) {
    const GitConnectionStatus s = GitConnectionStatus::fromJson(json(R"({
        "configured": true, "projects_enabled": 1, "git_enabled": true, "can_manage": true,
        "installations": [ "text", {"id": "i1", "linked_items": 3.9, "backfill_done": "2"} ],
        "repos": [ {"id": "r1", "installation_id": "i1"}, {"id": "r2", "installation_id": "i1", "enabled": false},
                   {"id": "r3", "installation_id": "i1", "enabled": null} ],
        "pending_links": {"id": "p1"} })"));
    EXPECT_TRUE(s.configured);
    EXPECT_FALSE(s.projectsEnabled) << "only the value true counts";
    // The plain string in the list is skipped, leaving i1. The check is fatal because first() on
    // an empty list is undefined.
    ASSERT_EQ(s.installations.size(), 1);
    const GitInstallation &i = s.installations.first();
    // 3.9 loses its fraction and becomes 3; rounding would give 4.
    EXPECT_EQ(i.linkedItems, 3);
    EXPECT_EQ(i.backfillDone, 0) << "a count sent as text reads 0";
    // A missing login is empty and a missing time none, never "null" and 1970.
    EXPECT_EQ(i.accountLogin, QString());
    EXPECT_FALSE(i.linkedAt.has_value());
    ASSERT_EQ(s.repos.size(), 3);
    // For a repository, missing (r1) and null (r3) both mean enabled, and an explicit false (r2)
    // turns it off. This is the opposite default from projects_enabled above, where 1 reads as
    // false.
    EXPECT_TRUE(s.repos[0].enabled);
    EXPECT_FALSE(s.repos[1].enabled);
    EXPECT_TRUE(s.repos[2].enabled);
    EXPECT_TRUE(s.pendingLinks.isEmpty()) << "an object where a list belongs gives none";
    // No repo_count leaves the optional empty, so an unknown number can be told apart from zero
    // repositories.
    EXPECT_FALSE(GitPendingLink::fromJson(json(R"({"id": "p"})")).repoCount.has_value());
    EXPECT_EQ(GitPendingLink::fromJson(json(R"({"id": "p", "repo_count": 3})")).repoCount, 3);
    // An object entry without an id throws out of the whole status, unlike the string entry above,
    // which is skipped.
    EXPECT_ANY_THROW(GitConnectionStatus::fromJson(json(R"({"installations": [{"linked_items": 1}]})")));
    // A name of the wrong type throws too, although leaving it out is accepted: i1 above has no
    // linked_by_name and still parsed.
    EXPECT_ANY_THROW(GitConnectionStatus::fromJson(json(R"({"installations": [{"id": "i", "linked_by_name": 4}]})")));
    EXPECT_EQ(GitUnlinkResult::fromJson(json(R"({"refs_deleted": "4", "items_affected": 2})")).refsDeleted, 0);
    // A null value, as for a project with no settings row, reads as the rule that does nothing on
    // merge.
    EXPECT_EQ(GitProjectSettings::fromRow(QJsonValue()).onMerge, GitOnMerge::none);
    // The number 3 among the ids is dropped and the two strings keep their order, so the row as a
    // whole is still usable.
    const GitProjectSettings set = GitProjectSettings::fromRow(json(R"({"on_merge": "done", "on_merge_repo_ids": ["a", 3, "b"]})"));
    EXPECT_EQ(set.onMerge, GitOnMerge::done);
    EXPECT_EQ(set.repoIds, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(GitConnection, ErrorCodesAndTheirTexts) {
    // The code is the part before a colon, with surrounding blanks removed, and must match in
    // full: "git_off: not for this org" gives off, but "git_offline" gives none although it begins
    // with the same letters.
    struct Case {
        const char *text;
        std::optional<GitErrorCode> code;
    } cases[] = {{"git_off: not for this org", GitErrorCode::off},
                 {"  git_off  ", GitErrorCode::off},
                 {"git_offline", std::nullopt},
                 {"", std::nullopt},
                 {"git_on_merge_repos_required", GitErrorCode::onMergeReposRequired}};
    for (const Case &c : cases) EXPECT_EQ(parseGitErrorCode(QString::fromLatin1(c.text)), c.code) << c.text;

    // Runs the same two steps as refusalOf() further down, mapGitError and then
    // AppException::from, but reads the text for the user where that one reads the code.
    auto textOf = [](std::exception_ptr e) { return AppException::from(mapGitError(e))->message(); };
    // The body is null, so status 429 alone has to select this text.
    EXPECT_EQ(textOf(std::make_exception_ptr(FunctionException(429, QJsonValue()))),
              QStringLiteral("Too many attempts. Wait a few minutes and try again."));
    // A recognisable git_ code can still end in the general text; this one gets no wording of its
    // own.
    EXPECT_EQ(textOf(std::make_exception_ptr(PostgrestException(QStringLiteral("git_invalid_argument")))),
              QStringLiteral("Something went wrong. Check your connection and try again."));
    // For a database error the code is taken from the exception's message.
    EXPECT_EQ(textOf(std::make_exception_ptr(PostgrestException(QStringLiteral("git_limit_reached")))),
              QStringLiteral("This organization already has 5 GitHub connections, the most it can have."));
    // For a function error the code sits deeper, under error.code in the JSON body, so the mapping
    // has to look in both places.
    const QJsonObject body{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("git_state_invalid")}}}};
    EXPECT_EQ(textOf(std::make_exception_ptr(FunctionException(400, body))),
              QStringLiteral("This link has expired. Start again from Vantery."));
}

TEST(GitConnection, OnlyTheGitHostsHttpsPagesAreSafe) {
    // Extra origins for the second call of gitSafeUri; a link on one of them passes there and
    // fails without the list.
    const QList<QUrl> api{QUrl(QStringLiteral("https://api.vantery.test"))};
    struct Case {
        const char *link;
        bool safe;
        bool safeWithApi;
    } cases[] = {{"https://github.com/acme/app/pull/3", true, true},
                 {"https://github.com:443/acme", true, true},
                 {"  https://github.com/acme  ", true, true},
                 {"http://github.com/acme", false, false},
                 {"https://ada@github.com/acme", false, false},
                 {"https://github.com/acme#top", false, false},
                 {"https://github.com:444/acme", false, false},
                 {"https://api.github.com/acme", false, false},
                 {"/acme/app", false, false},
                 {"null", false, false},
                 {"https://api.vantery.test/git/start", false, true},
                 {"https://api.vantery.test:8443/git/start", false, false}};
    // Every link is judged twice, without and with the API origin. Scheme, host and port must all
    // match: port 443 equals the https default and passes, 444 fails, and the API host on 8443
    // fails even with its origin listed. User info, a fragment or a subdomain also rules a link
    // out.
    for (const Case &c : cases) {
        EXPECT_EQ(gitSafeUri(QString::fromLatin1(c.link)).has_value(), c.safe) << c.link;
        EXPECT_EQ(gitSafeUri(QString::fromLatin1(c.link), api).has_value(), c.safeWithApi) << c.link;
    }
    // A plain http address gives no origin, even on the loopback host.
    EXPECT_FALSE(gitApiOriginOf(QStringLiteral("http://127.0.0.1:5000")).has_value());
    // Path and query are cut off, leaving just scheme and host to compare links with.
    EXPECT_EQ(gitApiOriginOf(QStringLiteral("https://api.vantery.test/rest?x=1")), QUrl(QStringLiteral("https://api.vantery.test")));
}

// The status is built up step by step on one object, so the order of the lines matters: each
// expectation shows which condition wins over those set before it.
TEST(GitConnection, TheTileLine) {
    const AppLocalizations &l = englishL10n();
    GitConnectionStatus s;
    // The wait comes first: the status is still unconfigured here, yet that line isn't shown.
    EXPECT_EQ(gitStatusLine(l, s, true), QStringLiteral("Waiting for you to finish on GitHub"));
    // With no status loaded and no wait running there is no line at all, rather than a guess such
    // as "Off".
    EXPECT_FALSE(gitStatusLine(l, std::nullopt, false).has_value());
    EXPECT_EQ(gitStatusLine(l, s, false), QStringLiteral("GitHub isn't set up on this server."));
    s.configured = true;
    EXPECT_EQ(gitStatusLine(l, s, false), QStringLiteral("Off"));
    s.projectsEnabled = s.gitEnabled = true;
    EXPECT_EQ(gitStatusLine(l, s, false), QStringLiteral("Not connected"));
    s.installations.append(GitInstallation{});
    EXPECT_EQ(gitStatusLine(l, s, false), QStringLiteral("1 account linked"));
    // The linked account is still in the status, so a pending confirmation outranks the account
    // count.
    s.pendingLinks.append(GitPendingLink{});
    EXPECT_EQ(gitStatusLine(l, s, false), QStringLiteral("Waiting for your confirmation"));
}

// ---- the wait -----------------------------------------------------------------------------------

class GitFlowTest : public ::testing::Test {
protected:
    // What the server answers to every call. Tests change it between ticks to play a change on the
    // other side.
    QJsonObject reply{{QStringLiteral("configured"), true}};
    // Calls made so far; compare differences rather than totals, as the wait test does.
    int asked = 0;
    std::unique_ptr<ProviderContainer> container;

    void SetUp() override {
        GitRepositoryDeps deps;
        // Name and arguments are ignored, so any call gets the current reply. The tests read the
        // flow's state straight after tick() with no waiting in between, so this coroutine must
        // finish without suspending on anything.
        deps.rpc = [this](QString, QJsonObject) -> QCoro::Task<QJsonValue> {
            ++asked;
            QJsonObject copy = reply;  // a member named in co_return would be moved out
            co_return copy;
        };
        // Connectivity is fixed to online, so the flow's checks don't depend on the machine
        // running the tests.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            gitRepositoryProvider.overrideWithValue(std::make_shared<GitRepository>(deps)),
            connectivityProvider.overrideWithValue(ConnectivityState::online)});
        // The empty callback is deliberate: the subscription is wanted, not the changes. The key
        // "o" must be the one flow() reads, or the two would concern different flows.
        keep = container->listen<std::shared_ptr<GitConnectFlow>>(gitConnectFlowProvider(QStringLiteral("o")),
                                                                   [](const auto &) {});
    }
    // Looks the flow up afresh each time; the reference is good for as long as the container keeps
    // the flow.
    GitConnectFlow &flow() { return *container->read(gitConnectFlowProvider(QStringLiteral("o"))); }
    // May be called repeatedly: the first call starts from an empty array because the member is
    // missing, later ones add to the list.
    void withInstallation(const char *id) {
        QJsonArray list = reply.value(QLatin1String("installations")).toArray();
        list.append(QJsonObject{{QStringLiteral("id"), QLatin1String(id)}});
        // toArray() returned a copy, so without this the reply would stay unchanged.
        reply.insert(QStringLiteral("installations"), list);
    }
    // Declared after the container, so it is destroyed first, while the container it belongs to
    // still exists.
    ProviderSubscription keep;
};

// Ticks 1 to 119 each send one request; tick 120 ends the wait without sending another.
TEST_F(GitFlowTest, AnUnansweredWaitChecks119TimesAndEndsAtThe120thTick) {
    flow().start(GitConnectionStatus::fromJson(reply), GitLinkMode::install);
    // Taken after start(), so a request made by starting wouldn't count towards the 119.
    const int before = asked;
    for (int i = 0; i < 119; ++i) flow().tick();
    EXPECT_TRUE(flow().state().waiting());
    EXPECT_EQ(asked - before, 119);
    flow().tick();
    EXPECT_FALSE(flow().state().waiting());
    EXPECT_EQ(asked - before, 119);
}

// What counts is an installation id absent from the status given to start(). i1 is in that
// baseline and ends nothing; i2 appears later and does.
TEST_F(GitFlowTest, ANewInstallationEndsTheWaitLinkedAndIsAnnouncedOnce) {
    withInstallation("i1");
    flow().start(GitConnectionStatus::fromJson(reply), GitLinkMode::install);
    flow().tick();
    EXPECT_TRUE(flow().state().waiting()) << "the same installations end nothing";
    withInstallation("i2");
    flow().tick();
    EXPECT_FALSE(flow().state().waiting());
    // Reading the result also clears it, so a second reader can't announce the same link again.
    EXPECT_TRUE(flow().takeLinked());
    EXPECT_FALSE(flow().takeLinked());
}

TEST_F(GitFlowTest, APendingLinkOrANewerConfirmationEndsTheWaitUnlinked) {
    flow().start(GitConnectionStatus::fromJson(reply), GitLinkMode::link);
    // Added after start(), so it is new compared with the baseline.
    reply.insert(QStringLiteral("pending_links"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("p1")}}});
    flow().tick();
    EXPECT_FALSE(flow().state().waiting());
    EXPECT_FALSE(flow().takeLinked());
    // Without a baseline any confirmation time ends a new wait at its first check.
    reply.remove(QStringLiteral("pending_links"));
    // The same flow can be started again after a finished wait. The baseline now has neither a
    // pending link nor a confirmation time.
    flow().start(GitConnectionStatus::fromJson(reply), GitLinkMode::link);
    reply.insert(QStringLiteral("last_confirmed_at"), QStringLiteral("2026-12-01T10:00:00Z"));
    flow().tick();
    EXPECT_FALSE(flow().state().waiting());
}

// ---- against the stand-in -----------------------------------------------------------------------

GitRepositoryDeps depsOver(SupabaseClient *client) {
    // Holds a bare pointer: the client must outlive the repository. The tests declare the client
    // first, so it is destroyed last.
    return gitClientDeps([client] { return client; });
}

// Gives each test its own backend, seeded with one project, a workflow of two statuses and one
// open item. The ids that tests ask for later are members; the rest stay local to SetUp().
class StandInGit : public ::testing::Test {
protected:
    test::WorldBackend backend{test::orgWorldSeed()};
    const QString projectId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString itemId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString doneId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Rows go in from parent to child, so each one refers to ids that already exist.
    void SetUp() override {
        World &w = backend.world();
        w.insert(QStringLiteral("org_features"), QJsonObject{{QStringLiteral("id"), World::newId()},
                                                            {QStringLiteral("org_id"), test::kOrgId},
                                                            {QStringLiteral("feature"), QStringLiteral("git")}});
        const QString workflow = World::newId();
        const QString open = World::newId();
        // The key ENG and the item number 12 below together form "ENG-12", the name by which the
        // pull request title refers to the item.
        w.insert(QStringLiteral("projects"), QJsonObject{{QStringLiteral("id"), projectId},
                                                        {QStringLiteral("org_id"), test::kOrgId},
                                                        {QStringLiteral("key"), QStringLiteral("ENG")}});
        w.insert(QStringLiteral("workflows"), QJsonObject{{QStringLiteral("id"), workflow},
                                                          {QStringLiteral("org_id"), test::kOrgId},
                                                          {QStringLiteral("project_id"), projectId}});
        w.insert(QStringLiteral("workflow_statuses"), QJsonObject{{QStringLiteral("id"), open},
                                                                 {QStringLiteral("workflow_id"), workflow},
                                                                 {QStringLiteral("category"), QStringLiteral("started")}});
        // The status a merge should move the item to; the item itself starts in the other one.
        w.insert(QStringLiteral("workflow_statuses"), QJsonObject{{QStringLiteral("id"), doneId},
                                                                 {QStringLiteral("workflow_id"), workflow},
                                                                 {QStringLiteral("category"), QStringLiteral("done")}});
        w.insert(QStringLiteral("work_items"), QJsonObject{{QStringLiteral("id"), itemId},
                                                          {QStringLiteral("org_id"), test::kOrgId},
                                                          {QStringLiteral("project_id"), projectId},
                                                          {QStringLiteral("number"), 12},
                                                          {QStringLiteral("title"), QStringLiteral("Fix login")},
                                                          {QStringLiteral("status_id"), open},
                                                          {QStringLiteral("status_category"), QStringLiteral("started")}});
    }
    // Plays the git host. It signs in with the service key, because the same call made as an
    // ordinary user is refused, and keeps its client alive until the answer has arrived.
    QJsonValue host(const QJsonObject &body) {
        test::WorldClient service(backend.url(), backend.serviceKey());
        auto calling = service.client->invokeFunction(QStringLiteral("stand-in-git-host"), body);
        return test::await(std::move(calling));
    }
    // Turns an outcome into text that can be compared: "ok" if the task succeeds, the refusal's
    // code if it throws, and "?" if the error carries no code.
    template <class T>
    QString refusalOf(T &&task) {
        try {
            test::await(std::forward<T>(task));
            return QStringLiteral("ok");
        } catch (...) {
            const auto e = AppException::from(mapGitError(std::current_exception()));
            return e->code().value_or(QStringLiteral("?"));
        }
    }
};

TEST_F(StandInGit, ConnectConfirmSwitchMergeAndUnlink) {
    test::WorldClient alice(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    GitRepository repo(depsOver(alice.client.get()));
    const GitStartResult started = test::await(repo.start(test::kOrgId, GitConnectClient::native, GitLinkMode::install));
    ASSERT_TRUE(gitSafeUri(started.urlText).has_value()) << started.urlText.toStdString();
    // The state ties the browser's visit to this start, so completing on the host has to send back
    // exactly this value.
    const QString state = QUrlQuery(started.url).queryItemValue(QStringLiteral("state"));
    host(QJsonObject{{QStringLiteral("action"), QStringLiteral("complete")},
                     {QStringLiteral("state"), state},
                     {QStringLiteral("account_login"), QStringLiteral("acme")},
                     {QStringLiteral("github_login"), QStringLiteral("ada-gh")},
                     {QStringLiteral("repos"), QJsonArray{QStringLiteral("acme/app"), QStringLiteral("acme/site")}}});
    EXPECT_ANY_THROW(host(QJsonObject{{QStringLiteral("action"), QStringLiteral("complete")}, {QStringLiteral("state"), state}}))
        << "a state is used once";
    GitConnectionStatus status = test::await(repo.status(test::kOrgId));
    // Completing on the host creates a pending link, not a connection; the next call confirms it.
    // The check is fatal because the entry is indexed below.
    ASSERT_EQ(status.pendingLinks.size(), 1);
    EXPECT_EQ(status.pendingLinks[0].repoCount, 2);
    EXPECT_EQ(test::await(repo.decidePendingLink(status.pendingLinks[0].id, true)), GitPendingDecision::linked);
    // A status is a snapshot, so it has to be asked for again after the decision.
    status = test::await(repo.status(test::kOrgId));
    ASSERT_EQ(status.installations.size(), 1);
    ASSERT_EQ(status.repos.size(), 2);
    EXPECT_TRUE(status.pendingLinks.isEmpty());
    EXPECT_TRUE(status.lastConfirmedAt.has_value());
    // The repositories come in no assumed order, so the id is looked up by name.
    const QString appRepo = status.repos[0].fullName == QLatin1String("acme/app") ? status.repos[0].id : status.repos[1].id;
    EXPECT_FALSE(status.repos[0].enabled) << "repositories wait switched off";

    // Events of a switched-off repository link nothing.
    QJsonObject pr{{QStringLiteral("action"), QStringLiteral("push")}, {QStringLiteral("repo"), QStringLiteral("acme/app")},
                   {QStringLiteral("kind"), QStringLiteral("pull_request")}, {QStringLiteral("number"), 7},
                   {QStringLiteral("title"), QStringLiteral("ENG-12 fix login")}, {QStringLiteral("state"), QStringLiteral("open")}};
    EXPECT_EQ(host(pr).toObject().value(QLatin1String("linked")).toInt(), 0);
    test::await(repo.setRepoEnabled(appRepo, true));
    // The identical event now links one item, so the switch alone makes the difference from the 0
    // above.
    EXPECT_EQ(host(pr).toObject().value(QLatin1String("linked")).toInt(), 1);
    EXPECT_EQ(test::await(repo.itemRefs(itemId)).counts.pullRequests, 1);

    // The on-merge rule: "done" wants repositories; a merge then moves the item.
    EXPECT_EQ(refusalOf(repo.setOnMerge(projectId, GitOnMerge::done, {})), QStringLiteral("git_on_merge_repos_required"));
    test::await(repo.setOnMerge(projectId, GitOnMerge::done, {appRepo}));
    EXPECT_EQ(test::await(repo.projectSettings(projectId)).repoIds, QStringList{appRepo});
    // Replaces just the state; the number stays 7, which is how the event is recognised as the
    // same pull request.
    pr.insert(QStringLiteral("state"), QStringLiteral("merged"));
    host(pr);
    // Read straight from the backend's data rather than through the repository, so it proves the
    // item itself moved from the open status to the done one.
    EXPECT_EQ(backend.world().row(QStringLiteral("work_items"), itemId)->value(QLatin1String("status_id")).toString(), doneId);
    EXPECT_EQ(test::await(repo.itemRefs(itemId)).counts.pullRequests, 1) << "the same pull request, now merged";
    EXPECT_EQ(test::await(repo.orgRepos(test::kOrgId)).size(), 2);

    // The status was fetched before the switch and the merge, but the installation's id is still
    // valid. The counts match the journey: one pull request reference, on one item.
    const GitUnlinkResult unlinked = test::await(repo.unlink(status.installations[0].id, true));
    EXPECT_EQ(unlinked.refsDeleted, 1);
    EXPECT_EQ(unlinked.itemsAffected, 1);
    EXPECT_TRUE(test::await(repo.status(test::kOrgId)).installations.isEmpty());
}

// Goes through the roles from member to guest to outsider, then shows that the owner is bound by
// limits too.
TEST_F(StandInGit, RefusesWhatTheServiceRefuses) {
    test::WorldClient bob(backend, test::bobEmail(), QStringLiteral("bob-pass-1"));
    GitRepository asMember(depsOver(bob.client.get()));
    EXPECT_EQ(refusalOf(asMember.start(test::kOrgId, GitConnectClient::native, GitLinkMode::install)), QStringLiteral("not_allowed"));
    const GitConnectionStatus seen = test::await(asMember.status(test::kOrgId));
    // A member may read the status but not start a connection; this flag tells the two apart.
    EXPECT_FALSE(seen.canManage);
    test::WorldClient gina(backend, QStringLiteral("gina@example.test"), QStringLiteral("gina-pass-1"));
    GitRepository asGuest(depsOver(gina.client.get()));
    EXPECT_EQ(refusalOf(asGuest.status(test::kOrgId)), QStringLiteral("not_allowed"));
    test::WorldClient carol(backend, QStringLiteral("carol@example.test"), QStringLiteral("carol-pass-1"));
    GitRepository outsider(depsOver(carol.client.get()));
    // Any refusal will do here; the exact code for an outsider isn't fixed by this test.
    EXPECT_NE(refusalOf(outsider.status(test::kOrgId)), QStringLiteral("ok"));
    // Nobody writes the link tables directly, and the host's side is the service's alone.
    test::WorldClient alice(backend, test::aliceEmail(), QStringLiteral("alice-pass-1"));
    // Uses the account that may connect and confirm in the test above, so the refusal concerns the
    // direct write and not a missing role.
    EXPECT_ANY_THROW(test::await(alice.client->from(QStringLiteral("git_repos"))
                                     .insert(QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                                         {QStringLiteral("full_name"), QStringLiteral("x/y")}})
                                     .execute()));
    EXPECT_ANY_THROW(test::await(alice.client->invokeFunction(QStringLiteral("stand-in-git-host"),
                                                              QJsonObject{{QStringLiteral("action"), QStringLiteral("push")}})));
    // Five accounts are the most.
    for (int i = 0; i < 5; ++i)
        backend.world().insert(QStringLiteral("git_installations"), QJsonObject{{QStringLiteral("id"), World::newId()},
                                                                               {QStringLiteral("org_id"), test::kOrgId}});
    GitRepository asOwner(depsOver(alice.client.get()));
    // The limit is checked at the start, before anything happens on the host. A caller without the
    // right would get not_allowed instead, as above, so this must be asked as the owner.
    EXPECT_EQ(refusalOf(asOwner.start(test::kOrgId, GitConnectClient::native, GitLinkMode::link)), QStringLiteral("git_limit_reached"));
}

}  // namespace
}  // namespace vantery::work
