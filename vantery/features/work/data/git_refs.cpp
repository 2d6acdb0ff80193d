#include "vantery/features/work/data/git_refs.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include "vantery/core/search/folding.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

const QString kGitWebHost = QStringLiteral("github.com");

[[noreturn]] void badReply() {
    throw AppException(std::nullopt, [](const AppLocalizations &l) { return l.gitErrorLinkOpen(); }, false,
                       QStringLiteral("git_bad_reply"));
}

// A value as text: texts as they are, whole numbers without a fraction.
QString textForm(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == double(qint64(d))) return QString::number(qint64(d));
        return QString::number(d);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// A text, or none when absent; any other type is a bad reply.
std::optional<QString> optionalText(const QJsonObject &o, const char *name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) badReply();
    return v.toString();
}

qint64 count(const QJsonValue &v) { return v.isDouble() ? qint64(v.toDouble()) : 0; }

GitMoveSkipped moveSkippedOf(const QJsonObject &o) {
    GitMoveSkipped s;
    const QString reason = o.value(QLatin1String("reason")).toString();
    if (reason == QLatin1String("admins_only")) s.reason = GitMoveSkippedReason::adminsOnly;
    else if (reason == QLatin1String("required_fields")) s.reason = GitMoveSkippedReason::requiredFields;
    else if (reason == QLatin1String("no_done_status")) s.reason = GitMoveSkippedReason::noDoneStatus;
    for (const QJsonValue &f : o.value(QLatin1String("fields")).toArray()) {
        if (f.isObject()) {
            const QJsonObject field = f.toObject();
            const QJsonValue name = field.value(QLatin1String("name"));
            s.fields.append({textForm(field.value(QLatin1String("key"))),
                             name.isString() ? std::optional(name.toString()) : std::nullopt});
        } else {
            s.fields.append({textForm(f), std::nullopt});
        }
    }
    return s;
}

GitRef refOf(const QJsonObject &o) {
    GitRef r;
    const QJsonValue id = o.value(QLatin1String("id"));
    if (!id.isString()) badReply();
    r.id = id.toString();
    const QString kind = o.value(QLatin1String("kind")).toString();
    r.kind = kind == QLatin1String("pull_request") ? GitRefKind::pullRequest
             : kind == QLatin1String("branch")     ? GitRefKind::branch
                                                   : GitRefKind::commit;
    r.ref = textForm(o.value(QLatin1String("ref")));
    r.title = optionalText(o, "title");
    r.state = parseGitRefState(o.value(QLatin1String("state")));
    r.authorLogin = optionalText(o, "author_login");
    optionalText(o, "base_ref");
    r.headRef = optionalText(o, "head_ref");
    const QJsonValue at = o.value(QLatin1String("occurred_at"));
    const QDateTime parsed = at.isString() ? QDateTime::fromString(at.toString(), Qt::ISODateWithMs) : QDateTime();
    r.occurredAt = parsed.isValid() ? parsed.toUTC() : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    if (o.value(QLatin1String("move_skipped")).isObject())
        r.moveSkipped = moveSkippedOf(o.value(QLatin1String("move_skipped")).toObject());
    r.url = textForm(o.value(QLatin1String("url")));
    r.repoFullName = textForm(o.value(QLatin1String("repo")).toObject().value(QLatin1String("full_name")));
    return r;
}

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
    return QStringLiteral("commit");
}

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

QString GitRef::firstLine() const {
    const QString t = title.value_or(QString());
    const qsizetype lf = t.indexOf(QLatin1Char('\n'));
    return (lf < 0 ? t : t.left(lf)).trimmed();
}

QString GitRef::shortSha() const { return ref.size() > 7 ? ref.left(7) : ref; }

GitItemRefs GitItemRefs::fromJson(const QJsonValue &reply) {
    if (!reply.isObject()) badReply();
    const QJsonObject o = reply.toObject();
    GitItemRefs r;
    r.connected = o.value(QLatin1String("connected")) == QJsonValue(true);
    r.suspended = o.value(QLatin1String("suspended")) == QJsonValue(true);
    const QJsonObject counts = o.value(QLatin1String("counts")).toObject();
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
    s.itemId = id.isString() ? id.toString() : id.isDouble() ? QString::number(id.toInteger()) : QString();
    const QJsonValue number = o.value(QLatin1String("pr_number"));
    if (number.isDouble()) {
        s.prNumber = qint64(number.toDouble());
    } else if (number.isString()) {
        bool ok = false;
        const qint64 n = number.toString().trimmed().toLongLong(&ok);
        if (ok) s.prNumber = n;
    }
    s.prState = parseGitRefState(o.value(QLatin1String("pr_state")));
    s.pullRequests = count(o.value(QLatin1String("pull_requests")));
    s.branches = count(o.value(QLatin1String("branches")));
    s.commits = count(o.value(QLatin1String("commits")));
    return s;
}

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
        out.insert(s.itemId, std::move(s));
    }
    return out;
}

AppException gitNeedsConnection() {
    return AppException(std::nullopt, [](const AppLocalizations &l) { return l.gitNeedsConnection(); }, false,
                        QStringLiteral("needs_connection"));
}

AppException gitUnsafeLink() {
    return AppException(std::nullopt, [](const AppLocalizations &l) { return l.gitErrorUnsafeLink(); }, false,
                        QStringLiteral("git_unsafe_link"));
}

bool isGitNeedsConnection(const std::exception_ptr &error) {
    const std::shared_ptr<const AppException> e = AppException::from(error);
    return e && e->code() == QStringLiteral("needs_connection");
}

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
    if (slug.isEmpty()) return lowerKey;
    QString joined = lowerKey + QLatin1Char('-') + slug;
    if (joined.size() <= 60) return joined;
    joined = joined.left(60);
    const qsizetype lastDash = joined.lastIndexOf(QLatin1Char('-'));
    if (lastDash > lowerKey.size()) joined = joined.left(lastDash);
    joined.remove(edges);
    return joined;
}

std::optional<QUrl> gitSafeUri(const QString &text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.hasFragment()) return std::nullopt;
    if (url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    if (url.host() != kGitWebHost || url.port(443) != 443) return std::nullopt;
    return url;
}

std::optional<QUrl> gitPullRequestUrl(const QString &repository, qint64 number) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9-]{1,39}/([A-Za-z0-9_.-]{1,100})$"));
    const QRegularExpressionMatch m = name.match(repository);
    if (!m.hasMatch() || number <= 0) return std::nullopt;
    if (m.captured(1) == QLatin1String(".") || m.captured(1) == QLatin1String("..")) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(kGitWebHost);
    url.setPath(QLatin1Char('/') + repository + QStringLiteral("/pull/") + QString::number(number));
    return url;
}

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

}  // namespace vantery::work
