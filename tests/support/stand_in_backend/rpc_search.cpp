// The message search procedure: text messages of one organisation that the caller may read,
// every word of the query starting some word of the body (case and accents ignored), newest
// first, with matching words marked (U+E000 … U+E001) in the snippet.

#include <QtCore/QJsonArray>
#include <algorithm>

#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

QString folded(const QString &text) {
    QString out;
    for (QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        out += c.toLower();
    }
    return out;
}

// The words of a text: runs of letters and digits, with where each starts and ends.
struct Word {
    qsizetype from = 0;
    qsizetype to = 0;
    QString folded;
};

QList<Word> wordsOf(const QString &text) {
    QList<Word> out;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!text.at(i).isLetterOrNumber()) {
            ++i;
            continue;
        }
        const qsizetype from = i;
        while (i < text.size() && (text.at(i).isLetterOrNumber() || text.at(i).isMark())) ++i;
        out.append({from, i, folded(text.mid(from, i - from))});
    }
    return out;
}

bool matches(const Word &word, const QStringList &terms) {
    return std::any_of(terms.cbegin(), terms.cend(), [&](const QString &t) { return word.folded.startsWith(t); });
}

QString marked(const QString &body, const QStringList &terms) {
    QString out;
    qsizetype at = 0;
    for (const Word &w : wordsOf(body)) {
        if (!matches(w, terms)) continue;
        out += body.mid(at, w.from - at) + QChar(0xE000) + body.mid(w.from, w.to - w.from) + QChar(0xE001);
        at = w.to;
    }
    return out + body.mid(at);
}

QJsonValue searchMessages(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    const QString me = call.me();
    call.roleIn(orgId);
    const QJsonValue scope = call.param(QStringLiteral("p_conversation_id"));
    const int limit = std::clamp(call.param(QStringLiteral("p_limit")).toInt(30), 1, 100);
    QStringList terms;
    for (const Word &w : wordsOf(call.text(QStringLiteral("p_query")))) terms << w.folded;
    QJsonArray out;
    if (terms.isEmpty()) return out;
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
        const QList<Word> words = wordsOf(m.value(QLatin1String("body")).toString());
        const bool all = std::all_of(terms.cbegin(), terms.cend(), [&](const QString &t) {
            return std::any_of(words.cbegin(), words.cend(), [&](const Word &w) { return w.folded.startsWith(t); });
        });
        if (all) hits.append(m);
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
                               {QStringLiteral("snippet"), marked(body.left(600), terms)}});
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
