/*
 * Draws one custom emoji as a fixed-size widget and holds a place in the shared players while it
 * needs one. Each paint asks the players for a frame and tells them whether the widget is on
 * screen and hovered; their update signal brings the next paint. The place is given back on
 * hiding, on destruction, when the picture changes and when a scroll moves the widget out of
 * sight.
 */
#include "vantery/features/emoji/presentation/custom_emoji_image.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>

#include "vantery/features/emoji/application/custom_emoji_images.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"

namespace vantery {

CustomEmojiImage::CustomEmojiImage(CustomEmoji emoji, int size, bool mayAnimate,
                                   std::shared_ptr<CustomEmojiPlayers> players, QString label, QWidget *parent)
    : QWidget(parent), _emoji(std::move(emoji)), _size(size), _mayAnimate(mayAnimate), _players(std::move(players)) {
    setObjectName(QStringLiteral("custom-emoji-") + _emoji.id);
    setFixedSize(size, size);
    setAccessibleName(label.isEmpty() ? _emoji.spokenName() : label);
    if (_players) {
        connect(_players.get(), &CustomEmojiPlayers::updated, this, qOverload<>(&QWidget::update));
    }
}

CustomEmojiImage::~CustomEmojiImage() {
    if (_players) {
        _players->release(this);
    }
}

void CustomEmojiImage::setEmoji(CustomEmoji emoji) {
    // Has to run before the move below, while the old keys are still there to compare. A change of
    // name alone keeps the place.
    if (_players && (emoji.stillKey != _emoji.stillKey || emoji.animKey != _emoji.animKey)) {
        _players->release(this);
    }
    _emoji = std::move(emoji);
    setAccessibleName(_emoji.spokenName());
    update();
}

bool CustomEmojiImage::onScreen() const {
    return isVisible() && window() && window()->isVisible() && !visibleRegion().isEmpty();
}

void CustomEmojiImage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QImage picture;
    if (_players) {
        picture = _players->frame(_emoji, customEmojiDecodeSize(_size, devicePixelRatioF()), this, onScreen(),
                                  _mayAnimate, _hovered);
    }
    if (picture.isNull()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        painter.fillPath(path, palette().color(QPalette::Midlight));
        return;
    }
    // Fitted and centred with its proportions kept: 100 by 50 in a 32 widget becomes 32 by 16,
    // drawn 8 from the top.
    QSizeF s = picture.size();
    s.scale(_size, _size, Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF((_size - s.width()) / 2, (_size - s.height()) / 2, s.width(), s.height()), picture);
}

void CustomEmojiImage::enterEvent(QEnterEvent *event) {
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void CustomEmojiImage::leaveEvent(QEvent *event) {
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void CustomEmojiImage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The nearest scroll area is looked up at each show, as the parent can have changed. Dropping
    // the old connections first keeps repeated shows from stacking them.
    disconnect(_scrollH);
    disconnect(_scrollV);
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            _scrollH = connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleCheck(); });
            _scrollV = connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleCheck(); });
            break;
        }
    }
}

void CustomEmojiImage::scheduleCheck() {
    if (_checkScheduled || !_mayAnimate || !_emoji.animated) {
        return;
    }
    // Many scroll steps in one turn of the event loop lead to a single check, made after the
    // scrolling code has returned. With this as context the timer does nothing once the widget is
    // destroyed.
    _checkScheduled = true;
    QTimer::singleShot(0, this, [this] {
        _checkScheduled = false;
        if (_players && !onScreen()) {
            _players->release(this);
        }
        update();
    });
}

void CustomEmojiImage::hideEvent(QHideEvent *event) {
    if (_players) {
        _players->release(this);
    }
    QWidget::hideEvent(event);
}

}  // namespace vantery
