/*
 * Takes files from a paste or a drop and passes them to a callback that runs as a coroutine. The
 * paste side is asked by its field and answers whether the paste is used up; a flag held until the
 * callback finishes keeps a second paste from starting. The drop side filters its host's events,
 * shows a child overlay while acceptable files hover, and reads the offer only at the drop.
 * Neither side waits for the callback, so the event loop stays free.
 */
#include "vantery/features/files/presentation/file_intake_widgets.h"

#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "vantery/core/theme/app_theme.h"
#include "vantery/features/files/data/clipboard_intake.h"

namespace vantery::files {

FilePasteTarget::FilePasteTarget(std::function<bool()> acceptsFiles, FilesCallback onFiles, QObject *parent)
    : QObject(parent), _acceptsFiles(std::move(acceptsFiles)), _onFiles(std::move(onFiles)) {}

// False leaves the paste to the field, which happens when files are not accepted at the moment or
// the offer is not one that a paste takes as files.
bool FilePasteTarget::take(const QMimeData *mime) {
    if (_reading) return true;  // dropped, text included
    if (!_acceptsFiles || !_acceptsFiles()) return false;
    const std::optional<ClipboardOffer> offer = offerOfMimeData(mime, true);
    if (!pasteTakesFiles(offer)) return false;
    // The task is not kept: the coroutine starts at once, so the reading flag is already set when
    // this returns, and it continues by itself after its first wait. The callback is passed by
    // value, so the coroutine has its own copy if this object goes away.
    run(QPointer<FilePasteTarget>(this), _onFiles, offer->files);
    return true;
}

QCoro::Task<void> FilePasteTarget::run(QPointer<FilePasteTarget> self, FilesCallback onFiles,
                                       QList<OfferedFileRef> files) {
    self->_reading = true;
    auto taking = onFiles(std::move(files));
    co_await std::move(taking);
    // The target may have been destroyed during the wait, so the guarded pointer is tested before
    // the flag is touched.
    if (self) self->_reading = false;
}

DropOverlay::DropOverlay(std::optional<QString> label, DropZoneShape shape, QWidget *parent)
    : QWidget(parent), _label(std::move(label)), _shape(shape) {
    setObjectName(QStringLiteral("file-drop-overlay"));
    // Mouse events pass through to the widgets beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void DropOverlay::paintEvent(QPaintEvent *) {
    const ThemePtr theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = theme->color(ColorRole::primaryContainer);
    tint.setAlphaF(float(tintOpacity()));
    // The outline is 2 wide and centred on the path, so an inset of 1 keeps it whole inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    if (_shape == DropZoneShape::circle) {
        // The circle takes the shorter side and is centred: a 200 x 120 widget has a 198 x 118 box
        // and a circle 118 across.
        const qreal side = std::min(box.width(), box.height());
        shape.addEllipse(QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)));
    } else {
        shape.addRoundedRect(box, 12, 12);
    }
    p.fillPath(shape, tint);
    p.setPen(QPen(theme->color(ColorRole::primary), 2));
    p.drawPath(shape);
    if (!_label) return;
    const QColor ink = theme->color(ColorRole::onPrimaryContainer);
    p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // An upload arrow over a tray.
    const QPointF c(width() / 2.0, height() / 2.0 - 22);
    p.drawLine(c + QPointF(0, 12), c + QPointF(0, -12));
    p.drawLine(c + QPointF(-8, -4), c + QPointF(0, -12));
    p.drawLine(c + QPointF(8, -4), c + QPointF(0, -12));
    p.drawPolyline(QPolygonF({c + QPointF(-14, 8), c + QPointF(-14, 16), c + QPointF(14, 16), c + QPointF(14, 8)}));
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(ink);
    // The arrow's centre lies 22 above the middle and the text starts 24 below that centre. At a
    // height of 200 the centre is at 78 and the text starts at 102.
    p.drawText(QRectF(0, c.y() + 24, width(), 40), Qt::AlignHCenter | Qt::AlignTop, *_label);
}

FileDropZone::FileDropZone(QWidget *host, std::function<bool()> enabled, FilesCallback onFiles,
                           std::optional<QString> label, DropZoneShape shape)
    : QObject(host),
      _host(host),
      _enabled(std::move(enabled)),
      _onFiles(std::move(onFiles)),
      _overlay(new DropOverlay(std::move(label), shape, host)) {
    host->setAcceptDrops(true);
    // The filter sees the host's events before the host does; those answered with true never reach
    // its own handlers.
    host->installEventFilter(this);
}

void FileDropZone::setDragging(bool on) {
    if (_dragging == on) return;
    _dragging = on;
    if (on) {
        // The host may have been resized while the overlay was hidden, so the geometry is taken
        // afresh on each showing; the filter follows resizes during a drag.
        _overlay->setGeometry(_host->rect());
        _overlay->raise();
        _overlay->show();
    } else {
        _overlay->hide();
    }
}

bool FileDropZone::eventFilter(QObject *watched, QEvent *event) {
    if (watched != _host) return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        // Asked on every move as well as on entry, so a zone disabled in the middle of a drag
        // drops its overlay at the next move.
        if (!_enabled() || !carriesFiles(drag->mimeData())) {
            drag->ignore();
            setDragging(false);
            return true;
        }
        if (drag->possibleActions() & Qt::CopyAction) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->acceptProposedAction();
        }
        setDragging(true);
        return true;
    }
    case QEvent::DragLeave: setDragging(false); return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // A drop is not followed by a leave event, so the overlay must be hidden here, before any
        // of the early returns.
        setDragging(false);
        if (!_enabled()) {
            drop->ignore();
            return true;
        }
        const std::optional<ClipboardOffer> offer = offerOfMimeData(drop->mimeData(), false);
        if (!offer) {
            drop->ignore();
            return true;
        }
        // Copy is preferred so that the source keeps its files; the proposed action is used only
        // when copy is not on offer.
        drop->setDropAction(drop->possibleActions() & Qt::CopyAction ? Qt::CopyAction : drop->proposedAction());
        drop->accept();
        auto handing = _onFiles(offer->files);
        Q_UNUSED(handing);
        return true;
    }
    case QEvent::Resize:
        if (_dragging) _overlay->setGeometry(_host->rect());
        // False lets the host handle its own resize too.
        return false;
    default: return false;
    }
}

}  // namespace vantery::files
