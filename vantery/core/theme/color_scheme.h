#pragma once

#include <QtCore/QString>
#include <QtGui/QRgb>
#include <array>
#include <optional>

namespace vantery {

enum class ColorRole {
#define ROLE(name, ...) name,
#include "vantery/core/theme/color_roles.def"
#undef ROLE
};

inline constexpr int kColorRoleCount = 0
#define ROLE(name, ...) +1
#include "vantery/core/theme/color_roles.def"
#undef ROLE
    ;

// The role's name as written in code ("primaryContainer").
QString colorRoleName(ColorRole role);
std::optional<ColorRole> colorRoleNamed(const QString &name);

// The "tonal spot" dynamic colour scheme at standard contrast: the seed's hue at a
// calm chroma for primary, quieter secondary and neutral palettes, tertiary 60° round the
// hue wheel, then every role's tone chosen for its contrast against its background.
class ColorScheme {
public:
    static ColorScheme tonalSpot(QRgb seed, bool dark);

    QRgb seed() const { return _seed; }
    bool isDark() const { return _dark; }
    QRgb operator[](ColorRole role) const { return _colors[static_cast<int>(role)]; }

private:
    QRgb _seed = 0;
    bool _dark = false;
    std::array<QRgb, kColorRoleCount> _colors{};
};

}  // namespace vantery
