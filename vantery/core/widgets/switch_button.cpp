/*
 * Paints a checkable button as a rounded track with a round knob that sits right when on and left
 * when off. Colours come from the theme on each paint, and disabling only fades them.
 */
#include "vantery/core/widgets/switch_button.h"

#include <QtGui/QPainter>

#include "vantery/core/theme/app_theme.h"

namespace vantery {

SwitchButton::SwitchButton(QWidget *parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitchButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePtr theme = AppTheme::resolve(this);
    const bool on = isChecked();
    QColor track = on ? theme->color(ColorRole::primary) : theme->color(ColorRole::surfaceContainerHighest);
    QColor knob = on ? theme->color(ColorRole::onPrimary) : theme->color(ColorRole::outline);
    if (!isEnabled()) {
        track.setAlphaF(0.38);
        knob.setAlphaF(0.6);
    }
    // Inset by a pixel so the 1.5 pixel outline, centred on the edge, is not clipped.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(on ? Qt::NoPen : QPen(theme->color(ColorRole::outline), 1.5));
    p.setBrush(track);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // At 40 by 24 the track is 38 by 22: on, the knob is 16 wide at x 20; off, 12 wide at x 6.
    const double d = on ? r.height() - 6 : r.height() - 10;
    const double x = on ? r.right() - 3 - d : r.left() + 5;
    p.setPen(Qt::NoPen);
    p.setBrush(knob);
    p.drawEllipse(QRectF(x, r.center().y() - d / 2, d, d));
    if (hasFocus()) {
        p.setPen(QPen(theme->color(ColorRole::primary), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    }
}

}  // namespace vantery
