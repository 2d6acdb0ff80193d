// The message search procedure: text messages of one organisation that the caller may read,
// newest first, with matching words marked (U+E000 … U+E001) in the snippet. The query is read
// as the service's full-text search reads it: folded words, stop words and operator-like words
// ("and", "or", "not") not required, every other word the prefix of some word of the body. The
// device reads a query by the same rules (SearchQuery), so both sides find the same messages.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <algorithm>

#include "tests/support/stand_in_backend/rpc.h"
#include "vantery/core/search/folding.h"
#include "vantery/core/search/search_query.h"

namespace vantery::test {

namespace {

// A body folded as the service's search folds it. An ASCII body folds to its lower case, which
// is quick; any other is folded once and remembered, within a budget of bytes (a flood of new
// or edited bodies empties it rather than growing without end).
constexpr qsizetype kFoldedBytes = qsizetype(16) << 20;

QString foldedBody(const QString &body) {
    if (QtPrivate::isAscii(QStringView(body))) return body.toLower();
    thread_local QHash<QString, QString> folded;
    thread_local qsizetype bytes = 0;
    const auto known = folded.constFind(body);
    if (known != folded.cend()) return *known;
    QString text = search::normalizeForSearch(body).toLower();
    // The key shares the row's text, but keeps it alive once the row moved on: both are counted.
    const qsizetype adds = (body.size() + text.size()) * qsizetype(sizeof(QChar));
    if (adds > kFoldedBytes / 4) return text;
    if (bytes + adds > kFoldedBytes) {
        folded.clear();
        bytes = 0;
    }
    bytes += adds;
    folded.insert(body, text);
    return text;
}

// A word is a run of letters and numbers (code points, not halves of one).
bool wordPoint(char32_t c) { return QChar::isLetterOrNumber(c); }

bool wordBefore(const QString &text, qsizetype at) {
    if (at == 0) return false;
    const QChar last = text.at(at - 1);
    if (last.isLowSurrogate() && at >= 2 && text.at(at - 2).isHighSurrogate())
        return wordPoint(QChar::surrogateToUcs4(text.at(at - 2), last));
    return wordPoint(last.unicode());
}

bool allWord(const QString &term) {
    const QList<uint> points = term.toUcs4();
    return !points.isEmpty() && std::all_of(points.cbegin(), points.cend(), [](uint c) { return wordPoint(c); });
}

// Whether every term begins some word of the body: each term is looked for where it stands in
// the folded text, without splitting the text into words (a long body made tens of thousands).
bool hasEveryTerm(const QString &body, const QStringList &terms) {
    const QString text = foldedBody(body);
    return std::all_of(terms.cbegin(), terms.cend(), [&](const QString &t) {
        if (!allWord(t)) return false;
        for (qsizetype at = text.indexOf(t); at >= 0; at = text.indexOf(t, at + 1)) {
            if (!wordBefore(text, at)) return true;
        }
        return false;
    });
}

QJsonValue searchMessages(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    const QString me = call.me();
    call.roleIn(orgId);
    const QJsonValue scope = call.param(QStringLiteral("p_conversation_id"));
    const int limit = std::clamp(call.param(QStringLiteral("p_limit")).toInt(30), 1, 100);
    const search::SearchQuery query = search::SearchQuery::parse(call.text(QStringLiteral("p_query")));
    QJsonArray out;
    if (query.isEmpty()) return out;
    QList<QJsonObject> hits;
    for (const QJsonObject &m : call.world.rows(QStringLiteral("messages"))) {
        if (m.value(QLatin1String("org_id")).toString() != orgId) continue;
        const QString conversation = m.value(QLatin1String("conversation_id")).toString();
        if (scope.isString() && scope.toString() != conversation) continue;
        // Only what the caller may read: conversations they are in.
        if (!call.world.inConversation(me, conversation)) continue;
        if (m.value(QLatin1String("deleted_at")).isString()) continue;
        const QString kind = m.value(QLatin1String("kind")).toString(QStringLiteral("text"));
        if (kind != QLatin1String("text")) continue;
        if (hasEveryTerm(m.value(QLatin1String("body")).toString(), query.terms())) hits.append(m);
    }
    std::sort(hits.begin(), hits.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const auto at = World::parseTimestamp(a.value(QLatin1String("created_at")).toString()).value_or(0);
        const auto bt = World::parseTimestamp(b.value(QLatin1String("created_at")).toString()).value_or(0);
        if (at != bt) return at > bt;
        return a.value(QLatin1String("id")).toString() < b.value(QLatin1String("id")).toString();
    });
    for (qsizetype i = 0; i < std::min<qsizetype>(limit, hits.size()); ++i) {
        const QJsonObject &m = hits.at(i);
        const QString body = m.value(QLatin1String("body")).toString();
        out.append(QJsonObject{{QStringLiteral("id"), m.value(QLatin1String("id"))},
                               {QStringLiteral("conversation_id"), m.value(QLatin1String("conversation_id"))},
                               {QStringLiteral("parent_id"), m.value(QLatin1String("parent_id"))},
                               {QStringLiteral("sender_id"), m.value(QLatin1String("sender_id"))},
                               {QStringLiteral("app_id"), m.value(QLatin1String("app_id"))},
                               {QStringLiteral("created_at"), m.value(QLatin1String("created_at"))},
                               {QStringLiteral("snippet"), query.highlight(body.left(600))}});
    }
    return out;
}

}  // namespace

void registerSearchRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("search_messages"),
                 {QStringLiteral("p_org_id"), QStringLiteral("p_query"), QStringLiteral("p_conversation_id"),
                  QStringLiteral("p_limit")},
                 &searchMessages);
}

}  // namespace vantery::test
