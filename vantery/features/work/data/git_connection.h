#pragma once

// An organisation's link to its git host: the installations, their repositories, the links that
// wait to be confirmed, the errors of the git backend with their texts, and a project's rule for
// what a merged pull request does to its items.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <exception>
#include <optional>

#include "vantery/core/errors/app_exception.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::work {

enum class GitAccountType { user, organization };
enum class GitEligibility { personalOwner, orgAdmin };
enum class GitInstallationStatus { active, suspended };
enum class GitLinkMode { install, link };
enum class GitConnectClient { native };
enum class GitWebResult { linked, pending, cancelled, failed };
enum class GitPendingDecision { linked, alreadyLinked, rejected };

QString gitLinkModeWire(GitLinkMode mode);
QString gitPendingDecisionName(GitPendingDecision decision);
// "linked", "pending", "cancelled" or "failed" exactly; anything else none.
std::optional<GitWebResult> parseGitWebResult(const std::optional<QString> &value);
QString gitWebResultName(GitWebResult result);

// A value as plain text: texts as they are, whole numbers without a fraction; a missing value is
// empty (never the word "null").
QString gitTextForm(const QJsonValue &v);
// An ISO-8601 text as UTC; anything else none.
std::optional<QDateTime> gitTime(const QJsonValue &v);

struct GitInstallation {
    QString id;
    QString accountLogin;
    GitAccountType accountType = GitAccountType::user;
    bool allRepos = false;
    GitInstallationStatus status = GitInstallationStatus::active;
    std::optional<QString> linkedByName;
    std::optional<QString> linkedByExternalLogin;
    // None when the backend gave no readable time (not the epoch).
    std::optional<QDateTime> linkedAt;
    QString manageUrl;
    qint64 linkedItems = 0;
    qint64 backfillDone = 0;
    qint64 backfillTotal = 0;
    static GitInstallation fromJson(const QJsonObject &o);
    friend bool operator==(const GitInstallation &, const GitInstallation &) = default;
};

struct GitRepo {
    QString id;
    QString installationId;
    QString fullName;
    bool isPrivate = false;
    bool isArchived = false;
    bool enabled = true;
    std::optional<QDateTime> backfilledAt;
    std::optional<QDateTime> lastEventAt;
    static GitRepo fromJson(const QJsonObject &o);
    friend bool operator==(const GitRepo &, const GitRepo &) = default;
};

struct GitPendingLink {
    QString id;
    QString installationExternalId;
    QString accountLogin;
    GitAccountType accountType = GitAccountType::user;
    bool allRepos = false;
    std::optional<qint64> repoCount;
    GitEligibility eligibility = GitEligibility::personalOwner;
    QString githubLogin;
    std::optional<QDateTime> expiresAt;
    QString manageUrl;
    static GitPendingLink fromJson(const QJsonObject &o);
    friend bool operator==(const GitPendingLink &, const GitPendingLink &) = default;
};

struct GitConnectionStatus {
    bool configured = false;
    bool projectsEnabled = false;
    bool gitEnabled = false;
    bool canManage = false;
    bool hasInstallation = false;
    std::optional<QDateTime> lastConfirmedAt;
    QList<GitInstallation> installations;
    QList<GitRepo> repos;
    QList<GitPendingLink> pendingLinks;
    // A member without a text id, or a linker that is neither text nor missing, fails the whole
    // reply.
    static GitConnectionStatus fromJson(const QJsonObject &o);
    QList<GitRepo> reposOf(const QString &installationId) const;
    friend bool operator==(const GitConnectionStatus &, const GitConnectionStatus &) = default;
};

struct GitStartResult {
    QUrl url;
    // The text form of "url" as sent: a missing one reads as a relative text and is refused.
    QString urlText;
};

struct GitUnlinkResult {
    qint64 refsDeleted = 0;
    qint64 itemsAffected = 0;
    bool uninstallQueued = false;
    static GitUnlinkResult fromJson(const QJsonObject &o);
};

// What a merged pull request does to the items it names: nothing, or moves them to Done, for
// every repository or only the chosen ones.
enum class GitOnMerge { none, done };
struct GitProjectSettings {
    GitOnMerge onMerge = GitOnMerge::none;
    QStringList repoIds;  // empty: every repository
    static GitProjectSettings fromRow(const QJsonValue &row);
    friend bool operator==(const GitProjectSettings &, const GitProjectSettings &) = default;
};
QString gitOnMergeWire(GitOnMerge choice);

enum class GitErrorCode {
    notConfigured,
    off,
    notAllowed,
    limitReached,
    linkedElsewhere,
    notEligible,
    pending,
    stateInvalid,
    notFound,
    unauthorized,
    rateLimited,
    onMergeReposRequired,
    invalidArgument,
    invalidRequest,
    methodNotAllowed,
    unavailable,
};
QString gitErrorWire(GitErrorCode code);
// The part before the first ":", trimmed, matched exactly against the wire names.
std::optional<GitErrorCode> parseGitErrorCode(const std::optional<QString> &text);
QString gitErrorText(const AppLocalizations &l, GitErrorCode code);

class GitException : public AppException {
public:
    GitException(GitErrorCode code, std::exception_ptr cause);
    GitErrorCode gitCode() const { return _gitCode; }

private:
    GitErrorCode _gitCode;
};

// Every failure of a git backend call as the user sees it: app errors unchanged, backend refusals
// with a git code as a GitException, anything else through AppException::from.
std::exception_ptr mapGitError(const std::exception_ptr &error);

// The backend API origin of a build address: https with a host, only scheme, host and port kept.
std::optional<QUrl> gitApiOriginOf(const QString &address);

}  // namespace vantery::work
