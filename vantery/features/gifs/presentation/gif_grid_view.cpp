/*
 * Lays out GIF tiles in two columns, paints the visible ones and turns mouse, key and screen
 * reader input into signals. The setters store their data and, where heights can change, call
 * relayout, which computes the tile rectangles, the footer and the scroll range; painting and hit
 * testing then read those results. Rectangles are kept in content coordinates, so the scroll value
 * is subtracted for drawing and added for the pointer. Frames come from the shared players, which
 * know a tile by the address of its holder. Scrolling moves the footer's real widgets, releases
 * hidden tiles and may ask for the next page.
 */
#include "vantery/features/gifs/presentation/gif_grid_view.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/presentation/gif_paint.h"
#include "vantery/features/gifs/presentation/message_gif_view.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::gifs {

namespace {
// kPad is the margin around the content. kTilePad surrounds each tile, so neighbours are 6 apart.
// kMissingRow has to be the same step in relayout, placeFooterWidgets and paintEvent, or the
// remove buttons drift away from their painted rows.
constexpr int kPad = 6;
constexpr int kTilePad = 3;
constexpr int kStar = 26;
constexpr int kMissingRow = 56;
}  // namespace

QString gifFailureText(const AppLocalizations &t, GifFailure failure) {
    switch (failure) {
        case GifFailure::rateLimited:
            return t.gifsRateLimited();
        case GifFailure::offline:
            return t.gifsOffline();
        case GifFailure::failed:
            break;
    }
    return t.gifsError();
}

namespace {

// Each drawn tile as a screen reader sees it: a button named as the GIF is read in a message,
// picked by its press as by a click; the keys' tile claims the focus while the grid has it.
void registerTilesForReaders() {
    // The parts are registered under this class's name, which is what the unchecked cast relies
    // on.
    const auto grid = [](const QWidget &w) -> const GifGridView & { return static_cast<const GifGridView &>(w); };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [grid](const QWidget &w) { return int(grid(w).items().size()); };
    // value(i) returns a default item for an index that is out of range, so a late question about
    // a removed tile does not read past the list.
    parts.name = [grid](const QWidget &w, int i) {
        return gifSemanticLabel(AppLocalizations::of(&w), grid(w).items().value(i).title);
    };
    parts.rect = [grid](const QWidget &w, int i) { return grid(w).shownRect(i); };
    parts.current = [grid](const QWidget &w) { return grid(w).keyIndex(); };
    parts.press = [](QWidget &w, int i) { static_cast<GifGridView &>(w).pickAt(i); };
    // The star on each tile is a button of its own, named as the message menu's entry is.
    parts.innerCount = [](const QWidget &, int) { return 1; };
    parts.innerName = [grid](const QWidget &w, int i, int) {
        const AppLocalizations t = AppLocalizations::of(&w);
        return grid(w).isFavorite(i) ? t.gifsFavoriteRemove() : t.gifsFavoriteAdd();
    };
    parts.innerRect = [grid](const QWidget &w, int i, int) { return grid(w).shownStarRect(i); };
    parts.innerPress = [](QWidget &w, int i, int) { static_cast<GifGridView &>(w).toggleFavoriteAt(i); };
    registerPaintedParts("vantery::gifs::GifGridView", std::move(parts));
}

}  // namespace

GifGridView::GifGridView(std::shared_ptr<GifPlayers> players, QWidget *parent)
    : QAbstractScrollArea(parent), _players(std::move(players)) {
    // Before any name is given: a name given while a reader is on makes the toolkit's own
    // interface first.
    static const bool registered = [] {
        registerTilesForReaders();
        return true;
    }();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("gif-grid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive only while a button is held, and hovering would not be
    // noticed.
    viewport()->setMouseTracking(true);
    // The picker's surface shows through, in light and dark alike.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    if (_players) {
        connect(_players.get(), &GifPlayers::updated, viewport(), qOverload<>(&QWidget::update));
    }
    // The box lives in the viewport without a layout around it; placeFooterWidgets sets its
    // geometry.
    _failureBox = new QWidget(viewport());
    _failureBox->setObjectName(QStringLiteral("gif-failure"));
    auto *column = new QVBoxLayout(_failureBox);
    auto *text = new QLabel(_failureBox);
    text->setObjectName(QStringLiteral("gif-failure-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    _retry = new QPushButton(AppLocalizations::of(this).commonTryAgain(), _failureBox);
    _retry->setObjectName(QStringLiteral("gif-retry"));
    _retry->setFlat(true);
    column->addWidget(_retry, 0, Qt::AlignHCenter);
    connect(_retry, &QPushButton::clicked, this, &GifGridView::retryRequested);
    _failureBox->hide();
}

// The players are shared and may outlive the grid, so they are told to let go of the holder
// addresses before that memory is freed.
GifGridView::~GifGridView() {
    if (_players) {
        for (const auto &h : _holders) _players->release(h.get());
    }
}

void GifGridView::setItems(QList<GifItem> items) {
    // Compared before _items is replaced. Going from 20 to 40 items with the same first id is a
    // further page and keeps the scroll position; fewer items or another first id is a new list
    // and starts at the top.
    const bool restart = items.size() < _items.size() || (!items.isEmpty() && !_items.isEmpty() && items[0].id != _items[0].id);
    _items = std::move(items);
    if (restart || _items.isEmpty()) {
        // No list has -1 items, so the near-end callback may fire again even when the new list is
        // as long as the old one.
        _firedAtCount = -1;
        verticalScrollBar()->setValue(0);
    }
    while (_holders.size() < size_t(_items.size())) _holders.push_back(std::make_unique<char>());
    // The holders must cover all items by now: a smaller scroll range can move the scroll value
    // and so run releaseOffscreen, which looks up a holder for each tile. Holders are added but
    // not removed here, which keeps their addresses stable.
    relayout();
}

void GifGridView::setLoading(bool loading) {
    _loading = loading;
    relayout();
}

// A failure wins over loading: relayout and paintEvent both leave out the loading footer while one
// is set.
void GifGridView::setFailure(std::optional<GifFailure> failure) {
    _failure = failure;
    relayout();
}

void GifGridView::setEmptyText(QString text) {
    _emptyText = std::move(text);
    // A repaint is enough, since the height kept for this text does not depend on its length.
    viewport()->update();
}

void GifGridView::setMissing(QList<MissingRow> rows) {
    _missing = std::move(rows);
    // One of them may be the button whose click led here: they go once that click returns.
    for (QPushButton *button : std::as_const(_missingButtons)) {
        button->hide();
        // The old button exists until the event loop deletes it; without its name, a lookup by
        // name finds the new button for the same id.
        button->setObjectName(QString());
        button->deleteLater();
    }
    _missingButtons.clear();
    for (const MissingRow &row : _missing) {
        auto *remove = new QPushButton(AppLocalizations::of(this).messagesAttachmentRemove(), viewport());
        remove->setObjectName(QStringLiteral("gif-missing-remove-") + row.id);
        remove->setFlat(true);
        // Copied for the lambda, because row refers into _missing, which the next call replaces.
        const QString id = row.id;
        connect(remove, &QPushButton::clicked, this, [this, id] { Q_EMIT removeMissing(id); });
        _missingButtons.append(remove);
        // A child added to a parent that is already visible stays hidden until it is shown.
        remove->show();
    }
    relayout();
}

void GifGridView::setNearEnd(std::function<void()> nearEnd) {
    _nearEnd = std::move(nearEnd);
    // Queued, so the callback does not run inside the caller's own setup; Qt drops the call if the
    // grid is destroyed first.
    QMetaObject::invokeMethod(this, [this] { checkNearEnd(); }, Qt::QueuedConnection);
}

void GifGridView::setFavoriteIds(QSet<QString> ids) {
    _favorites = std::move(ids);
    viewport()->update();
}

// Places each tile at the current bottom of its column. With a viewport 412 wide, a column is 200
// and a tile 194 wide; a 200 by 100 preview becomes 97 high. The first tile then starts at (9, 9),
// and its column's next free position is 6 + 97 + 6 = 109.
void GifGridView::relayout() {
    const int columns = 2;
    const double width = viewport()->width() - 2 * kPad;
    const double columnWidth = std::max(1.0, width / columns);
    _columns = gifMasonryColumns(_items, columns);
    _rects.clear();
    QList<double> heights(columns, kPad);
    for (qsizetype i = 0; i < _items.size(); ++i) {
        const int c = _columns[i];
        const GifRendition &r = _items[i].preview;
        const double tileWidth = columnWidth - 2 * kTilePad;
        // A preview without a size counts as 1 by 1: the tile becomes square and nothing is
        // divided by zero.
        const double tileHeight = tileWidth * std::max(1, r.height) / std::max(1, r.width);
        const QRectF rect(kPad + c * columnWidth + kTilePad, heights[c] + kTilePad, tileWidth, tileHeight);
        _rects.append(rect);
        heights[c] += tileHeight + 2 * kTilePad;
    }
    double bottom = *std::max_element(heights.begin(), heights.end());
    _footerTop = int(std::ceil(bottom));
    // The footer holds the missing rows and then at most one of failure, loading or empty text.
    int footer = 0;
    footer += int(_missing.size()) * kMissingRow;
    if (_failure) {
        // A failure with nothing above it fills the rest of the viewport: at a height of 400 with
        // _footerTop 6 it gets 394. Beside other content it is a strip of 96. placeFooterWidgets
        // repeats these numbers and has to agree with them.
        footer += _items.isEmpty() && _missing.isEmpty() ? std::max(160, viewport()->height() - _footerTop) : 96;
    } else if (_loading) {
        footer += 48;
    } else if (_items.isEmpty() && _missing.isEmpty()) {
        footer += std::max(120, viewport()->height() - _footerTop);
    }
    _contentHeight = _footerTop + footer + kPad;
    verticalScrollBar()->setRange(0, std::max(0, _contentHeight - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    // After the range is set, because that can clamp the scroll value from which the widgets'
    // positions are computed.
    placeFooterWidgets();
    viewport()->update();
    // Checked without any scrolling too, so that a page too short to fill the viewport leads to
    // the next one. Queued, to keep the callback out of the setter that led here.
    QMetaObject::invokeMethod(this, [this] { checkNearEnd(); }, Qt::QueuedConnection);
}

// Buttons and the failure box are real widgets and do not follow the painter's translation, so
// each scroll step has to move them by hand.
void GifGridView::placeFooterWidgets() {
    const int offset = verticalScrollBar()->value();
    int y = _footerTop - offset;
    for (qsizetype i = 0; i < _missingButtons.size(); ++i) {
        QPushButton *b = _missingButtons[i];
        b->adjustSize();
        b->move(viewport()->width() - kPad - b->width(), y + (kMissingRow - b->height()) / 2);
        y += kMissingRow;
    }
    if (_failure) {
        const bool compact = !_items.isEmpty() || !_missing.isEmpty();
        auto *text = _failureBox->findChild<QLabel *>(QStringLiteral("gif-failure-text"));
        text->setText(gifFailureText(AppLocalizations::of(this), *_failure));
        // Only the box takes the failure's name; the label keeps its own, so the lookup above
        // works again next time.
        _failureBox->setObjectName(QStringLiteral("gif-failure-") + gifFailureName(*_failure));
        _failureBox->layout()->setContentsMargins(compact ? 8 : 24, compact ? 8 : 24, compact ? 8 : 24, compact ? 8 : 24);
        const int h = compact ? 96 : std::max(160, viewport()->height() - _footerTop);
        _failureBox->setGeometry(kPad, y, viewport()->width() - 2 * kPad, h);
        _failureBox->show();
    } else {
        _failureBox->hide();
    }
}

void GifGridView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width changes the tile heights as well, so the whole layout is computed again.
    relayout();
}

void GifGridView::scrollContentsBy(int, int) {
    placeFooterWidgets();
    viewport()->update();
    releaseOffscreen();
    checkNearEnd();
}

// Lets the players drop what they hold for tiles out of sight. paintEvent asks for a frame with
// the same holder once a tile is back in view.
void GifGridView::releaseOffscreen() {
    if (!_players) return;
    const QRectF visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    for (qsizetype i = 0; i < _rects.size(); ++i) {
        if (!_rects[i].intersects(visible)) _players->release(_holders[size_t(i)].get());
    }
}

void GifGridView::checkNearEnd() {
    if (!_nearEnd || viewport()->height() <= 0) return;
    // The part of the content still below the viewport. With a content height of 2000, a scroll
    // value of 1300 and a viewport of 400 it is 300, less than one viewport, so the callback
    // fires.
    const int below = _contentHeight - verticalScrollBar()->value() - viewport()->height();
    if (below < viewport()->height() && _items.size() != _firedAtCount) {
        // Recorded before the call, because the callback may change the grid and come back here.
        // The copy below keeps the running function alive if it calls setNearEnd.
        _firedAtCount = int(_items.size());
        auto call = _nearEnd;
        call();
    }
}

int GifGridView::indexAt(const QPoint &pos) const {
    // From viewport to content coordinates, in which _rects is kept. The gaps between tiles belong
    // to no tile and give -1.
    const QPointF content(pos.x(), pos.y() + verticalScrollBar()->value());
    for (qsizetype i = 0; i < _rects.size(); ++i) {
        if (_rects[i].contains(content)) return int(i);
    }
    return -1;
}

// The star sits 2 in from the tile's top right corner: a tile from x 9 to 203 with its top at 9
// has its star at (175, 11). An index out of range starts from an empty rectangle.
QRectF GifGridView::starRect(int index) const {
    const QRectF r = _rects.value(index);
    return QRectF(r.right() - 2 - kStar, r.top() + 2, kStar, kStar);
}

void GifGridView::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int offset = verticalScrollBar()->value();
    // From here on everything is drawn in content coordinates, the same ones relayout produced.
    p.translate(0, -offset);
    const QRectF visible(0, offset, viewport()->width(), viewport()->height());
    ThemePtr theme = AppTheme::of(this);
    const QColor placeholder = theme ? theme->color(ColorRole::surfaceContainerHighest) : QColor(0xe6, 0xe0, 0xe9);
    const QColor secondary = theme ? theme->color(ColorRole::onSurfaceVariant) : QColor(0x49, 0x45, 0x4f);
    const QColor primary = theme ? theme->color(ColorRole::primary) : QColor(0x67, 0x50, 0xa4);
    const AppLocalizations t = AppLocalizations::of(this);
    for (qsizetype i = 0; i < _items.size(); ++i) {
        const QRectF r = _rects[i];
        if (!r.intersects(visible)) continue;
        const GifItem &item = _items[i];
        // The rounded clip is for the picture alone. It is undone before the focus ring, which
        // lies just outside the tile and would be cut off.
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(r, 8, 8);
        p.setClipPath(clip);
        p.fillRect(r, placeholder);
        if (_players) {
            GifPlayers::Place place;
            place.onScreen = true;
            place.hovered = _hovered == i;
            // The width is asked for in device pixels: a tile 194 wide on a screen with ratio 2
            // asks for 388.
            const GifPlayers::Frame frame = _players->frame(item.preview.url, item.preview.still,
                                                            int(std::lround(r.width() * devicePixelRatioF())),
                                                            _holders[size_t(i)].get(), place);
            if (frame.failed) {
                // The notice is drawn without the clip; the save that follows balances the restore
                // after this block.
                p.restore();
                paintGifUnavailable(p, r, t, this);
                p.save();
            } else if (!frame.image.isNull()) {
                // Fills the tile and crops the middle of the picture. A 400 by 200 image in a 194
                // by 194 tile gets scale 0.97, so a 200 by 200 part is drawn, starting 100 from
                // the left. Until an image arrives the placeholder stays.
                const QSizeF img = frame.image.size();
                const double scale = std::max(r.width() / img.width(), r.height() / img.height());
                const QSizeF shown(r.width() / scale, r.height() / scale);
                p.drawImage(r, frame.image,
                            QRectF((img.width() - shown.width()) / 2, (img.height() - shown.height()) / 2,
                                   shown.width(), shown.height()));
            }
        }
        p.restore();
        const bool favorite = _favorites.contains(item.id);
        if (favorite || _hovered == i || _focused == i) {
            const QRectF star = starRect(int(i));
            QPainterPath round;
            round.addEllipse(star);
            p.fillPath(round, QColor(0, 0, 0, 115));
            paintGifGlyph(p, star.adjusted(4, 4, -4, -4), favorite ? GifGlyph::star : GifGlyph::starOutline,
                          favorite ? QColor(0xff, 0xc1, 0x07) : Qt::white);
        }
        if (_focused == i && hasFocus()) {
            p.setPen(QPen(primary, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(-1, -1, 1, 1), 9, 9);
        }
    }
    double y = _footerTop;
    for (const MissingRow &row : _missing) {
        const QRectF line(kPad, y, viewport()->width() - 2 * kPad, kMissingRow);
        paintGifGlyph(p, QRectF(line.left() + 8, line.center().y() - 10, 20, 20), GifGlyph::brokenImage, secondary);
        p.setPen(palette().color(QPalette::WindowText));
        // The text starts 38 in, past the glyph, and ends 102 before the line's right end, where
        // the remove button sits.
        const QRectF text(line.left() + 38, line.top() + 8, line.width() - 140, line.height() - 16);
        p.drawText(text, Qt::AlignLeft | (row.title.isEmpty() ? Qt::AlignVCenter : Qt::AlignTop), t.gifsUnavailable());
        if (!row.title.isEmpty()) {
            p.setPen(secondary);
            p.drawText(text, Qt::AlignLeft | Qt::AlignBottom,
                       p.fontMetrics().elidedText(isolatedName(row.title), Qt::ElideRight, int(text.width())));
        }
        y += kMissingRow;
    }
    if (!_failure && _loading) {
        p.setPen(secondary);
        const QRectF box(0, y + 16, viewport()->width(), 16);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("…"));
        p.setPen(QPen(primary, 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree: this starts at twelve o'clock and runs
        // 270 degrees clockwise.
        p.drawArc(QRectF(viewport()->width() / 2.0 - 9, y + 14, 18, 18), 90 * 16, -270 * 16);
    } else if (!_failure && _items.isEmpty() && _missing.isEmpty()) {
        p.setPen(secondary);
        p.drawText(QRectF(24, y, viewport()->width() - 48, std::max(120.0, viewport()->height() - y)),
                   Qt::AlignCenter | Qt::TextWordWrap, _emptyText);
    }
}

void GifGridView::mouseMoveEvent(QMouseEvent *event) {
    const int index = indexAt(event->position().toPoint());
    // Repaints only when the pointer enters another tile or a gap, not on each move.
    if (index != _hovered) {
        _hovered = index;
        viewport()->setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
}

void GifGridView::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        const int index = indexAt(event->position().toPoint());
        // The handlers get copies: a favourite or a pick may set the items anew under them.
        if (index >= 0) Q_EMIT favoriteToggled(GifItem(_items[index]));
    }
}

// Gives the visible part of the tile: scrolled, rounded outwards to whole pixels, cut to the
// viewport and then mapped to the view. A tile at 500 with scroll value 450 is 50 below the
// viewport's top.
QRect GifGridView::shownRect(int index) const {
    if (index < 0 || index >= _rects.size()) return {};
    const QRect r = _rects[index].translated(0, -verticalScrollBar()->value()).toAlignedRect();
    const QRect shown = r.intersected(viewport()->rect());
    return shown.isEmpty() ? QRect() : QRect(viewport()->mapTo(this, shown.topLeft()), shown.size());
}

// Reports the star's place even while the star is not painted, so a reader can reach it without
// hovering.
QRect GifGridView::shownStarRect(int index) const {
    if (index < 0 || index >= _rects.size()) return {};
    const QRect r = starRect(index).translated(0, -verticalScrollBar()->value()).toAlignedRect();
    const QRect shown = r.intersected(viewport()->rect());
    return shown.isEmpty() ? QRect() : QRect(viewport()->mapTo(this, shown.topLeft()), shown.size());
}

bool GifGridView::isFavorite(int index) const {
    return index >= 0 && index < _items.size() && _favorites.contains(_items[index].id);
}

void GifGridView::toggleFavoriteAt(int index) {
    // The check also covers -1, which keyPressEvent passes before any tile has been focused.
    if (index >= 0 && index < _items.size()) Q_EMIT favoriteToggled(GifItem(_items[index]));
}

void GifGridView::pickAt(int index) {
    if (index >= 0 && index < _items.size()) Q_EMIT picked(GifItem(_items[index]));
}

void GifGridView::mouseReleaseEvent(QMouseEvent *event) {
    // The right button has already acted on its press.
    if (event->button() != Qt::LeftButton) return;
    const int index = indexAt(event->position().toPoint());
    if (index < 0) return;
    const QPointF content(event->position().x(), event->position().y() + verticalScrollBar()->value());
    const bool starShown = _favorites.contains(_items[index].id) || _hovered == index;
    // The star lies within its tile, so it is tested first; otherwise a click on it would pick the
    // GIF.
    if (starShown && starRect(index).contains(content)) {
        Q_EMIT favoriteToggled(GifItem(_items[index]));
        return;
    }
    Q_EMIT picked(GifItem(_items[index]));
}

void GifGridView::leaveEvent(QEvent *) {
    _hovered = -1;
    viewport()->update();
}

void GifGridView::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    // Only the first focus chooses a tile; coming back to the grid keeps the earlier one.
    if (_focused < 0 && !_items.isEmpty()) _focused = 0;
    viewport()->update();
}

void GifGridView::keyPressEvent(QKeyEvent *event) {
    if (_items.isEmpty()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const int count = int(_items.size());
    // The context-menu key (or Shift+F10) is the keyboard's right-click: the tile's favourite.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        // A held key repeats, and each repeat would switch the favourite on and off again.
        if (!event->isAutoRepeat()) toggleFavoriteAt(_focused);
        event->accept();
        return;
    }
    // The keys follow the item order, not the columns: Right and Down both go to the next item.
    // From -1 they reach tile 0, and with 5 items they stop at 4.
    switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Down:
            _focused = std::min(count - 1, _focused + 1);
            break;
        case Qt::Key_Left:
        case Qt::Key_Up:
            _focused = std::max(0, _focused - 1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (_focused >= 0) Q_EMIT picked(GifItem(_items[_focused]));
            return;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    const QRectF r = _rects.value(_focused);
    const int offset = verticalScrollBar()->value();
    if (r.top() < offset) verticalScrollBar()->setValue(int(r.top()) - kPad);
    // Scrolls just enough to show the tile: with its bottom at 700, a viewport of 400 and scroll
    // value 200, the new value is 700 - 400 + 6 = 306.
    if (r.bottom() > offset + viewport()->height()) verticalScrollBar()->setValue(int(r.bottom()) - viewport()->height() + kPad);
    viewport()->update();
    // Called after the focus and scroll value have changed, since the registered parts read both
    // from the grid.
    paintedPartFocused(this);
}

}  // namespace vantery::gifs
