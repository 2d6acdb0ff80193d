// The message search procedure: text messages of one organisation that the caller may read,
// newest first, with matching words marked (U+E000 … U+E001) in the snippet. The query is read
// as the service's full-text search reads it: folded words, stop words and operator-like words
// ("and", "or", "not") not required, every other word the prefix of some word of the body. The
// device reads a query by the same rules (SearchQuery), so both sides find the same messages.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <algorithm>
#include <vector>

#include "tests/support/stand_in_backend/rpc.h"
#include "vantery/core/search/folding.h"
#include "vantery/core/search/search_query.h"

namespace vantery::test {

namespace {

// A body folded as the service's search folds it. The folding reads each code point alone, so
// it is remembered per code point (a few thousand at most in any text), not per body: a search
// over long bodies folds each once, quickly, and keeps nothing of them.
QString foldedBody(const QString &body) {
    // The basic plane by place, the few others by hash.
    thread_local std::vector<QString> plane(0x10000);
    thread_local std::vector<bool> planeKnown(0x10000);
    thread_local QHash<char32_t, QString> points;
    const auto fold = [](char32_t c, QStringView text) -> const QString & {
        if (c < 0x10000) {
            if (!planeKnown[c]) {
                plane[c] = search::normalizeForSearch(text.toString()).toLower();
                planeKnown[c] = true;
            }
            return plane[c];
        }
        auto known = points.constFind(c);
        if (known == points.cend()) {
            if (points.size() >= 65536) points.clear();
            known = points.insert(c, search::normalizeForSearch(text.toString()).toLower());
        }
        return *known;
    };
    const char16_t *in = reinterpret_cast<const char16_t *>(body.utf16());
    const qsizetype size = body.size();
    QString out(size, Qt::Uninitialized);
    char16_t *put = reinterpret_cast<char16_t *>(out.data());
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = in[i];
        // ASCII is lowered here: QString::toLower reads every character's Unicode case.
        if (unit < 0x80) {
            put[n++] = unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
            continue;
        }
        qsizetype length = 1;
        char32_t c = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
            c = QChar::surrogateToUcs4(unit, in[i + 1]);
            length = 2;
        }
        const QString &folded = fold(c, QStringView(in + i, length));
        if (n + folded.size() > out.size() - (size - i - length)) {
            out.resize(out.size() + folded.size() + 64);
            put = reinterpret_cast<char16_t *>(out.data());
        }
        std::copy(folded.utf16(), folded.utf16() + folded.size(), put + n);
        n += folded.size();
        i += length - 1;
    }
    out.resize(n);
    return out;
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
    const QString orgKey = QStringLiteral("org_id"), conversationKey = QStringLiteral("conversation_id"),
                  deletedKey = QStringLiteral("deleted_at"), kindKey = QStringLiteral("kind"),
                  bodyKey = QStringLiteral("body"), text = QStringLiteral("text");
    // Whether the caller is in a conversation, asked once a conversation.
    QHash<QString, bool> member;
    for (const QJsonObject &m : call.world.rows(QStringLiteral("messages"))) {
        if (m.value(orgKey).toString() != orgId) continue;
        const QString conversation = m.value(conversationKey).toString();
        if (scope.isString() && scope.toString() != conversation) continue;
        // Only what the caller may read: conversations they are in.
        auto in = member.constFind(conversation);
        if (in == member.cend()) in = member.insert(conversation, call.world.inConversation(me, conversation));
        if (!*in) continue;
        if (m.value(deletedKey).isString()) continue;
        if (m.value(kindKey).toString(text) != text) continue;
        if (hasEveryTerm(m.value(bodyKey).toString(), query.terms())) hits.append(m);
    }
    // Each hit's time is read once, not at each comparison of the sort.
    QList<std::pair<qint64, qsizetype>> order;
    order.reserve(hits.size());
    for (qsizetype i = 0; i < hits.size(); ++i)
        order.append({World::parseTimestamp(hits.at(i).value(QLatin1String("created_at")).toString()).value_or(0), i});
    std::sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
        if (a.first != b.first) return a.first > b.first;
        return hits.at(a.second).value(QLatin1String("id")).toString() < hits.at(b.second).value(QLatin1String("id")).toString();
    });
    QList<QJsonObject> sorted;
    sorted.reserve(hits.size());
    for (const auto &[at, i] : order) sorted.append(hits.at(i));
    hits = std::move(sorted);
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
