/*
 * Draws as much of a text as fits on one line and keeps the uncut string apart, so the label can
 * be cut again from the original after each resize or font change. While the text is cut, the
 * tooltip holds it in full.
 */
#include "vantery/core/widgets/eliding_label.h"

#include <QtCore/QEvent>

namespace vantery {

ElidingLabel::ElidingLabel(const QString &text, QWidget *parent) : QLabel(parent) {
    // With QLabel's default automatic format, a text that looks like HTML would be rendered as
    // markup.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidingLabel::setFullText(const QString &text) {
    _full = text;
    setAccessibleName(text);
    elide();
}

// QLabel's own minimum width would follow the text and stop a layout from squeezing the label;
// zero lets it shrink.
QSize ElidingLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidingLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    elide();
}

// A new font changes the text's width without any resize, so the cut is worked out again here.
void ElidingLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void ElidingLabel::elide() {
    const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, qMax(0, contentsRect().width()));
    // Cut or not, the whole text is a hover away.
    setToolTip(shown == _full ? QString() : _full);
    // Setting the text makes QLabel update its geometry, so an unchanged string is not set again.
    if (shown != text()) setText(shown);
}

}  // namespace vantery
