#include "vantery/features/pages/domain/markdown_images.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <algorithm>
#include <optional>
#include <vector>

namespace vantery::pages {

namespace {

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;
constexpr auto kNoCase = QRegularExpression::CaseInsensitiveOption;
constexpr auto kLines = QRegularExpression::MultilineOption;

// Whether `text` holds `needle`: a search for its first character (fast) and a comparison, as
// a search for a short Latin-1 needle in a long text is much slower.
bool holds(QStringView text, QLatin1String needle) {
    const QChar first = QLatin1Char(needle.front());
    for (qsizetype at = text.indexOf(first); at >= 0; at = text.indexOf(first, at + 1)) {
        if (text.mid(at).startsWith(needle)) {
            return true;
        }
    }
    return false;
}

const QString &uuidLink() {
    static const QString p = QStringLiteral("file:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return p;
}

const QRegularExpression &urlDefinition() {
    static const QRegularExpression re(
        QStringLiteral("^[ \\t>*+0-9.)-]*\\[((?:[^[\\]\\\\]|\\\\[\\s\\S])+)\\]:[ \\t]*(?:(?:\\r\\n?|\\n)[ \\t]*)?(?:<[ "
                       "\\t]*)?(?![ \\t\\r\\n<]|$|") +
            uuidLink() + QStringLiteral("(?:[\\s>]|$))"),
        kUnicode | kNoCase | kLines);
    return re;
}

// "(?:^|\n)(?=[^\n|]*\|)(?=[^\n-]*-)[ \t|:>*+.)0-9-]*(?=\n|$)" written out: a line holding a pipe
// and a dash and nothing but table delimiter characters.
bool hasTableDelimiter(QStringView text) {
    static const QString allowed = QStringLiteral(" \t|:>*+.)0123456789-");
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = text.size();
        }
        const QStringView line = text.mid(start, end - start);
        if (line.contains(QLatin1Char('|')) && line.contains(QLatin1Char('-')) &&
            std::all_of(line.begin(), line.end(), [](QChar c) { return allowed.contains(c); })) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// "^[ \t]*$" and "^[ \t>*+0-9.)-]*(?:```|~~~)", written out: they run on every line.
bool isBlankLine(QStringView line) {
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

bool isFenceLike(QStringView line) {
    static const QString markers = QStringLiteral(" \t>*+0123456789.)-");
    qsizetype i = 0;
    while (i < line.size() && markers.contains(line.at(i))) {
        ++i;
    }
    const QStringView rest = line.mid(i);
    return rest.startsWith(QLatin1String("```")) || rest.startsWith(QLatin1String("~~~"));
}

// Every "[" and "]" of the range not escaped by an odd run of backslashes becomes "x", in place.
bool unbracketInPlace(QChar *data, qsizetype size) {
    bool changed = false;
    int backslashes = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = data[i];
        if ((c == QLatin1Char('[') || c == QLatin1Char(']')) && backslashes % 2 == 0) {
            data[i] = QLatin1Char('x');
            changed = true;
        }
        backslashes = c == QLatin1Char('\\') ? backslashes + 1 : 0;
    }
    return changed;
}

// The fence patterns written out, as they run on every line in and around a fence.
// "^(?:(`{3,})[^`]*$|(~{3,}))": the opening run, empty when the line opens no fence.
QStringView fenceOpenRun(QStringView line) {
    qsizetype n = 0;
    if (line.startsWith(QLatin1Char('`'))) {
        while (n < line.size() && line.at(n) == QLatin1Char('`')) ++n;
        return n >= 3 && !line.mid(n).contains(QLatin1Char('`')) ? line.left(n) : QStringView();
    }
    while (n < line.size() && line.at(n) == QLatin1Char('~')) ++n;
    return n >= 3 ? line.left(n) : QStringView();
}

// "^ {0,3}(`+|~+)": the run after at most three spaces, and where it ends.
QStringView fenceRunOf(QStringView line, qsizetype *end = nullptr) {
    qsizetype i = 0;
    while (i < 3 && i < line.size() && line.at(i) == QLatin1Char(' ')) ++i;
    if (i >= line.size() || (line.at(i) != QLatin1Char('`') && line.at(i) != QLatin1Char('~'))) return {};
    const QChar c = line.at(i);
    qsizetype j = i;
    while (j < line.size() && line.at(j) == c) ++j;
    if (end) *end = j;
    return line.mid(i, j - i);
}

// "^ {0,3}(?:`+|~+)[ \t]*$": a run and nothing after it but blanks.
bool isFenceClose(QStringView line) {
    qsizetype end = 0;
    return !fenceRunOf(line, &end).isEmpty() && isBlankLine(line.mid(end));
}

// "<(?:[!?]|script|pre|style|textarea)" in any letter case, anywhere in the line, written out:
// it runs on every line of a paragraph that is not maskable.
bool hasHtmlBlockStart(QStringView line) {
    static const QLatin1String names[] = {QLatin1String("script"), QLatin1String("pre"), QLatin1String("style"),
                                          QLatin1String("textarea")};
    for (qsizetype at = line.indexOf(QLatin1Char('<')); at >= 0; at = line.indexOf(QLatin1Char('<'), at + 1)) {
        const QStringView rest = line.mid(at + 1);
        if (rest.startsWith(QLatin1Char('!')) || rest.startsWith(QLatin1Char('?'))) {
            return true;
        }
        for (const QLatin1String &name : names) {
            if (rest.startsWith(name, Qt::CaseInsensitive)) {
                return true;
            }
        }
    }
    return false;
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// "file:" and a UUID in any letter case at `p`, followed by the end, white space, ")" or ">".
bool uploadedFileAt(const QString &text, qsizetype p) {
    static const int groups[] = {8, 4, 4, 4, 12};
    if (QStringView(text).mid(p, 5).compare(QLatin1String("file:"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    p += 5;
    for (int g = 0; g < 5; ++g) {
        if (g > 0) {
            if (p >= text.size() || text.at(p) != QLatin1Char('-')) {
                return false;
            }
            ++p;
        }
        for (int k = 0; k < groups[g]; ++k, ++p) {
            if (p >= text.size() || !isHexDigit(text.at(p))) {
                return false;
            }
        }
    }
    return p == text.size() || text.at(p).isSpace() || text.at(p) == QLatin1Char(')') ||
           text.at(p) == QLatin1Char('>');
}

// The "_urlDestination" pattern at `at`, written out (it runs for every image):
// "\(\s*(?:<\s*)?(?!\s|<|" file-UUID "(?:[\s)>]|$))". With its backtracking, it matches when,
// past the white space and an optional "<" with its white space, neither white space, "<"
// nor an uploaded file's link follows.
bool destinationAt(const QString &text, qsizetype at) {
    if (at >= text.size() || text.at(at) != QLatin1Char('(')) {
        return false;
    }
    qsizetype p = at + 1;
    while (p < text.size() && text.at(p).isSpace()) {
        ++p;
    }
    if (p < text.size() && text.at(p) == QLatin1Char('<')) {
        ++p;
        while (p < text.size() && text.at(p).isSpace()) {
            ++p;
        }
    }
    if (p < text.size() && (text.at(p).isSpace() || text.at(p) == QLatin1Char('<'))) {
        return false;
    }
    return !uploadedFileAt(text, p);
}

QString normalisedLabel(QStringView label) {
    // Trimmed, each run of white space one space.
    QString out;
    out.reserve(label.size());
    bool space = false;
    for (const QChar c : label.trimmed()) {
        if (c.isSpace()) {
            space = true;
            continue;
        }
        if (space) {
            out.append(QLatin1Char(' '));
            space = false;
        }
        out.append(c);
    }
    out = out.toLower().toUpper();
    out.replace(QChar(0x00DF), QStringLiteral("SS"));
    return out;
}

// One call of the masker over the text (line ends already "\n"): the state its lines share.
// Masking replaces characters one for one, so lines are handled in place as ranges.
class CodeMasker {
public:
    CodeMasker(QChar *data, qsizetype size, bool hasTable) : data_(data), size_(size), hasTable_(hasTable) {}

    bool run() {
        qsizetype start = 0;
        while (true) {
            qsizetype end = QStringView(data_, size_).indexOf(QLatin1Char('\n'), start);
            if (end < 0) {
                end = size_;
            }
            handle(start, end - start);
            if (end == size_) {
                break;
            }
            start = end + 1;
        }
        return changed_;
    }

private:
    QStringView view(qsizetype start, qsizetype length) const { return QStringView(data_ + start, length); }

    void handle(qsizetype start, qsizetype length) {
        const QStringView line = view(start, length);
        openBacktick_ = false;
        if (fenceChar_) {
            const QStringView run = fenceRunOf(line);
            if (run.isEmpty() || run.at(0) != *fenceChar_ || run.size() < fenceLength_) {
                for (qsizetype i = start; i < start + length; ++i) {
                    if (data_[i] == QLatin1Char('[') || data_[i] == QLatin1Char(']')) {
                        data_[i] = QLatin1Char('x');
                        changed_ = true;
                    }
                }
                return;
            }
            fenceChar_.reset();
            if (!isFenceClose(line)) {
                maskable_ = false;
                doubt_ = true;
            }
            return;
        }
        if (isBlankLine(line)) {
            maskable_ = !doubt_;
            bracketBeforeCode_ = false;
            pending_.clear();
            return;
        }
        if (isFenceLike(line)) {
            const QStringView run = fenceOpenRun(line);
            if (maskable_ && !run.isEmpty()) {
                fenceChar_ = run.at(0);
                fenceLength_ = run.size();
                bracketBeforeCode_ = false;
                pending_.clear();
                return;
            }
            maskable_ = false;
            openBacktick_ = line.contains(QLatin1Char('`'));
            doubt_ = true;
        } else if (maskable_) {
            maskedAfterBracket_ = false;
            openBacktick_ = false;
            const QString original = line.contains(QLatin1Char('`')) ? line.toString() : QString();
            maskLine(start, length);
            if (maskedAfterBracket_) {
                pending_.push_back({start, original});
            }
        } else {
            openBacktick_ = line.contains(QLatin1Char('`'));
        }
        if (openBacktick_) {
            for (const auto &[at, original] : pending_) {
                std::copy(original.begin(), original.end(), data_ + at);
            }
            pending_.clear();
        }
        if (!maskable_ && hasHtmlBlockStart(line)) {
            doubt_ = true;
        }
    }

    // "<", "](", "]:", "~", or in a text with a table "|": one pass.
    static bool doubtful(QStringView outside, bool table) {
        for (qsizetype i = 0; i < outside.size(); ++i) {
            const char16_t c = outside.at(i).unicode();
            if (c == u'<' || c == u'~' || (table && c == u'|')) {
                return true;
            }
            if (c == u']' && i + 1 < outside.size() &&
                (outside.at(i + 1) == QLatin1Char('(') || outside.at(i + 1) == QLatin1Char(':'))) {
                return true;
            }
        }
        return false;
    }

    void maskLine(qsizetype start, qsizetype length) {
        // Segments between backticks: even ones outside code, odd ones candidate code spans.
        std::vector<std::pair<qsizetype, qsizetype>> &segments = segments_;
        segments.clear();
        qsizetype from = start;
        for (qsizetype i = start; i < start + length; ++i) {
            if (data_[i] == QLatin1Char('`')) {
                segments.push_back({from, i - from});
                from = i + 1;
            }
        }
        segments.push_back({from, start + length - from});
        const auto seg = [&](size_t k) { return view(segments[k].first, segments[k].second); };
        const auto inDoubt = [this] {
            maskable_ = false;
            openBacktick_ = true;
        };
        for (size_t k = 0; k < segments.size(); k += 2) {
            const QStringView outside = seg(k);
            const bool last = k == segments.size() - 1;
            if (doubtful(outside, hasTable_)) {
                maskable_ = false;
                if (!last) {
                    openBacktick_ = true;
                }
                return;
            }
            if (outside.contains(QLatin1Char('['))) {
                bracketBeforeCode_ = true;
            }
            if (last) {
                return;
            }
            const QStringView code = seg(k + 1);
            const bool closed = k + 2 < segments.size();
            const bool notDoubled = closed && (k + 2 == segments.size() - 1 || !seg(k + 2).isEmpty());
            const qsizetype wordStart =
                std::max(outside.lastIndexOf(QLatin1Char(' ')), outside.lastIndexOf(QLatin1Char('\t'))) + 1;
            const QStringView word = outside.mid(wordStart);
            if (code.isEmpty() || !closed || !notDoubled || outside.endsWith(QLatin1Char('\\')) ||
                code.endsWith(QLatin1Char('\\')) || word.contains(QLatin1String("://")) ||
                word.contains(QLatin1String("www."))) {
                inDoubt();
                return;
            }
            if (hasTable_ && code.contains(QLatin1Char('|'))) {
                inDoubt();
                return;
            }
            if (unbracketInPlace(data_ + segments[k + 1].first, segments[k + 1].second)) {
                changed_ = true;
                if (bracketBeforeCode_) {
                    maskedAfterBracket_ = true;
                }
            }
        }
    }

    QChar *data_;
    qsizetype size_;
    bool hasTable_;
    std::optional<QChar> fenceChar_;
    qsizetype fenceLength_ = 0;
    bool maskable_ = true;
    bool doubt_ = false;
    bool changed_ = false;
    bool bracketBeforeCode_ = false;
    bool maskedAfterBracket_ = false;
    bool openBacktick_ = false;
    std::vector<std::pair<qsizetype, QString>> pending_;  // line start, text before masking
    std::vector<std::pair<qsizetype, qsizetype>> segments_;  // of the line being masked, kept for its memory
};

}  // namespace

QString unbracketCode(const QString &code) {
    if (!code.contains(QLatin1Char('[')) && !code.contains(QLatin1Char(']'))) {
        return code;
    }
    QString out = code;
    unbracketInPlace(out.data(), out.size());
    return out;
}

QString maskMarkdownCode(const QString &markdown) {
    if (!markdown.contains(QLatin1Char('`')) && !holds(markdown, QLatin1String("~~~"))) {
        return markdown;
    }
    QString text = markdown;
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    const bool hasTable = hasTableDelimiter(text);
    CodeMasker masker(text.data(), text.size(), hasTable);
    return masker.run() ? text : markdown;
}

namespace {

// The next "![" from `from` on; a search for the "!" alone is much faster than for the pair.
qsizetype nextImage(const QString &text, qsizetype from) {
    while (true) {
        const qsizetype at = text.indexOf(QLatin1Char('!'), from);
        if (at < 0 || at + 1 >= text.size()) {
            return -1;
        }
        if (text.at(at + 1) == QLatin1Char('[')) {
            return at;
        }
        from = at + 1;
    }
}

}  // namespace

bool hasMarkdownImageUrl(const QString &markdown) {
    if (!holds(markdown, QLatin1String("!["))) {
        return false;
    }
    const QString text = maskMarkdownCode(markdown);
    if (!holds(text, QLatin1String("!["))) {
        return false;
    }
    // Inline images whose alternative text holds no bracket.
    qsizetype previousClose = -1;
    for (qsizetype at = nextImage(text, 0); at >= 0; at = nextImage(text, at + 1)) {
        const qsizetype close = text.indexOf(QLatin1Char(']'), at + 2);
        if (close < 0) {
            break;
        }
        if (close != previousClose && destinationAt(text, close + 1)) {
            return true;
        }
        previousClose = close;
    }
    // Bracket pairs in one pass; a pair is simple when no other unescaped bracket lies inside.
    // Every unescaped bracket in text order, with the index of its partner (-1: none).
    std::vector<qsizetype> brackets;
    std::vector<qsizetype> partner;
    std::vector<size_t> open;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('[')) {
            open.push_back(brackets.size());
            brackets.push_back(i);
            partner.push_back(-1);
        } else if (c == QLatin1Char(']')) {
            brackets.push_back(i);
            partner.push_back(-1);
            if (!open.empty()) {
                partner[open.back()] = qsizetype(brackets.size() - 1);
                partner.back() = qsizetype(open.back());
                open.pop_back();
            }
        }
    }
    // The bracket at text position `at` as an index, when it is an opening one with a partner.
    const auto pairAt = [&](qsizetype at) -> std::optional<size_t> {
        const auto found = std::lower_bound(brackets.begin(), brackets.end(), at);
        if (found == brackets.end() || *found != at || text.at(at) != QLatin1Char('[')) {
            return std::nullopt;
        }
        const size_t k = size_t(found - brackets.begin());
        return partner[k] < 0 ? std::nullopt : std::optional<size_t>(k);
    };
    // No other unescaped bracket, matched or not, between the pair's two brackets.
    const auto isSimple = [&](size_t k) { return size_t(partner[k]) == k + 1; };
    // A reference can only be linked through a definition, and every definition holds "]:".
    const bool mayDefine = holds(text, QLatin1String("]:"));
    QSet<QString> wanted;
    for (qsizetype at = nextImage(text, 0); at >= 0; at = nextImage(text, at + 1)) {
        const std::optional<size_t> k = pairAt(at + 1);
        if (!k) {
            continue;
        }
        const qsizetype close = brackets[size_t(partner[*k])];
        if (destinationAt(text, close + 1)) {
            return true;
        }
        if (!mayDefine) {
            continue;
        }
        if (isSimple(*k)) {
            wanted.insert(normalisedLabel(QStringView(text).mid(at + 2, close - at - 2)));
        }
        if (const std::optional<size_t> next = pairAt(close + 1); next && isSimple(*next)) {
            const qsizetype end = brackets[size_t(partner[*next])];
            const QStringView label = QStringView(text).mid(close + 2, end - close - 2);
            if (!label.trimmed().isEmpty()) {
                wanted.insert(normalisedLabel(label));
            }
        }
    }
    if (wanted.isEmpty()) {
        return false;
    }
    QRegularExpressionMatchIterator it = urlDefinition().globalMatch(text);
    while (it.hasNext()) {
        if (wanted.contains(normalisedLabel(it.next().captured(1)))) {
            return true;
        }
    }
    return false;
}

}  // namespace vantery::pages
