/*
 * Builds themes from a seed colour, attaches them to widgets or to the application, and derives
 * the colours that are painted by hand. A widget's theme lives in a holder object among its
 * children; lookup climbs the parents to the nearest holder and falls back to the application's
 * slot. Applying a theme records it first, then sets palette and style sheet, and refreshes the
 * followers last. Themes are compared by pointer, so the cache also decides whether applying one
 * again is a no-op.
 */
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/steady_palette_style.h"
#include "vantery/core/theme/theme_follower.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cmath>
#include <list>

#include "vantery/core/theme/hct.h"
#include "vantery/core/theme/tonal_palette.h"

namespace vantery {
namespace {

struct ThemeKey {
    QRgb seed;
    bool dark;
    bool operator==(const ThemeKey &) const = default;
};

// Least recently used first.
std::list<std::pair<ThemeKey, ThemePtr>> &themeCache() {
    static std::list<std::pair<ThemeKey, ThemePtr>> cache;
    return cache;
}

QHash<quint64, QRgb> &accentCache() {
    static QHash<quint64, QRgb> cache;
    return cache;
}

// Null until applyToApplication has been given a theme.
ThemePtr &applicationThemeSlot() {
    static ThemePtr theme;
    return theme;
}

// ThemeHolder declares no meta-object of its own, so findChild recognises a holder by this name
// alone. No other direct child of a widget may use it.
const char *const kThemeHolderName = "vantery-theme";

// Keeps a subtree's theme alive as a child of the widget it was applied to.
class ThemeHolder : public QObject {
public:
    ThemeHolder(ThemePtr theme, QObject *parent) : QObject(parent), theme(std::move(theme)) {
        setObjectName(QLatin1String(kThemeHolderName));
    }
    ThemePtr theme;
};

ThemePtr cachedTheme(QRgb seed, bool dark) {
    auto &cache = themeCache();
    const ThemeKey key{seed, dark};
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first == key) {
            // Moves the entry to the back without copying it, which makes it the newest and the
            // one returned below.
            cache.splice(cache.end(), cache, it);
            return cache.back().second;
        }
    }
    // Drops the oldest entry. Widgets that use that theme keep it alive through their holders, but
    // asking for it again builds a new object, which applyTo treats as a different theme.
    if (int(cache.size()) >= AppTheme::kThemeCacheSize) cache.pop_front();
    cache.emplace_back(key, std::make_shared<const Theme>(ColorScheme::tonalSpot(seed, dark)));
    return cache.back().second;
}

QRgb accent(QRgb color, int tone) {
    auto &cache = accentCache();
    // The colour sits above the low eight bits and the tone within them, so a tone must stay
    // within 0 to 255 or it would run into the colour.
    const quint64 key = (quint64(color) << 8) | quint64(tone);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    // A full cache is emptied as a whole; entries are plain values that can be computed again.
    if (cache.size() >= AppTheme::kAccentCacheSize) cache.clear();
    // Only the hue of the input survives: chroma is fixed at 48, lightness comes from the tone,
    // and the result is made opaque.
    const QRgb value = TonalPalette{hct::Hct::fromArgb(color).hue, 48.0}.tone(tone) | 0xFF000000u;
    cache.insert(key, value);
    return value;
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Alpha is ignored, so
// translucent colours must be blended first.
double luminance(QRgb c) {
    const auto lin = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

// `fg` (with its own alpha) composited over the opaque `bg`.
QRgb blendOver(QRgb fg, QRgb bg) {
    // Example: 0x1FFFFFFF over black has a = 31/255 and gives 31 in each channel.
    const double a = qAlpha(fg) / 255.0;
    const auto mix = [&](int f, int b) { return qRound(f * a + b * (1 - a)); };
    return qRgba(mix(qRed(fg), qRed(bg)), mix(qGreen(fg), qGreen(bg)), mix(qBlue(fg), qBlue(bg)), qAlpha(bg));
}

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kNearBlack = 0xFF121212;

}  // namespace

ThemePtr AppTheme::light(QRgb seed) { return cachedTheme(seed, false); }
ThemePtr AppTheme::dark(QRgb seed) { return cachedTheme(seed, true); }

// The widget itself is asked first. A dialog with a parent widget inherits through it, although it
// is a window of its own. A null widget goes straight to the application's theme, and the result
// may be null.
ThemePtr AppTheme::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const auto *holder = w->findChild<ThemeHolder *>(QLatin1String(kThemeHolderName), Qt::FindDirectChildrenOnly);
        if (holder) return holder->theme;
    }
    return applicationThemeSlot();
}

ThemePtr AppTheme::resolve(const QWidget *widget) {
    const ThemePtr theme = of(widget);
    return theme ? theme : light();
}

QRgb AppTheme::seedOf(const QWidget *widget) {
    const ThemePtr theme = of(widget);
    return theme ? theme->appSeed().seed : kDefaultSeed;
}

// The theme must not be null, as its palette is read. The widget owns the holder as a child
// object, so the two are destroyed together.
void AppTheme::applyTo(QWidget *widget, ThemePtr theme) {
    auto *holder = widget->findChild<ThemeHolder *>(QLatin1String(kThemeHolderName), Qt::FindDirectChildrenOnly);
    // The application's sheet already styles a subtree of the application's theme: a second
    // copy on the widget would make every switch polish the whole window twice, each time
    // against twice the rules. A copy goes before the palette is set: taking a sheet away
    // puts back the palette the widget had when the sheet came.
    const bool applicationsOwn = theme == applicationThemeSlot();
    const bool dropSheet = applicationsOwn && !widget->styleSheet().isEmpty();
    if (holder && holder->theme == theme) {
        // The application may have come round to this theme since: its sheet then serves.
        if (dropSheet) {
            widget->setStyleSheet(QString());
            widget->setPalette(theme->palette());
        }
        // The holder already has this theme, so the followers are not run again.
        return;
    }
    if (holder) {
        // Updated before the followers run, since of() answers from the holder.
        holder->theme = theme;
    } else {
        new ThemeHolder(theme, widget);
    }
    if (dropSheet) widget->setStyleSheet(QString());
    widget->setPalette(theme->palette());
    // A theme other than the application's needs its own sheet here, or the application's rules
    // would go on styling the subtree.
    if (!applicationsOwn) widget->setStyleSheet(theme->styleSheet());
    reapplyThemeFollowers(widget);
}

void AppTheme::applyToApplication(ThemePtr theme) {
    if (applicationThemeSlot() == theme) return;
    // Recorded even when there is no QApplication: of() then finds the theme, while no palette or
    // sheet is set.
    applicationThemeSlot() = theme;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) return;
    SteadyPaletteStyle::install();
    QApplication::setPalette(theme->palette());
    app->setStyleSheet(theme->styleSheet());
    reapplyThemeFollowers(nullptr);
}

ThemePtr AppTheme::applicationTheme() { return applicationThemeSlot(); }

// Tones run from 0 (black) to 100 (white), so accents for light backgrounds are darker than those
// for dark ones.
QRgb AppTheme::iconAccentOnLight(QRgb color) { return accent(color, 55); }
QRgb AppTheme::iconAccentOnDark(QRgb color) { return accent(color, 70); }

QRgb AppTheme::iconAccentOf(const QWidget *widget) {
    const ThemePtr theme = of(widget);
    const QRgb seed = theme ? theme->appSeed().seed : kDefaultSeed;
    // Without a theme this is the default seed's accent for light backgrounds, in line with
    // resolve().
    return theme && theme->isDark() ? iconAccentOnDark(seed) : iconAccentOnLight(seed);
}

double AppTheme::contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Symmetric in its arguments. It ranges from 1 for equal luminance to 1.05 / 0.05 = 21 for
    // white on black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRgb AppTheme::contrastingOutline(QRgb color) {
    // A tie goes to white.
    return contrast(color, kWhite) >= contrast(color, kNearBlack) ? kWhite : kNearBlack;
}

QRgb AppTheme::lighten(QRgb color, double percent) {
    const auto f = [&](int c) {
        const double v = c / 255.0;
        // Moves each channel towards white by a share of what is left: 100 at 20 percent becomes
        // 100 + 155 * 0.2 = 131. The percentage must lie within 0 to 100, or a channel leaves its
        // range.
        return qRound((v + (1 - v) * percent / 100.0) * 255.0);
    };
    return qRgba(f(qRed(color)), f(qGreen(color)), f(qBlue(color)), qAlpha(color));
}

QRgb AppTheme::darken(QRgb color, double percent) {
    // Scales towards black: 100 at 20 percent becomes 80.
    const auto f = [&](int c) { return qRound(c / 255.0 * (1 - percent / 100.0) * 255.0); };
    return qRgba(f(qRed(color)), f(qGreen(color)), f(qBlue(color)), qAlpha(color));
}

// Darkens the seed until translucent white text is readable on a hovered entry, the lightest
// background it has to stand on. Each pass tests the current colour and then prepares the next, so
// 60 to 85 percent are tested and 90 is the fallback. A white seed fails at 60, 65 and 70 and
// passes at 75, giving 64 per channel.
QRgb AppTheme::sidebarBackground(QRgb seed) {
    QRgb bg = darken(seed, 60);
    for (const int p : {65, 70, 75, 80, 85, 90}) {
        const QRgb hover = blendOver(0x1FFFFFFF, bg);
        const QRgb text = blendOver(0xB3FFFFFF, hover);
        if (contrast(text, hover) >= 4.5) return bg;
        bg = darken(seed, p);
    }
    return bg;
}

QRgb AppTheme::sidebarSelected(QRgb seed) {
    QRgb c = seed;
    // Darkens until white text reaches 4.5. The last step is enough for every seed: even white
    // ends at 115 per channel, about 4.7 against white.
    for (int p = 5; p <= 55; p += 5) {
        if (contrast(c, kWhite) >= 4.5) break;
        c = darken(seed, p);
    }
    const QRgb bg = sidebarBackground(seed);
    // Now the colour must also stand out from the sidebar. Candidates are lightened from the seed,
    // not from the previous candidate. Black starts at contrast 1 against its black sidebar,
    // reaches about 1.2 at 10 percent and passes at 20 with 51 per channel.
    for (const int p : {10, 20, 30, 40}) {
        if (contrast(c, bg) >= 1.5) return c;
        const QRgb candidate = lighten(seed, p);
        // Readable white text takes priority over standing out, so the last colour that allowed it
        // is kept.
        if (contrast(candidate, kWhite) < 4.5) return c;
        c = candidate;
    }
    return c;
}

QRgb AppTheme::ownBubble(const Theme &theme) {
    return theme.scheme()[theme.isDark() ? ColorRole::primaryContainer : ColorRole::primary];
}

QRgb AppTheme::onOwnBubble(const Theme &theme) {
    // Must choose by the same brightness test as ownBubble, or the text would be paired with the
    // wrong background.
    return theme.scheme()[theme.isDark() ? ColorRole::onPrimaryContainer : ColorRole::onPrimary];
}

QRgb AppTheme::otherBubble(const Theme &theme) { return theme.scheme()[ColorRole::surfaceContainerHighest]; }

int AppTheme::cachedThemeCount() { return int(themeCache().size()); }
int AppTheme::cachedAccentCount() { return int(accentCache().size()); }

std::optional<QString> normalizeThemeColor(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("^#?([0-9A-Fa-f]{6})$"));
    // The pattern covers the whole trimmed text: " ab12ef " becomes "#AB12EF", while three-digit
    // and eight-digit forms give none.
    const QRegularExpressionMatch match = pattern.match(text->trimmed());
    if (!match.hasMatch()) return std::nullopt;
    return QLatin1Char('#') + match.captured(1).toUpper();
}

std::optional<QRgb> parseThemeColor(const std::optional<QString> &text) {
    const std::optional<QString> hex = normalizeThemeColor(text);
    if (!hex) return std::nullopt;
    // Normalising has left exactly six hexadecimal digits after the "#", so the conversion cannot
    // fail. The text has no alpha, so the colour is made opaque: "#7318a7" gives 0xFF7318A7.
    return 0xFF000000u | hex->mid(1).toUInt(nullptr, 16);
}

}  // namespace vantery
