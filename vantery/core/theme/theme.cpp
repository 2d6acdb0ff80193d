#include "vantery/core/theme/theme.h"

namespace vantery {
namespace {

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
    const auto mix = [&](int f, int b) { return qRound(f * opacity + b * (1 - opacity)); };
    return qRgb(mix(qRed(fg), qRed(bg)), mix(qGreen(fg), qGreen(bg)), mix(qBlue(fg), qBlue(bg)));
}

QRgb withAlpha(QRgb c, double opacity) { return qRgba(qRed(c), qGreen(c), qBlue(c), qRound(opacity * 255)); }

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
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        p.setColor(QPalette::Disabled, role, QColor::fromRgb(disabledText));
    }
    p.setColor(QPalette::Disabled, QPalette::Button, QColor::fromRgb(over(s[R::onSurface], 0.12, s[R::surface])));
    return p;
}

// Material-like controls: outlined text fields (1-unit side, radius 4, 2-unit primary
// side when focused), filled, tonal, outlined and text buttons with state layers, and a
// focus ring on every button.
QString styleSheetFor(const ColorScheme &s) {
    using R = ColorRole;
    const auto c = [&](R role) { return css(s[role]); };
    const QRgb primary = s[R::primary];
    const QRgb onPrimary = s[R::onPrimary];
    const QRgb tonal = s[R::secondaryContainer];
    const QRgb onTonal = s[R::onSecondaryContainer];
    const QRgb surface = s[R::surface];
    QString sheet;
    // A style sheet stops the palette reaching children; plain text keeps the scheme's colour.
    sheet += QStringLiteral("QLabel, QCheckBox, QRadioButton { color: %1; }\n").arg(c(R::onSurface));
    sheet += QStringLiteral(
                 "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
                 " border: 1px solid %1; border-radius: 4px; padding: 7px 11px; background: transparent;"
                 " color: %2; selection-background-color: %3; selection-color: %4; }\n"
                 "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {"
                 " border: 2px solid %3; padding: 6px 10px; }\n"
                 "QLineEdit[error=\"true\"] { border: 2px solid %5; padding: 6px 10px; }\n"
                 "QLineEdit:disabled { border-color: %6; color: %6; }\n")
                 .arg(c(R::outline), c(R::onSurface), c(R::primary), c(R::onPrimary), c(R::error),
                      css(withAlpha(s[R::onSurface], 0.38)));
    sheet +=
        QStringLiteral(
            "QPushButton { border: 1px solid %1; border-radius: 20px; padding: 9px 23px; min-height: 20px;"
            " background: transparent; color: %2; font-weight: 600; }\n"
            "QPushButton:hover { background: %3; }\n"
            "QPushButton:pressed { background: %4; }\n"
            "QPushButton:focus { border: 2px solid %5; padding: 8px 22px; }\n"
            "QPushButton:disabled { border-color: %6; color: %7; background: transparent; }\n")
            .arg(c(R::outline), c(R::primary), css(over(primary, 0.08, surface)), css(over(primary, 0.12, surface)),
                 c(R::secondary), css(withAlpha(s[R::onSurface], 0.12)), css(withAlpha(s[R::onSurface], 0.38)));
    sheet += QStringLiteral(
                 "QPushButton[variant=\"filled\"] { border: none; padding: 10px 24px; background: %1; color: %2; }\n"
                 "QPushButton[variant=\"filled\"]:hover { background: %3; }\n"
                 "QPushButton[variant=\"filled\"]:pressed { background: %4; }\n"
                 "QPushButton[variant=\"filled\"]:focus { border: 2px solid %5; padding: 8px 22px; }\n"
                 "QPushButton[variant=\"tonal\"] { border: none; padding: 10px 24px; background: %6; color: %7; }\n"
                 "QPushButton[variant=\"tonal\"]:hover { background: %8; }\n"
                 "QPushButton[variant=\"tonal\"]:focus { border: 2px solid %5; padding: 8px 22px; }\n"
                 "QPushButton[variant=\"filled\"]:disabled, QPushButton[variant=\"tonal\"]:disabled {"
                 " background: %9; color: %10; }\n")
                 .arg(css(primary), css(onPrimary), css(over(onPrimary, 0.08, primary)),
                      css(over(onPrimary, 0.12, primary)), c(R::secondary), css(tonal), css(onTonal),
                      css(over(onTonal, 0.08, tonal)), css(withAlpha(s[R::onSurface], 0.12)))
                 .arg(css(withAlpha(s[R::onSurface], 0.38)));
    sheet += QStringLiteral(
                 "QPushButton[variant=\"text\"], QToolButton[variant=\"text\"] { border: none; padding: 10px 12px;"
                 " background: transparent; color: %1; }\n"
                 "QPushButton[variant=\"text\"]:hover, QToolButton[variant=\"text\"]:hover { background: %2; }\n"
                 "QPushButton[variant=\"text\"]:focus, QToolButton[variant=\"text\"]:focus {"
                 " border: 2px solid %3; padding: 8px 10px; }\n"
                 "QToolTip { background: %4; color: %5; border: none; border-radius: 4px; padding: 4px 8px; }\n")
                 .arg(c(R::primary), css(over(primary, 0.08, surface)), c(R::secondary), c(R::inverseSurface),
                      c(R::inverseOnSurface));
    return sheet;
}

}  // namespace

Theme::Theme(ColorScheme scheme) : _scheme(scheme), _palette(paletteFor(scheme)), _styleSheet(styleSheetFor(scheme)) {}

}  // namespace vantery
