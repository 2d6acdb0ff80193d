/*
 * Converts between the git connection's JSON and wire names and the types the app works with.
 * Parsing is lenient about most fields and falls back to a default, but a missing id or a checked
 * text field of the wrong type makes the whole reply unreadable. Error codes pass through one
 * table in both directions; mapGitError uses it to turn backend failures into a GitException,
 * whose text is chosen later from the localizations. gitApiOriginOf reduces an address to its
 * https origin.
 */
#include "vantery/features/work/data/git_connection.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// Thrown from the field readers and not caught in the parsers, so a single bad entry fails the
// entire status instead of yielding a partial one.
struct BadStatus : std::runtime_error {
    BadStatus() : std::runtime_error("git: the status reply is not readable") {}
};

// A missing field reads as undefined and is refused like null or a number. An empty string is
// still a string and passes.
QString requiredText(const QJsonObject &o, const char *name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString()) throw BadStatus();
    return v.toString();
}

// Absent and null both mean none, but a value of another type is an error, unlike in gitTextForm,
// which converts it.
std::optional<QString> textOrNone(const QJsonObject &o, const char *name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw BadStatus();
    return v.toString();
}

// Anything but a number counts as 0, so a missing counter is the same as an empty one. Fractions
// are cut off: 2.9 becomes 2.
qint64 integer(const QJsonValue &v) { return v.isDouble() ? qint64(v.toDouble()) : 0; }
// Only the JSON literal true counts. A missing field, 1 or the text "true" gives false, so a
// permission or switch is never turned on by an odd value.
bool exactlyTrue(const QJsonObject &o, const char *name) { return o.value(QLatin1String(name)) == QJsonValue(true); }

// Any value other than "organization", including a missing one, is taken as a user account.
GitAccountType accountTypeOf(const QJsonObject &o) {
    return o.value(QLatin1String("account_type")) == QJsonValue(QStringLiteral("organization")) ? GitAccountType::organization
                                                                                                 : GitAccountType::user;
}
bool allReposOf(const QJsonObject &o) {
    return o.value(QLatin1String("repository_selection")) == QJsonValue(QStringLiteral("all"));
}

// A missing or non-array field gives an empty list, and elements that are not objects are skipped.
// An object that T::fromJson refuses is not skipped: its exception leaves this function too.
template <class T>
QList<T> listOf(const QJsonObject &o, const char *name) {
    QList<T> out;
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isArray()) return out;
    for (const QJsonValue &e : v.toArray()) {
        if (e.isObject()) out.append(T::fromJson(e.toObject()));
    }
    return out;
}

struct Wire {
    GitErrorCode code;
    const char *name;
};
// Read by gitErrorWire and parseGitErrorCode, so both directions agree. A new GitErrorCode needs a
// row here, or its wire name is empty and the server's text for it is not recognised.
constexpr Wire kWires[] = {
    {GitErrorCode::notConfigured, "git_not_configured"},
    {GitErrorCode::off, "git_off"},
    {GitErrorCode::notAllowed, "not_allowed"},
    {GitErrorCode::limitReached, "git_limit_reached"},
    {GitErrorCode::linkedElsewhere, "git_installation_linked_elsewhere"},
    {GitErrorCode::notEligible, "git_not_eligible"},
    {GitErrorCode::pending, "git_installation_pending"},
    {GitErrorCode::stateInvalid, "git_state_invalid"},
    {GitErrorCode::notFound, "git_not_found"},
    {GitErrorCode::unauthorized, "unauthorized"},
    {GitErrorCode::rateLimited, "rate_limited"},
    {GitErrorCode::onMergeReposRequired, "git_on_merge_repos_required"},
    {GitErrorCode::invalidArgument, "git_invalid_argument"},
    {GitErrorCode::invalidRequest, "invalid_request"},
    {GitErrorCode::methodNotAllowed, "method_not_allowed"},
    {GitErrorCode::unavailable, "unavailable"},
};

}  // namespace

QString gitLinkModeWire(GitLinkMode mode) {
    return mode == GitLinkMode::install ? QStringLiteral("install") : QStringLiteral("link");
}

// The switch has no default, so compilers can warn when an enumerator is added without a name. The
// return after it covers values outside the enumeration.
QString gitPendingDecisionName(GitPendingDecision decision) {
    switch (decision) {
        case GitPendingDecision::linked: return QStringLiteral("linked");
        case GitPendingDecision::alreadyLinked: return QStringLiteral("alreadyLinked");
        case GitPendingDecision::rejected: return QStringLiteral("rejected");
    }
    return {};
}

// Compares with gitWebResultName instead of repeating the spellings. The match is exact, including
// case, and a new result must also be added to this list to be parsed.
std::optional<GitWebResult> parseGitWebResult(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    for (GitWebResult r : {GitWebResult::linked, GitWebResult::pending, GitWebResult::cancelled, GitWebResult::failed}) {
        if (*value == gitWebResultName(r)) return r;
    }
    return std::nullopt;
}

QString gitWebResultName(GitWebResult result) {
    switch (result) {
        case GitWebResult::linked: return QStringLiteral("linked");
        case GitWebResult::pending: return QStringLiteral("pending");
        case GitWebResult::cancelled: return QStringLiteral("cancelled");
        case GitWebResult::failed: return QStringLiteral("failed");
    }
    return {};
}

// Gives text for fields that may arrive as a string, number or boolean. Null, arrays, objects and
// missing fields become an empty string.
QString gitTextForm(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers go through an integer because QString::number on a double keeps six
        // significant digits: 12345678 would become "1.23457e+07", which is useless as an id.
        if (d == double(qint64(d))) return QString::number(qint64(d));
        return QString::number(d);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// Text that is not a valid ISO time gives none instead of failing the reply. An offset is
// converted, so 10:00 at +02:00 becomes 08:00 UTC; a time without an offset is read as local time
// first.
std::optional<QDateTime> gitTime(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t.toUTC();
}

// Only the id is indispensable; the other fields have a fallback or may be none.
GitInstallation GitInstallation::fromJson(const QJsonObject &o) {
    GitInstallation i;
    i.id = requiredText(o, "id");
    i.accountLogin = gitTextForm(o.value(QLatin1String("account_login")));
    i.accountType = accountTypeOf(o);
    i.allRepos = allReposOf(o);
    // Unknown states count as active, so only an explicit "suspended" marks the installation as
    // such.
    i.status = o.value(QLatin1String("status")) == QJsonValue(QStringLiteral("suspended")) ? GitInstallationStatus::suspended
                                                                                          : GitInstallationStatus::active;
    // These two and linked_by must be text, null or absent. The value of linked_by is not kept,
    // yet reading it still refuses a reply where it has the wrong type.
    i.linkedByName = textOrNone(o, "linked_by_name");
    i.linkedByExternalLogin = textOrNone(o, "linked_by_external_login");
    (void)textOrNone(o, "linked_by");
    i.linkedAt = gitTime(o.value(QLatin1String("linked_at")));
    i.manageUrl = gitTextForm(o.value(QLatin1String("manage_url")));
    i.linkedItems = integer(o.value(QLatin1String("linked_items")));
    i.backfillDone = integer(o.value(QLatin1String("backfill_done")));
    i.backfillTotal = integer(o.value(QLatin1String("backfill_total")));
    return i;
}

GitRepo GitRepo::fromJson(const QJsonObject &o) {
    GitRepo r;
    r.id = requiredText(o, "id");
    // The organisation's repository list carries no installation; the status's list does.
    r.installationId = o.contains(QLatin1String("installation_id")) ? requiredText(o, "installation_id") : QString();
    r.fullName = gitTextForm(o.value(QLatin1String("full_name")));
    r.isPrivate = exactlyTrue(o, "is_private");
    r.isArchived = exactlyTrue(o, "is_archived");
    // The reverse of exactlyTrue: a repository is on unless the server says false, so a reply
    // without this field leaves it enabled.
    r.enabled = o.value(QLatin1String("enabled")) != QJsonValue(false);
    r.backfilledAt = gitTime(o.value(QLatin1String("backfilled_at")));
    r.lastEventAt = gitTime(o.value(QLatin1String("last_event_at")));
    return r;
}

GitPendingLink GitPendingLink::fromJson(const QJsonObject &o) {
    GitPendingLink p;
    p.id = requiredText(o, "id");
    p.installationExternalId = gitTextForm(o.value(QLatin1String("installation_external_id")));
    p.accountLogin = gitTextForm(o.value(QLatin1String("account_login")));
    p.accountType = accountTypeOf(o);
    p.allRepos = allReposOf(o);
    const QJsonValue count = o.value(QLatin1String("repo_count"));
    // Without a numeric count the field keeps its initial value, instead of becoming 0 as
    // integer() would make it.
    if (count.isDouble()) p.repoCount = qint64(count.toDouble());
    // Anything but "org_admin" is treated as a personal owner, the narrower of the two.
    p.eligibility = o.value(QLatin1String("eligibility")) == QJsonValue(QStringLiteral("org_admin")) ? GitEligibility::orgAdmin
                                                                                                    : GitEligibility::personalOwner;
    p.githubLogin = gitTextForm(o.value(QLatin1String("github_login")));
    p.expiresAt = gitTime(o.value(QLatin1String("expires_at")));
    p.manageUrl = gitTextForm(o.value(QLatin1String("manage_url")));
    return p;
}

// Missing switches are off and missing lists are empty, so an empty object parses without an error
// into a status that allows nothing.
GitConnectionStatus GitConnectionStatus::fromJson(const QJsonObject &o) {
    GitConnectionStatus s;
    s.configured = exactlyTrue(o, "configured");
    s.projectsEnabled = exactlyTrue(o, "projects_enabled");
    s.gitEnabled = exactlyTrue(o, "git_enabled");
    s.canManage = exactlyTrue(o, "can_manage");
    s.hasInstallation = exactlyTrue(o, "has_installation");
    s.lastConfirmedAt = gitTime(o.value(QLatin1String("last_confirmed_at")));
    s.installations = listOf<GitInstallation>(o, "installations");
    s.repos = listOf<GitRepo>(o, "repos");
    s.pendingLinks = listOf<GitPendingLink>(o, "pending_links");
    return s;
}

// Keeps the order of repos. Repositories that came without an installation have an empty id and
// match only an empty argument.
QList<GitRepo> GitConnectionStatus::reposOf(const QString &installationId) const {
    QList<GitRepo> out;
    for (const GitRepo &r : repos) {
        if (r.installationId == installationId) out.append(r);
    }
    return out;
}

GitUnlinkResult GitUnlinkResult::fromJson(const QJsonObject &o) {
    GitUnlinkResult r;
    r.refsDeleted = integer(o.value(QLatin1String("refs_deleted")));
    r.itemsAffected = integer(o.value(QLatin1String("items_affected")));
    r.uninstallQueued = o.value(QLatin1String("uninstall_queued")) == QJsonValue(true);
    return r;
}

// A row that is not an object, such as null when no settings exist, gives the default settings.
// Unlike in the status, a repository id that is not text is dropped and the rest are kept.
GitProjectSettings GitProjectSettings::fromRow(const QJsonValue &row) {
    GitProjectSettings s;
    if (!row.isObject()) return s;
    const QJsonObject o = row.toObject();
    s.onMerge = o.value(QLatin1String("on_merge")) == QJsonValue(QStringLiteral("done")) ? GitOnMerge::done : GitOnMerge::none;
    const QJsonValue ids = o.value(QLatin1String("on_merge_repo_ids"));
    if (ids.isArray()) {
        for (const QJsonValue &id : ids.toArray()) {
            if (id.isString()) s.repoIds.append(id.toString());
        }
    }
    return s;
}

QString gitOnMergeWire(GitOnMerge choice) { return choice == GitOnMerge::done ? QStringLiteral("done") : QStringLiteral("none"); }

QString gitErrorWire(GitErrorCode code) {
    for (const Wire &w : kWires) {
        if (w.code == code) return QString::fromLatin1(w.name);
    }
    return {};
}

// The server may add details after a colon, so only the trimmed part before the first one is
// compared: "git_limit_reached: 5" is read as git_limit_reached. Unknown text gives none, which
// lets callers fall back to a general error.
std::optional<GitErrorCode> parseGitErrorCode(const std::optional<QString> &text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const qsizetype colon = text->indexOf(QLatin1Char(':'));
    const QString head = (colon < 0 ? *text : text->left(colon)).trimmed();
    for (const Wire &w : kWires) {
        if (head == QLatin1String(w.name)) return w.code;
    }
    return std::nullopt;
}

QString gitErrorText(const AppLocalizations &l, GitErrorCode code) {
    switch (code) {
        case GitErrorCode::notConfigured: return l.gitErrorNotConfigured();
        case GitErrorCode::off: return l.gitErrorOff();
        case GitErrorCode::notAllowed: return l.errorPermissionDenied();
        // The number shown is fixed here and not taken from the server's reply, so the two have to
        // be kept in step.
        case GitErrorCode::limitReached: return l.gitErrorLimitReached(5);
        case GitErrorCode::linkedElsewhere: return l.gitErrorLinkedElsewhere();
        case GitErrorCode::notEligible: return l.gitErrorNotEligible();
        case GitErrorCode::pending: return l.gitErrorPending();
        case GitErrorCode::stateInvalid: return l.gitErrorStateInvalid();
        case GitErrorCode::notFound: return l.gitErrorNotFound();
        case GitErrorCode::unauthorized: return l.errorSignInRequired();
        case GitErrorCode::rateLimited: return l.errorRateLimited();
        case GitErrorCode::onMergeReposRequired: return l.gitOnMergeReposRequired();
        // The user can do nothing specific about these four, so they share the general wording;
        // the exact code remains available from the exception.
        case GitErrorCode::invalidArgument:
        case GitErrorCode::invalidRequest:
        case GitErrorCode::methodNotAllowed:
        case GitErrorCode::unavailable: return l.errorGeneric();
    }
    return l.errorGeneric();
}

// The text is produced by a function that captures only the code, so the language is picked when
// the error is displayed. The wire name becomes the general error code, and the cause keeps the
// original exception.
GitException::GitException(GitErrorCode code, std::exception_ptr cause)
    : AppException(std::nullopt, [code](const AppLocalizations &l) { return gitErrorText(l, code); }, false,
                   gitErrorWire(code), std::move(cause)),
      _gitCode(code) {}

// Returns the mapped error instead of throwing it. An AppException comes back as the same pointer,
// so an error that has already been mapped is not wrapped twice. The pointer passed in must hold
// an exception.
std::exception_ptr mapGitError(const std::exception_ptr &error) {
    std::optional<GitErrorCode> code;
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        return error;
    } catch (const PostgrestException &e) {
        // Database functions put the git code into the message, whereas edge functions carry it in
        // the reply body.
        code = parseGitErrorCode(e.message);
    } catch (const FunctionException &e) {
        const FunctionError body = FunctionError::parse(e);
        // The body's code takes precedence over the HTTP status. Status 429 is consulted only when
        // the body has no code at all, so an unknown code ends in the general conversion below
        // even with 429.
        if (body.code) code = parseGitErrorCode(body.code);
        else if (e.status == 429) code = GitErrorCode::rateLimited;
    } catch (...) {
    }
    if (!code) return std::make_exception_ptr(*AppException::from(error));
    // These two mean that the app sent a malformed request. They are logged because the user sees
    // only the general text, and the error is still returned as a GitException.
    if (*code == GitErrorCode::invalidArgument || *code == GitErrorCode::invalidRequest) {
        logSafe(QStringLiteral("git: refused as a bug (") + gitErrorWire(*code) + QLatin1Char(')'), error);
    }
    return std::make_exception_ptr(GitException(*code, error));
}

// Keeps the scheme, host and explicit port and drops the path, query, fragment and user name.
// Addresses without a scheme, with one other than https or without a host give none, while spaces
// around the text are tolerated.
std::optional<QUrl> gitApiOriginOf(const QString &address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    // port() is -1 when the address names none; it then stays unset, so the https default applies.
    if (url.port() != -1) origin.setPort(url.port());
    return origin;
}

}  // namespace vantery::work
