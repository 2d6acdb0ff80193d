#pragma once

// Small pure helpers over message text: plain text, spoiler masks, links, code and copy text.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <optional>

#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/chat/message.h"

namespace vantery {

class AppFormats;

struct InlineCodeSegment {
    QString text;
    bool isCode = false;
    QString debugText() const;
    friend bool operator==(const InlineCodeSegment &, const InlineCodeSegment &) = default;
};

struct LinkSegment {
    QString text;
    std::optional<QUrl> uri;  // none for plain text
    QString debugText() const;
    friend bool operator==(const LinkSegment &, const LinkSegment &) = default;
};

struct MaskedLink {
    int start = 0;  // offset of the "]" that ends the label
    QString url;
    friend bool operator==(const MaskedLink &, const MaskedLink &) = default;
};

struct CodeLanguage {
    QString tag;
    QString label;
    QStringList aliases;
    friend bool operator==(const CodeLanguage &, const CodeLanguage &) = default;
};

struct CodeToken {
    QString text;
    std::optional<QString> scope;
    QString debugText() const;
    friend bool operator==(const CodeToken &, const CodeToken &) = default;
};

struct SelectedMessageText {
    Message message;
    QString senderName;
    QString text;
};

// One line per block; markers gone, spoilers masked.
QString plainTextOf(const MdDocument &document);
QString messagePlainText(const QString &body);
// U+2587 once per word, one to four times.
QString spoilerMask(QStringView text);
// Each distinct masked link target once, outside spoilers, mentions and custom emoji.
QList<MaskedLink> maskedLinks(const MdDocument &document);
QList<InlineCodeSegment> segmentInlineCode(const QString &text);
// Whether a caret at `offset` lies in code (an unclosed fence counts as open while typing).
bool isInCodeAt(const QString &text, int offset);
QList<LinkSegment> segmentLinks(const QString &text);
// "www." links open with "https://" in front.
QString linkHref(const QString &link);
std::optional<CodeLanguage> codeLanguageOf(const std::optional<QString> &tag);
QString formatSelectionForCopy(const QList<SelectedMessageText> &entries, const AppFormats &formats);

}  // namespace vantery
