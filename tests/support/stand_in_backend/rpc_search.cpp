// The message search procedure: text messages of one organisation that the caller may read,
// newest first, with matching words marked (U+E000 … U+E001) in the snippet. The query is read
// as the service's full-text search reads it: folded words, stop words and operator-like words
// ("and", "or", "not") not required, every other word the prefix of some word of the body. The
// device reads a query by the same rules (SearchQuery), so both sides find the same messages.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <algorithm>

#include "tests/support/stand_in_backend/rpc.h"
#include "vantery/core/search/folding.h"
#include "vantery/core/search/search_query.h"

namespace vantery::test {

namespace {

// A body's folded words. Each search reads every message: a body is folded once (the few texts
// a world holds bound the memo, and a flood of new ones empties it).
const QStringList &wordsOf(const QString &body) {
    static const QRegularExpression nonWord(QStringLiteral("[^\\p{L}\\p{N}]+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    thread_local QHash<QString, QStringList> folded;
    const auto known = folded.constFind(body);
    if (known != folded.cend()) {
        return *known;
    }
    if (folded.size() >= 100000) {
        folded.clear();
    }
    return *folded.insert(body, search::normalizeForSearch(body).toLower().split(nonWord, Qt::SkipEmptyParts));
}

bool hasEveryTerm(const QString &body, const QStringList &terms) {
    const QStringList &pieces = wordsOf(body);
    return std::all_of(terms.cbegin(), terms.cend(), [&](const QString &t) {
        return std::any_of(pieces.cbegin(), pieces.cend(), [&](const QString &p) { return p.startsWith(t); });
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
