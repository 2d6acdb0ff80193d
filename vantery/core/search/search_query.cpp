/*
 * Folds typed text into a few terms and uses them in two ways: as a prefix expression for the
 * full-text index and to mark words in a text. Marking first finds the word positions, then
 * computes one flag per word, then rebuilds the text from both. The positions refer to the
 * original text, so the output keeps its spelling and accents while the comparison runs on folded
 * copies.
 */
#include "vantery/core/search/search_query.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <vector>

#include "vantery/core/search/folding.h"
#include "vantery/core/search/stop_words.h"

namespace vantery::search {

bool isSearchableQuery(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is joined before the test, so letters outside the basic plane count as
        // letters.
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : char32_t(text.at(i).unicode());
        if (QChar::isLetterOrNumber(c)) return true;
        if (c > 0xFFFF) ++i;
    }
    return false;
}

namespace {

const QRegularExpression &nonWordPattern() {
    static const QRegularExpression p(QStringLiteral("[^\\p{L}\\p{N}]+"), QRegularExpression::UseUnicodePropertiesOption);
    return p;
}

// Unlike the splitting pattern above, this one takes in combining marks, so a letter followed by a
// separate accent does not break a word in two.
const QRegularExpression &wordPattern() {
    static const QRegularExpression p(QStringLiteral("[\\p{L}\\p{N}\\p{M}]+"),
                                      QRegularExpression::UseUnicodePropertiesOption);
    return p;
}

// The first `n` code points of a text.
QString headCodePoints(const QString &text, int n) {
    qsizetype i = 0;
    int count = 0;
    while (i < text.size() && count < n) {
        // A pair advances by two units and is never cut in half; a lone surrogate counts as one.
        i += text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        ++count;
    }
    return text.left(i);
}

int codePointCount(const QString &text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())) {
            ++count;
        }
    }
    return count;
}

// Offsets in UTF-16 units into the original text, with the end exclusive.
struct Word {
    qsizetype start;
    qsizetype end;
};

std::vector<Word> wordsOf(const QString &text) {
    std::vector<Word> out;
    // Only the first 100000 units are scanned. Cutting at the end leaves the offsets valid for the
    // full text, and later words are simply not marked.
    const QString scanned = text.size() > 100000 ? text.left(100000) : text;
    auto it = wordPattern().globalMatch(scanned);
    while (it.hasNext()) {
        const auto m = it.next();
        out.push_back(Word{m.capturedStart(), m.capturedEnd()});
    }
    return out;
}

}  // namespace

SearchQuery SearchQuery::parse(const QString &text) {
    SearchQuery q;
    const QStringList pieces = normalizeForSearch(headCodePoints(text, 100)).split(nonWordPattern(), Qt::SkipEmptyParts);
    // Stop words use up places among the 8 pieces but not among the 4 terms.
    for (qsizetype i = 0; i < pieces.size() && i < 8 && q.terms_.size() < 4; ++i) {
        if (!isSearchStopWord(pieces.at(i))) {
            q.terms_.push_back(pieces.at(i));
        }
    }
    return q;
}

// In FTS5 syntax, phrases separated by spaces must all match, and the star after the quotes makes
// a phrase a prefix. No terms give an empty string, so callers check isEmpty() first.
QString SearchQuery::ftsMatch() const {
    QStringList quoted;
    for (QString t : terms_) {
        t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        quoted.push_back(QLatin1Char('"') + t + QStringLiteral("\"*"));
    }
    return quoted.join(QLatin1Char(' '));
}

bool SearchQuery::matchesWord(const QString &word) const {
    if (terms_.isEmpty()) {
        return false;
    }
    // Folding the word as parse() folds the query lets "Ñandú" match the term "nandu".
    const QStringList pieces = normalizeForSearch(word).toLower().split(nonWordPattern(), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        for (const QString &term : terms_) {
            if (piece.startsWith(term)) {
                return true;
            }
        }
    }
    return false;
}

namespace {

std::vector<bool> matchFlags(const SearchQuery &query, const QString &text, const std::vector<Word> &words) {
    std::vector<bool> flags;
    flags.reserve(words.size());
    // Each distinct spelling is folded and compared once, however often it recurs.
    QHash<QString, bool> memo;
    for (const Word &w : words) {
        const QString word = text.mid(w.start, w.end - w.start);
        auto it = memo.find(word);
        if (it == memo.end()) {
            it = memo.insert(word, query.matchesWord(word));
        }
        flags.push_back(*it);
    }
    return flags;
}

// Covers words from `from` up to but not including `to`, with the text between them. Anything
// before the first or after the last is left out, which highlight() adds back.
QString render(const QString &text, const std::vector<Word> &words, const std::vector<bool> &flags, qsizetype from,
               qsizetype to) {
    if (from >= to) {
        return {};
    }
    QString out;
    qsizetype at = words[size_t(from)].start;
    for (qsizetype i = from; i < to; ++i) {
        const Word &w = words[size_t(i)];
        out += text.mid(at, w.start - at);
        const QString word = text.mid(w.start, w.end - w.start);
        out += flags[size_t(i)] ? kMatchStart + word + kMatchEnd : word;
        at = w.end;
    }
    return out;
}

}  // namespace

QString SearchQuery::highlight(const QString &text) const {
    const std::vector<Word> words = wordsOf(text);
    if (words.empty()) {
        return text;
    }
    const std::vector<bool> flags = matchFlags(*this, text, words);
    return text.left(words.front().start) + render(text, words, flags, 0, qsizetype(words.size())) +
           text.mid(words.back().end);
}

QString SearchQuery::snippet(const QString &text, std::optional<int> wholeUpTo) const {
    if (wholeUpTo && codePointCount(text) <= *wholeUpTo) {
        return highlight(text);
    }
    const std::vector<Word> words = wordsOf(text);
    if (words.empty()) {
        return {};
    }
    const std::vector<bool> flags = matchFlags(*this, text, words);
    const qsizetype n = qsizetype(words.size());
    QStringList windows;
    qsizetype searchFrom = 0;
    while (windows.size() < 2) {
        qsizetype hit = -1;
        for (qsizetype i = searchFrom; i < n; ++i) {
            if (flags[size_t(i)]) {
                hit = i;
                break;
            }
        }
        if (hit < 0) {
            break;
        }
        // Up to 8 words lead up to the match: a hit at word 500 gives words 492 to 515.
        qsizetype start = std::max(searchFrom, hit - 8);
        qsizetype end = start + 24;
        if (end > n) {
            end = n;
            // At the end of the text the window slides back to stay full: of 1000 words, a hit at
            // 995 gives 976 to 999. It does not slide into words already shown.
            start = std::max(searchFrom, end - 24);
        }
        windows.push_back(render(text, words, flags, start, end));
        // The next match is sought after this window, so the two never overlap.
        searchFrom = end;
    }
    if (!windows.isEmpty()) {
        return windows.join(QStringLiteral(" \u2026 "));
    }
    // Reached, for example, when a page matched by its title alone.
    return render(text, words, flags, 0, std::min<qsizetype>(8, n));
}

}  // namespace vantery::search
