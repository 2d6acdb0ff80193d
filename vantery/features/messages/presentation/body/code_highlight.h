#pragma once

// Highlighting of code in messages: tokens coloured by the code themes, cached process-wide.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/chat/message_text.h"

class QTextCharFormat;

namespace vantery {

class CodeTheme;

// Longest code that is still highlighted.
constexpr int kHighlightLimit = 10000;
// Distinct highlighted codes kept; the least recently used goes first.
constexpr int kHighlightCacheSize = 64;

// The tokens of `code` in `language` (a tag or alias), joined equal to `code`; none for a tag
// of no known language and for code over the limit. CodeToken::scope holds the theme class.
std::optional<QList<CodeToken>> highlightCode(const QString &code, const std::optional<QString> &language);
// The theme class of a dotted scope ("title.class.inherited" -> "title.class_.inherited__"),
// trying the longest prefix first; none for no scope, embedded languages or unknown classes.
std::optional<QString> themeClassOf(const std::optional<QString> &scope);
// Curly quotes made straight (one unit each, so positions keep).
QString straightenQuotes(const QString &code);

// How many highlighted codes the cache holds now.
int highlightCacheCount();
// Whether the cache holds the tokens of (language tag, code) without touching its order.
bool highlightCacheHolds(const QString &tag, const QString &code);

}  // namespace vantery
