#pragma once

// Where a line made by the one helper (ShownText) is painted or titles a window: the painting and
// window code that draws member text takes a ShownText, so a row, a delegate or a window cannot
// draw a member's raw text.

#include <QtCore/QRectF>
#include <QtGui/QFontMetrics>
#include <QtGui/QFontMetricsF>

#include "vantery/core/models/chat/display_text.h"

class QPainter;
class QWidget;

namespace vantery {

class AppLocalizations;

// The line cut to `width` pixels with an ellipsis in the font of `metrics`.
ShownText elidedShown(const QFontMetrics &metrics, const ShownText &text, int width,
                      Qt::TextElideMode mode = Qt::ElideRight);
// A file's name (as shownFileLine made it) cut to `width` pixels: the middle of its stem gives way
// and its extension stays in sight, so padding or a long stem never hides what kind of file it is.
ShownText elidedFileName(const QFontMetricsF &metrics, const ShownText &name, qreal width);
// Paints the line in `box` with `flags`, as QPainter::drawText does.
void drawShown(QPainter &painter, const QRectF &box, int flags, const ShownText &text);
// The window's title, which the desktop draws in its title bar, taskbar and switcher: on one line
// and never empty (windowTitleText).
void setShownWindowTitle(QWidget *window, const ShownText &title);
// A window's title that carries a member's text (a name, a title they gave): the text as shownText
// makes it in the member's form ("Ben (member)"), which none of the app's own windows takes;
// `fallback` when nothing of it shows.
ShownText memberWindowTitle(const AppLocalizations &t, QStringView text, QStringView fallback);

}  // namespace vantery
