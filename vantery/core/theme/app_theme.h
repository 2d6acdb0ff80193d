#pragma once

#include <QtGui/QRgb>
#include <optional>

#include "vantery/core/theme/theme.h"

class QWidget;

namespace vantery {

// The app's light and dark themes of an organisation's seed colour, and the colours the
// shell draws by hand (sidebar, line-icon accents, bubbles, outlines). Static; the theme
// and accent caches live for the whole process and are used on the UI thread only.
class AppTheme {
public:
    static constexpr QRgb kDefaultSeed = 0xFF7318A7;
    static constexpr int kThemeCacheSize = 16;
    static constexpr int kAccentCacheSize = 64;

    // From the theme cache: the same object while the (seed, brightness) stays among the
    // 16 most recently asked for.
    static ThemePtr light(QRgb seed = kDefaultSeed);
    static ThemePtr dark(QRgb seed = kDefaultSeed);

    // The theme in force at `widget`: the nearest one applied to it or an ancestor, else
    // the application's, else none.
    static ThemePtr of(const QWidget *widget);
    static QRgb seedOf(const QWidget *widget);
    // The theme in force at `widget`, or the default light theme where none is.
    static ThemePtr resolve(const QWidget *widget);
    // Gives `widget` and everything below it the theme's palette and style.
    static void applyTo(QWidget *widget, ThemePtr theme);
    // Restyles every window of the application at once.
    static void applyToApplication(ThemePtr theme);
    static ThemePtr applicationTheme();

    static QRgb iconAccentOnLight(QRgb color);
    static QRgb iconAccentOnDark(QRgb color);
    static QRgb iconAccentOf(const QWidget *widget);

    static QRgb contrastingOutline(QRgb color);
    static QRgb sidebarBackground(QRgb seed);
    static QRgb sidebarSelected(QRgb seed);
    static QRgb lighten(QRgb color, double percent);
    static QRgb darken(QRgb color, double percent);
    // WCAG 2 contrast ratio of two opaque colours.
    static double contrast(QRgb a, QRgb b);

    static QRgb ownBubble(const Theme &theme);
    static QRgb onOwnBubble(const Theme &theme);
    static QRgb otherBubble(const Theme &theme);

    // For tests: how many entries each cache holds.
    static int cachedThemeCount();
    static int cachedAccentCount();
};

// "#" and six upper-case hexadecimal digits, or none when the text is not a colour.
std::optional<QString> normalizeThemeColor(const std::optional<QString> &text);
std::optional<QRgb> parseThemeColor(const std::optional<QString> &text);

}  // namespace vantery
