/*
 * Reads the git backend's JSON replies into plain values and makes the calls that fetch or change
 * them. Control runs from a GitRepository method through one of the functions in its
 * GitRepositoryDeps to the backend client, and the reply comes back through a reader such as
 * GitItemRefs::fromJson. The readers are strict about a ref's id and optional texts, where a wrong
 * type fails the whole reply, and lenient about counts, states and times. GitRepository holds no
 * state besides those functions, so its calls need no order among themselves. The reads of refs
 * and summaries stop early when offline and pass errors on as they come, while the connection and
 * settings calls send every failure through mapGitError.
 */
#include "vantery/features/work/data/git_refs.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include "vantery/core/search/folding.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// Shared by gitSafeUri, which accepts this host, and gitPullRequestUrl, which builds on it, so the
// addresses built here also pass the check.
const QString kGitWebHost = QStringLiteral("github.com");

// Being noreturn lets the readers call this as a bare statement and go on as if the value had the
// right type.
[[noreturn]] void badReply() {
    throw AppException(std::nullopt, [](const AppLocalizations &l) { return l.gitErrorLinkOpen(); }, false,
                       QStringLiteral("git_bad_reply"));
}

// A text, or none when absent; any other type is a bad reply.
std::optional<QString> optionalText(const QJsonObject &o, const char *name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) badReply();
    return v.toString();
}

// Fractions are cut toward zero, so 3.9 gives 3. A count sent as text gives 0, unlike pr_number,
// which GitItemSummary::fromJson also parses from text.
qint64 count(const QJsonValue &v) { return v.isDouble() ? qint64(v.toDouble()) : 0; }

// A reason that is missing or not among the three names keeps the struct's default, notAllowed, so
// a new backend reason still yields a usable value.
GitMoveSkipped moveSkippedOf(const QJsonObject &o) {
    GitMoveSkipped s;
    const QString reason = o.value(QLatin1String("reason")).toString();
    if (reason == QLatin1String("admins_only")) s.reason = GitMoveSkippedReason::adminsOnly;
    else if (reason == QLatin1String("required_fields")) s.reason = GitMoveSkippedReason::requiredFields;
    else if (reason == QLatin1String("no_done_status")) s.reason = GitMoveSkippedReason::noDoneStatus;
    for (const QJsonValue &f : o.value(QLatin1String("fields")).toArray()) {
        // A field comes either as an object with key and name or as a bare value. {"key": "due",
        // "name": "Due date"} keeps both, while "due" alone becomes a key without a name.
        if (f.isObject()) {
            const QJsonObject field = f.toObject();
            const QJsonValue name = field.value(QLatin1String("name"));
            s.fields.append({gitTextForm(field.value(QLatin1String("key"))),
                             name.isString() ? std::optional(name.toString()) : std::nullopt});
        } else {
            s.fields.append({gitTextForm(f), std::nullopt});
        }
    }
    return s;
}

// Reads one ref. A missing or non-text id throws, and since refsOf does not catch it, one such
// entry fails the whole GitItemRefs reply.
GitRef refOf(const QJsonObject &o) {
    GitRef r;
    const QJsonValue id = o.value(QLatin1String("id"));
    if (!id.isString()) badReply();
    r.id = id.toString();
    const QString kind = o.value(QLatin1String("kind")).toString();
    // An unknown or missing kind counts as a commit, the same default that GitRef itself has.
    r.kind = kind == QLatin1String("pull_request") ? GitRefKind::pullRequest
             : kind == QLatin1String("branch")     ? GitRefKind::branch
                                                   : GitRefKind::commit;
    r.ref = gitTextForm(o.value(QLatin1String("ref")));
    r.title = optionalText(o, "title");
    r.state = parseGitRefState(o.value(QLatin1String("state")));
    r.authorLogin = optionalText(o, "author_login");
    // The value is dropped because GitRef has no field for it; the call remains for its check, so
    // a base_ref that is a number, say, still makes this a bad reply.
    optionalText(o, "base_ref");
    r.headRef = optionalText(o, "head_ref");
    const QJsonValue at = o.value(QLatin1String("occurred_at"));
    const QDateTime parsed = at.isString() ? QDateTime::fromString(at.toString(), Qt::ISODateWithMs) : QDateTime();
    // A missing or unreadable time becomes the epoch instead of an invalid date, so occurredAt can
    // always be formatted and compared. A text without an offset is read as local time before the
    // change to UTC.
    r.occurredAt = parsed.isValid() ? parsed.toUTC() : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    if (o.value(QLatin1String("move_skipped")).isObject())
        r.moveSkipped = moveSkippedOf(o.value(QLatin1String("move_skipped")).toObject());
    r.url = gitTextForm(o.value(QLatin1String("url")));
    // A missing repo turns into an empty object here, so the name ends up empty and nothing
    // throws.
    r.repoFullName = gitTextForm(o.value(QLatin1String("repo")).toObject().value(QLatin1String("full_name")));
    return r;
}

// Anything but an array gives an empty list, and entries that are not objects are skipped. An
// object, however, must satisfy refOf or the exception leaves this loop.
QList<GitRef> refsOf(const QJsonValue &list) {
    QList<GitRef> out;
    for (const QJsonValue &e : list.toArray())
        if (e.isObject()) out.append(refOf(e.toObject()));
    return out;
}

}  // namespace

QString gitRefKindWire(GitRefKind kind) {
    switch (kind) {
    case GitRefKind::pullRequest: return QStringLiteral("pull_request");
    case GitRefKind::branch: return QStringLiteral("branch");
    case GitRefKind::commit: return QStringLiteral("commit");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so the compiler
    // can warn when a new kind is left out.
    return QStringLiteral("commit");
}

// The match is case-sensitive: "merged" is a state, "Merged" is none. The names must stay the same
// as those in gitRefStateName for a state to survive the way out and back.
std::optional<GitRefState> parseGitRefState(const QJsonValue &value) {
    static const QList<std::pair<QString, GitRefState>> names{
        {QStringLiteral("open"), GitRefState::open},     {QStringLiteral("draft"), GitRefState::draft},
        {QStringLiteral("merged"), GitRefState::merged}, {QStringLiteral("closed"), GitRefState::closed},
        {QStringLiteral("active"), GitRefState::active}, {QStringLiteral("deleted"), GitRefState::deleted}};
    if (!value.isString()) return std::nullopt;
    for (const auto &[name, state] : names)
        if (name == value.toString()) return state;
    return std::nullopt;
}

// No state gives "unknown", which parseGitRefState in turn reads as none.
QString gitRefStateName(std::optional<GitRefState> state) {
    if (!state) return QStringLiteral("unknown");
    switch (*state) {
    case GitRefState::open: return QStringLiteral("open");
    case GitRefState::draft: return QStringLiteral("draft");
    case GitRefState::merged: return QStringLiteral("merged");
    case GitRefState::closed: return QStringLiteral("closed");
    case GitRefState::active: return QStringLiteral("active");
    case GitRefState::deleted: return QStringLiteral("deleted");
    }
    return QStringLiteral("unknown");
}

// Trimming also removes the carriage return of a CRLF line end: "Fix login\r\n\r\nDetails" gives
// "Fix login". A title that starts with a line feed gives an empty text.
QString GitRef::firstLine() const {
    const QString t = title.value_or(QString());
    const qsizetype lf = t.indexOf(QLatin1Char('\n'));
    return (lf < 0 ? t : t.left(lf)).trimmed();
}

// The kind is not checked, so a branch name longer than seven characters would be shortened as
// well; call it for commits.
QString GitRef::shortSha() const { return ref.size() > 7 ? ref.left(7) : ref; }

GitItemRefs GitItemRefs::fromJson(const QJsonValue &reply) {
    if (!reply.isObject()) badReply();
    const QJsonObject o = reply.toObject();
    GitItemRefs r;
    // Only the JSON value true counts. The text "true", the number 1 or a missing member all read
    // as false.
    r.connected = o.value(QLatin1String("connected")) == QJsonValue(true);
    r.suspended = o.value(QLatin1String("suspended")) == QJsonValue(true);
    const QJsonObject counts = o.value(QLatin1String("counts")).toObject();
    // The counts are taken as sent and not from the list sizes, and isEmpty goes by them. The
    // lists may therefore be shorter than the counts, for instance when itemRefs asked with a
    // limit.
    r.counts = {count(counts.value(QLatin1String("pull_requests"))), count(counts.value(QLatin1String("branches"))),
                count(counts.value(QLatin1String("commits")))};
    r.pullRequests = refsOf(o.value(QLatin1String("pull_requests")));
    r.branches = refsOf(o.value(QLatin1String("branches")));
    r.commits = refsOf(o.value(QLatin1String("commits")));
    return r;
}

GitItemSummary GitItemSummary::fromJson(const QJsonObject &o) {
    GitItemSummary s;
    const QJsonValue id = o.value(QLatin1String("item_id"));
    // The id may be text or a number, and 12 and "12" give the same key in GitSummaries. Any other
    // type leaves it empty.
    s.itemId = id.isString() ? id.toString() : id.isDouble() ? QString::number(id.toInteger()) : QString();
    const QJsonValue number = o.value(QLatin1String("pr_number"));
    if (number.isDouble()) {
        s.prNumber = qint64(number.toDouble());
    } else if (number.isString()) {
        bool ok = false;
        // Blanks around the digits are allowed, so " 42 " gives 42. With "42a" the parse fails and
        // prNumber stays none, which is why ok is checked before the value is used.
        const qint64 n = number.toString().trimmed().toLongLong(&ok);
        if (ok) s.prNumber = n;
    }
    s.prState = parseGitRefState(o.value(QLatin1String("pr_state")));
    s.pullRequests = count(o.value(QLatin1String("pull_requests")));
    s.branches = count(o.value(QLatin1String("branches")));
    s.commits = count(o.value(QLatin1String("commits")));
    return s;
}

// The first case looks at prNumber and not at the pullRequests count. With no number, two pull
// requests and one branch, the result is branches.
std::optional<GitSummaryKind> GitItemSummary::kind() const {
    if (prNumber) return GitSummaryKind::pullRequest;
    if (branches > 0) return GitSummaryKind::branches;
    if (commits > 0) return GitSummaryKind::commits;
    return std::nullopt;
}

GitSummaries gitSummariesFromJson(const QJsonValue &reply) {
    GitSummaries out;
    if (!reply.isArray()) return out;
    for (const QJsonValue &v : reply.toArray()) {
        if (!v.isObject()) continue;
        GitItemSummary s = GitItemSummary::fromJson(v.toObject());
        // Entries without a usable id share the empty key, so at most one of them remains.
        out.insert(s.itemId, std::move(s));
    }
    return out;
}

// The code text here must match the one isGitNeedsConnection compares with, since that is how
// callers recognise this error.
AppException gitNeedsConnection() {
    return AppException(std::nullopt, [](const AppLocalizations &l) { return l.gitNeedsConnection(); }, false,
                        QStringLiteral("needs_connection"));
}

AppException gitUnsafeLink() {
    return AppException(std::nullopt, [](const AppLocalizations &l) { return l.gitErrorUnsafeLink(); }, false,
                        QStringLiteral("git_unsafe_link"));
}

// The error goes through AppException::from first, so the test rests on the resulting code and not
// on the type that was thrown.
bool isGitNeedsConnection(const std::exception_ptr &error) {
    const std::shared_ptr<const AppException> e = AppException::from(error);
    return e && e->code() == QStringLiteral("needs_connection");
}

// Each run of characters outside a-z and 0-9 in the folded title becomes a single dash. With key
// "ABC-12" and title "fix: the login page!", the slug is first "fix-the-login-page-", then loses
// its last dash, and the result is "abc-12-fix-the-login-page".
QString gitBranchName(const QString &key, const QString &title) {
    const QString lowerKey = key.toLower();
    QString slug;
    bool dash = false;
    for (const QChar c : search::normalizeForSearch(title)) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (keep) {
            slug += c;
            dash = false;
        } else if (!dash) {
            slug += QLatin1Char('-');
            dash = true;
        }
    }
    static const QRegularExpression edges(QStringLiteral("^-+|-+$"));
    slug.remove(edges);
    // A title with nothing to keep, such as one of punctuation only, leaves just the key, without
    // a trailing dash.
    if (slug.isEmpty()) return lowerKey;
    QString joined = lowerKey + QLatin1Char('-') + slug;
    if (joined.size() <= 60) return joined;
    joined = joined.left(60);
    const qsizetype lastDash = joined.lastIndexOf(QLatin1Char('-'));
    // The dash at index lowerKey.size() is the one that joins key and slug, so only a later one
    // may be the cut. With "abc-12" and a single word of 80 letters the last dash is at 6, nothing
    // more is cut, and 53 letters of the word remain.
    if (lastDash > lowerKey.size()) joined = joined.left(lastDash);
    // The cut can leave a dash at the end: a key of 59 characters puts the joining dash in the
    // last of the 60 places.
    joined.remove(edges);
    return joined;
}

// Returns the parsed address, so callers open exactly what was checked. Besides the origin rule,
// it refuses relative texts, any fragment and any user name or password before the host. QUrl
// lower-cases the host, so capitals in it do not matter, but a subdomain is a different host and
// must be among the origins.
std::optional<QUrl> gitSafeUri(const QString &text, const QList<QUrl> &origins) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.hasFragment()) return std::nullopt;
    if (url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    // port(443) fills in the default when the address names no port, so an explicit 443 and none
    // at all are equal, here and in the origin comparison.
    if (url.host() == kGitWebHost && url.port(443) == 443) return url;
    for (const QUrl &origin : origins) {
        if (origin.scheme() == QLatin1String("https") && origin.host() == url.host() && origin.port(443) == url.port(443))
            return url;
    }
    return std::nullopt;
}

std::optional<QUrl> gitPullRequestUrl(const QString &repository, qint64 number) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9-]{1,39}/([A-Za-z0-9_.-]{1,100})$"));
    const QRegularExpressionMatch m = name.match(repository);
    if (!m.hasMatch() || number <= 0) return std::nullopt;
    // The pattern lets these two names through because it allows dots, but in a path they mean the
    // current and the parent folder and would not name a repository.
    if (m.captured(1) == QLatin1String(".") || m.captured(1) == QLatin1String("..")) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(kGitWebHost);
    // Only a checked name and a positive number get here: "team/app" and 12 give the path
    // /team/app/pull/12.
    url.setPath(QLatin1Char('/') + repository + QStringLiteral("/pull/") + QString::number(number));
    return url;
}

// The arguments are taken by value because the coroutine's frame must own them across the wait. An
// empty offline function counts as online, while an empty rpc function counts as no connection.
QCoro::Task<GitItemRefs> GitRepository::itemRefs(QString itemId, std::optional<GitRefKind> kind, int limit) const {
    if (!_deps.rpc || (_deps.offline && _deps.offline())) throw gitNeedsConnection();
    QJsonObject params{{QStringLiteral("p_item"), itemId},
                       {QStringLiteral("p_kind"), kind ? QJsonValue(gitRefKindWire(*kind)) : QJsonValue()},
                       {QStringLiteral("p_limit"), limit}};
    auto calling = _deps.rpc(QStringLiteral("work_item_git_refs"), params);
    const QJsonValue reply = co_await std::move(calling);
    co_return GitItemRefs::fromJson(reply);
}

QCoro::Task<GitSummaries> GitRepository::projectSummaries(QString projectId) const {
    if (!_deps.rpc || (_deps.offline && _deps.offline())) throw gitNeedsConnection();
    auto calling = _deps.rpc(QStringLiteral("work_git_summaries"), QJsonObject{{QStringLiteral("p_project"), projectId}});
    const QJsonValue reply = co_await std::move(calling);
    co_return gitSummariesFromJson(reply);
}

namespace {

// Throws a plain runtime_error, since the callers run it inside their try block and mapGitError
// turns it into what the user sees.
QJsonObject gitReplyObject(const QJsonValue &reply) {
    if (!reply.isObject()) throw std::runtime_error("git: the reply is not an object");
    return reply.toObject();
}

}  // namespace

GitRepositoryDeps gitClientDeps(std::function<SupabaseClient *()> client) {
    // The client is looked up anew at each call and not stored, so a client that is replaced later
    // is picked up, and a null one fails that call only.
    auto need = [client] {
        SupabaseClient *c = client ? client() : nullptr;
        if (!c) throw std::runtime_error("git: no backend client");
        return c;
    };
    GitRepositoryDeps deps;
    // A coroutine lambda's captures live in the closure and not in the coroutine's frame. Here
    // need is used only before the first co_await; code that reads it afterwards would depend on
    // the closure still being alive.
    deps.rpc = [need](QString name, QJsonObject params) -> QCoro::Task<QJsonValue> {
        auto calling = need()->rpc(std::move(name), std::move(params));
        QJsonValue answer = co_await std::move(calling);
        co_return answer;
    };
    deps.function = [need](QString name, QJsonObject body) -> QCoro::Task<QJsonValue> {
        auto calling = need()->invokeFunction(std::move(name), std::move(body));
        QJsonValue answer = co_await std::move(calling);
        co_return answer;
    };
    deps.select = [need](QString table, QString columns, QString column, QString value,
                         QString order) -> QCoro::Task<QJsonValue> {
        PostgrestQuery q = need()->from(table);
        q.select(columns).eq(column, value);
        // An empty order means no sorting is asked for, which projectSettings uses.
        if (!order.isEmpty()) q.order(order);
        auto reading = q.execute();
        QJsonValue rows = co_await std::move(reading);
        co_return rows;
    };
    return deps;
}

// This and the calls below have no offline check of their own. Reading the reply stays inside the
// try block, so a reply of the wrong shape is mapped like a failed call.
QCoro::Task<GitConnectionStatus> GitRepository::status(QString orgId) const {
    try {
        auto calling = _deps.rpc(QStringLiteral("git_connection_status"), QJsonObject{{QStringLiteral("p_org"), orgId}});
        const QJsonValue reply = co_await std::move(calling);
        co_return GitConnectionStatus::fromJson(gitReplyObject(reply));
    } catch (...) {
        std::rethrow_exception(mapGitError(std::current_exception()));
    }
}

// The client argument is unnamed because GitConnectClient has a single value; a second one would
// need the fixed "native" in the body to change too.
QCoro::Task<GitStartResult> GitRepository::start(QString orgId, GitConnectClient, GitLinkMode mode) const {
    try {
        const QJsonObject body{{QStringLiteral("org_id"), orgId},
                               {QStringLiteral("mode"), gitLinkModeWire(mode)},
                               {QStringLiteral("client"), QStringLiteral("native")}};
        auto calling = _deps.function(QStringLiteral("git-connect/start"), body);
        const QJsonValue reply = co_await std::move(calling);
        const QJsonObject o = gitReplyObject(reply);
        GitStartResult r;
        // For an absent member the word "null" stands in, which QUrl parses as a relative address
        // without a scheme, and gitSafeUri gives none for that.
        r.urlText = o.contains(QLatin1String("url")) ? gitTextForm(o.value(QLatin1String("url"))) : QStringLiteral("null");
        r.url = QUrl(r.urlText);
        co_return r;
    } catch (...) {
        std::rethrow_exception(mapGitError(std::current_exception()));
    }
}

QCoro::Task<GitPendingDecision> GitRepository::decidePendingLink(QString pendingId, bool connect) const {
    try {
        auto calling = _deps.rpc(QStringLiteral("git_confirm_pending_link"),
                                 QJsonObject{{QStringLiteral("p_pending"), pendingId},
                                             {QStringLiteral("p_action"), connect ? QStringLiteral("connect") : QStringLiteral("reject")}});
        const QJsonValue reply = co_await std::move(calling);
        const QJsonValue status = gitReplyObject(reply).value(QLatin1String("status"));
        if (status == QJsonValue(QStringLiteral("already_linked"))) co_return GitPendingDecision::alreadyLinked;
        if (status == QJsonValue(QStringLiteral("rejected"))) co_return GitPendingDecision::rejected;
        // Every status other than the two above, a missing one included, is reported as linked, so
        // a new backend status needs its own line before this one.
        co_return GitPendingDecision::linked;
    } catch (...) {
        std::rethrow_exception(mapGitError(std::current_exception()));
    }
}

QCoro::Task<void> GitRepository::setRepoEnabled(QString repoId, bool enabled) const {
    try {
        auto calling = _deps.rpc(QStringLiteral("git_set_repo_enabled"),
                                 QJsonObject{{QStringLiteral("p_repo"), repoId}, {QStringLiteral("p_enabled"), enabled}});
        // The reply is not used, but it must be awaited inside the try block for a backend refusal
        // to be caught and mapped.
        co_await std::move(calling);
    } catch (...) {
        std::rethrow_exception(mapGitError(std::current_exception()));
    }
}

QCoro::Task<GitUnlinkResult> GitRepository::unlink(QString installationId, bool uninstall) const {
    try {
        auto calling = _deps.rpc(QStringLiteral("git_unlink_installation"),
                                 QJsonObject{{QStringLiteral("p_installation"), installationId},
                                             {QStringLiteral("p_uninstall"), uninstall}});
        const QJsonValue reply = co_await std::move(calling);
        co_return GitUnlinkResult::fromJson(gitReplyObject(reply));
    } catch (...) {
        std::rethrow_exception(mapGitError(std::current_exception()));
    }
}

QCoro::Task<QList<GitRepo>> GitRepository::orgRepos(QString orgId) const {
    try {
        auto reading = _deps.select(QStringLiteral("git_repos"),
                                    QStringLiteral("id,installation_id,full_name,web_url,default_branch,is_private,is_archived,enabled"),
                                    QStringLiteral("org_id"), orgId, QStringLiteral("full_name"));
        const QJsonValue rows = co_await std::move(reading);
        QList<GitRepo> out;
        // A reply that is not an array gives an empty list, and rows that are not objects are
        // skipped without an error.
        for (const QJsonValue &row : rows.toArray()) {
            if (row.isObject()) out.append(GitRepo::fromJson(row.toObject()));
        }
        co_return out;
    } catch (...) {
        std::rethrow_exception(mapGitError(std::current_exception()));
    }
}

QCoro::Task<GitProjectSettings> GitRepository::projectSettings(QString projectId) const {
    try {
        auto reading = _deps.select(QStringLiteral("project_git_settings"), QStringLiteral("on_merge,on_merge_repo_ids"),
                                    QStringLiteral("project_id"), projectId, QString());
        const QJsonValue rows = co_await std::move(reading);
        const QJsonArray list = rows.toArray();
        // A project without a row passes a null value on, so fromRow decides what such a project
        // gets. Of several rows only the first is read.
        co_return GitProjectSettings::fromRow(list.isEmpty() ? QJsonValue() : list.first());
    } catch (...) {
        std::rethrow_exception(mapGitError(std::current_exception()));
    }
}

// The rule and the repositories are sent together on each call, so pass the current list along
// when only the rule changes. An empty list is sent as an empty array, not as null.
QCoro::Task<void> GitRepository::setOnMerge(QString projectId, GitOnMerge rule, QStringList repoIds) const {
    try {
        auto calling = _deps.rpc(QStringLiteral("set_project_git_settings"),
                                 QJsonObject{{QStringLiteral("p_project"), projectId},
                                             {QStringLiteral("p_on_merge"), gitOnMergeWire(rule)},
                                             {QStringLiteral("p_repo_ids"), QJsonArray::fromStringList(repoIds)}});
        co_await std::move(calling);
    } catch (...) {
        std::rethrow_exception(mapGitError(std::current_exception()));
    }
}

}  // namespace vantery::work
