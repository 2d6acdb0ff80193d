#pragma once

#include <QtGui/QColor>
#include <QtGui/QPalette>
#include <QtGui/QRgb>
#include <memory>

#include "vantery/core/theme/color_scheme.h"

namespace vantery {

// The seed a theme was built from; every theme of AppTheme carries one.
struct AppSeed {
    QRgb seed = 0xFF7318A7;
    bool operator==(const AppSeed &) const = default;
};

// One built theme: the colour scheme of a seed and brightness, and the Qt palette and
// style sheet that give widgets its look. Immutable and shared.
class Theme {
public:
    explicit Theme(ColorScheme scheme);

    const ColorScheme &scheme() const { return _scheme; }
    AppSeed appSeed() const { return {_scheme.seed()}; }
    bool isDark() const { return _scheme.isDark(); }
    QColor color(ColorRole role) const { return QColor::fromRgba(_scheme[role]); }
    const QPalette &palette() const { return _palette; }
    const QString &styleSheet() const { return _styleSheet; }

private:
    ColorScheme _scheme;
    QPalette _palette;
    QString _styleSheet;
};

using ThemePtr = std::shared_ptr<const Theme>;

}  // namespace vantery
