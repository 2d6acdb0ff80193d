/*
 * Finds stored pages through SQLite's full-text index. One parsed query serves twice: it gives the
 * MATCH expression for the statement, then marks the title and cuts the body excerpt in C++.
 */
#include "vantery/features/pages/data/local_page_search.h"

#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/search/folding.h"
#include "vantery/core/search/search_query.h"

namespace vantery::pages {

QCoro::Task<QList<PageSearchHit>> LocalPageSearch::pages(QString text) const {
    QList<PageSearchHit> hits;
    const search::SearchQuery query = search::SearchQuery::parse(text);
    if (query.isEmpty() || !db_) {
        co_return hits;
    }
    local_db::SqlArgs args{query.ftsMatch(), qint64(kLimit)};
    // bm25 gives better matches smaller numbers, so ascending order puts the best first; equal
    // ranks go by the latest update.
    const auto found = co_await db_->customSelect(
        QStringLiteral("SELECT s.page_id, p.conversation_id, p.title, coalesce(p.body, '') FROM pages_fts "
                       "JOIN pages_search s ON s.id = pages_fts.rowid JOIN pages p ON p.id = s.page_id "
                       "WHERE pages_fts MATCH ? ORDER BY bm25(pages_fts, 2.5, 1.0), p.updated_at DESC LIMIT ?"),
        std::move(args));
    for (const auto &r : found.rows) {
        const auto text = [&r](size_t i) {
            return std::holds_alternative<QString>(r[i]) ? std::get<QString>(r[i]) : QString();
        };
        PageSearchHit hit;
        hit.id = text(0);
        hit.conversationId = text(1);
        hit.title = HighlightedText::parse(query.highlight(text(2)));
        const QString excerpt = query.snippet(search::markdownSearchText(text(3)));
        // A page found by its title alone has no marked match in the body; its snippet is left
        // empty instead of showing unrelated text.
        hit.snippet = HighlightedText::parse(excerpt.contains(search::kMatchStart) ? excerpt : QString());
        hits.push_back(hit);
    }
    co_return hits;
}

}  // namespace vantery::pages
