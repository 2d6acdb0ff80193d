#pragma once

// The composer's formatting commands: pure functions from an editing value to a new one.

#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/chat/markdown.h"

namespace vantery {

struct EditingValue {
    QString text;
    int base = -1;
    int extent = -1;

    int start() const { return std::min(base, extent); }
    int end() const { return std::max(base, extent); }
    friend bool operator==(const EditingValue &, const EditingValue &) = default;
};

// The marker a format writes ("**", "*", "__", "~~", "||", "`"); none for quote and link.
std::optional<QString> markerOf(MdFormat format);

EditingValue toggleFormat(const EditingValue &value, MdFormat format);
EditingValue toggleQuote(const EditingValue &value);

struct CodeBlockEdit {
    QString text;
    int start = 0;  // the range to select afterwards
    int end = 0;
    friend bool operator==(const CodeBlockEdit &, const CodeBlockEdit &) = default;
};
CodeBlockEdit insertCodeBlock(const QString &text, int start, int end,
                              const std::optional<QString> &language = std::nullopt);

EditingValue applyLink(const EditingValue &value, const QString &url);
// A typed address made a link target ("www." gets "https://"), or none when it is no web address.
std::optional<QString> normalizeLinkUrl(const QString &input);

}  // namespace vantery
