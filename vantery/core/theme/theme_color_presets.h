#pragma once

#include <QtCore/QString>
#include <optional>
#include <vector>

namespace vantery {

class AppLocalizations;

// A named colour an organisation's owners can pick in one tap.
struct ThemeColorPreset {
    QString hex;  // "#RRGGBB", upper case
    QString id;   // the key of its name in adminThemeColorPreset
};

// The 21 presets in display order; the first is the default colour.
const std::vector<ThemeColorPreset> &themeColorPresets();

// The preset of that colour text (none counts as the default), compared upper-cased.
std::optional<ThemeColorPreset> themeColorPresetOf(const std::optional<QString> &hex);

// The preset's name, or "Custom (#RRGGBB)" for any other colour.
QString themeColorLabel(const AppLocalizations &texts, const std::optional<QString> &hex);

}  // namespace vantery
