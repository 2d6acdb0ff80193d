/*
 * Builds a search hit from one server row: the two ids must be text or PageRowError is thrown, and
 * title and snippet are split into plain and matched runs.
 */
#include "vantery/features/pages/domain/page_search.h"

#include "vantery/features/pages/domain/page_models.h"

namespace vantery::pages {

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
    // The marked title is preferred; if neither title is text, the hit keeps an empty one instead
    // of failing.
    const QJsonValue title = highlight.isString() ? highlight : row.value(QLatin1String("title"));
    hit.title = HighlightedText::parse(title.isString() ? title.toString() : QString());
    const QJsonValue snippet = row.value(QLatin1String("snippet"));
    hit.snippet = HighlightedText::parse(snippet.isString() ? snippet.toString() : QString());
    return hit;
}

}  // namespace vantery::pages
