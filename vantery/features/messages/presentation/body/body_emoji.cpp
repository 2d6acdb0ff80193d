/*
 * Decides which parts of a message are emoji and whether a body consists of so few emoji that it
 * is shown large. splitEmoji() first runs the cheap mayHoldEmoji() scan, then walks grapheme
 * clusters and asks isEmojiCluster() about each. jumboEmojiCount() works on a parsed document and
 * uses splitEmoji() for its text runs.
 */
#include "vantery/features/messages/presentation/body/body_emoji.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QFontMetrics>

#include "vantery/core/providers/provider_container.h"

namespace vantery {

const Provider<std::shared_ptr<const CustomEmojiSource>> customEmojiSourceProvider(
    QStringLiteral("customEmojiSourceProvider"),
    [](Ref &) -> std::shared_ptr<const CustomEmojiSource> { return nullptr; }, ProviderLifetime::KeepAlive);

}  // namespace vantery

namespace vantery::body {
namespace {

// An empty view gives 0, and an unpaired surrogate gives its own value; neither lies in a range
// that isEmojiCluster() accepts.
char32_t firstCodePoint(QStringView s) {
    if (s.isEmpty()) return 0;
    if (s.size() > 1 && s[0].isHighSurrogate() && s[1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(s[0], s[1]);
    }
    return s[0].unicode();
}

const QFontMetrics &emojiMetrics() {
    // Built on the first call and then kept, since creating font metrics for each cluster would be
    // costly. A Qt GUI application must exist by then.
    static const QFontMetrics metrics([] {
        QFont f(emojiFontFamily());
        f.setPixelSize(16);
        return f;
    }());
    return metrics;
}

}  // namespace

QString emojiFontFamily() { return QStringLiteral("Noto Color Emoji"); }

bool mayHoldEmoji(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Surrogates start at 0xD800, so characters beyond the basic plane pass this test too. It
        // may say yes to text without emoji, such as Chinese; that costs only the slower split.
        if (u >= 0x2000 || u == 0xA9 || u == 0xAE) return true;
    }
    return false;
}

bool isEmojiCluster(QStringView cluster) {
    const char32_t cp = firstCodePoint(cluster);
    if (cp < 0x80 && !cluster.contains(QChar(0x20E3))) return false;
    const bool presentation = cluster.contains(QChar(0xFE0F)) || cluster.contains(QChar(0x20E3)) ||
                              cluster.contains(QChar(0x200D));
    const bool pictographic = (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x1F1E6 && cp <= 0x1F1FF) ||
                              cp == 0x1F004 || cp == 0x1F0CF || cp == 0x1F18E || (cp >= 0x1F191 && cp <= 0x1F19A);
    const bool symbol = (cp >= 0x2300 && cp <= 0x27BF) || (cp >= 0x2B00 && cp <= 0x2BFF) || cp == 0x3030 ||
                        cp == 0x303D || cp == 0x3297 || cp == 0x3299 || cp == 0xA9 || cp == 0xAE ||
                        (cp >= 0x2100 && cp <= 0x21FF) || cp == 0x203C || cp == 0x2049 ||
                        (cp >= 0x25A0 && cp <= 0x25FF) || cp == 0x2934 || cp == 0x2935;
    // Symbols below 0x2600 need a presentation sign in the cluster: a bare U+2194 arrow stays
    // text, while the same arrow followed by U+FE0F goes on to the font check. U+2764 goes on even
    // when alone.
    if (!pictographic && !(symbol && (presentation || cp >= 0x2600))) return false;
    // Text-style symbols the colour font lacks stay text.
    return emojiMetrics().inFontUcs4(uint(cp));
}

// The runs come in order and cover the text without gaps; empty text gives none. "Hi 😀!" gives {0,
// 3, plain}, {3, 2, emoji} and {5, 1, plain}, because the emoji takes two UTF-16 units.
QList<EmojiRun> splitEmoji(QStringView text) {
    QList<EmojiRun> runs;
    if (!mayHoldEmoji(text)) {
        if (!text.isEmpty()) runs.append({0, int(text.size()), false});
        return runs;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    int start = 0;
    int plainStart = 0;
    // toNextBoundary() returns -1 once the end is passed, which ends the loop.
    for (int next = int(finder.toNextBoundary()); next > 0; next = int(finder.toNextBoundary())) {
        const QStringView cluster = text.mid(start, next - start);
        if (isEmojiCluster(cluster)) {
            if (start > plainStart) runs.append({plainStart, start - plainStart, false});
            runs.append({start, next - start, true});
            plainStart = next;
        }
        start = next;
    }
    if (int(text.size()) > plainStart) runs.append({plainStart, int(text.size()) - plainStart, false});
    return runs;
}

int jumboEmojiCount(const MdDocument &document) {
    if (document.blocks.size() != 1) return 0;
    const MdBlock &block = document.blocks.first();
    if (block.kind != MdBlockKind::paragraph || block.quoted) return 0;
    int count = 0;
    const QList<MdRun> &runs = block.runs;
    for (int i = 0; i < runs.size(); ++i) {
        const MdRun &run = runs[i];
        if (run.spoiler) return 0;
        if (run.kind == MdRunKind::marker && isEmojiLink(run.link) && document.viewOf(run).startsWith(u'[') &&
            i + 2 < runs.size() && runs[i + 2].link == run.link) {
            ++count;
            // A custom emoji spans three runs with one link: opening marker, name, closing marker.
            // This skips two and the loop's own step the third.
            i += 2;
            continue;
        }
        if (run.kind != MdRunKind::text || run.link) return 0;
        const QStringView text = document.viewOf(run);
        for (const EmojiRun &piece : splitEmoji(text)) {
            if (piece.emoji) {
                ++count;
            } else if (!text.mid(piece.start, piece.length).trimmed().isEmpty()) {
                return 0;
            }
        }
        if (count > kJumboEmojiMax) return 0;
    }
    // Checked again because the custom emoji branch continues past the check in the loop: 28
    // custom emoji arrive here as 28 and give 0.
    return count <= kJumboEmojiMax ? count : 0;
}

}  // namespace vantery::body
