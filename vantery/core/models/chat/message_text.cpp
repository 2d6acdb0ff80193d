/*
 * Turns message text into plain text, code spans and links for display, and tells whether a
 * position lies in code. Plain text and masked links are read from a parsed Markdown document,
 * while the inline code, link and cursor functions scan the raw string themselves. The two
 * segmenters share one scheme: an index marks how far the input has been copied, and whatever is
 * not recognised stays behind it and goes out with the next text piece. They return at least one
 * piece, even for an empty input.
 */
#include "vantery/core/models/chat/message_text.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <algorithm>


namespace vantery {

namespace {
// Only line feeds are escaped, which keeps the debug text on one line; quotes inside the text stay
// as they are.
QString quoted(const QString &text) {
    QString t = text;
    t.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

bool isSegmentTrailing(char16_t c) {
    switch (c) {
        case '.': case ',': case ';': case ':': case '!': case '?': case '\'': case '"': case '*': case '_':
            return true;
        default:
            return false;
    }
}
}  // namespace

QString InlineCodeSegment::debugText() const {
    return (isCode ? QStringLiteral("Code(") : QStringLiteral("Text(")) + quoted(text) + QLatin1Char(')');
}

QString LinkSegment::debugText() const {
    return (uri ? QStringLiteral("Link(") : QStringLiteral("Text(")) + text + QLatin1Char(')');
}

QString CodeToken::debugText() const {
    return QStringLiteral("CodeToken(") + quoted(text) + QStringLiteral(", ") + scope.value_or(QStringLiteral("null")) +
           QLatin1Char(')');
}

QString plainTextOf(const MdDocument &doc) {
    QString out;
    for (qsizetype b = 0; b < doc.blocks.size(); ++b) {
        if (b > 0) {
            out.append(QLatin1Char('\n'));
        }
        const MdBlock &block = doc.blocks[b];
        if (block.kind == MdBlockKind::code) {
            out.append(block.codeText);
            continue;
        }
        const QList<MdRun> &runs = block.runs;
        // The index is advanced in the body: by one for an open run, or past a whole stretch of
        // spoiler runs. That stretch includes the run it starts with, so the loop always moves on.
        for (qsizetype i = 0; i < runs.size();) {
            const MdRun &r = runs[i];
            if (!r.spoiler) {
                if (r.kind != MdRunKind::marker) {
                    out.append(doc.viewOf(r));
                }
                ++i;
                continue;
            }
            // Neighbouring runs with the same spoiler value are gathered before masking, so a
            // spoiler split by bold or a link gets one mask rather than one per run.
            QString hidden;
            qsizetype j = i;
            for (; j < runs.size() && runs[j].spoiler == r.spoiler; ++j) {
                if (runs[j].kind != MdRunKind::marker) {
                    hidden.append(doc.viewOf(runs[j]));
                }
            }
            out.append(spoilerMask(hidden));
            i = j;
        }
    }
    return out;
}

QString messagePlainText(const QString &body) { return plainTextOf(parseMarkdown(body)); }

QString spoilerMask(QStringView text) {
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = isMdWhitespace(c.unicode());
        if (!space && !inWord) {
            ++words;
        }
        inWord = !space;
    }
    // The mask has one block per word, held to 1..4: two words give two blocks, nine give four,
    // and blank text still gives one. The length of a longer spoiler is thus not shown.
    return QString(std::clamp(words, 1, 4), QChar(0x2587));
}

QList<MaskedLink> maskedLinks(const MdDocument &doc) {
    QList<MaskedLink> out;
    QSet<QString> seen;
    for (const MdBlock &block : doc.blocks) {
        for (const MdRun &r : block.runs) {
            // A masked link is recognised by the marker run that starts at its closing bracket, so
            // the recorded position is that bracket. Mentions, emoji links and links in spoilers
            // are passed over, and a repeated address keeps its first position only.
            if (r.kind != MdRunKind::marker || !r.link || r.spoiler || isMentionLink(*r.link) ||
                r.link->startsWith(QLatin1String("emoji:")) || doc.source.at(r.start) != QLatin1Char(']')) {
                continue;
            }
            if (!seen.contains(*r.link)) {
                seen.insert(*r.link);
                out.append(MaskedLink{r.start, *r.link});
            }
        }
    }
    return out;
}

QList<InlineCodeSegment> segmentInlineCode(const QString &text) {
    QList<InlineCodeSegment> out;
    if (!text.contains(QLatin1Char('`'))) {
        return {InlineCodeSegment{text, false}};
    }
    struct Run {
        int start, len;
    };
    // Backtick runs are collected first because a span closes only on a run of exactly the same
    // length, so runs must be compared whole.
    QList<Run> runs;
    for (int i = 0; i < text.size();) {
        if (text[i] != QLatin1Char('`')) {
            ++i;
            continue;
        }
        int e = i;
        while (e < text.size() && text[e] == QLatin1Char('`')) {
            ++e;
        }
        runs.append(Run{i, e - i});
        i = e;
    }
    int copied = 0;
    for (qsizetype i = 0; i < runs.size();) {
        // A span may not cross a line feed, so the search for a partner stops at the end of the
        // opening run's line.
        const qsizetype lf = text.indexOf(QLatin1Char('\n'), runs[i].start + runs[i].len);
        const int limit = lf < 0 ? int(text.size()) : int(lf);
        qsizetype j = i + 1;
        for (; j < runs.size() && runs[j].start < limit; ++j) {
            if (runs[j].len == runs[i].len) {
                break;
            }
        }
        // An opener without a partner is plain text and the next run gets its chance. In "``a`b`"
        // the double run finds no match, the two single ones pair up, and the result is the text
        // "``a" and the code "b".
        if (j >= runs.size() || runs[j].start >= limit) {
            ++i;
            continue;
        }
        if (runs[i].start > copied) {
            out.append(InlineCodeSegment{text.mid(copied, runs[i].start - copied), false});
        }
        QString code = text.mid(runs[i].start + runs[i].len, runs[j].start - runs[i].start - runs[i].len);
        // One space is taken off each end when both are there, which lets a span hold a backtick:
        // "`` ` ``" gives a single backtick. Code made of blanks alone is kept as it is.
        if (code.size() >= 2 && code.startsWith(QLatin1Char(' ')) && code.endsWith(QLatin1Char(' ')) &&
            !code.trimmed().isEmpty()) {
            code = code.mid(1, code.size() - 2);
        }
        out.append(InlineCodeSegment{code, true});
        copied = runs[j].start + runs[j].len;
        i = j + 1;
    }
    // The rest after the last span is added only if there is some, so text ending in code gets no
    // empty tail.
    if (copied < text.size() || out.isEmpty()) {
        out.append(InlineCodeSegment{text.mid(copied), false});
    }
    return out;
}

bool isInCodeAt(const QString &text, int offset) {
    offset = std::clamp(offset, 0, int(text.size()));
    const int lineStart = int(text.lastIndexOf(QLatin1Char('\n'), offset - 1)) + 1;
    const QStringView before = QStringView(text).first(offset);
    // This exit also protects offset 0. There the search above starts at -1, which Qt takes as the
    // last character, so lineStart may lie past the offset; with nothing before the offset the
    // function returns before using it.
    if (!before.contains(QLatin1Char('`')) && !before.contains(QLatin1Char('~'))) {
        return false;
    }
    auto bareLine = [](QStringView line) {
        return line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
    };
    std::optional<QString> open;
    // Replays the complete lines above to learn whether a fence is still open. The line feed
    // before the current line is left out, so the split yields no extra empty line. While a fence
    // is open, other fence openings are ignored until its own closing line comes.
    if (lineStart > 0) {
        const QStringView previous = QStringView(text).first(lineStart - 1);
        for (const QStringView line : previous.split(QLatin1Char('\n'))) {
            const QStringView bare = bareLine(line);
            if (!open) {
                if (const auto f = fenceOpening(bare)) {
                    open = f->fence;
                }
            } else if (isClosingFence(bare, *open)) {
                open.reset();
            }
        }
    }
    if (open) {
        return true;
    }
    const qsizetype lf = text.indexOf(QLatin1Char('\n'), lineStart);
    // Takes the line to its end, past the offset, because a fence opening is judged by the whole
    // line, including what follows its marks.
    const QStringView current = QStringView(text).sliced(lineStart, (lf < 0 ? text.size() : lf) - lineStart);
    if (fenceOpening(bareLine(current))) {
        return true;
    }
    // Holds the length of the unclosed backtick run, 0 when there is none. Unlike
    // segmentInlineCode this needs no closing run: at the end of "`a" the answer is true, although
    // that text would be shown without code. A run of another length is content and changes
    // nothing.
    int openLen = 0;
    for (int i = lineStart; i < offset;) {
        if (text[i] != QLatin1Char('`')) {
            ++i;
            continue;
        }
        int e = i;
        while (e < offset && text[e] == QLatin1Char('`')) {
            ++e;
        }
        if (openLen == 0) {
            openLen = e - i;
        } else if (e - i == openLen) {
            openLen = 0;
        }
        i = e;
    }
    return openLen > 0;
}

QString linkHref(const QString &link) {
    return link.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? QStringLiteral("https://") + link : link;
}

namespace {
std::optional<QUrl> webUri(const QString &href) {
    const QUrl url(href, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !url.host().contains(QLatin1Char('.')) ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return std::nullopt;
    }
    return url;
}
}  // namespace

QList<LinkSegment> segmentLinks(const QString &text) {
    QList<LinkSegment> out;
    int copied = 0;
    const int n = int(text.size());
    auto at = [&](int i, const char *lit) {
        return QStringView(text).sliced(i).startsWith(QLatin1String(lit), Qt::CaseInsensitive);
    };
    auto excluded = [](QChar c) {
        return isMdWhitespace(c.unicode()) || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"');
    };
    for (int i = 0; i < n;) {
        // Every prefix starts with h or w; most characters are ruled out without a comparison.
        if (const char16_t lower = text[i].unicode() | 0x20; lower != u'h' && lower != u'w') {
            ++i;
            continue;
        }
        int prefix = 0;
        if (at(i, "https://") && i + 8 < n && !excluded(text[i + 8])) {
            prefix = 8;
        } else if (at(i, "http://") && i + 7 < n && !excluded(text[i + 7])) {
            prefix = 7;
        } else if (at(i, "www.") && i + 4 < n && !excluded(text[i + 4])) {
            prefix = 4;
        }
        if (prefix == 0) {
            ++i;
            continue;
        }
        int end = i + prefix;
        while (end < n && !excluded(text[end])) {
            ++end;
        }
        const int candidateEnd = end;
        const QChar before = i > 0 ? text[i - 1] : QChar();
        const bool glued = i > 0 && before.unicode() < 0x80 &&
                           (before.isLetterOrNumber() || before == QLatin1Char('_') || before == QLatin1Char('.') ||
                            before == QLatin1Char('@') || before == QLatin1Char('/'));
        if (glued) {
            i = candidateEnd;
            continue;
        }
        end = trimLinkEnd(text, i, i, end, isSegmentTrailing);
        const QString link = text.mid(i, end - i);
        const std::optional<QUrl> uri = webUri(linkHref(link));
        // Since copied is not moved, a refused candidate goes out unchanged with the next text
        // piece.
        if (!uri) {
            i = candidateEnd;
            continue;
        }
        if (i > copied) {
            out.append(LinkSegment{text.mid(copied, i - copied), std::nullopt});
        }
        out.append(LinkSegment{link, uri});
        // The two indexes part here: characters trimmed off the link lie between end and
        // candidateEnd, so they are kept as text but not scanned again. Joined in order, the
        // pieces give back the input.
        copied = end;
        i = candidateEnd;
    }
    if (copied < n || out.isEmpty()) {
        out.append(LinkSegment{text.mid(copied), std::nullopt});
    }
    return out;
}

std::optional<CodeLanguage> codeLanguageOf(const std::optional<QString> &tag) {
    static const QList<CodeLanguage> languages{
        {QStringLiteral("dart"), QStringLiteral("Dart"), {}},
        {QStringLiteral("javascript"), QStringLiteral("JavaScript"), {"js", "jsx", "mjs", "cjs"}},
        {QStringLiteral("typescript"), QStringLiteral("TypeScript"), {"ts", "tsx", "mts", "cts"}},
        {QStringLiteral("json"), QStringLiteral("JSON"), {"jsonc"}},
        {QStringLiteral("sql"), QStringLiteral("SQL"), {}},
        {QStringLiteral("bash"), QStringLiteral("Bash"), {"sh", "shell", "zsh"}},
        {QStringLiteral("powershell"), QStringLiteral("PowerShell"), {"ps1", "pwsh", "ps"}},
        {QStringLiteral("python"), QStringLiteral("Python"), {"py"}},
        {QStringLiteral("kotlin"), QStringLiteral("Kotlin"), {"kt", "kts"}},
        {QStringLiteral("swift"), QStringLiteral("Swift"), {}},
        {QStringLiteral("csharp"), QStringLiteral("C#"), {"cs", "c#"}},
        {QStringLiteral("cpp"), QStringLiteral("C++"), {"c++", "cc", "cxx", "hpp"}},
        {QStringLiteral("java"), QStringLiteral("Java"), {}},
        {QStringLiteral("yaml"), QStringLiteral("YAML"), {"yml"}},
        {QStringLiteral("markdown"), QStringLiteral("Markdown"), {"md"}},
    };
    if (!tag) {
        return std::nullopt;
    }
    // Tags and aliases are stored in lower case, so "PY" finds Python. Blanks are not trimmed, and
    // an unknown tag gives none.
    const QString key = tag->toLower();
    for (const CodeLanguage &l : languages) {
        if (l.tag == key || l.aliases.contains(key)) {
            return l;
        }
    }
    return std::nullopt;
}

}  // namespace vantery
