/*
 * Builds the character format of inline code: monospace families tried in order, over the given
 * colour at 12 percent of its own opacity (0.5 becomes 0.06).
 */
#include "vantery/features/messages/presentation/body/inline_code_style.h"

namespace vantery {

QTextCharFormat inlineCodeStyle(const QColor &color) {
    QTextCharFormat f;
    QColor background = color;
    background.setAlphaF(float(color.alphaF() * 0.12));
    f.setBackground(background);
    f.setFontFamilies(QStringList{QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                                  QStringLiteral("Courier")});
    f.setFontStyleHint(QFont::Monospace);
    return f;
}

}  // namespace vantery
