// libFuzzer target over the message grammar: arbitrary UTF-16 (lone surrogates, NUL, CR and
// U+0085 included) must parse into a well-formed document, quickly.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/chat/mentions.h"
#include "vantery/core/models/chat/message_text.h"

namespace {

using namespace vantery;

[[noreturn]] void fail(const char *what, const QString &source) {
    std::fprintf(stderr, "grammar property broken: %s\nsource (UTF-16 units):", what);
    for (const QChar c : source) {
        std::fprintf(stderr, " %04x", unsigned(c.unicode()));
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

// Byte 0 chooses the reading: even, each later byte is one unit, a few bytes standing for units
// that matter to the grammar; odd, the later bytes are UTF-16LE.
QString decode(const uint8_t *data, size_t size) {
    QString s;
    if (size == 0) {
        return s;
    }
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2) {
            s.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
        }
        return s;
    }
    static const char16_t special[] = {0x0085, 0xD83D, 0xDE00, 0xD800, 0xDC00, 0x00A0, 0x3000, 0xFEFF,
                                       0x2028, 0x00E9, 0x4E2D, 0x200B, 0x0000, 0x000D, 0x2066, 0xFF01};
    for (size_t i = 1; i < size; ++i) {
        const uint8_t b = data[i];
        s.append(QChar(b >= 0xF0 ? special[b - 0xF0] : char16_t(b)));
    }
    return s;
}

bool onlyWhitespace(QStringView s) {
    for (const QChar c : s) {
        if (!isMdWhitespace(c.unicode())) {
            return false;
        }
    }
    return true;
}

void check(const QString &source) {
    const MdDocument doc = parseMarkdown(source);
    if (doc.source != source) {
        fail("source changed", source);
    }
    bool hasCode = false;
    for (const MdBlock &b : doc.blocks) {
        hasCode = hasCode || b.kind == MdBlockKind::code;
    }
    int previousEnd = -1;
    for (const MdBlock &b : doc.blocks) {
        if (b.start < 0 || b.end > source.size() || b.start > b.end) {
            fail("block outside the text", source);
        }
        // What lies between blocks: one line feed, or with code present blank lines only.
        const int gapStart = previousEnd < 0 ? 0 : previousEnd;
        const QStringView gap = QStringView(source).sliced(gapStart, b.start - gapStart);
        if (b.start < gapStart) {
            fail("blocks overlap or are out of order", source);
        }
        if (hasCode) {
            if (!onlyWhitespace(gap) || (previousEnd >= 0 && !gap.startsWith(QLatin1Char('\n')))) {
                fail("text between blocks around code", source);
            }
        } else if (gap != (previousEnd < 0 ? QStringView() : QStringView(u"\n"))) {
            fail("text between blocks", source);
        }
        int at = b.start;
        std::optional<QString> openLink;
        for (const MdRun &r : b.runs) {
            if (r.start != at || r.end <= r.start) {
                fail("runs do not tile their block", source);
            }
            at = r.end;
            if (r.flags < 0 || r.flags > 15) {
                fail("flags out of range", source);
            }
            if (r.spoiler && (*r.spoiler < 0 || *r.spoiler >= r.start || *r.spoiler + 2 > source.size() ||
                              QStringView(source).sliced(*r.spoiler, 2) != QLatin1String("||"))) {
                fail("spoiler anchor is not a \"||\" before its run", source);
            }
            // A link's runs go from its "[" to its own "](target)": the target each run names is
            // the text its link closes with, not merely some text of the block.
            if (r.link) {
                const QStringView view = doc.viewOf(r);
                if (!openLink) {
                    if (r.kind != MdRunKind::marker || view != QLatin1String("[")) {
                        fail("a link's run comes before its \"[\"", source);
                    }
                    openLink = r.link;
                } else if (openLink != r.link) {
                    fail("a run names another link than the one it is inside", source);
                } else if (r.kind == MdRunKind::marker && view.startsWith(QLatin1String("]("))) {
                    // Written bare or in angle brackets, which the target does not keep.
                    if (view != QString(QStringLiteral("](") + *r.link + QLatin1Char(')')) &&
                        view != QString(QStringLiteral("](<") + *r.link + QStringLiteral(">)"))) {
                        fail("a link's target is not the text it closes with", source);
                    }
                    openLink.reset();
                }
            } else if (openLink) {
                fail("a link ends before its \"](target)\"", source);
            }
        }
        if (openLink) {
            fail("a link is still open at the block end", source);
        }
        if (at != b.end) {
            fail("runs do not reach the block end", source);
        }
        previousEnd = b.end;
    }
    const QStringView tail = QStringView(source).sliced(previousEnd < 0 ? 0 : previousEnd);
    if (hasCode ? !onlyWhitespace(tail) : !tail.isEmpty()) {
        fail("text after the last block", source);
    }
    if (doc.isPlain() && plainTextOf(doc) != source) {
        fail("plain document's plain text differs from its source", source);
    }
    // Bodies whose mention links are written as the app writes them come back unchanged.
    const bool ownSpelling = source.count(QStringLiteral("](mention:"), Qt::CaseInsensitive) ==
                             source.count(QStringLiteral("](mention:"), Qt::CaseSensitive);
    if (ownSpelling) {
        const ComposerText ct = composerTextOf(source, {});
        if (composerBody(ct.text, ct.chips) != source) {
            fail("composerBody(composerTextOf(body)) differs from the body", source);
        }
    }
    (void)segmentLinks(source);
    (void)segmentInlineCode(source);
    (void)isInCodeAt(source, int(source.size() / 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(decode(data, size));
    return 0;
}
