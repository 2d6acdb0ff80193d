#include "vantery/features/pages/domain/markdown_images.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <algorithm>
#include <optional>
#include <vector>

namespace vantery::pages {

namespace {

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;
constexpr auto kNoCase = QRegularExpression::CaseInsensitiveOption;
constexpr auto kLines = QRegularExpression::MultilineOption;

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

const QRegularExpression &spaces() {
    static const QRegularExpression re(QStringLiteral("\\s+"), kUnicode);
    return re;
}

const QRegularExpression &tableDelimiter() {
    static const QRegularExpression re(
        QStringLiteral("(?:^|\\n)(?=[^\\n|]*\\|)(?=[^\\n-]*-)[ \\t|:>*+.)0-9-]*(?=\\n|$)"), kUnicode);
    return re;
}

// "^[ \t]*$" and "^[ \t>*+0-9.)-]*(?:```|~~~)", written out: they run on every line.
bool isBlankLine(const QString &line) {
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

bool isFenceLike(const QString &line) {
    static const QString markers = QStringLiteral(" \t>*+0123456789.)-");
    qsizetype i = 0;
    while (i < line.size() && markers.contains(line.at(i))) {
        ++i;
    }
    const QStringView rest = QStringView(line).mid(i);
    return rest.startsWith(QLatin1String("```")) || rest.startsWith(QLatin1String("~~~"));
}

const QRegularExpression &fenceOpen() {
    static const QRegularExpression re(QStringLiteral("^(?:(`{3,})[^`]*$|(~{3,}))"), kUnicode);
    return re;
}

const QRegularExpression &fenceRun() {
    static const QRegularExpression re(QStringLiteral("^ {0,3}(`+|~+)"), kUnicode);
    return re;
}

const QRegularExpression &fenceClose() {
    static const QRegularExpression re(QStringLiteral("^ {0,3}(?:`+|~+)[ \\t]*$"), kUnicode);
    return re;
}

const QRegularExpression &htmlBlock() {
    static const QRegularExpression re(QStringLiteral("<(?:[!?]|script|pre|style|textarea)"), kUnicode | kNoCase);
    return re;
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

QString normalisedLabel(const QString &label) {
    QString out = label.trimmed();
    out.replace(spaces(), QStringLiteral(" "));
    out = out.toLower().toUpper();
    out.replace(QChar(0x00DF), QStringLiteral("SS"));
    return out;
}

// One call of the masker: the state its lines share.
class CodeMasker {
public:
    explicit CodeMasker(bool hasTable) : hasTable_(hasTable) {}

    QStringList run(QStringList lines) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString line = lines.at(i);
            openBacktick_ = false;
            if (fenceChar_) {
                const QRegularExpressionMatch m = fenceRun().match(line);
                const QString run = m.hasMatch() ? m.captured(1) : QString();
                if (run.isEmpty() || run.at(0) != *fenceChar_ || run.size() < fenceLength_) {
                    if (line.contains(QLatin1Char('[')) || line.contains(QLatin1Char(']'))) {
                        QString masked = line;
                        masked.replace(QLatin1Char('['), QLatin1Char('x')).replace(QLatin1Char(']'), QLatin1Char('x'));
                        lines[i] = masked;
                        changed_ = true;
                    }
                    continue;
                }
                fenceChar_.reset();
                if (!fenceClose().match(line).hasMatch()) {
                    maskable_ = false;
                    doubt_ = true;
                }
                continue;
            }
            if (isBlankLine(line)) {
                maskable_ = !doubt_;
                bracketBeforeCode_ = false;
                pending_.clear();
                continue;
            }
            if (isFenceLike(line)) {
                const QRegularExpressionMatch open = fenceOpen().match(line);
                if (maskable_ && open.hasMatch()) {
                    const QString run = open.captured(1).isEmpty() ? open.captured(2) : open.captured(1);
                    fenceChar_ = run.at(0);
                    fenceLength_ = run.size();
                    bracketBeforeCode_ = false;
                    pending_.clear();
                    continue;
                }
                maskable_ = false;
                openBacktick_ = line.contains(QLatin1Char('`'));
                doubt_ = true;
            } else if (maskable_) {
                maskedAfterBracket_ = false;
                openBacktick_ = false;
                lines[i] = maskLine(line);
                if (maskedAfterBracket_) {
                    pending_.push_back({i, line});
                }
            } else {
                openBacktick_ = line.contains(QLatin1Char('`'));
            }
            if (openBacktick_) {
                for (const auto &[index, original] : pending_) {
                    lines[index] = original;
                }
                pending_.clear();
            }
            if (!maskable_ && htmlBlock().match(line).hasMatch()) {
                doubt_ = true;
            }
        }
        return lines;
    }

    bool changed() const { return changed_; }

private:
    QString maskLine(const QString &line) {
        if (!line.contains(QLatin1Char('`'))) {
            // One segment outside code: only its doubt and its brackets count.
            if (line.contains(QLatin1Char('<')) || line.contains(QLatin1String("](")) ||
                line.contains(QLatin1String("]:")) || line.contains(QLatin1Char('~')) ||
                (hasTable_ && line.contains(QLatin1Char('|')))) {
                maskable_ = false;
            } else if (line.contains(QLatin1Char('['))) {
                bracketBeforeCode_ = true;
            }
            return line;
        }
        QStringList segments = line.split(QLatin1Char('`'));
        const auto joined = [&segments] { return segments.join(QLatin1Char('`')); };
        const auto inDoubt = [this] {
            maskable_ = false;
            openBacktick_ = true;
        };
        for (qsizetype k = 0; k < segments.size(); k += 2) {
            const QString &outside = segments.at(k);
            const bool last = k == segments.size() - 1;
            if (outside.contains(QLatin1Char('<')) || outside.contains(QLatin1String("](")) ||
                outside.contains(QLatin1String("]:")) || outside.contains(QLatin1Char('~')) ||
                (hasTable_ && outside.contains(QLatin1Char('|')))) {
                maskable_ = false;
                if (!last) {
                    openBacktick_ = true;
                }
                return joined();
            }
            if (outside.contains(QLatin1Char('['))) {
                bracketBeforeCode_ = true;
            }
            if (last) {
                return joined();
            }
            const QString &code = segments.at(k + 1);
            const bool closed = k + 2 < segments.size();
            const bool notDoubled = closed && (k + 2 == segments.size() - 1 || !segments.at(k + 2).isEmpty());
            const qsizetype wordStart =
                std::max(outside.lastIndexOf(QLatin1Char(' ')), outside.lastIndexOf(QLatin1Char('\t'))) + 1;
            const QString word = outside.mid(wordStart);
            if (code.isEmpty() || !closed || !notDoubled || outside.endsWith(QLatin1Char('\\')) ||
                code.endsWith(QLatin1Char('\\')) || word.contains(QLatin1String("://")) ||
                word.contains(QLatin1String("www."))) {
                inDoubt();
                return joined();
            }
            if (hasTable_ && code.contains(QLatin1Char('|'))) {
                inDoubt();
                return joined();
            }
            const QString unbracketed = unbracketCode(code);
            if (unbracketed != code) {
                segments[k + 1] = unbracketed;
                changed_ = true;
                if (bracketBeforeCode_) {
                    maskedAfterBracket_ = true;
                }
            }
        }
        return joined();
    }

    bool hasTable_;
    std::optional<QChar> fenceChar_;
    qsizetype fenceLength_ = 0;
    bool maskable_ = true;
    bool doubt_ = false;
    bool changed_ = false;
    bool bracketBeforeCode_ = false;
    bool maskedAfterBracket_ = false;
    bool openBacktick_ = false;
    std::vector<std::pair<qsizetype, QString>> pending_;
};

}  // namespace

QString unbracketCode(const QString &code) {
    if (!code.contains(QLatin1Char('[')) && !code.contains(QLatin1Char(']'))) {
        return code;
    }
    QString out = code;
    int backslashes = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = code.at(i);
        if ((c == QLatin1Char('[') || c == QLatin1Char(']')) && backslashes % 2 == 0) {
            out[i] = QLatin1Char('x');
        }
        backslashes = c == QLatin1Char('\\') ? backslashes + 1 : 0;
    }
    return out;
}

QString maskMarkdownCode(const QString &markdown) {
    if (!markdown.contains(QLatin1Char('`')) && !markdown.contains(QLatin1String("~~~"))) {
        return markdown;
    }
    QString text = markdown;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    CodeMasker masker(tableDelimiter().match(text).hasMatch());
    const QStringList lines = masker.run(text.split(QLatin1Char('\n')));
    return masker.changed() ? lines.join(QLatin1Char('\n')) : markdown;
}

bool hasMarkdownImageUrl(const QString &markdown) {
    if (!markdown.contains(QLatin1String("!["))) {
        return false;
    }
    const QString text = maskMarkdownCode(markdown);
    if (!text.contains(QLatin1String("!["))) {
        return false;
    }
    // Inline images whose alternative text holds no bracket.
    qsizetype previousClose = -1;
    for (qsizetype at = text.indexOf(QLatin1String("![")); at >= 0; at = text.indexOf(QLatin1String("!["), at + 1)) {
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
    std::vector<qsizetype> brackets;
    QHash<qsizetype, qsizetype> closeOf;
    std::vector<qsizetype> open;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('[')) {
            brackets.push_back(i);
            open.push_back(i);
        } else if (c == QLatin1Char(']')) {
            brackets.push_back(i);
            if (!open.empty()) {
                closeOf.insert(open.back(), i);
                open.pop_back();
            }
        }
    }
    QHash<qsizetype, size_t> bracketIndex;
    for (size_t k = 0; k < brackets.size(); ++k) {
        bracketIndex.insert(brackets[k], k);
    }
    const auto isSimple = [&](qsizetype openAt) {
        const auto close = closeOf.constFind(openAt);
        if (close == closeOf.cend()) {
            return false;
        }
        const size_t k = bracketIndex.value(openAt);
        return k + 1 < brackets.size() && brackets[k + 1] == *close;
    };
    QSet<QString> wanted;
    for (qsizetype at = text.indexOf(QLatin1String("![")); at >= 0; at = text.indexOf(QLatin1String("!["), at + 1)) {
        const auto found = closeOf.constFind(at + 1);
        if (found == closeOf.cend()) {
            continue;
        }
        const qsizetype close = *found;
        if (destinationAt(text, close + 1)) {
            return true;
        }
        if (isSimple(at + 1)) {
            wanted.insert(normalisedLabel(text.mid(at + 2, close - at - 2)));
        }
        if (close + 1 < text.size() && text.at(close + 1) == QLatin1Char('[') && isSimple(close + 1)) {
            const qsizetype end = closeOf.value(close + 1);
            const QString label = text.mid(close + 2, end - close - 2);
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
