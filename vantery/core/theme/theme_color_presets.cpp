/*
 * Builds the table of preset colours once, on first use, and answers lookups over it. A colour
 * text is upper-cased, matched against the list in order, and turned into either the preset's
 * translated name or a custom label. Absent text takes the front entry's colour, so the table's
 * first row decides the default.
 */
#include "vantery/core/theme/theme_color_presets.h"

#include "vantery/l10n/app_localizations.h"

namespace vantery {

const std::vector<ThemeColorPreset> &themeColorPresets() {
    static const std::vector<ThemeColorPreset> presets = [] {
        const std::pair<const char *, const char *> table[] = {
            {"#7318A7", "default"},    {"#673AB7", "deepPurple"}, {"#9C27B0", "purple"}, {"#F44336", "red"},
            {"#E91E63", "pink"},       {"#3F51B5", "indigo"},     {"#2196F3", "blue"},   {"#03A9F4", "lightBlue"},
            {"#00BCD4", "cyan"},       {"#009688", "teal"},       {"#4CAF50", "green"},  {"#8BC34A", "lightGreen"},
            {"#CDDC39", "lime"},       {"#FFEB3B", "yellow"},     {"#FFC107", "amber"},  {"#FF9800", "orange"},
            {"#FF5722", "deepOrange"}, {"#795548", "brown"},      {"#9E9E9E", "grey"},   {"#607D8B", "blueGrey"},
            {"#000000", "black"},
        };
        std::vector<ThemeColorPreset> list;
        for (const auto &[hex, id] : table) list.push_back({QString::fromLatin1(hex), QString::fromLatin1(id)});
        return list;
    }();
    return presets;
}

std::optional<ThemeColorPreset> themeColorPresetOf(const std::optional<QString> &hex) {
    // Only the wanted text is upper-cased, so the table's own texts must stay upper case:
    // "#7318a7" becomes "#7318A7" and matches the first row, while a row written in lower case
    // could not be found.
    const QString wanted = hex ? hex->toUpper() : themeColorPresets().front().hex;
    for (const ThemeColorPreset &preset : themeColorPresets()) {
        if (preset.hex == wanted) return preset;
    }
    return std::nullopt;
}

QString themeColorLabel(const AppLocalizations &texts, const std::optional<QString> &hex) {
    if (const auto preset = themeColorPresetOf(hex)) return texts.adminThemeColorPreset(preset->id);
    return texts.adminThemeColorCustom(hex ? hex->toUpper() : QString());
}

}  // namespace vantery
