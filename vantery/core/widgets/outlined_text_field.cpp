/*
 * Paints a box and a label around a frameless line edit, with one line of text below. The parent
 * does the painting while the edit holds text and focus, so changes in the edit have to trigger a
 * repaint here. Helper and error texts share the line below, where the error wins.
 */
#include "vantery/core/widgets/outlined_text_field.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"

namespace vantery {
namespace {

constexpr int kBoxHeight = 48;
constexpr int kFloatingLabelPx = 12;

}  // namespace

OutlinedTextField::OutlinedTextField(const QString &label, QWidget *parent) : QWidget(parent), _label(label) {
    setAttribute(Qt::WA_Hover);
    auto *column = new QVBoxLayout(this);
    // Room above the box for the floating label.
    column->setContentsMargins(0, kFloatingLabelPx / 2, 0, 0);
    column->setSpacing(4);
    _edit = new QLineEdit(this);
    // The label is painted and is no widget, so a reader learns the name from here.
    _edit->setAccessibleName(label);
    _edit->setFixedHeight(kBoxHeight);
    _edit->setTextMargins(14, 0, 14, 0);
    // Takes away the edit's own frame and background, so that the box painted beneath it shows.
    _edit->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0; }"));
    // Focus events go to the edit alone; the filter passes them on as repaints of this widget.
    _edit->installEventFilter(this);
    connect(_edit, &QLineEdit::textChanged, this, [this] { update(); });
    column->addWidget(_edit);
    _below = new QLabel(this);
    _below->setObjectName(QStringLiteral("text-field-below"));
    _below->setContentsMargins(16, 0, 16, 0);
    _below->setWordWrap(true);
    column->addWidget(_below);
    // The message's colour is the theme's where the field is shown, not where it was made.
    followTheme(this, [this](QWidget *) { updateBelow(); });
}

void OutlinedTextField::setHelperText(const QString &text) {
    _helper = text;
    updateBelow();
}

void OutlinedTextField::setErrorText(const QString &text) {
    _error = text;
    _edit->setProperty("error", !text.isEmpty());
    updateBelow();
    update();
}

bool OutlinedTextField::labelFloats() const { return _edit->hasFocus() || !_edit->text().isEmpty(); }

// The line is hidden when both texts are empty, so it takes no room in the layout.
void OutlinedTextField::updateBelow() {
    const ThemePtr theme = AppTheme::resolve(this);
    const bool error = !_error.isEmpty();
    _below->setText(error ? _error : _helper);
    _below->setVisible(!_below->text().isEmpty());
    QFont small = _below->font();
    small.setPixelSize(kFloatingLabelPx);
    _below->setFont(small);
    _below->setStyleSheet(
        QStringLiteral("color: %1;").arg(theme->color(error ? ColorRole::error : ColorRole::onSurfaceVariant).name()));
}

bool OutlinedTextField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
}

void OutlinedTextField::paintEvent(QPaintEvent *) {
    const ThemePtr theme = AppTheme::resolve(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = _edit->hasFocus();
    const bool error = !_error.isEmpty();
    const bool floats = labelFloats();
    const QColor side = error     ? theme->color(ColorRole::error)
                        : focused ? theme->color(ColorRole::primary)
                                  : theme->color(ColorRole::outline);
    const double width = focused || error ? 2.0 : 1.0;
    // A pen draws half its width to each side of the path. Moving in by that half, 1 for a width
    // of 2, keeps the stroke within the edit's rectangle.
    const QRectF box = QRectF(_edit->geometry()).adjusted(width / 2, width / 2, -width / 2, -width / 2);

    QFont labelFont = font();
    labelFont.setPixelSize(floats ? kFloatingLabelPx : 16);
    const QFontMetricsF metrics(labelFont);
    const double labelWidth = metrics.horizontalAdvance(_label);

    QPainterPath outline;
    outline.addRoundedRect(box, 4, 4);
    if (floats && !_label.isEmpty()) {
        // A gap in the top side where the label sits.
        QPainterPath gap;
        // Leaves 4 units free on each side of the text: a label 40 wide runs from 14 to 54, and
        // the gap from 10 to 58.
        gap.addRect(QRectF(box.left() + 10, box.top() - 3, labelWidth + 8, 6));
        QPainterPath visible;
        visible.addRect(QRectF(rect()));
        p.setClipPath(visible.subtracted(gap));
    }
    p.setPen(QPen(side, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    // The label sits in the gap just cut out and would be clipped away without this.
    p.setClipping(false);

    if (_label.isEmpty()) return;
    p.setFont(labelFont);
    p.setPen(error     ? theme->color(ColorRole::error)
             : focused ? theme->color(ColorRole::primary)
                       : theme->color(ColorRole::onSurfaceVariant));
    if (floats) {
        // The point is the baseline. An ascent of 11 puts it 4.5 below the side, so the letters
        // straddle the line.
        p.drawText(QPointF(box.left() + 14, box.top() + metrics.ascent() / 2 - 1), _label);
    } else {
        // Keeps 14 free at both ends, the same as the edit's text margins, so the label stands
        // where typed text will.
        p.drawText(QRectF(box.left() + 14, box.top(), box.width() - 28, box.height()), Qt::AlignVCenter, _label);
    }
}

}  // namespace vantery
