/*
 * Builds the locations the app navigates to from ids and optional query values, and holds the
 * pattern of work item keys. Most builders with a query go through buildLocation, which leaves out
 * absent values and encodes the others. Ids joined into a path are not encoded, so they must
 * already be fit to stand there. searchLocation goes through QUrlQuery and QUrl instead, so its
 * encoding follows Qt's rules.
 */
#include "vantery/core/router/routes.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace vantery {

// tryParseDetailsSection compares against these names, so a change here alters both directions.
QString detailsSectionName(DetailsSection section) {
    switch (section) {
    case DetailsSection::about:
        return QStringLiteral("about");
    case DetailsSection::members:
        return QStringLiteral("members");
    case DetailsSection::settings:
        return QStringLiteral("settings");
    case DetailsSection::pinned:
        return QStringLiteral("pinned");
    }
    return {};
}

std::optional<DetailsSection> tryParseDetailsSection(const QString &text) {
    // A new section has to be added to this list too, or its name will not parse back. The
    // comparison is case-sensitive, so "About" gives none.
    for (auto s : {DetailsSection::about, DetailsSection::members, DetailsSection::settings, DetailsSection::pinned}) {
        if (detailsSectionName(s) == text) {
            return s;
        }
    }
    return std::nullopt;
}

// Works on the UTF-8 bytes, so one character may become several escapes: "a b/é" gives
// a+b%2F%C3%A9.
QString encodeQueryComponent(const QString &text) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        // char may be signed; without the cast a byte above 0x7F could be negative and index
        // outside hex.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out.append(QLatin1Char(char(b)));
        } else if (b == ' ') {
            out.append(QLatin1Char('+'));
        } else {
            out.append(QLatin1Char('%'));
            // The high half comes first: a slash is 0x2F, so hex[2] and hex[15] give %2F.
            out.append(QLatin1Char(hex[b >> 4]));
            out.append(QLatin1Char(hex[b & 0xf]));
        }
    }
    return out;
}

// The pairs keep their given order. The path must not hold a query yet, since the first value
// written adds the question mark.
QString buildLocation(const QString &path, const std::vector<std::pair<QString, std::optional<QString>>> &query) {
    QString out = path;
    bool first = true;
    for (const auto &[key, value] : query) {
        // Only none is skipped; an empty text is still written, as "key=".
        if (!value) {
            continue;
        }
        out += first ? QLatin1Char('?') : QLatin1Char('&');
        // Cleared only once a value is written, so a leading none does not use up the question
        // mark: a = none and b = 1 give ?b=1.
        first = false;
        out += encodeQueryComponent(key) + QLatin1Char('=') + encodeQueryComponent(*value);
    }
    return out;
}

QString Routes::conversation(const QString &id, const ChatOptions &o) {
    return buildLocation(QStringLiteral("/conversations/") + id,
                         {{QStringLiteral("message"), o.message}, {QStringLiteral("details"), o.details}});
}

QString Routes::dm(const QString &id, const ChatOptions &o) {
    return buildLocation(QStringLiteral("/dms/") + id,
                         {{QStringLiteral("message"), o.message}, {QStringLiteral("details"), o.details}});
}

QString Routes::chat(const QString &id, bool isDirect, const ChatOptions &o) {
    return isDirect ? dm(id, o) : conversation(id, o);
}

QString Routes::conversationTab(const QString &id, const QString &segment) {
    return QStringLiteral("/conversations/") + id + QLatin1Char('/') + segment;
}

QString Routes::conversationItem(const QString &id, const QString &itemId) {
    return QStringLiteral("/conversations/") + id + QStringLiteral("/items/") + itemId;
}

QString Routes::conversationDocsPage(const QString &id, const QString &pageId) {
    return QStringLiteral("/conversations/") + id + QStringLiteral("/docs/") + pageId;
}

QString Routes::conversationDetails(const QString &id, bool isDirect, const std::optional<QString> &section) {
    const QString path = (isDirect ? QStringLiteral("/dms/") : QStringLiteral("/conversations/")) + id +
                         QStringLiteral("/details");
    return buildLocation(path, {{QStringLiteral("section"), section}});
}

QString Routes::call(const QString &callId) { return QStringLiteral("/call/") + callId; }
QString Routes::workItem(const QString &keyOrId) { return QStringLiteral("/work/items/") + keyOrId; }
QString Routes::workInitiative(const QString &id) { return QStringLiteral("/work/initiatives/") + id; }
// A key shares this level with fixed segments such as items, initiatives and inbox; none of these
// fits workKeyPattern, which wants a hyphen and a number.
QString Routes::workKey(const QString &key) { return QStringLiteral("/work/") + key; }
QString Routes::workInboxEntry(const QString &id) { return QStringLiteral("/work/inbox/") + id; }
QString Routes::page(const QString &pageId) { return QStringLiteral("/pages/") + pageId; }
QString Routes::orgApp(const QString &appId) { return QStringLiteral("/settings/org/apps/") + appId; }

QString Routes::agentConnectCode(const QString &code) {
    return buildLocation(connect, {{QStringLiteral("code"), code}});
}

// The target becomes one encoded value, query and all: /pages/p?x=1 is carried as
// to=%2Fpages%2Fp%3Fx%3D1.
QString Routes::openInOrg(const QString &orgId, const QString &target) {
    return buildLocation(openOrg, {{QStringLiteral("org"), orgId}, {QStringLiteral("to"), target}});
}

const QRegularExpression &Routes::workKeyPattern() {
    // Two to six letters or digits beginning with a letter, a hyphen, and a number of up to nine
    // digits without a leading zero. ABC-1 and abc-12 match, A-1 and ABC-01 do not. Built once, on
    // first use.
    static const QRegularExpression pattern(QStringLiteral("^[A-Z][A-Z0-9]{1,5}-[1-9][0-9]{0,8}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString searchLocation(const std::optional<QString> &query, const std::optional<QString> &conversationId,
                       const std::optional<QString> &orgId) {
    QUrlQuery q;
    if (conversationId && !conversationId->isEmpty()) q.addQueryItem(QStringLiteral("conversation"), *conversationId);
    if (orgId && !orgId->isEmpty()) q.addQueryItem(QStringLiteral("org"), *orgId);
    // Trimmed for the test and for the value, so " foo " gives q=foo and blank text gives no q at
    // all.
    if (query && !query->trimmed().isEmpty()) q.addQueryItem(QStringLiteral("q"), query->trimmed());
    QUrl url(QStringLiteral("/search"));
    url.setQuery(q);
    // FullyEncoded keeps non-ASCII text as percent escapes, where the default form of toString
    // would decode it for display.
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace vantery
