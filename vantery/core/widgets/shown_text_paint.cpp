/*
 * Cuts, paints and titles with ShownText lines, unwrapping them only to hand the text to Qt. Qt
 * returns a cut line as a plain string, so the eliding functions wrap it again with appWords().
 */
#include "vantery/core/widgets/shown_text_paint.h"

#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

ShownText elidedShown(const QFontMetrics &metrics, const ShownText &text, int width, Qt::TextElideMode mode) {
    return ShownText::appWords(metrics.elidedText(text.line(), mode, width));
}

ShownText elidedFileName(const QFontMetricsF &metrics, const ShownText &name, qreal width) {
    const QString &line = name.line();
    if (metrics.horizontalAdvance(line) <= width) return name;
    // An extension at 0 would leave no stem to cut. Otherwise the tail's width is set aside first:
    // at width 100 with a tail of 18, the stem is cut to 82 and the tail is added back whole.
    if (const qsizetype ext = extensionStart(line); ext > 0) {
        const QString tail = line.sliced(ext);
        const qreal room = width - metrics.horizontalAdvance(tail);
        // With room for a letter and the ellipsis the stem gives way; else the whole name does.
        if (room >= metrics.horizontalAdvance(QStringLiteral("W\u2026"))) {
            return ShownText::appWords(metrics.elidedText(line.left(ext), Qt::ElideMiddle, room) + tail);
        }
    }
    return ShownText::appWords(metrics.elidedText(line, Qt::ElideMiddle, width));
}

void drawShown(QPainter &painter, const QRectF &box, int flags, const ShownText &text) {
    painter.drawText(box, flags, text.line());
}

void setShownWindowTitle(QWidget *window, const ShownText &title) {
    // A null window is ignored.
    if (window) window->setWindowTitle(windowTitleText(title.line()));
}

ShownText memberWindowTitle(const AppLocalizations &t, QStringView text, QStringView fallback) {
    return ShownText::appWords(t.desktopNotificationMemberNamed(shownText(text, fallback).line()));
}

}  // namespace vantery
