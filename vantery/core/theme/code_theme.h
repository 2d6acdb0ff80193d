#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtGui/QRgb>
#include <utility>
#include <vector>

namespace vantery {

// The colours of highlighted code: plain text and one colour per highlighter class.
class CodeTheme {
public:
    static const CodeTheme &light();
    static const CodeTheme &dark();
    // The classes the light theme maps: a token's scope name outside it takes the colour
    // of the enclosing token.
    static const QSet<QString> &classes();
    // Dark for a dark colour scheme, else light.
    static const CodeTheme &forDark(bool dark) { return dark ? CodeTheme::dark() : light(); }

    QRgb base() const { return _base; }
    // The class's colour, or base when it has none.
    QRgb colorOf(const QString &cls) const;
    // In table order.
    const std::vector<std::pair<QString, QRgb>> &styles() const { return _styles; }

private:
    CodeTheme(QRgb base, std::vector<std::pair<QString, QRgb>> styles);
    QRgb _base;
    std::vector<std::pair<QString, QRgb>> _styles;
};

}  // namespace vantery
