#pragma once

// Whether a markdown text holds a linked image: any image whose destination is not an
// uploaded "file:" + UUID. Code is masked only where the masker is sure it is code, so doubt
// refuses the text rather than let a linked image through.

#include <QtCore/QString>

namespace vantery::pages {

bool hasMarkdownImageUrl(const QString &markdown);
// Square brackets inside code the masker is sure of become "x"; the input itself when nothing
// changed (line ends become "\n" in a changed result).
QString maskMarkdownCode(const QString &markdown);
// Every "[" and "]" not escaped by an odd run of backslashes becomes "x".
QString unbracketCode(const QString &code);

}  // namespace vantery::pages
