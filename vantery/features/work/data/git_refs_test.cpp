/*
 * Exercises branch naming, link vetting, reply parsing and the repository calls for a work item's
 * git references. The parsing tests feed JSON literals straight to the readers, with wrong types
 * mixed in to fix which slips are tolerated and which fail the reply. The repository tests plug
 * lambdas in as the remote call and the offline flag, so they can check both the parameters sent
 * and that nothing is sent while offline.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "tests/support/task_helpers.h"
#include "vantery/features/work/data/git_refs.h"

namespace vantery::work {
namespace {

// Text that is not a JSON object comes back as an empty object, so a typing slip in a literal
// reads like an empty reply instead of failing here.
QJsonValue json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

TEST(GitRefs, BranchNames) {
    struct Case {
        const char *key;
        const char *title;
        const char *branch;
    } cases[] = {
        {"ABC-12", "Fix the Login page!", "abc-12-fix-the-login-page"},
        {"ABC-12", "Make the onboarding checklist remember which steps were skipped",
         "abc-12-make-the-onboarding-checklist-remember-which-steps"},
        {"ABC-12", "***", "abc-12"},
        {"WEB-7", "-- Crash -- on start ", "web-7-crash-on-start"},
        {"ABC-12", "Čačak über café", "abc-12-cacak-uber-cafe"},
        {"ABC-12", "日本語", "abc-12"},
    };
    // The long title is cut at a word: up to "steps" the name has 57 characters, and "-were" would
    // make 62, over the limit of 60. Titles with no usable characters leave just the lowercased
    // key, without a trailing dash.
    for (const Case &c : cases) {
        EXPECT_EQ(gitBranchName(QString::fromUtf8(c.key), QString::fromUtf8(c.title)), QString::fromUtf8(c.branch))
            << c.title;
    }
    // One long word keeps all 60 characters: the only dash is the one after the key.
    const QString longWord = gitBranchName(QStringLiteral("ABC-12"), QString(70, QLatin1Char('a')));
    // The key and its dash take 7 characters, so 53 of the 70 letters remain. Cutting back to the
    // last dash here would throw the whole title away.
    EXPECT_EQ(longWord, QStringLiteral("abc-12-") + QString(53, QLatin1Char('a')));
}

TEST(GitRefs, OnlyTheGitHostsWebPagesOpen) {
    // Surrounding spaces, the explicit default port 443 and a missing path are all accepted.
    for (const char *ok : {"https://github.com/acme/app/pull/1", " https://github.com:443/acme ", "https://github.com"})
        EXPECT_TRUE(gitSafeUri(QString::fromUtf8(ok))) << ok;
    // Each entry breaks one rule: plain http, a subdomain, the host name in the path, user info,
    // another port, another scheme, no host, and a fragment.
    for (const char *bad : {"http://github.com/acme", "https://api.github.com/x", "https://evil.example/github.com",
                            "https://user@github.com/x", "https://github.com:8443/x", "javascript:alert(1)", "/acme",
                            "https://github.com/x#frag"})
        EXPECT_FALSE(gitSafeUri(QString::fromUtf8(bad))) << bad;
}

TEST(GitRefs, RepliesAreReadLenientlyExceptForTypedMembers) {
    const GitItemRefs refs = GitItemRefs::fromJson(json(R"({
        "connected": true, "counts": {"pull_requests": 1.9, "branches": "2", "commits": 6},
        "pull_requests": [{"id": "p1", "kind": "pull_request", "ref": 12, "title": "Fix it", "state": "Open",
                           "head_ref": "abc-12-fix", "occurred_at": "2026-12-01T10:00:00+01:00",
                           "url": "https://github.com/acme/app/pull/12", "repo": {"full_name": "acme/app"},
                           "move_skipped": {"reason": "required_fields", "fields": [{"key": "estimate"}, "sprint"]}}],
        "branches": "none",
        "commits": [7, {"id": "c1", "kind": "issue", "ref": "0123456789", "title": "  Summary  \n\nDetails"},
                    {"id": "c2", "ref": "abcdefg"}]})"));
    EXPECT_TRUE(refs.connected);
    EXPECT_FALSE(refs.suspended);
    // 1.9 is cut to 1, the text "2" counts as 0, and 6 is read as it is.
    EXPECT_EQ(refs.counts, (GitRefCounts{1, 0, 6}));
    ASSERT_EQ(refs.pullRequests.size(), 1);
    const GitRef &pr = refs.pullRequests[0];
    // The reply sends the reference as a number; it is read as text.
    EXPECT_EQ(pr.ref, QStringLiteral("12"));
    EXPECT_FALSE(pr.state);  // a capital first letter is no state
    // 10:00 at +01:00 is 9:00 in UTC, so the offset must be applied and not dropped.
    EXPECT_EQ(pr.occurredAt, QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC));
    ASSERT_TRUE(pr.moveSkipped);
    EXPECT_EQ(pr.moveSkipped->reason, GitMoveSkippedReason::requiredFields);
    // A skipped field may arrive as an object with a key or as a bare string; both give the same
    // record with its second member empty.
    EXPECT_EQ(pr.moveSkipped->fields, (QList<GitMoveSkippedField>{{QStringLiteral("estimate"), {}}, {QStringLiteral("sprint"), {}}}));
    // Text in place of a list reads as an empty list and does not fail the reply.
    EXPECT_TRUE(refs.branches.isEmpty());
    // The bare 7 is dropped, leaving the two objects.
    ASSERT_EQ(refs.commits.size(), 2);
    // The list an entry stands in decides its kind: "issue" inside commits still gives a commit.
    EXPECT_EQ(refs.commits[0].kind, GitRefKind::commit);
    EXPECT_EQ(refs.commits[0].shortSha(), QStringLiteral("0123456"));
    EXPECT_EQ(refs.commits[0].firstLine(), QStringLiteral("Summary"));
    EXPECT_EQ(refs.commits[1].shortSha(), QStringLiteral("abcdefg"));
    // A missing time becomes the epoch, so the member always holds a valid date.
    EXPECT_EQ(refs.commits[1].occurredAt, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    EXPECT_TRUE(refs.commits[1].firstLine().isEmpty());

    // Totals decide emptiness, not the lists.
    EXPECT_TRUE(GitItemRefs::fromJson(json(R"({"counts": {}, "commits": [{"id": "c"}]})")).isEmpty());
    // One counted branch makes the reply non-empty although no list came with it.
    EXPECT_FALSE(GitItemRefs::fromJson(json(R"({"counts": {"branches": 1}})")).isEmpty());
    // A reference without a text id, or a title of another type, fails the reply.
    EXPECT_THROW(GitItemRefs::fromJson(json(R"({"commits": [{"id": 3}]})")), AppException);
    EXPECT_THROW(GitItemRefs::fromJson(json(R"({"commits": [{"id": "c", "title": 5}]})")), AppException);
    EXPECT_THROW(GitItemRefs::fromJson(QJsonArray()), AppException);
}

TEST(GitRefs, TheRepositoryAsksOnlineWithItsLimits) {
    QJsonObject asked;
    bool offline = true;
    GitRepositoryDeps deps;
    deps.rpc = [&asked](QString, QJsonObject params) -> QCoro::Task<QJsonValue> {
        asked = params;
        co_return QJsonValue(QJsonObject{});
    };
    // The lambda reads the flag at call time, so flipping it later brings the same repository
    // online without building a new one.
    deps.offline = [&offline] { return offline; };
    const GitRepository repository(deps);
    try {
        test::await(repository.itemRefs(QStringLiteral("w1")));
        ADD_FAILURE() << "offline reads must fail";
    } catch (...) {
        EXPECT_TRUE(isGitNeedsConnection(std::current_exception()));
    }
    // The refusal has to come before the remote call, or the parameters would have been recorded.
    EXPECT_TRUE(asked.isEmpty());
    offline = false;
    test::await(repository.itemRefs(QStringLiteral("w1"), GitRefKind::commit, 100));
    EXPECT_EQ(asked, (QJsonObject{{"p_item", "w1"}, {"p_kind", "commit"}, {"p_limit", 100}}));
    test::await(repository.itemRefs(QStringLiteral("w1")));
    // A missing key would give an undefined value, which differs from null, so this demands that
    // the kind is sent as an explicit null.
    EXPECT_EQ(asked.value(QStringLiteral("p_kind")), QJsonValue());
    EXPECT_EQ(asked.value(QStringLiteral("p_limit")).toInt(), 50);
}

// Summaries are read leniently; the kind a list shows comes from the pull request first.
TEST(GitRefs, ProjectSummariesByItem) {
    const QJsonDocument reply = QJsonDocument::fromJson(R"([
        {"item_id": "a", "pr_number": 12.9, "pr_state": "merged", "pull_requests": 2, "branches": 1, "commits": 3},
        {"item_id": "b", "pr_number": " 17 ", "pr_state": "weird", "branches": "2"},
        {"item_id": "c", "pr_number": "x", "branches": 2, "commits": 5},
        {"item_id": "d", "commits": 4},
        {"item_id": "e"},
        7,
        {"item_id": "d", "commits": 1}])");
    const GitSummaries read = gitSummariesFromJson(reply.array());
    // Seven entries give five summaries: the bare 7 is skipped and the two for "d" share one key.
    ASSERT_EQ(read.size(), 5);
    EXPECT_EQ(read["a"].prNumber, 12);
    EXPECT_EQ(read["a"].prState, GitRefState::merged);
    EXPECT_EQ(read["a"].kind(), GitSummaryKind::pullRequest);
    // A number sent as text is accepted for the pull request, spaces included, while the counts
    // below do not accept text.
    EXPECT_EQ(read["b"].prNumber, 17);
    // An unknown state is dropped alone; the number beside it is kept.
    EXPECT_EQ(read["b"].prState, std::nullopt);
    EXPECT_EQ(read["b"].branches, 0);  // a text count reads as none
    EXPECT_EQ(read["c"].prNumber, std::nullopt);
    // Without a readable pull request number, branches win over commits even though there are more
    // commits.
    EXPECT_EQ(read["c"].kind(), GitSummaryKind::branches);
    EXPECT_EQ(read["d"].commits, 1);  // the later entry replaces the earlier
    EXPECT_EQ(read["d"].kind(), GitSummaryKind::commits);
    EXPECT_EQ(read["e"].kind(), std::nullopt);
    // An object in place of the list gives no summaries, where the item reply throws on the wrong
    // outer type.
    EXPECT_TRUE(gitSummariesFromJson(QJsonObject{}).isEmpty());
}

TEST(GitRefs, SummariesAreAskedOnlineForTheProject) {
    QString procedure;
    QJsonObject asked;
    bool offline = true;
    GitRepositoryDeps deps;
    deps.rpc = [&](QString name, QJsonObject params) -> QCoro::Task<QJsonValue> {
        procedure = name;
        asked = params;
        co_return QJsonValue(QJsonArray{QJsonObject{{"item_id", "a"}, {"commits", 2}}});
    };
    deps.offline = [&offline] { return offline; };
    const GitRepository repository(deps);
    EXPECT_THROW(test::await(repository.projectSummaries(QStringLiteral("p"))), AppException);
    // An empty name shows that the offline call stopped before reaching the remote.
    EXPECT_TRUE(procedure.isEmpty());
    offline = false;
    const GitSummaries read = test::await(repository.projectSummaries(QStringLiteral("p")));
    EXPECT_EQ(procedure, QStringLiteral("work_git_summaries"));
    EXPECT_EQ(asked, (QJsonObject{{"p_project", "p"}}));
    EXPECT_EQ(read.value(QStringLiteral("a")).commits, 2);
}

}  // namespace
}  // namespace vantery::work
