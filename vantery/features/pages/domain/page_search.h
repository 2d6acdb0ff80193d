#pragma once

// Page search hits and the test every page search asks first.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

#include "vantery/core/search/highlighted_text.h"
#include "vantery/core/search/search_query.h"

namespace vantery::pages {

// Runs of plain and matched text, as every search reads them.
using search::HighlightedText;

struct PageSearchHit {
    QString id;
    QString conversationId;
    HighlightedText title;
    HighlightedText snippet;
    // A row of the server's search_pages; "id" and "conversation_id" are required.
    static PageSearchHit fromRow(const QJsonObject &row);
    friend bool operator==(const PageSearchHit &, const PageSearchHit &) = default;
};

using search::isSearchableQuery;

}  // namespace vantery::pages
