#pragma once

// Page search hits and the test every page search asks first.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

namespace vantery::pages {

// Runs of plain and matched text; U+E000 opens a match and U+E001 closes it.
struct HighlightRun {
    QString text;
    bool matched = false;
    friend bool operator==(const HighlightRun &, const HighlightRun &) = default;
};

struct HighlightedText {
    QList<HighlightRun> runs;
    static HighlightedText parse(const QString &marked);
    QString plain() const;
    friend bool operator==(const HighlightedText &, const HighlightedText &) = default;
};

struct PageSearchHit {
    QString id;
    QString conversationId;
    HighlightedText title;
    HighlightedText snippet;
    // A row of the server's search_pages; "id" and "conversation_id" are required.
    static PageSearchHit fromRow(const QJsonObject &row);
    friend bool operator==(const PageSearchHit &, const PageSearchHit &) = default;
};

// At least one Unicode letter or digit anywhere.
bool isSearchableQuery(const QString &text);

}  // namespace vantery::pages
