/*
 * Derives every colour role of a scheme from one seed. The seed's hue gives six tonal palettes,
 * and a table gives each role a palette, a starting tone for light and dark, and the backgrounds
 * it must contrast with. Builder moves a starting tone only where the contrast, the distance
 * within a pair or the awkward middle range demands it. Since a role's tone depends on that of its
 * background, tones are computed on demand by recursion and kept for the length of one build.
 */
#include "vantery/core/theme/color_scheme.h"

#include <algorithm>
#include <cmath>

#include "vantery/core/theme/hct.h"
#include "vantery/core/theme/tonal_palette.h"

namespace vantery {
namespace {

// The values index Builder::_palettes, so a new palette needs a slot and an entry in the
// constructor there.
enum class Palette { Primary, Secondary, Tertiary, Neutral, NeutralVariant, Error };

// A role's background: a role, the highest surface of the brightness, or none.
enum class Bg {
    None,
    HighestSurface,
    Background,
    InverseSurface,
    Primary,
    PrimaryContainer,
    Secondary,
    SecondaryContainer,
    Tertiary,
    TertiaryContainer,
    Error,
    ErrorContainer,
    PrimaryFixed,
    PrimaryFixedDim,
    SecondaryFixed,
    SecondaryFixedDim,
    TertiaryFixed,
    TertiaryFixedDim,
};

// Tones run from 0 (black) to 100 (white). The contrast is the least ratio wanted against the
// backgrounds and has no effect on a role without one.
struct RoleSpec {
    const char *name;
    Palette palette;
    double lightTone;
    double darkTone;
    bool isBackground;
    Bg background;
    Bg secondBackground;
    double contrast;
};

constexpr RoleSpec kRoles[] = {
#define ROLE(name, palette, light, dark, isBg, bg, bg2, contrast) \
    {#name, Palette::palette, light, dark, isBg, Bg::bg, Bg::bg2, contrast},
#include "vantery/core/theme/color_roles.def"
#undef ROLE
};
// Checks the count alone. The table is indexed by role, so its rows must also stand in the order
// of ColorRole.
static_assert(std::size(kRoles) == kColorRoleCount);

// Which role of a pair stays closer to the surface. Nearer means a in both brightnesses; Lighter
// means a is the lighter one, so it is nearer in light and farther in dark.
enum class Polarity { Nearer, Lighter };

// Two roles that keep at least `delta` of tone between them.
struct TonePair {
    ColorRole a;
    ColorRole b;
    double delta;
    Polarity polarity;
    // When the farther tone lands in 50 to 59, true moves both roles out and false moves only the
    // farther one.
    bool stayTogether;
};

constexpr TonePair kPairs[] = {
    {ColorRole::primaryContainer, ColorRole::primary, 10, Polarity::Nearer, false},
    {ColorRole::secondaryContainer, ColorRole::secondary, 10, Polarity::Nearer, false},
    {ColorRole::tertiaryContainer, ColorRole::tertiary, 10, Polarity::Nearer, false},
    {ColorRole::errorContainer, ColorRole::error, 10, Polarity::Nearer, false},
    {ColorRole::primaryFixed, ColorRole::primaryFixedDim, 10, Polarity::Lighter, true},
    {ColorRole::secondaryFixed, ColorRole::secondaryFixedDim, 10, Polarity::Lighter, true},
    {ColorRole::tertiaryFixed, ColorRole::tertiaryFixedDim, 10, Polarity::Lighter, true},
};

const TonePair *pairOf(ColorRole role) {
    for (const TonePair &p : kPairs) {
        // No role appears in two pairs, so the first match is the only one.
        if (p.a == role || p.b == role) return &p;
    }
    return nullptr;
}

double ratioOfYs(double y1, double y2) {
    const double lighter = std::max(y1, y2);
    const double darker = std::min(y1, y2);
    // The WCAG contrast ratio with luminance on a 0 to 100 scale: white on black is 105 / 5 = 21.
    return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double a, double b) {
    a = std::clamp(a, 0.0, 100.0);
    b = std::clamp(b, 0.0, 100.0);
    return ratioOfYs(hct::yFromLstar(a), hct::yFromLstar(b));
}

// The tone lighter than `tone` with the ratio, or -1 when there is none.
double lighterTone(double tone, double ratio) {
    if (tone < 0 || tone > 100) return -1;
    const double darkY = hct::yFromLstar(tone);
    // Solves the ratio formula for the lighter luminance. From white at 4.5 this asks for 4.5 *
    // 105 - 5 = 467.5, beyond white, so the function ends in -1.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double real = ratioOfYs(lightY, darkY);
    if (real < ratio && std::abs(real - ratio) > 0.04) return -1;
    // The 0.4 is a small margin past the exact solution; darkerTone() subtracts the same amount.
    const double value = hct::lstarFromY(lightY) + 0.4;
    return value < 0 || value > 100 ? -1 : value;
}

double darkerTone(double tone, double ratio) {
    if (tone < 0 || tone > 100) return -1;
    const double lightY = hct::yFromLstar(tone);
    // From white at 4.5: 105 / 4.5 - 5 = 18.3, about tone 49.9, so 49.5 after the margin. From
    // black the result is negative and the answer is -1.
    const double darkY = (lightY + 5.0) / ratio - 5.0;
    const double real = ratioOfYs(lightY, darkY);
    if (real < ratio && std::abs(real - ratio) > 0.04) return -1;
    const double value = hct::lstarFromY(darkY) - 0.4;
    return value < 0 || value > 100 ? -1 : value;
}

// Rounded first, so 59.4 still counts as dark enough for a light foreground and 59.5 does not.
bool prefersLightForeground(double tone) { return std::round(tone) < 60.0; }

// The tone with the ratio against the background, on the side the background favours.
double foregroundTone(double bgTone, double ratio) {
    const double lighter = [&] {
        const double t = lighterTone(bgTone, ratio);
        // With no tone that reaches the ratio, white is the best this side can offer; the other
        // side falls back to black.
        return t < 0 ? 100.0 : t;
    }();
    const double darker = [&] {
        const double t = darkerTone(bgTone, ratio);
        return t < 0 ? 0.0 : t;
    }();
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (prefersLightForeground(bgTone)) {
        // When both sides miss the ratio by nearly the same amount, the light side is kept
        // although the dark one may be slightly better.
        const bool negligible =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligible ? lighter : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// Computes the tones of one seed and brightness. The background links in the table must not form a
// cycle, because tone() follows them before its own slot is filled.
class Builder {
public:
    Builder(QRgb seed, bool dark) : _dark(dark) {
        const double hue = hct::Hct::fromArgb(seed).hue;
        _palettes[int(Palette::Primary)] = {hue, 36.0};
        _palettes[int(Palette::Secondary)] = {hue, 16.0};
        // The hue wraps round the circle: 350 + 60 becomes 50.
        _palettes[int(Palette::Tertiary)] = {std::fmod(hue + 60.0, 360.0), 24.0};
        _palettes[int(Palette::Neutral)] = {hue, 6.0};
        _palettes[int(Palette::NeutralVariant)] = {hue, 8.0};
        // Fixed hue and chroma, so errors stay red whatever the seed.
        _palettes[int(Palette::Error)] = {25.0, 84.0};
        // Marks each tone as not yet computed; real tones are never negative.
        _tones.fill(-1);
    }

    QRgb color(ColorRole role) {
        const RoleSpec &def = kRoles[int(role)];
        return _palettes[int(def.palette)].tone(tone(role));
    }

private:
    const RoleSpec &roleDef(ColorRole role) const { return kRoles[int(role)]; }
    double baseTone(ColorRole role) const { return _dark ? roleDef(role).darkTone : roleDef(role).lightTone; }

    std::optional<ColorRole> resolve(Bg bg) const {
        switch (bg) {
            case Bg::None:
                return std::nullopt;
            case Bg::HighestSurface:
                return _dark ? ColorRole::surfaceBright : ColorRole::surfaceDim;
            case Bg::Background:
                return ColorRole::background;
            case Bg::InverseSurface:
                return ColorRole::inverseSurface;
            case Bg::Primary:
                return ColorRole::primary;
            case Bg::PrimaryContainer:
                return ColorRole::primaryContainer;
            case Bg::Secondary:
                return ColorRole::secondary;
            case Bg::SecondaryContainer:
                return ColorRole::secondaryContainer;
            case Bg::Tertiary:
                return ColorRole::tertiary;
            case Bg::TertiaryContainer:
                return ColorRole::tertiaryContainer;
            case Bg::Error:
                return ColorRole::error;
            case Bg::ErrorContainer:
                return ColorRole::errorContainer;
            case Bg::PrimaryFixed:
                return ColorRole::primaryFixed;
            case Bg::PrimaryFixedDim:
                return ColorRole::primaryFixedDim;
            case Bg::SecondaryFixed:
                return ColorRole::secondaryFixed;
            case Bg::SecondaryFixedDim:
                return ColorRole::secondaryFixedDim;
            case Bg::TertiaryFixed:
                return ColorRole::tertiaryFixed;
            case Bg::TertiaryFixedDim:
                return ColorRole::tertiaryFixedDim;
        }
        return std::nullopt;
    }

    double tone(ColorRole role) {
        // The reference stays valid while computeTone() fills other slots, as the array never
        // moves.
        double &cached = _tones[int(role)];
        if (cached < 0) cached = computeTone(role);
        return cached;
    }

    // The tone that meets the contrast against the background, if any.
    double contrastedTone(double bgTone, double initial, double ratio) const {
        return ratioOfTones(bgTone, initial) >= ratio ? initial : foregroundTone(bgTone, ratio);
    }

    // Works out both tones of the pair and returns the one asked for. Each role makes its own call
    // with its own background's tone, so both must name the same background or the two results
    // would not fit together.
    double pairTone(ColorRole role, const TonePair &pair, double bgTone) {
        const bool aIsNearer = pair.polarity == Polarity::Nearer || !_dark;
        const ColorRole nearer = aIsNearer ? pair.a : pair.b;
        const ColorRole farther = aIsNearer ? pair.b : pair.a;
        // The farther tone lies above the nearer one in dark and below it in light; multiplying by
        // dir lets one comparison serve both.
        const double dir = _dark ? 1.0 : -1.0;
        double n = contrastedTone(bgTone, baseTone(nearer), roleDef(nearer).contrast);
        double f = contrastedTone(bgTone, baseTone(farther), roleDef(farther).contrast);
        if ((f - n) * dir < pair.delta) {
            f = std::clamp(n + pair.delta * dir, 0.0, 100.0);
            // The farther tone moves first and the nearer one only if the scale ends. In light
            // with n = 5 and f = 2, f becomes 0, which leaves a gap of 5, so n rises to 10.
            if ((f - n) * dir < pair.delta) n = std::clamp(f - pair.delta * dir, 0.0, 100.0);
        }
        // Tones 50 to 59 give poor contrast both with black and with white.
        const auto moveNearerOutOfMiddle = [&] {
            if (dir > 0) {
                n = 60;
                // With a delta of 10 the farther tone ends at 70 or more in dark, and at 39 or
                // less in light.
                f = std::max(f, n + pair.delta * dir);
            } else {
                n = 49;
                f = std::min(f, n + pair.delta * dir);
            }
        };
        if (50 <= n && n < 60) {
            moveNearerOutOfMiddle();
        } else if (50 <= f && f < 60) {
            if (pair.stayTogether) {
                moveNearerOutOfMiddle();
            } else {
                // This moves the farther tone away from the nearer one, so the distance still
                // holds.
                f = dir > 0 ? 60 : 49;
            }
        }
        return role == nearer ? n : f;
    }

    double computeTone(ColorRole role) {
        const RoleSpec &s = roleDef(role);
        const std::optional<ColorRole> bg = resolve(s.background);
        // The pair rule comes first and replaces the steps below, but it needs a background; a
        // paired role without one keeps its base tone.
        if (const TonePair *pair = pairOf(role); pair && bg) return pairTone(role, *pair, tone(*bg));
        double answer = baseTone(role);
        if (!bg) return answer;
        const double bgTone = tone(*bg);
        const double ratio = s.contrast;
        answer = contrastedTone(bgTone, answer, ratio);
        // Backgrounds avoid the middle tones as well: 49 if that still meets the ratio, otherwise
        // 60.
        if (s.isBackground && 50 <= answer && answer < 60) answer = ratioOfTones(49, bgTone) >= ratio ? 49 : 60;
        const std::optional<ColorRole> bg2 = resolve(s.secondBackground);
        if (!bg2) return answer;
        const double bgTone2 = tone(*bg2);
        const double upper = std::max(bgTone, bgTone2);
        const double lower = std::min(bgTone, bgTone2);
        // Passing against both the lighter and the darker background is enough to keep the tone.
        if (ratioOfTones(upper, answer) >= ratio && ratioOfTones(lower, answer) >= ratio) return answer;
        // A light tone has to clear the lighter background and a dark tone the darker one, so that
        // each clears both.
        const double light = lighterTone(upper, ratio);
        const double dark = darkerTone(lower, ratio);
        // One background that favours light text decides for the light side, with white as the
        // fallback.
        if (prefersLightForeground(bgTone) || prefersLightForeground(bgTone2)) return light < 0 ? 100 : light;
        if ((light >= 0) != (dark >= 0)) return light >= 0 ? light : dark;
        // Reached when both sides have a solution, where dark wins, or when neither has, which
        // gives black.
        return dark < 0 ? 0 : dark;
    }

    bool _dark;
    std::array<TonalPalette, 6> _palettes;
    std::array<double, kColorRoleCount> _tones;
};

}  // namespace

QString colorRoleName(ColorRole role) { return QString::fromLatin1(kRoles[int(role)].name); }

std::optional<ColorRole> colorRoleNamed(const QString &name) {
    for (int i = 0; i < kColorRoleCount; ++i) {
        // The match is exact and case-sensitive; an unknown name gives none.
        if (name == QLatin1String(kRoles[i].name)) return static_cast<ColorRole>(i);
    }
    return std::nullopt;
}

ColorScheme ColorScheme::tonalSpot(QRgb seed, bool dark) {
    ColorScheme scheme;
    scheme._seed = seed;
    scheme._dark = dark;
    Builder builder(seed, dark);
    // The order of the roles does not matter, since a background's tone is computed when first
    // needed.
    for (int i = 0; i < kColorRoleCount; ++i) scheme._colors[i] = builder.color(static_cast<ColorRole>(i));
    return scheme;
}

}  // namespace vantery
