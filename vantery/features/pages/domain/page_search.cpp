#include "vantery/features/pages/domain/page_search.h"

#include <QtCore/QRegularExpression>

#include "vantery/features/pages/domain/page_models.h"

namespace vantery::pages {

HighlightedText HighlightedText::parse(const QString &marked) {
    HighlightedText out;
    QString current;
    bool matched = false;
    const auto flush = [&] {
        if (!current.isEmpty()) {
            out.runs.push_back({current, matched});
            current.clear();
        }
    };
    for (const QChar c : marked) {
        if (c == QChar(0xE000) && !matched) {
            flush();
            matched = true;
        } else if (c == QChar(0xE001) && matched) {
            flush();
            matched = false;
        } else if (c != QChar(0xE000) && c != QChar(0xE001)) {
            current.append(c);
        }
    }
    flush();
    return out;
}

QString HighlightedText::plain() const {
    QString out;
    for (const HighlightRun &r : runs) {
        out += r.text;
    }
    return out;
}

PageSearchHit PageSearchHit::fromRow(const QJsonObject &row) {
    PageSearchHit hit;
    for (const char *key : {"id", "conversation_id"}) {
        if (!row.value(QLatin1String(key)).isString()) {
            throw PageRowError(QString::fromLatin1(key));
        }
    }
    hit.id = row.value(QLatin1String("id")).toString();
    hit.conversationId = row.value(QLatin1String("conversation_id")).toString();
    const QJsonValue highlight = row.value(QLatin1String("title_highlight"));
    const QJsonValue title = highlight.isString() ? highlight : row.value(QLatin1String("title"));
    hit.title = HighlightedText::parse(title.isString() ? title.toString() : QString());
    const QJsonValue snippet = row.value(QLatin1String("snippet"));
    hit.snippet = HighlightedText::parse(snippet.isString() ? snippet.toString() : QString());
    return hit;
}

bool isSearchableQuery(const QString &text) {
    static const QRegularExpression re(QStringLiteral("[\\p{L}\\p{N}]"), QRegularExpression::UseUnicodePropertiesOption);
    return re.match(text).hasMatch();
}

}  // namespace vantery::pages
