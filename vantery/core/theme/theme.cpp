/*
 * Turns one ColorScheme into the two things Qt widgets are coloured by: a QPalette and a style
 * sheet. The Theme constructor builds both from the same scheme, so they agree. styleSheetFor
 * writes the rules for plain widget types and button variants, then appends the kit's looks, the
 * screens' looks and the role rules. That order matters, since between rules of equal specificity
 * the later one wins. Widgets opt into a look, variant or role through properties that the
 * selectors match.
 */
#include "vantery/core/theme/theme.h"

#include "vantery/core/theme/app_theme.h"

namespace vantery {
namespace {

// Opaque colours are written as #rrggbb, translucent ones as rgba() with the alpha as a fraction
// to three decimals. A colour at 12 % gets alpha 31 from withAlpha, as 0.12 * 255 = 30.6 rounds
// up, and comes out here as 0.122.
QString css(QRgb c) {
    if (qAlpha(c) == 255) return QColor::fromRgb(c).name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(qRed(c))
        .arg(qGreen(c))
        .arg(qBlue(c))
        .arg(QString::number(qAlpha(c) / 255.0, 'f', 3));
}

// `fg` at `opacity` laid over the opaque `bg`: the state layers of hovered and pressed controls.
QRgb over(QRgb fg, double opacity, QRgb bg) {
    // Mixes one channel: black at 0.12 on white gives 0 * 0.12 + 255 * 0.88 = 224.4, so 224. The
    // colour is then built with qRgb, so it is opaque and the alpha of both inputs is ignored. A
    // state layer made this way is a plain fill that does not depend on what lies behind the
    // control.
    const auto mix = [&](int f, int b) { return qRound(f * opacity + b * (1 - opacity)); };
    return qRgb(mix(qRed(fg), qRed(bg)), mix(qGreen(fg), qGreen(bg)), mix(qBlue(fg), qBlue(bg)));
}

// Replaces the colour's own alpha instead of multiplying by it. Unlike over, it leaves the
// blending to the painter, so the background need not be known here. The opacity must lie in 0..1,
// because qRgba keeps only eight bits of alpha.
QRgb withAlpha(QRgb c, double opacity) { return qRgba(qRed(c), qGreen(c), qBlue(c), qRound(opacity * 255)); }

// Setting a colour without naming a group fills the active, inactive and disabled groups alike, so
// the disabled colours have to be set last; moved up, they would be overwritten by the general
// ones.
QPalette paletteFor(const ColorScheme &s) {
    using R = ColorRole;
    const auto c = [&](R role) { return QColor::fromRgba(s[role]); };
    QPalette p;
    p.setColor(QPalette::Window, c(R::surface));
    p.setColor(QPalette::WindowText, c(R::onSurface));
    p.setColor(QPalette::Base, c(R::surface));
    p.setColor(QPalette::AlternateBase, c(R::surfaceContainerLow));
    p.setColor(QPalette::Text, c(R::onSurface));
    p.setColor(QPalette::PlaceholderText, c(R::onSurfaceVariant));
    p.setColor(QPalette::Button, c(R::surfaceContainerLow));
    p.setColor(QPalette::ButtonText, c(R::primary));
    p.setColor(QPalette::BrightText, c(R::error));
    // The same pair serves as the selection colours of text fields in styleSheetFor. Change the
    // two together, or selections drawn from the palette and from the sheet will differ.
    p.setColor(QPalette::Highlight, c(R::primary));
    p.setColor(QPalette::HighlightedText, c(R::onPrimary));
    p.setColor(QPalette::Link, c(R::primary));
    p.setColor(QPalette::LinkVisited, c(R::tertiary));
    p.setColor(QPalette::ToolTipBase, c(R::inverseSurface));
    p.setColor(QPalette::ToolTipText, c(R::inverseOnSurface));
    p.setColor(QPalette::Light, c(R::surfaceBright));
    p.setColor(QPalette::Midlight, c(R::surfaceContainerHigh));
    p.setColor(QPalette::Mid, c(R::outlineVariant));
    p.setColor(QPalette::Dark, c(R::outline));
    p.setColor(QPalette::Shadow, c(R::shadow));
    // Disabled content is on-surface at 38 %, disabled containers at 12 %.
    const QRgb disabledText = over(s[R::onSurface], 0.38, s[R::surface]);
    // Only the disabled group changes here. The text colour was mixed over surface beforehand and
    // is opaque, so on another background it still carries the tint of surface.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        p.setColor(QPalette::Disabled, role, QColor::fromRgb(disabledText));
    }
    p.setColor(QPalette::Disabled, QPalette::Button, QColor::fromRgb(over(s[R::onSurface], 0.12, s[R::surface])));
    return p;
}

// One rule per role and part (theme_roles.h): a widget that names a role takes its colour
// from whichever theme is in force.
QString roleRules(const ColorScheme &s) {
    QString rules;
    // Walking the roles by index works because the enum's members and kColorRoleCount come from
    // the same list and no member has an explicit value, so the indexes run from 0 to the count
    // less one. A role added to that list gets its four rules without a change here.
    for (int i = 0; i < kColorRoleCount; ++i) {
        const auto role = static_cast<ColorRole>(i);
        const QString name = colorRoleName(role);
        const QString value = css(s[role]);
        // The selectors compare a property's text, so a widget must spell the role just as
        // colorRoleName returns it. Qt does not re-evaluate such selectors by itself when the
        // property changes later; the widget's style has to be polished again.
        rules += QStringLiteral("QWidget[roleText=\"%1\"] { color: %2; }\n").arg(name, value);
        rules += QStringLiteral("QWidget[roleFill=\"%1\"] { background-color: %2; }\n").arg(name, value);
        rules += QStringLiteral("QWidget[roleEdge=\"%1\"] { border: 1px solid %2; }\n").arg(name, value);
        // The :hover state makes this rule more specific than the roleFill one, so a widget with
        // both shows its fill until the pointer is on it.
        rules += QStringLiteral("QWidget[roleHover=\"%1\"]:hover { background-color: %2; }\n").arg(name, value);
    }
    // One rule serves every role: it tests only that roleText is present, and its :disabled state
    // outweighs the plain roleText rules above. Text in the error or primary role therefore also
    // fades to onSurface at 38 % when its widget is disabled.
    rules += QStringLiteral("QWidget[roleText]:disabled { color: %1; }\n")
                 .arg(css(withAlpha(s[ColorRole::onSurface], 0.38)));
    return rules;
}

// The kit's named looks (setKitLook).
QString kitLooks(const ColorScheme &s) {
    using R = ColorRole;
    const auto c = [&](R role) { return css(s[role]); };
    // The text has seventeen place markers, filled by two arg calls of nine and eight values. Each
    // call serves the lowest numbers still present: %1 to %9 first, then %10 to %17. A number
    // dropped from the text would shift the values after it, so keep the numbering without gaps.
    // The values of the first call hold no percent sign, so the second cannot mistake them for
    // markers. %1 and %7 are the same role, one for borders and one for the divider's fill.
    return QStringLiteral(
               "QLabel[look=\"keycap\"] { font-size: 12px; border: 1px solid %1; border-radius: 4px;"
               " background: %2; color: %3; padding: 2px 6px; }\n"
               "QLabel[look=\"badge\"] { color: %4; background: %5; border-radius: 8px; padding: 1px 8px; }\n"
               "QLabel[look=\"caption\"] { color: %6; font-size: 12px; }\n"
               "QLabel[look=\"section-title\"] { color: %6; font-size: 12px; font-weight: 600; }\n"
               "QWidget[look=\"divider\"] { background: %7; }\n"
               // The remote-control banner over the shared screen: dark in every theme, as the
               // presenter's desktop around it may be anything.
               "QWidget[look=\"hud\"] { background: #2B2D31; }\n"
               "QWidget[look=\"hud\"] QLabel { color: #F2F3F5; background: transparent; }\n"
               "QWidget[look=\"hud\"] QLabel[detail=\"true\"] { color: #DBDEE1; }\n"
               // Its Stop: a light red fill, 5.8:1 on the panel, its words 7.1:1 on the fill.
               "QWidget[look=\"hud\"] QPushButton { background: #F28B82; color: #3C0A06; border: none;"
               " border-radius: 6px; padding: 6px 14px; font-weight: 600; }\n"
               "QWidget[look=\"hud\"] QPushButton:pressed { background: #F6AEA9; }\n"
               "QLabel[look=\"danger\"], QPushButton[look=\"danger\"] { color: %8; }\n"
               "QPushButton[look=\"danger-filled\"]:enabled { background: %8; color: %9; border: none; }\n"
               "QPushButton[look=\"segment\"] { border: 1px solid %10; padding: 6px 16px; background: transparent;"
               " color: %3; }\n"
               // The choice stands out from the others by its fill, not only by a tint.
               "QPushButton[look=\"segment\"]:checked { background: %16; color: %17; border-color: %16; }\n"
               "QWidget[look=\"row\"] { border-radius: 12px; }\n"
               "QFrame[look=\"error-card\"] { background: %12; border-radius: 12px; }\n"
               "QFrame[look=\"error-card\"] QLabel { color: %13; }\n"
               "QListWidget[look=\"list\"] { border: 1px solid %1; border-radius: 8px; background: %11; }\n"
               "QListWidget[look=\"list\"]::item { padding: 6px 8px; color: %3; }\n"
               "QListWidget[look=\"list\"]::item:selected { background: %5; color: %4; }\n"
               "QMenu[look=\"row-menu\"]::item { min-height: 48px; padding: 0 24px 0 12px; }\n"
               "QMenu[look=\"row-menu\"]::icon { padding-left: 12px; }\n"
               "QPushButton[look=\"jump\"] { background: %14; color: %15; border: none; border-radius: 16px;"
               " padding: 6px 16px; font-weight: 600; }\n")
        .arg(c(R::outlineVariant), c(R::surfaceContainerHigh), c(R::onSurface), c(R::onSecondaryContainer),
             c(R::secondaryContainer), c(R::onSurfaceVariant), c(R::outlineVariant), c(R::error), c(R::onError))
        .arg(c(R::outline), c(R::surface), c(R::errorContainer), c(R::onErrorContainer), c(R::primaryContainer),
             c(R::onPrimaryContainer), c(R::primary), c(R::onPrimary));
}

// Looks of single screens, written with {role} names that the theme fills in. Media
// overlays keep white on black in every theme, and the sidebar's colours come from the seed.
const char *const kScreenLooks = R"(
QFrame[look="outlined-card"] { border: 1px solid {outlineVariant}; border-radius: 12px; }
QToolButton[look="flat-row"] { text-align: left; padding: 6px 12px; border: none; background: transparent; color: {onSurface}; }
QToolButton[look="flat-row"]:checked { background: {secondaryContainer}; color: {onSecondaryContainer}; border: 2px solid {primary}; border-radius: 8px; padding: 4px 10px; }
QToolButton[look="flat-title"] { text-align: left; padding: 6px 0; border: none; background: transparent; color: {onSurface}; }
QPushButton[look="left-aligned"] { text-align: left; padding: 8px 8px; }
QCheckBox[look="roomy"] { padding: 10px 16px; }
QLabel[look="disc"] { border-radius: 32px; background: {surfaceContainerLow}; }
QLabel[look="note"] { border-radius: 8px; background: {surfaceContainerLow}; }
QPushButton[look="choice-chip"]:checked { background: {primary}; color: {onPrimary}; border-color: {primary}; }
QPushButton[look="chip"] { border: 1px solid {outlineVariant}; border-radius: 8px; padding: 4px 10px; }
QFrame[look="tile"] { background: {surfaceContainerHigh}; border-radius: 8px; }
QTabBar[look="underline-tabs"]::tab { background: transparent; color: {onSurfaceVariant}; padding: 8px 12px; border: none; border-bottom: 2px solid transparent; }
QTabBar[look="underline-tabs"]::tab:selected { color: {primary}; border-bottom: 2px solid {primary}; }
QFrame[look="popover"] { background: {surfaceContainerLow}; border: 1px solid {outlineVariant}; border-radius: 12px; }
QFrame[look="sheet"] { background: {surfaceContainerLow}; border-top-left-radius: 16px; border-top-right-radius: 16px; }
QLabel[look="on-media"], QToolButton[look="on-media"] { color: white; }
QPushButton[look="on-media"] { border: none; background: transparent; padding: 6px 12px; color: white; font-weight: 600; }
QPushButton[look="link-button"] { border: none; background: transparent; padding: 6px 12px; color: {primary}; font-weight: 600; }
QFrame[look="clear-window"] { background: transparent; }
QWidget[look="dot"] { background: {primary}; border-radius: 4px; }
QScrollArea[look="clear-scroll"], QScrollArea[look="clear-scroll"] > QWidget, QScrollArea[look="clear-scroll"] > QWidget > QWidget { background: transparent; border: none; }
QAbstractScrollArea[look="clear-list"] { background: transparent; }
QWidget[look="sidebar-divider"] { background: rgba(255, 255, 255, 0.157); }
QLabel[look="count-badge"] { background: {error}; color: {onError}; border-radius: 7px; padding: 0 3px; }
QToolButton[look="handle-button"] { border: 1px solid {outlineVariant}; border-radius: 8px; padding: 0; }
QLabel[look="on-sidebar"] { color: white; }
QPushButton[look="meeting-return"] { background: white; color: {sidebar}; border: none; border-radius: 12px; padding: 0 12px; min-height: 0; font-weight: 600; }
QLineEdit[look="sidebar-search"] { background: rgba(255, 255, 255, 0.118); border: 1px solid rgba(255, 255, 255, 0.196); border-radius: 8px; padding: 0 10px; }
QLineEdit[look="sidebar-search"][focusRing="true"] { border: 2px solid white; padding: 0 9px; }
QToolButton[look="round-filled"] { background: {primary}; border-radius: 18px; }
QFrame[look="field-box"] { border: 1px solid {outline}; border-radius: 12px; background: {surfaceContainerLowest}; }
QFrame[look="field-box"][active="true"] { border: 2px solid {primary}; }
QFrame[look="field-box"][dim="true"] { border: 1px solid {outline@38}; }
QListWidget[look="popup-list"] { border: 1px solid {outlineVariant}; border-radius: 8px; background: {surfaceContainer}; padding: 2px; }
QListWidget[look="popup-list"]::item { padding: 4px 6px; color: {onSurface}; }
QListWidget[look="popup-list"]::item:selected { background: {primaryContainer}; color: {onPrimaryContainer}; border-radius: 6px; }
QTextEdit[look="bare"] { border: none; background: transparent; }
QFrame[look="toolbar-card"] { background: {surfaceContainerHigh}; border: 1px solid {outlineVariant}; border-radius: 8px; }
QFrame[look="toolbar-card"] QToolButton { color: {onSurface}; }
QFrame[look="hover-toolbar"] { background: {surfaceContainerLow}; border: 1px solid {outlineVariant}; border-radius: 8px; }
QFrame[look="hover-toolbar"] QToolButton { border: none; border-radius: 6px; padding: 3px; }
QFrame[look="hover-toolbar"] QToolButton:hover { background: {surfaceContainerHighest}; }
QToolButton[look="scrim"] { background: rgba(0, 0, 0, 0.541); border-radius: 11px; }
QToolButton[look="alt-badge"] { background: rgba(0, 0, 0, 0.541); color: white; font-weight: bold; border-radius: 6px; padding: 1px 4px; }
QToolButton[look="alt-badge-set"] { background: {primary}; color: {onPrimary}; font-weight: bold; border-radius: 6px; padding: 1px 4px; }
QLabel[look="scrim-disc"] { color: white; background: rgba(0, 0, 0, 0.541); border-radius: 14px; }
QLabel[look="tag"] { border: 1px solid {outlineVariant}; border-radius: 3px; padding: 0 4px; font-size: 10px; font-weight: 600; }
QWidget[look="avatar-disc"] { border-radius: 18px; background: {secondaryContainer}; }
QPushButton[look="tab"] { border: none; border-bottom: 2px solid transparent; border-radius: 0; padding: 0 16px; font-weight: 600; color: {onSurfaceVariant}; background: transparent; }
QPushButton[look="tab"]:checked { border-bottom-color: {primary}; color: {primary}; }
QPushButton[look="tonal-pill"] { background: {secondaryContainer}; color: {onSecondaryContainer}; border: none; border-radius: 16px; padding: 6px 16px; outline: none; }
QPushButton[look="segment-square"] { border: 1px solid {outline}; border-radius: 0; padding: 8px 10px; background: transparent; color: {onSurface}; }
QPushButton[look="segment-square"]:checked { background: {primary}; color: {onPrimary}; border-color: {primary}; }
QPushButton[look="follow-on"] { padding: 2px 12px; border: 1px solid {outline}; border-radius: 14px; color: {primary}; background: transparent; }
QPushButton[look="follow-off"] { padding: 2px 12px; color: {primary}; }
QFrame[look="divider"] { border: none; }
QPushButton[look="choice-card"] { border: 1px solid {outlineVariant}; border-radius: 8px; text-align: left; background: transparent; }
QPushButton[look="choice-card-on"] { border: 2px solid {primary}; border-radius: 8px; text-align: left; background: transparent; }
QToolButton[look="toggle-chip"] { border: 1px solid {outline}; border-radius: 14px; padding: 4px 8px; }
QToolButton[look="toggle-chip"]:checked { background: {primary}; color: {onPrimary}; border-color: {primary}; }
QToolButton[look="round-tonal"] { border-radius: 16px; background: {primaryContainer}; }
)";

// Fills in the {role} tokens of kScreenLooks. The closing brace is part of each token searched
// for, so {surface} cannot match inside {surfaceContainer} and the roles may be replaced in any
// order. The braces of the rules themselves are left alone because a space follows them, not a
// role name.
QString screenLooks(const ColorScheme &s) {
    QString sheet = QString::fromLatin1(kScreenLooks);
    for (int i = 0; i < kColorRoleCount; ++i) {
        const auto role = static_cast<ColorRole>(i);
        const QString name = colorRoleName(role);
        // The @38 form gives the role at 38 % opacity, as {outline@38} does for the dimmed field
        // box. It is a token of its own; another opacity would need another replacement here.
        sheet.replace(QLatin1Char('{') + name + QLatin1String("@38}"), css(withAlpha(s[role], 0.38)));
        sheet.replace(QLatin1Char('{') + name + QLatin1Char('}'), css(s[role]));
    }
    // The sidebar is not a role, so the loop leaves this token. Its colour is derived from the
    // seed, and the scheme's dark flag is not passed on. A token that matches neither a role nor
    // this name would stay in the sheet as written.
    sheet.replace(QLatin1String("{sidebar}"), css(AppTheme::sidebarBackground(s.seed())));
    return sheet;
}

// Material-like controls: outlined text fields (1-unit side, radius 4, 2-unit primary
// side when focused), filled, tonal, outlined and text buttons with state layers. A button's
// focus ring is drawn around it by the kit's focus ring, clear of its fill.
QString styleSheetFor(const ColorScheme &s) {
    using R = ColorRole;
    const auto c = [&](R role) { return css(s[role]); };
    // These are kept as numbers beside c, which gives text, because over can only mix numbers.
    const QRgb primary = s[R::primary];
    const QRgb onPrimary = s[R::onPrimary];
    const QRgb tonal = s[R::secondaryContainer];
    const QRgb onTonal = s[R::onSecondaryContainer];
    // Buttons without a fill of their own get hover and pressed colours mixed over this one, so on
    // a different container those states still show a tint of surface.
    const QRgb surface = s[R::surface];
    QString sheet;
    // A style sheet stops the palette reaching children; plain text keeps the scheme's colour.
    sheet += QStringLiteral("QLabel, QCheckBox, QRadioButton { color: %1; }\n").arg(c(R::onSurface));
    // Border and padding add up to 8 px vertically and 12 px horizontally in each state (1 + 7 and
    // 1 + 11, or 2 + 6 and 2 + 10), so a field's text does not move when the thicker side appears.
    // The error rule follows the focus rule with equal specificity, so a focused line edit in
    // error shows the error colour. Focus is matched through the focusRing property and not
    // :focus, so the thick side appears only on a widget that has the property set.
    sheet += QStringLiteral(
                 "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
                 " border: 1px solid %1; border-radius: 4px; padding: 7px 11px; background: transparent;"
                 " selection-background-color: %3; selection-color: %4; }\n"
                 // A text field's ink comes from the palette: a sheet's colour would also make its
                 // hint that colour at half opacity, about 4.4:1 in dark, where the palette's hint
                 // colour reads at 4.5:1 and more.
                 "QSpinBox, QComboBox { color: %2; }\n"
                 "QLineEdit[focusRing=\"true\"], QPlainTextEdit[focusRing=\"true\"], QTextEdit[focusRing=\"true\"],"
                 " QSpinBox[focusRing=\"true\"], QComboBox[focusRing=\"true\"] {"
                 " border: 2px solid %3; padding: 6px 10px; }\n"
                 "QLineEdit[error=\"true\"] { border: 2px solid %5; padding: 6px 10px; }\n"
                 "QLineEdit:disabled { border-color: %6; color: %6; }\n")
                 .arg(c(R::outline), c(R::onSurface), c(R::primary), c(R::onPrimary), c(R::error),
                      css(withAlpha(s[R::onSurface], 0.38)));
    // At its minimum the plain button is 20 + 2 * 9 + 2 * 1 = 40 px high, and the radius of 20
    // makes its ends round. The four states are equally specific, so their order decides: pressed
    // beats hover, checked beats both and disabled beats them all. Keep disabled last when adding
    // a state.
    sheet +=
        QStringLiteral(
            "QPushButton { border: 1px solid %1; border-radius: 20px; padding: 9px 23px; min-height: 20px;"
            " background: transparent; color: %2; font-weight: 600; }\n"
            "QPushButton:hover { background: %3; }\n"
            "QPushButton:pressed { background: %4; }\n"
            // A chosen filter, view or scope reads as chosen: filled, not a tint of the surface.
            "QPushButton:checked { background: %7; color: %8; border-color: %7; }\n"
            "QPushButton:disabled { border-color: %5; color: %6; background: transparent; }\n")
            .arg(c(R::outline), c(R::primary), css(over(primary, 0.08, surface)), css(over(primary, 0.12, surface)),
                 css(withAlpha(s[R::onSurface], 0.12)), css(withAlpha(s[R::onSurface], 0.38)), css(primary),
                 css(onPrimary));
    // With no border the padding grows by the missing pixel, from 9 and 23 to 10 and 24, so these
    // variants keep the plain button's size. Their base rules weigh as much as QPushButton:hover
    // above and come later, so the plain hover tint does not reach them. Each has a hover fill of
    // its own, mixed from its label colour over its fill. The disabled rule follows the hover
    // rules so that a disabled button under the pointer does not light up.
    sheet += QStringLiteral(
                 "QPushButton[variant=\"filled\"] { border: none; padding: 10px 24px; background: %1; color: %2; }\n"
                 "QPushButton[variant=\"filled\"]:hover { background: %3; }\n"
                 "QPushButton[variant=\"filled\"]:pressed { background: %4; }\n"
                 "QPushButton[variant=\"tonal\"] { border: none; padding: 10px 24px; background: %5; color: %6; }\n"
                 "QPushButton[variant=\"tonal\"]:hover { background: %7; }\n"
                 "QPushButton[variant=\"filled\"]:disabled, QPushButton[variant=\"tonal\"]:disabled {"
                 " background: %8; color: %9; }\n")
                 .arg(css(primary), css(onPrimary), css(over(onPrimary, 0.08, primary)),
                      css(over(onPrimary, 0.12, primary)), css(tonal), css(onTonal), css(over(onTonal, 0.08, tonal)),
                      css(withAlpha(s[R::onSurface], 0.12)), css(withAlpha(s[R::onSurface], 0.38)));
    // A chosen tool button (a segment, a filter, a toggle) shows the choice by an edge in the
    // primary colour, 3:1 and more on any surface, where the platform's sunken look is a tint of
    // it. The edge and its padding take the platform frame's room, so choosing moves nothing.
    sheet += QStringLiteral("QToolButton:checked { border: 2px solid %1; border-radius: 6px; padding: 1px;"
                            " background: %2; color: %3; }\n")
                 .arg(css(primary), css(tonal), css(onTonal));
    // A text push button keeps the height of the other variants, with 10 px of padding and no
    // border, but takes only 12 px at each side. Tool buttons share these rules, so both classes
    // look alike when they carry the variant.
    sheet += QStringLiteral(
                 "QPushButton[variant=\"text\"], QToolButton[variant=\"text\"] { border: none; padding: 10px 12px;"
                 " background: transparent; color: %1; }\n"
                 "QPushButton[variant=\"text\"]:hover, QToolButton[variant=\"text\"]:hover { background: %2; }\n"
                 // A "⋮" or a word that opens a menu needs no arrow of its own.
                 "QToolButton[variant=\"text\"]::menu-indicator { image: none; width: 0; }\n"
                 // As specific as the variant's colour and after it: a disabled text button looks disabled.
                 "QPushButton[variant=\"text\"]:disabled, QToolButton[variant=\"text\"]:disabled {"
                 " color: %5; background: transparent; }\n"
                 "QToolTip { background: %3; color: %4; border: none; border-radius: 4px; padding: 4px 8px; }\n")
                 .arg(c(R::primary), css(over(primary, 0.08, surface)), c(R::inverseSurface), c(R::inverseOnSurface),
                      css(withAlpha(s[R::onSurface], 0.38)));
    // Scroll bars: a handle in the outline's ink on a clear groove, so it stands out from what is
    // behind it in either theme (the platform style's handle is the surface's own tint).
    sheet += QStringLiteral(
                 "QScrollBar:vertical { background: transparent; width: 12px; margin: 0; }\n"
                 "QScrollBar:horizontal { background: transparent; height: 12px; margin: 0; }\n"
                 "QScrollBar::handle { background: %1; border-radius: 3px; margin: 3px; }\n"
                 "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }\n"
                 "QScrollBar::handle:vertical { min-height: 32px; }\n"
                 "QScrollBar::handle:horizontal { min-width: 32px; }\n"
                 "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }\n"
                 "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
                 .arg(c(R::outline), c(R::onSurfaceVariant));
    // Check box and radio indicators drawn from roles: the platform style's own indicators
    // nearly vanish on a dark surface.
    sheet += QStringLiteral(
                 "QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px;"
                 " border: 2px solid %1; background: transparent; }\n"
                 "QCheckBox::indicator { border-radius: 3px; }\n"
                 "QRadioButton::indicator { border-radius: 9px; }\n"
                 "QCheckBox::indicator:checked { border-color: %2; background: %2; image: url(%4); }\n"
                 "QRadioButton::indicator:checked { border-color: %2; background: qradialgradient(cx: 0.5, cy: 0.5,"
                 " radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %2, stop: 0.55 %2, stop: 0.6 transparent); }\n"
                 "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: %3; }\n")
                 .arg(c(R::onSurfaceVariant), c(R::primary), css(withAlpha(s[R::onSurface], 0.38)),
                      qGray(s[R::onPrimary]) > 128 ? QStringLiteral(":/theme/check_light.svg")
                                                   : QStringLiteral(":/theme/check_dark.svg"));
    // A selector with one look property weighs as much as a type with one state, such as
    // QPushButton:hover, so these rules override the general ones only because they come later. A
    // look that sets a background thereby hides the general hover and checked fills and has to
    // state its own, as segment does for checked.
    sheet += kitLooks(s);
    // Where the kit and a screen use equally specific selectors, the screen's rule wins by coming
    // second. The two also combine: a QFrame with the divider look takes its fill from the kit and
    // loses its border here.
    sheet += screenLooks(s);
    // Last, so that a role a widget asks for wins over its type's colours.
    sheet += roleRules(s);
    return sheet;
}

}  // namespace

// The palette and the sheet are computed from the parameter, not from _scheme, so the result does
// not depend on the order in which the class declares its members.
Theme::Theme(ColorScheme scheme) : _scheme(scheme), _palette(paletteFor(scheme)), _styleSheet(styleSheetFor(scheme)) {}

}  // namespace vantery
