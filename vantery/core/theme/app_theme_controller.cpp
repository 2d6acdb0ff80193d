/*
 * Combines the seed, the user's mode and the desktop preference into one theme and styles the
 * application with it. The setters and refreshSystemMode() return early when nothing changed;
 * otherwise they reach apply(), which installs current() before themeChanged is emitted.
 */
#include "vantery/core/theme/app_theme_controller.h"

#include <QtGui/QGuiApplication>

#include "vantery/core/theme/app_theme.h"

namespace vantery {

bool paletteLooksDark(const QPalette &palette) {
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

AppThemeController::AppThemeController(std::function<bool()> systemIsDark, QObject *parent)
    : QObject(parent), _systemIsDark(std::move(systemIsDark)), _seed(AppTheme::kDefaultSeed) {
    if (!_systemIsDark) {
        // Qt 6.4 has no colour-scheme query; the platform palette before ours is the hint.
        const bool dark = QGuiApplication::instance() && paletteLooksDark(QGuiApplication::palette());
        // The answer is frozen by value, because after apply() the application palette is our own
        // and would only echo the last theme.
        _systemIsDark = [dark] { return dark; };
    }
    _systemDark = _systemIsDark();
    apply();
}

void AppThemeController::setSeed(QRgb seed) {
    // Opaque before the comparison, so 0x007318A7 and 0xFF7318A7 count as the same seed.
    seed |= 0xFF000000u;
    if (seed == _seed) return;
    _seed = seed;
    apply();
}

void AppThemeController::setThemeColor(const std::optional<QString> &themeColor) {
    setSeed(parseThemeColor(themeColor).value_or(AppTheme::kDefaultSeed));
}

void AppThemeController::setMode(ThemeMode mode) {
    if (mode == _mode) return;
    _mode = mode;
    apply();
}

void AppThemeController::refreshSystemMode() {
    const bool dark = _systemIsDark();
    if (dark == _systemDark) return;
    _systemDark = dark;
    // In a fixed mode the new preference is only stored, ready for a later setMode(system).
    if (_mode == ThemeMode::system) apply();
}

bool AppThemeController::isDark() const {
    return _mode == ThemeMode::dark || (_mode == ThemeMode::system && _systemDark);
}

ThemePtr AppThemeController::current() const { return isDark() ? AppTheme::dark(_seed) : AppTheme::light(_seed); }

void AppThemeController::apply() {
    AppTheme::applyToApplication(current());
    Q_EMIT themeChanged();
}

}  // namespace vantery
