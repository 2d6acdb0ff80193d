#pragma once

#include <QtGui/QColor>
#include <QtGui/QTextCharFormat>

namespace vantery {

// Inline code inside message text: a faint background of the text colour, monospace.
QTextCharFormat inlineCodeStyle(const QColor &color);

}  // namespace vantery
