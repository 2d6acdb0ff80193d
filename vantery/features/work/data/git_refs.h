#pragma once

// The git host's pull requests, branches and commits that name a work item, read online through
// `work_item_git_refs`; nothing of it is kept on the device. Also the pure helpers of the git
// views: the suggested branch name of an item and the rule of which
// links may be opened.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/work/data/git_connection.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::work {

enum class GitRefKind { pullRequest, branch, commit };
enum class GitRefState { open, draft, merged, closed, active, deleted };
enum class GitMoveSkippedReason { notAllowed, adminsOnly, requiredFields, noDoneStatus };

QString gitRefKindWire(GitRefKind kind);
// The state of that exact name; anything else none.
std::optional<GitRefState> parseGitRefState(const QJsonValue &value);
QString gitRefStateName(std::optional<GitRefState> state);

struct GitMoveSkippedField {
    QString key;
    std::optional<QString> name;
    friend bool operator==(const GitMoveSkippedField &, const GitMoveSkippedField &) = default;
};

struct GitMoveSkipped {
    GitMoveSkippedReason reason = GitMoveSkippedReason::notAllowed;
    QList<GitMoveSkippedField> fields;
    friend bool operator==(const GitMoveSkipped &, const GitMoveSkipped &) = default;
};

struct GitRef {
    QString id;
    GitRefKind kind = GitRefKind::commit;
    QString ref;
    std::optional<QString> title;
    std::optional<GitRefState> state;
    std::optional<QString> authorLogin;
    std::optional<QString> headRef;
    QDateTime occurredAt;
    std::optional<GitMoveSkipped> moveSkipped;
    QString url;
    QString repoFullName;

    QString firstLine() const;
    QString shortSha() const;
    friend bool operator==(const GitRef &, const GitRef &) = default;
};

struct GitRefCounts {
    qint64 pullRequests = 0;
    qint64 branches = 0;
    qint64 commits = 0;
    friend bool operator==(const GitRefCounts &, const GitRefCounts &) = default;
};

struct GitItemRefs {
    bool connected = false;
    bool suspended = false;
    GitRefCounts counts;
    QList<GitRef> pullRequests;
    QList<GitRef> branches;
    QList<GitRef> commits;

    bool isEmpty() const { return counts.pullRequests + counts.branches + counts.commits == 0; }
    // Lenient where the members allow it; throws GitBadReply for a reply of the wrong shape.
    static GitItemRefs fromJson(const QJsonValue &reply);
    friend bool operator==(const GitItemRefs &, const GitItemRefs &) = default;
};

// What an item's git summary shows in a list.
enum class GitSummaryKind { pullRequest, branches, commits };

// One item's links in a project's summaries (`work_git_summaries`).
struct GitItemSummary {
    QString itemId;
    std::optional<qint64> prNumber;
    std::optional<GitRefState> prState;
    qint64 pullRequests = 0;
    qint64 branches = 0;
    qint64 commits = 0;

    // Lenient: numbers truncated, a text number parsed, anything else none or 0.
    static GitItemSummary fromJson(const QJsonObject &o);
    // A pull request first, then branches, then commits; none without any.
    std::optional<GitSummaryKind> kind() const;
    friend bool operator==(const GitItemSummary &, const GitItemSummary &) = default;
};
using GitSummaries = QHash<QString, GitItemSummary>;
// Objects of a list reply by item id (a later one replaces an earlier); a reply that is not a
// list gives none.
GitSummaries gitSummariesFromJson(const QJsonValue &reply);

// "needs_connection": "GitHub needs a connection."
AppException gitNeedsConnection();
// "git_unsafe_link": a link that does not lead to the git host's web pages.
AppException gitUnsafeLink();
bool isGitNeedsConnection(const std::exception_ptr &error);

// `abc-12-fix-the-login-page`: the lower-cased key and the folded title, at most 60 characters,
// cut before a partly kept word.
QString gitBranchName(const QString &key, const QString &title);
// https on the git host's web origin (port 443), or on one of `origins` (https, same host and
// port); anything else none.
std::optional<QUrl> gitSafeUri(const QString &text, const QList<QUrl> &origins = {});
// The pull request's web page for "owner/name" and a number above 0; none for any other name.
std::optional<QUrl> gitPullRequestUrl(const QString &repository, qint64 number);

struct GitRepositoryDeps {
    std::function<QCoro::Task<QJsonValue>(QString, QJsonObject)> rpc;
    // An edge function with a JSON body.
    std::function<QCoro::Task<QJsonValue>(QString, QJsonObject)> function;
    // The rows of a table whose `column` equals `value`, ordered by `order` when given.
    std::function<QCoro::Task<QJsonValue>(QString table, QString columns, QString column, QString value,
                                          QString order)>
        select;
    std::function<bool()> offline;
};

// The calls over the backend client `client` gives at each call (none: the call fails).
GitRepositoryDeps gitClientDeps(std::function<SupabaseClient *()> client);

class GitRepository {
public:
    explicit GitRepository(GitRepositoryDeps deps) : _deps(std::move(deps)) {}
    // Offline: gitNeedsConnection, without asking.
    QCoro::Task<GitItemRefs> itemRefs(QString itemId, std::optional<GitRefKind> kind = std::nullopt, int limit = 50) const;
    // The summaries of a project's items. Offline: gitNeedsConnection, without asking.
    QCoro::Task<GitSummaries> projectSummaries(QString projectId) const;

    // The calls below fail with mapGitError of what went wrong.
    QCoro::Task<GitConnectionStatus> status(QString orgId) const;
    QCoro::Task<GitStartResult> start(QString orgId, GitConnectClient client, GitLinkMode mode) const;
    QCoro::Task<GitPendingDecision> decidePendingLink(QString pendingId, bool connect) const;
    QCoro::Task<void> setRepoEnabled(QString repoId, bool enabled) const;
    QCoro::Task<GitUnlinkResult> unlink(QString installationId, bool uninstall) const;
    QCoro::Task<QList<GitRepo>> orgRepos(QString orgId) const;
    QCoro::Task<GitProjectSettings> projectSettings(QString projectId) const;
    QCoro::Task<void> setOnMerge(QString projectId, GitOnMerge rule, QStringList repoIds) const;

private:
    GitRepositoryDeps _deps;
};

}  // namespace vantery::work
