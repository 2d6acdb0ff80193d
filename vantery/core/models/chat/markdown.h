#pragma once

// The message markdown dialect: a body parsed into blocks and runs. Offsets count UTF-16 code
// units of the source; the parser is a linear scanner over the source (no regular expressions).

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <optional>

namespace vantery {

enum class MdRunKind { text, marker, code };
enum class MdFormat { bold, italic, underline, strike, spoiler, code, quote, link };
enum class MdBlockKind { paragraph, heading, subtext, listItem, code };

QString toString(MdRunKind kind);

// Bit of a format in MdRun::flags (bold 1, italic 2, underline 4, strike 8).
constexpr int mdFlag(MdFormat format) { return 1 << int(format); }

struct MdRun {
    int start = 0;
    int end = 0;
    MdRunKind kind = MdRunKind::text;
    int flags = 0;
    std::optional<int> spoiler;  // offset of the opening "||" of the innermost spoiler
    std::optional<QString> link;  // target of the link holding the run, as written

    // "MdRun(2-3 text f1 spoiler@0 link=...)".
    QString debugText() const;
    friend bool operator==(const MdRun &, const MdRun &) = default;
};

struct MdBlock {
    MdBlockKind kind = MdBlockKind::paragraph;
    int start = 0;
    int end = 0;
    QList<MdRun> runs;
    bool quoted = false;
    int level = 0;
    int indent = 0;
    bool ordered = false;
    QString codeText;
    std::optional<QString> language;

    friend bool operator==(const MdBlock &, const MdBlock &) = default;
};

struct MdDocument {
    QString source;
    QList<MdBlock> blocks;

    QString textOf(const MdRun &run) const { return source.mid(run.start, run.end - run.start); }
    QStringView viewOf(const MdRun &run) const {
        return QStringView(source).mid(run.start, run.end - run.start);
    }
    // No blocks, or one unquoted paragraph of plain, unformatted, unlinked text runs.
    bool isPlain() const;

    friend bool operator==(const MdDocument &, const MdDocument &) = default;
};

// Total: every text gives a document.
MdDocument parseMarkdown(const QString &source);
// The inline runs of `text` parsed as a text of its own (no block structure).
QList<MdRun> parseInlineRuns(QStringView text);

struct FenceOpening {
    QString fence;
    int indent = 0;
    std::optional<QString> language;
    friend bool operator==(const FenceOpening &, const FenceOpening &) = default;
};

// One line (without its line feed and trailing carriage return) tested for an opening fence.
std::optional<FenceOpening> fenceOpening(QStringView line);
// Whether `line` closes a fence opened by `fence`.
bool isClosingFence(QStringView line, QStringView fence);

// The grammar's character classes.
bool isMdWhitespace(char16_t c);
bool isMdWord(char32_t codePoint);
bool isAsciiPunctuation(char16_t c);

// The end of a link candidate text[start, end) once trailing marks are dropped: a last character
// `trailing` accepts, or a last ")", "]" or "}" the candidate holds more of than of its opener;
// never below `floor`.
int trimLinkEnd(QStringView text, int start, int floor, int end, bool (*trailing)(char16_t));

bool isLowerUuidAt(QStringView s, int at);
bool isMentionLink(QStringView target);
std::optional<QString> mentionLinkId(const std::optional<QString> &target);
bool isEmojiLink(const std::optional<QString> &target);
std::optional<QString> emojiLinkId(const std::optional<QString> &target);

}  // namespace vantery
