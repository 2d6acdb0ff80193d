#pragma once

// What the user typed as a few folded search terms: the device index's match expression, and
// matching words marked in texts (U+E000 opens a match, U+E001 closes it).

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery::search {

inline constexpr QChar kMatchStart = QChar(0xE000);
inline constexpr QChar kMatchEnd = QChar(0xE001);

// Whether the text holds a letter or a digit: anything else is not worth a search.
bool isSearchableQuery(const QString &text);

class SearchQuery {
public:
    // The first 100 code points, folded (normalizeForSearch), split at every run of
    // characters that are neither letters nor digits; of the first 8 pieces, the first 4 that
    // are no stop words.
    static SearchQuery parse(const QString &text);

    const QStringList &terms() const { return terms_; }
    bool isEmpty() const { return terms_.isEmpty(); }
    // Each term quoted, as a prefix, all of them required.
    QString ftsMatch() const;
    // Whether some piece of the folded word starts with some term.
    bool matchesWord(const QString &word) const;
    // The whole text with its matching words marked.
    QString highlight(const QString &text) const;
    // An excerpt of up to two windows of 24 words around matches (the first 8 words when none
    // matches); the whole text, marked, when it has at most `wholeUpTo` code points.
    QString snippet(const QString &text, std::optional<int> wholeUpTo = std::nullopt) const;

private:
    QStringList terms_;
};

}  // namespace vantery::search
