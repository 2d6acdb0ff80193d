/*
 * Finds the work-item reference that ends at the caret and replaces it with the chosen key.
 * activeWorkKeyQuery walks back to the nearest space, then reads the token either as "#" plus
 * search text or as a project key with a dash. The range it returns is what applyWorkKey replaces,
 * so both must see the same text.
 */
#include "vantery/core/models/chat/work_keys.h"

#include "vantery/core/models/chat/markdown.h"

namespace vantery {

namespace {
bool isKeySpace(QChar c) { return c.unicode() == 0x85 || isMdWhitespace(c.unicode()); }
bool isUpper(QChar c) { return c.unicode() >= 'A' && c.unicode() <= 'Z'; }
bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// "^([A-Z][A-Z0-9]{1,5})-([0-9]{0,9})$": the length of group 1, or 0 when no match.
int keyQueryMatch(QStringView s) {
    if (s.isEmpty() || !isUpper(s[0])) {
        return 0;
    }
    int i = 1;
    while (i < s.size() && (isUpper(s[i]) || isDigit(s[i]))) {
        ++i;
    }
    // The loop above has no limit, so the length is checked here: "WEB-12" stops at 3 and passes,
    // while "W-1" stops at 1 and fails.
    if (i < 2 || i > 6 || i >= s.size() || s[i] != QLatin1Char('-')) {
        return 0;
    }
    const int key = i;
    ++i;
    int digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    return (i == s.size() && digits <= 9) ? key : 0;
}

bool mayNotPrecedeKey(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '/' ||
           u == '.' || u == '-';
}

bool isLettersOrDigits(QStringView s) {
    if (s.isEmpty()) {
        return false;
    }
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t cp = s[i].unicode();
        // A surrogate pair is joined into one code point first, since half a pair is never a
        // letter.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        }
        if (!QChar::isLetterOrNumber(cp)) {
            return false;
        }
    }
    return true;
}
}  // namespace

std::optional<WorkKeyQuery> activeWorkKeyQuery(const QString &text, int caret, bool allowHash) {
    if (caret <= 0 || caret > text.size()) {
        return std::nullopt;
    }
    int start = caret;
    while (start > 0 && !isKeySpace(text[start - 1])) {
        --start;
        // Limits the walk back: a token of 41 characters is still accepted, the 42nd ends the
        // search.
        if (caret - start > 41) {
            return std::nullopt;
        }
    }
    if (start == caret) {
        return std::nullopt;
    }
    const QStringView token = QStringView(text).sliced(start, caret - start);
    if (token.startsWith(QLatin1Char('#'))) {
        const QStringView rest = token.sliced(1);
        // A bare "#" gives no query, as an empty rest is not letters or digits.
        if (!allowHash || !isLettersOrDigits(rest)) {
            return std::nullopt;
        }
        return WorkKeyQuery{WorkKeyTrigger::hash, start, caret, rest.toString(), std::nullopt};
    }
    // A key may follow punctuation: in "(WEB-12" the match starts at index 1. It may not start
    // inside a word or path.
    for (int i = 0; i < token.size(); ++i) {
        if (i > 0 && mayNotPrecedeKey(token[i - 1])) {
            continue;
        }
        const QStringView rest = token.sliced(i);
        if (const int key = keyQueryMatch(rest)) {
            return WorkKeyQuery{WorkKeyTrigger::key, start + i, caret, rest.toString(), rest.first(key).toString()};
        }
    }
    return std::nullopt;
}

AppliedWorkKey applyWorkKey(const QString &text, const WorkKeyQuery &query, const QString &key) {
    const QString replaced = key + QLatin1Char(' ');
    QString out = text;
    out.replace(query.start, query.end - query.start, replaced);
    // With start 3 and key "WEB-12", the caret lands at 3 + 7 = 10.
    return AppliedWorkKey{query.start + int(replaced.size()), out};
}

}  // namespace vantery
