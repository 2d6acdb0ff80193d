/*
 * A widget that shows one GIF by asking the shared GifPlayers for the current frame each time it
 * paints, with itself as the holder. It keeps no frames or animation timer of its own: the
 * players' updated signal triggers a repaint, and the repaint fetches the frame. Its hold on the
 * players is given up when it is hidden, scrolled away, paused, given another url or destroyed.
 */
#include "vantery/features/gifs/presentation/gif_player.h"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>

#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/presentation/message_gif_view.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::gifs {

GifPlayer::GifPlayer(QString url, QString still, QSizeF size, QString label, bool tappable,
                     std::shared_ptr<GifPlayers> players, QWidget *parent)
    : QWidget(parent),
      _url(std::move(url)),
      _still(std::move(still)),
      _size(size),
      _tappable(tappable),
      _players(std::move(players)) {
    setAccessibleName(label);
    setFixedSize(sizeHint());
    if (_tappable) {
        setCursor(Qt::PointingHandCursor);
        setAccessiblePress(this, [this] { toggle(); });
    }
    if (_players) {
        connect(_players.get(), &GifPlayers::updated, this, qOverload<>(&QWidget::update));
    }
}

GifPlayer::~GifPlayer() {
    if (_players) _players->release(this);
}

void GifPlayer::setSource(QString url, QString still, QSizeF size) {
    // Only a changed url gives up the hold; a new still or size keeps it. The comparison has to
    // come before _url is overwritten.
    if (_players && url != _url) _players->release(this);
    _url = std::move(url);
    _still = std::move(still);
    _size = size;
    // A tap on the former picture does not carry over: with no choice set, the players decide
    // again.
    _choice.reset();
    setFixedSize(sizeHint());
    update();
}

// Rounded up so that a fractional size is not cut off: 120.4 x 90 becomes 121 x 90.
QSize GifPlayer::sizeHint() const { return QSize(int(std::ceil(_size.width())), int(std::ceil(_size.height()))); }

bool GifPlayer::animating() const { return _players && _players->isAnimating(this); }

bool GifPlayer::onScreen() const {
    if (!isVisible() || width() <= 0 || height() <= 0) return false;
    return !visibleRegion().isEmpty();
}

void GifPlayer::scheduleCheck() {
    if (_checkScheduled) return;
    _checkScheduled = true;
    // The zero timer runs once control is back in the event loop, when the scroll has moved the
    // widget, so onScreen() measures the new place. The flag folds many scroll steps into one
    // check.
    QTimer::singleShot(0, this, [this] {
        _checkScheduled = false;
        // A widget clipped away entirely gets no paint event, so the hold must be released here
        // and not in paintEvent().
        if (!onScreen() && _players) _players->release(this);
        update();
    });
}

void GifPlayer::showEvent(QShowEvent *) {
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            // Only the nearest scroll area is followed. The former connection is dropped first, or
            // each further show would add one more.
            QObject::disconnect(_scroll);
            _scroll = connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleCheck(); });
            break;
        }
    }
    scheduleCheck();
}

void GifPlayer::hideEvent(QHideEvent *) {
    if (_players) _players->release(this);
}

void GifPlayer::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(QPointF(0, 0), _size);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    p.setClipPath(clip);
    p.fillRect(box, palette().color(QPalette::AlternateBase));
    if (!_players) return;
    GifPlayers::Place place;
    place.onScreen = onScreen();
    place.hovered = _hovered;
    place.choice = _choice;
    // The width is asked for in device pixels: 120 wide at a ratio of 1.5 asks for 180.
    const GifPlayers::Frame frame =
        _players->frame(_url, _still, int(std::lround(_size.width() * devicePixelRatioF())), this, place);
    if (frame.failed) {
        p.setClipping(false);
        paintGifUnavailable(p, box, AppLocalizations::of(this), this);
        return;
    }
    if (!frame.image.isNull()) {
        const QSizeF img = frame.image.size();
        // The larger ratio makes the picture cover the box. A 200 x 100 image in a 100 x 100 box
        // gives scale 1, so the middle 100 columns, from x = 50, are drawn.
        const double scale = std::max(box.width() / img.width(), box.height() / img.height());
        const QSizeF shown(box.width() / scale, box.height() / scale);
        p.drawImage(box, frame.image,
                    QRectF((img.width() - shown.width()) / 2, (img.height() - shown.height()) / 2, shown.width(),
                           shown.height()));
    }
    if (_tappable && !frame.animating) {
        paintGifBadge(p, box);
    }
}

void GifPlayer::enterEvent(QEnterEvent *) {
    _hovered = true;
    update();
}

void GifPlayer::leaveEvent(QEvent *) {
    _hovered = false;
    update();
}

void GifPlayer::mouseReleaseEvent(QMouseEvent *event) {
    if (!_tappable || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    toggle();
}

void GifPlayer::toggle() {
    // Reverses what is seen now, not the last choice, so the first tap on an autoplaying GIF
    // pauses it.
    _choice = !animating();
    if (!*_choice && _players) _players->release(this);
    update();
}

}  // namespace vantery::gifs
