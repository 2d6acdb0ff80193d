#pragma once

// The small markdown of item descriptions: a line-based block grammar and an inline grammar of
// code spans, images, links, bold, strike-through and italic. Its own model, apart from the chat
// message markdown.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <variant>

namespace vantery::work {

enum class MdMarker { bullet, number, open, done };

struct MdParagraph {
    QString text;  // its lines joined by U+2028, a break that stays inside the paragraph
    friend bool operator==(const MdParagraph &, const MdParagraph &) = default;
};
struct MdHeading {
    int level = 1;
    QString text;
    friend bool operator==(const MdHeading &, const MdHeading &) = default;
};
struct MdQuote {
    QString text;
    friend bool operator==(const MdQuote &, const MdQuote &) = default;
};
struct MdListItem {
    MdMarker marker = MdMarker::bullet;
    QString text;
    int depth = 0;
    qint64 number = 1;
    friend bool operator==(const MdListItem &, const MdListItem &) = default;
};
struct MdCode {
    QString code;
    std::optional<QString> language;
    friend bool operator==(const MdCode &, const MdCode &) = default;
};
struct MdTable {
    QList<QStringList> rows;
    bool header = false;
    friend bool operator==(const MdTable &, const MdTable &) = default;
};
struct MdRule {
    friend bool operator==(const MdRule &, const MdRule &) = default;
};

using MdBlock = std::variant<MdParagraph, MdHeading, MdQuote, MdListItem, MdCode, MdTable, MdRule>;

// One run of a line: its text and the styles it carries.
struct MdInline {
    QString text;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool code = false;
    std::optional<QString> href;

    // A run with a new text, the flags ORed with these, and `href` or else this run's.
    MdInline with(QString newText, bool bold_ = false, bool italic_ = false, bool strike_ = false, bool code_ = false,
                  std::optional<QString> href_ = std::nullopt) const;
    bool plain() const { return !bold && !italic && !strike && !code && !href; }
    friend bool operator==(const MdInline &, const MdInline &) = default;
};

QList<MdBlock> parseItemMarkdown(const QString &text);

// The runs of one line. Linear in the line for unmatched delimiters: every closer is found
// through tables built once per line, never by searching ahead from each opener.
QList<MdInline> parseItemInline(const QString &text);

// A "file:" reference to a stored file: exactly a UUID after the scheme.
bool isStoredFileReference(const QString &target);

}  // namespace vantery::work
