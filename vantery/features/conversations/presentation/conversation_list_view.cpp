/*
 * Shows the conversation list: a model holding ready-made rows, a delegate that lays out and
 * paints them, and a view that turns mouse and keyboard input into signals. setRows feeds the
 * model; the delegate's layoutOf computes the boxes of a row and caches them by row key, and
 * painting, hit tests, tooltips and the accessible buttons all read those same boxes. Parts of a
 * row can therefore be found only once the row has been laid out. The view changes no conversation
 * itself: clicks, menus and drops leave as signals carrying a copy of the row.
 */
#include "vantery/features/conversations/presentation/conversation_list_view.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/list_focus_ring.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/line_dot_icon.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/shown_text_paint.h"
#include "vantery/core/widgets/pending_glyph.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::conversations {

namespace {
constexpr int kPad = 16;
constexpr int kChannelHeight = 40;
constexpr int kDmHeight = 60;
constexpr int kSubtitledChannelHeight = 54;
constexpr int kHeaderHeight = 44;
constexpr int kControl = 32;
// The least of a name shown beside a row's time, and the gap between the time and what is under it.
constexpr int kMinTitle = 24;
constexpr int kUnderGap = 2;

QFont withSize(QFont f, int px, QFont::Weight weight = QFont::Normal) {
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// Draws a padlock for a private channel and a "#" otherwise. Points are fractions of the box's
// width in both directions, so the box is expected to be square; in an 18 px box, 0.5 is 9 px.
void drawHash(QPainter &p, const QRectF &box, bool isPrivate, const QColor &color) {
    p.save();
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double x = box.left(), y = box.top(), w = box.width();
    if (isPrivate) {
        const QRectF body(x + w * 0.2, y + w * 0.45, w * 0.6, w * 0.42);
        p.drawRoundedRect(body, 2, 2);
        // Qt measures arc angles in sixteenths of a degree, so 180 * 16 is the half circle of the
        // lock's shackle.
        p.drawArc(QRectF(x + w * 0.32, y + w * 0.15, w * 0.36, w * 0.5), 0, 180 * 16);
    } else {
        p.drawLine(QPointF(x + w * 0.38, y + w * 0.18), QPointF(x + w * 0.3, y + w * 0.82));
        p.drawLine(QPointF(x + w * 0.7, y + w * 0.18), QPointF(x + w * 0.62, y + w * 0.82));
        p.drawLine(QPointF(x + w * 0.18, y + w * 0.38), QPointF(x + w * 0.84, y + w * 0.38));
        p.drawLine(QPointF(x + w * 0.16, y + w * 0.62), QPointF(x + w * 0.82, y + w * 0.62));
    }
    p.restore();
}

void drawBellOff(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    QPen pen(color, 1.3);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath bell;
    const double x = box.left(), y = box.top(), w = box.width();
    bell.moveTo(x + w * 0.2, y + w * 0.75);
    bell.lineTo(x + w * 0.8, y + w * 0.75);
    bell.cubicTo(x + w * 0.7, y + w * 0.6, x + w * 0.78, y + w * 0.15, x + w * 0.5, y + w * 0.15);
    bell.cubicTo(x + w * 0.22, y + w * 0.15, x + w * 0.3, y + w * 0.6, x + w * 0.2, y + w * 0.75);
    p.drawPath(bell);
    p.drawLine(QPointF(x + w * 0.12, y + w * 0.1), QPointF(x + w * 0.88, y + w * 0.9));
    p.restore();
}

void drawBadge(QPainter &p, const QRect &box, const QString &text, const QColor &bg, const QColor &fg, const QFont &font) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    // A radius of half the height makes the ends round, and a badge as wide as it is high a
    // circle.
    p.drawRoundedRect(box, box.height() / 2.0, box.height() / 2.0);
    p.setPen(fg);
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, text);
    p.restore();
}

QFont badgeFont(const QFont &base) { return withSize(base, 11, QFont::DemiBold); }

int badgeWidth(const QFont &base, const QString &text) {
    // 12 leaves 6 px on each side of the text. The lower limit of 20 keeps a single digit from
    // making a box narrower than its rounded ends look good in.
    return std::max(20, QFontMetrics(badgeFont(base)).horizontalAdvance(text) + 12);
}

// Declared ahead because previewWeight calls it before its definition below.
bool isUnread(const ListRow &row);

// A preview is bold while unread, unless it is a draft.
QFont::Weight previewWeight(const ListRow &row) {
    return row.summary && !row.summary->hasDraft && (isUnread(row) || (row.kind == ListRow::Kind::threads && row.count > 0))
               ? QFont::DemiBold
               : QFont::Normal;
}

bool isUnread(const ListRow &row) {
    return row.summary && row.summary->unreadCount >= 1 && !row.summary->isMuted();
}
}  // namespace

int ConversationListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const {
    const ListRow *row = rowAt(index.row());
    if (!row) return {};
    switch (role) {
        case KeyRole:
            return row->key;
        case Qt::DisplayRole:
            return row->title;
        case Qt::AccessibleTextRole: {
            // The reader hears the title, then presence, meeting and badge, joined by commas, for
            // those the row has. This is the spoken counterpart of what paint draws, so a mark
            // worth hearing needs a part here too.
            QString spoken = row->titleSpoken.isEmpty() ? row->title : row->titleSpoken;
            if (row->presence && !row->presenceLabel.isEmpty()) spoken += QStringLiteral(", ") + row->presenceLabel;
            if (row->meetingCount) spoken += QStringLiteral(", ") + row->meetingSpoken;
            if (row->badge) spoken += QStringLiteral(", ") + row->badge->spoken;
            return accessibleText(spoken);
        }
        default:
            return {};
    }
}

// Returns whether anything changed. When keys and heights match position by position, rows are
// replaced one at a time and the current row and scroll position survive; otherwise the model is
// reset.
bool ConversationListModel::setRows(std::vector<ListRow> rows) {
    if (rows == _rows) return false;
    bool sameKeys = rows.size() == _rows.size();
    // A row that changes height needs the view laid out again.
    for (size_t i = 0; sameKeys && i < rows.size(); ++i) {
        sameKeys = rows[i].key == _rows[i].key &&
                   ConversationRowDelegate::heightOf(rows[i]) == ConversationRowDelegate::heightOf(_rows[i]);
    }
    if (sameKeys) {
        // The same rows in the same places: only the changed ones repaint.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == _rows[i]) continue;
            // The row is stored before dataChanged goes out, because the view reads the model
            // again when it repaints.
            _rows[i] = std::move(rows[i]);
            const QModelIndex at = index(int(i));
            Q_EMIT dataChanged(at, at);
        }
        ++_updates;
        return true;
    }
    // A reset is the costly path: it invalidates persistent indexes, and the view loses its
    // current row.
    beginResetModel();
    _rows = std::move(rows);
    ++_resets;
    endResetModel();
    return true;
}

const ListRow *ConversationListModel::rowAt(int row) const {
    // The pointer leads into the model's own storage and may dangle after the next setRows, so
    // code that emits a signal copies the row first. An index of -1 gives null, which lets callers
    // pass the row of an invalid index straight in.
    return row >= 0 && row < int(_rows.size()) ? &_rows[size_t(row)] : nullptr;
}

int ConversationListModel::indexOfKey(const QString &key) const {
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i].key == key) return int(i);
    }
    return -1;
}

// The one source of row heights: sizeHint, layoutOf and the relayout test in setRows all ask here.
// A property that alters the height must be read here, or the view keeps the old geometry.
int ConversationRowDelegate::heightOf(const ListRow &row) {
    switch (row.kind) {
        case ListRow::Kind::header:
            return kHeaderHeight;
        case ListRow::Kind::conversation:
            // Direct conversations are 60 high with or without a preview, while a channel grows
            // from 40 to 54 when it has one.
            if (row.summary && row.summary->conversation.isDm()) return kDmHeight;
            return row.preview ? kSubtitledChannelHeight : kChannelHeight;
        case ListRow::Kind::note:
            return 36;
        default:
            return kChannelHeight;
    }
}

QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = qobject_cast<const ConversationListModel *>(index.model());
    const ListRow *row = model ? model->rowAt(index.row()) : nullptr;
    return {option.rect.width(), row ? heightOf(*row) : kChannelHeight};
}

const ConversationRowDelegate::Layout &ConversationRowDelegate::layoutOf(const ListRow &row,
                                                                         const QStyleOptionViewItem &option) const {
    const int width = option.rect.width();
    auto it = _cache.find(row.key);
    // A hit needs the same width and an equal row, so changed content is laid out anew even under
    // the same key. The reference returned points into the cache and should be used before another
    // row is laid out.
    if (it != _cache.end() && it->width == width && it->row == row) return *it;
    ++_layouts;
    Layout l;
    l.row = row;
    l.width = width;
    const QFont base = option.font;
    const int h = heightOf(row);
    // Header buttons are placed from the right edge inwards, each one moving `right`. At width
    // 300, `right` starts at 284, add begins at x 260, sort at 228 and reorder at 204; a button
    // whose key is empty takes no room. Sort and reorder share a strip 8 wide, which partAt gives
    // to sort because it tests that box first.
    int right = width - kPad;
    if (row.kind == ListRow::Kind::header) {
        if (!row.addKey.isEmpty()) {
            l.addBox = QRect(right - kControl + 8, (h - kControl) / 2 + 4, kControl, kControl);
            right = l.addBox.left();
        }
        if (!row.sortKey.isEmpty()) {
            l.sortBox = QRect(right - kControl, (h - kControl) / 2 + 4, kControl, kControl);
            right = l.sortBox.left();
        }
        if (!row.reorderKey.isEmpty()) {
            l.reorderBox = QRect(right - kControl + 8, (h - kControl) / 2 + 4, kControl, kControl);
            right = l.reorderBox.left();
        }
        l.titleBox = QRect(kPad, 12, right - kPad - 4, h - 16);
        l.title = elidedShown(QFontMetrics(withSize(base, 12, QFont::Medium)), ShownText::appWords(row.line.line().toUpper()),
                              l.titleBox.width());
    } else {
        const bool dm = row.summary && row.summary->conversation.isDm();
        // The text starts after the icon and a gap of 12: at 16 + 36 + 12 = 64 for a direct
        // conversation with its avatar, at 16 + 24 + 12 = 52 for a channel.
        const int textX = kPad + (dm ? 36 : 24) + 12;
        const bool subtitled = dm || row.preview.has_value();
        const int titleY = subtitled ? (dm ? 10 : 7) : (h - 20) / 2;
        // The left edge of whatever stands on the title's line. Each item placed there pulls it
        // further left, and the title gets what remains.
        int trailing = right;
        const QFont small = withSize(base, 11);
        const int tw = row.time.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(row.time);
        // Too narrow for the time beside a few letters of the name: the time is left out.
        if (tw > 0 && right - tw - 8 - kMinTitle >= textX) {
            // A channel's time stands on its name's line; with a badge or a marker under it, the
            // two are one column in the row's middle when they do not fit under the line.
            int timeY = dm ? 10 : titleY + 2;
            const int under = row.badge ? 18 : row.awaiting ? 16 : 0;
            // In a 40 px channel row the time would start at 12, and 12 + 16 + 2 + 18 = 48 passes
            // the limit of 38. The pair is then centred: time at 2, badge at 20. In a 54 px row
            // the time starts at 9, the pair ends at 45, and nothing moves.
            if (!dm && under > 0 && timeY + 16 + kUnderGap + under > h - 2) timeY = (h - (16 + kUnderGap + under)) / 2;
            l.timeBox = QRect(right - tw, timeY, tw, 16);
            trailing = std::min(trailing, l.timeBox.left());
        }
        if (row.badge) {
            // The badge grows leftwards from the row's end. Below, bottom() + 1 is the first free
            // pixel under the time, since QRect's bottom() is the last one inside it.
            const int bw = badgeWidth(base, row.badge->text);
            const int badgeY = dm                    ? 32
                               : l.timeBox.isNull() ? (h - 18) / 2
                                                    : l.timeBox.bottom() + 1 + kUnderGap;
            l.badgeBox = QRect(right - bw, badgeY, bw, 18);
            // In a direct conversation the badge is on the preview's line, so it narrows the
            // preview further down and not the title.
            if (!dm) trailing = std::min(trailing, l.badgeBox.left());
        }
        // A card waiting for the member's answer: before the badge (4 apart), or, without one, under
        // the time (4 below) at the row's end.
        if (row.awaiting) {
            if (row.badge) {
                l.awaitingBox = QRect(l.badgeBox.left() - 4 - 16, l.badgeBox.center().y() - 8, 16, 16);
                if (!dm) trailing = std::min(trailing, l.awaitingBox.left());
            } else {
                const int top = l.timeBox.isNull() ? (h - 16) / 2 : l.timeBox.bottom() + 1 + (dm ? 4 : kUnderGap);
                l.awaitingBox = QRect(right - 16, top, 16, 16);
                // With a time above it the glyph is below the title's line; it takes width from
                // the title only when there is no time.
                if (l.timeBox.isNull()) trailing = std::min(trailing, l.awaitingBox.left());
            }
        }
        // The marks in front of the time, from the time leftwards: thread dot, outbox mark,
        // meeting marker (6 apart, 4 after the outbox mark).
        {
            const int markY = l.timeBox.isNull() ? h / 2 : l.timeBox.center().y();
            // Without a time, a channel row's badge sits at the end of the same line.
            int x = !l.timeBox.isNull()          ? l.timeBox.left() - 6
                    : (row.badge && !dm)         ? l.badgeBox.left() - 6
                                                 : right;
            bool marks = false;
            // Each mark is placed to the left of `x` and then moves `x` past itself and its gap,
            // so an absent mark leaves no hole. The order of these blocks is the order on screen,
            // read from the right.
            if (row.summary && row.summary->threadUnreadCount > 0) {
                l.threadDotBox = QRect(x - 8, markY - 4, 8, 8);
                x = l.threadDotBox.left() - 6;
                marks = true;
            }
            if (row.summary && outboxMark(*row.summary) != OutboxMark::none) {
                l.outboxBox = QRect(x - 16, markY - 8, 16, 16);
                x = l.outboxBox.left() - 4;
                marks = true;
            }
            if (row.meetingCount) {
                l.meetingText = QString::number(*row.meetingCount);
                const int tw = QFontMetrics(withSize(base, 11, QFont::Bold)).horizontalAdvance(l.meetingText);
                // 16 for the camera, 3 for the gap, then the number. paint starts the number 19
                // from the left of this box, so the two must change together.
                l.meetingBox = QRect(x - (16 + 3 + tw), markY - 8, 16 + 3 + tw, 16);
                x = l.meetingBox.left() - 6;
                marks = true;
            }
            // Without marks `x` is still only a starting position and must not shorten the title.
            if (marks) trailing = std::min(trailing, x);
        }
        if (dm && row.presence) {
            // The same rectangle that paint gives the avatar; a change to one needs the other. At
            // height 60 it covers 16 to 52 across and 12 to 48 down, which puts the 12 px presence
            // box at (41, 37).
            const QRectF avatar(kPad, (h - 36) / 2.0, 36, 36);
            // 12 across at the avatar's bottom end corner, 1 px outside it.
            l.presenceBox = QRect(int(avatar.right()) + 1 - 12, int(avatar.bottom()) + 1 - 12, 12, 12);
        }
        const bool muted = row.summary && row.summary->isMuted();
        // Keeps 8 free before the trailing items. A muted row gives up another 18 for the
        // struck-out bell: a gap of 4 and a glyph of 14.
        const int titleRight = trailing - 8 - (muted ? 18 : 0);
        const QFont titleFont = withSize(base, 14, isUnread(row) ? QFont::Bold : QFont::Normal);
        // A very narrow list could make the difference negative, and the elision needs a width of
        // at least zero.
        l.titleBox = QRect(textX, titleY, std::max(0, titleRight - textX), 20);
        // A channel's or a person's name is another member's text: the row draws the line the
        // helper made of it (cleaned, blanks collapsed, isolated), the one the reader hears.
        l.title = elidedShown(QFontMetrics(titleFont), row.line, l.titleBox.width());
        if (row.summary && (row.summary->hasDraft || (row.preview && !row.preview->isEmpty()))) {
            // The waiting glyph is tested first because it stands to the left of the badge when
            // both are there, so its edge is the one the preview would hit.
            const int previewRight = !l.awaitingBox.isNull() ? l.awaitingBox.left() - 8
                                     : row.badge             ? l.badgeBox.left() - 8
                                                             : right;
            l.previewBox = QRect(textX, dm ? 32 : 28, std::max(0, previewRight - textX), 18);
            // Measured in the font it is painted in (bold while unread, italic as a draft), so a
            // cut ends in "…", not mid-letter.
            QFont previewFont = withSize(base, 13, previewWeight(row));
            previewFont.setItalic(row.summary->hasDraft);
            l.preview << QFontMetrics(previewFont)
                             .elidedText(isolateAppText(row.preview.value_or(QString()), true), Qt::ElideRight,
                                         l.previewBox.width());
        }
    }
    // The insert replaces an older layout under the same key, so a row has one entry however often
    // it changes.
    return *_cache.insert(row.key, l);
}

void ConversationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const {
    const auto *model = qobject_cast<const ConversationListModel *>(index.model());
    const ListRow *rowPtr = model ? model->rowAt(index.row()) : nullptr;
    if (!rowPtr) return;
    const ListRow &row = *rowPtr;
    const ThemePtr theme = AppTheme::resolve(option.widget);
    const Layout &l = layoutOf(row, option);
    QPainter &p = *painter;
    p.save();
    // A row's text stays in its row, whatever marks a name stacks.
    p.setClipRect(option.rect, Qt::IntersectClip);
    // The cached boxes are relative to the row's corner. The clip above is set before this shift
    // because option.rect is in the view's coordinates.
    p.translate(option.rect.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box(0, 0, option.rect.width(), option.rect.height());
    const QFont base = option.font;
    const QColor onSurface = theme->color(ColorRole::onSurface);
    const QColor variant = theme->color(ColorRole::onSurfaceVariant);
    const QColor primary = theme->color(ColorRole::primary);

    if (row.kind == ListRow::Kind::header) {
        QFont f = withSize(base, 12, QFont::Medium);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        p.setFont(f);
        p.setPen(variant);
        drawShown(p, l.titleBox, Qt::AlignLeft | Qt::AlignVCenter, l.title);
        // A null box means the header has no such button, so the layout alone decides what is
        // drawn here and what can be pressed.
        if (!l.sortBox.isNull()) {
            QPen pen(variant, 1.6);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            const QPointF c = QRectF(l.sortBox).center();
            p.drawLine(c + QPointF(-7, -5), c + QPointF(7, -5));
            p.drawLine(c + QPointF(-7, 0), c + QPointF(3, 0));
            p.drawLine(c + QPointF(-7, 5), c + QPointF(-1, 5));
        }
        if (!l.reorderBox.isNull()) {
            // Arrows up and down.
            QPen pen(variant, 1.6);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            const QPointF c = QRectF(l.reorderBox).center();
            p.drawLine(c + QPointF(-3, 7), c + QPointF(-3, -7));
            p.drawPolyline(QPolygonF{c + QPointF(-7, -3), c + QPointF(-3, -7), c + QPointF(1, -3)});
            p.drawLine(c + QPointF(4, -7), c + QPointF(4, 7));
            p.drawPolyline(QPolygonF{c + QPointF(0, 3), c + QPointF(4, 7), c + QPointF(8, 3)});
        }
        if (!l.addBox.isNull()) {
            QColor c = variant;
            // A disabled "add" is dimmed, not removed; its box stays, so the tooltip still works.
            if (!row.addEnabled) c.setAlphaF(0.38);
            QPen pen(c, 1.8);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            const QPointF m = QRectF(l.addBox).center();
            p.drawLine(m + QPointF(-7, 0), m + QPointF(7, 0));
            p.drawLine(m + QPointF(0, -7), m + QPointF(0, 7));
        }
        // This early return, like the one for notes, needs its own restore: an unbalanced save
        // would carry the clip and the shift into the next row.
        p.restore();
        return;
    }
    if (row.kind == ListRow::Kind::note) {
        p.setFont(withSize(base, 13));
        p.setPen(variant);
        drawShown(p, box.adjusted(kPad, 0, -kPad, 0), Qt::AlignLeft | Qt::AlignVCenter, row.line);
        p.restore();
        return;
    }

    const bool muted = row.summary && row.summary->isMuted();
    // Holds for everything drawn up to the final restore, including the background tile, so a
    // muted row fades as a whole.
    if (muted) p.setOpacity(0.6);
    // paintEvent insets the focus ring from the same 8 and 1, which keeps the ring on the tile's
    // edge.
    const QRect tile = box.adjusted(8, 1, -8, -1);
    if (row.selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(ColorRole::secondaryContainer));
        p.drawRoundedRect(tile, 8, 8);
    } else if (_hovered == index.row()) {
        // Hover is drawn only on rows that are not selected, so the two tints do not add up.
        QColor hover = onSurface;
        hover.setAlphaF(0.06);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(tile, 8, 8);
    }
    // The threads row counts as unread by its own number, since isUnread needs a summary with an
    // unread count.
    const bool unread = isUnread(row) || (row.kind == ListRow::Kind::threads && row.count > 0);
    const QColor strong = row.selected ? theme->color(ColorRole::onSecondaryContainer) : onSurface;
    const QColor glyphColor = row.selected ? strong : (unread ? onSurface : variant);
    const int h = box.height();

    if (row.kind == ListRow::Kind::threads) {
        paintLineDot(p, QRectF(kPad + 2, (h - 20) / 2.0, 20, 20), LineDotGlyph::threads, glyphColor, primary);
    } else if (row.kind == ListRow::Kind::archivedGroup) {
        QPen pen(glyphColor, 1.5);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF b(kPad + 3, (h - 16) / 2.0, 18, 16);
        // The lid is the top 5 px of the 16 px box, and the body below it is 1.5 px narrower on
        // each side.
        p.drawRect(b.adjusted(0, 0, 0, -11));
        p.drawRect(b.adjusted(1.5, 5, -1.5, 0));
        p.drawLine(QPointF(b.center().x() - 3, b.top() + 9), QPointF(b.center().x() + 3, b.top() + 9));
        // The chevron shows whether the group is open.
        const QPointF c(box.width() - kPad - 8, h / 2.0);
        // Open, the middle point is at -3 and the ends at 2, so the chevron points up; closed, the
        // middle is at 3 and it points down.
        p.drawLine(c + QPointF(-5, row.expanded ? 2 : -2), c + QPointF(0, row.expanded ? -3 : 3));
        p.drawLine(c + QPointF(0, row.expanded ? -3 : 3), c + QPointF(5, row.expanded ? 2 : -2));
    } else if (row.kind == ListRow::Kind::browse) {
        QPen pen(glyphColor, 1.5);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF b(kPad + 3, (h - 18) / 2.0, 18, 18);
        p.drawEllipse(b);
        QPainterPath needle;
        needle.moveTo(b.center() + QPointF(4, -4));
        needle.lineTo(b.center() + QPointF(1.2, 1.2));
        needle.lineTo(b.center() + QPointF(-4, 4));
        needle.lineTo(b.center() + QPointF(-1.2, -1.2));
        needle.closeSubpath();
        p.drawPath(needle);
    } else if (row.summary && row.summary->conversation.isDm()) {
        const QRectF avatar(kPad, (h - 36) / 2.0, 36, 36);
        p.setPen(Qt::NoPen);
        if (row.group) {
            p.setBrush(theme->color(ColorRole::secondaryContainer));
            p.drawEllipse(avatar);
            p.setBrush(theme->color(ColorRole::onSecondaryContainer));
            p.drawEllipse(QRectF(avatar.center() + QPointF(-9, -7), QSizeF(8, 8)));
            p.drawEllipse(QRectF(avatar.center() + QPointF(1, -5), QSizeF(8, 8)));
            // Half pies from angle 0 are the upper halves of their ellipses: the shoulders under
            // the two heads.
            p.drawPie(QRectF(avatar.center() + QPointF(-12, 2), QSizeF(14, 12)), 0, 180 * 16);
            p.drawPie(QRectF(avatar.center() + QPointF(-2, 4), QSizeF(14, 12)), 0, 180 * 16);
        } else {
            // The picture is requested in device pixels, so 36 px at a scale of 1.5 asks for 54
            // and stays sharp. While none is available the initials are painted instead, and the
            // signal connected in setPictures repaints the view when one arrives.
            const QPixmap picture = _pictures && row.avatarPicture
                                        ? _pictures->picture(*row.avatarPicture,
                                                             (avatar.size() * p.device()->devicePixelRatioF()).toSize())
                                        : QPixmap();
            if (!picture.isNull()) {
                paintCircularPicture(p, avatar, picture);
            } else {
                // The colour comes from the avatar key where there is one, so a change of display
                // name does not change it.
                p.setBrush(QColor::fromRgba(InitialsAvatar::colorFor(row.avatarKey.isEmpty() ? row.avatarName : row.avatarKey)));
                p.drawEllipse(avatar);
                p.setPen(Qt::white);
                p.setFont(withSize(base, 13, QFont::DemiBold));
                p.drawText(avatar, Qt::AlignCenter, initialsOf(row.avatarName));
            }
        }
        if (row.presence && !l.presenceBox.isNull()) {
            // The ring takes the colour of the ground behind the row, which makes the dot look cut
            // out of the avatar; on a selected row that ground is the tile.
            const QColor ring = row.selected ? theme->color(ColorRole::secondaryContainer) : theme->color(ColorRole::surface);
            paintPresenceDot(p, QRectF(l.presenceBox).center(), l.presenceBox.width(), *row.presence, ring);
        }
    } else if (row.summary) {
        drawHash(p, QRectF(kPad + 3, (h - 18) / 2.0, 18, 18), row.summary->conversation.isPrivate, glyphColor);
    }

    // The drag grip of a pinned row, while the pointer is over it.
    if (row.pin && (_hovered == index.row() || row.gripAlways)) {
        p.setPen(Qt::NoPen);
        p.setBrush(variant);
        // Two columns of three dots at x 5 and 10. They lie inside the first 16 px, the strip that
        // partAt reports as the grip of a pinned row.
        for (int dy : {-4, 0, 4}) {
            for (int dx : {5, 10}) p.drawEllipse(QPointF(dx, h / 2.0 + dy), 1.3, 1.3);
        }
    }

    // Title.
    const QFont titleFont = withSize(base, 14, unread ? QFont::Bold : QFont::Normal);
    p.setFont(titleFont);
    p.setPen(strong);
    if (row.kind == ListRow::Kind::conversation) {
        drawShown(p, l.titleBox, Qt::AlignLeft | Qt::AlignVCenter, l.title);
        if (muted) {
            // The bell follows the end of the shortened title, not the end of its box. The 18 px
            // held back in layoutOf ensure that it fits.
            const int x = l.titleBox.left() + QFontMetrics(titleFont).horizontalAdvance(l.title.line()) + 4;
            drawBellOff(p, QRectF(x, l.titleBox.center().y() - 7, 14, 14), variant);
        }
    } else {
        // These rows do not use the cached title box. The text starts at 16 + 36 = 52, in line
        // with the channel names, and ends 60 before the right edge, leaving room for a badge or
        // the chevron.
        drawShown(p, QRect(kPad + 36, 0, box.width() - kPad * 2 - 80, h), Qt::AlignLeft | Qt::AlignVCenter, row.line);
    }

    // Preview or draft.
    if (!l.previewBox.isNull() && row.summary) {
        QFont f = withSize(base, 13, previewWeight(row));
        f.setItalic(row.summary->hasDraft);
        p.setFont(f);
        // A draft keeps the quieter colour even on an unread row, just as previewWeight keeps it
        // from turning bold.
        p.setPen(row.summary->hasDraft || !unread ? variant : strong);
        p.drawText(l.previewBox, Qt::AlignLeft | Qt::AlignVCenter, l.preview.value(0));
    }

    // Trailing marks: meeting, outbox, thread dot, time.
    if (!l.timeBox.isNull()) {
        p.setFont(withSize(base, 11));
        p.setPen(variant);
        p.drawText(l.timeBox, Qt::AlignRight | Qt::AlignVCenter, row.time);
    }
    if (!l.threadDotBox.isNull()) {
        p.setPen(Qt::NoPen);
        p.setBrush(primary);
        p.drawEllipse(QRectF(l.threadDotBox));
    }
    if (row.summary && !l.outboxBox.isNull()) {
        const OutboxMark mark = outboxMark(*row.summary);
        const QRectF m(l.outboxBox);
        QPen pen(mark == OutboxMark::failed ? theme->color(ColorRole::error) : variant, 1.5);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(m.adjusted(1, 1, -1, -1));
        // A failed send is a ring with an exclamation mark in the error colour; a pending one is a
        // clock face with two hands.
        if (mark == OutboxMark::failed) {
            p.drawLine(QPointF(m.center().x(), m.top() + 4), QPointF(m.center().x(), m.center().y() + 1));
            p.drawPoint(QPointF(m.center().x(), m.bottom() - 4));
        } else {
            p.drawLine(m.center(), m.center() + QPointF(0, -4));
            p.drawLine(m.center(), m.center() + QPointF(3, 2));
        }
    }
    if (!l.meetingBox.isNull()) {
        // A small video camera and the number of people in the meeting, in the primary colour.
        const QRectF cam(l.meetingBox.left(), l.meetingBox.top() + 4, 11, 8);
        p.setPen(Qt::NoPen);
        p.setBrush(primary);
        p.drawRoundedRect(cam, 2, 2);
        QPolygonF lens;
        lens << QPointF(cam.right() + 0.5, cam.center().y()) << QPointF(cam.right() + 5, cam.top())
             << QPointF(cam.right() + 5, cam.bottom());
        p.drawPolygon(lens);
        p.setPen(primary);
        p.setFont(withSize(base, 11, QFont::Bold));
        p.drawText(QRect(l.meetingBox.left() + 19, l.meetingBox.top(), l.meetingBox.width() - 19, 16),
                   Qt::AlignRight | Qt::AlignVCenter, l.meetingText);
    }
    if (!l.awaitingBox.isNull()) paintPendingGlyph(p, QRectF(l.awaitingBox), primary);
    // Badge.
    if (row.badge && !l.badgeBox.isNull()) {
        // Relies on rowBadge putting "@" in front of both mention forms; the badge's kind alone
        // would not tell an unread count with mentions from one without.
        const bool mention = row.badge->text.startsWith(QLatin1Char('@'));
        drawBadge(p, l.badgeBox, row.badge->text, mention ? theme->color(ColorRole::error) : primary,
                  mention ? theme->color(ColorRole::onError) : theme->color(ColorRole::onPrimary), badgeFont(base));
    }
    p.restore();
}

ConversationRowDelegate::Boxes ConversationRowDelegate::boxesOf(const ListRow &row, int width, const QFont &font) const {
    // An option at the origin makes the boxes relative to the row. The call goes through the same
    // cache, so asking for another width replaces the layout kept for that row.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, heightOf(row));
    option.font = font;
    const Layout &l = layoutOf(row, option);
    return {l.titleBox, l.timeBox, l.badgeBox, l.awaitingBox};
}

QRect ConversationRowDelegate::partRect(const ListRow &row, const QRect &rect, RowPart part) const {
    auto it = _cache.find(row.key);
    // Stale boxes are not handed out: a row that changed since its last layout gives an empty
    // rectangle until it is laid out again. For the accessible buttons and the Tab stops, this
    // means the button is not there yet.
    if (it == _cache.end() || !(it->row == row)) return {};
    const QRect box = part == RowPart::sort ? it->sortBox
                      : part == RowPart::add ? it->addBox
                      : part == RowPart::reorder ? it->reorderBox
                                                 : QRect();
    return box.isNull() ? QRect() : box.translated(rect.topLeft());
}

RowPart ConversationRowDelegate::partAt(const ListRow &row, const QRect &rect, const QPoint &at) const {
    auto it = _cache.find(row.key);
    // A row that has not been laid out has no known parts, so a click on it counts as a click on
    // the row.
    if (it == _cache.end()) return RowPart::row;
    const QPoint local = at - rect.topLeft();
    if (it->sortBox.contains(local)) return RowPart::sort;
    if (it->addBox.contains(local)) return RowPart::add;
    if (it->reorderBox.contains(local)) return RowPart::reorder;
    if (it->meetingBox.contains(local)) return RowPart::meeting;
    if (it->presenceBox.adjusted(-2, -2, 2, 2).contains(local)) return RowPart::presence;
    // The boxes are tested before the grip strip, and the grip exists only on rows that carry a
    // pin. What is left of a header reports none, so clicking its title does nothing.
    if (row.pin && local.x() < kPad) return RowPart::grip;
    return row.kind == ListRow::Kind::header ? RowPart::none : RowPart::row;
}

void ConversationListView::setPictures(std::shared_ptr<PaintedAvatars> pictures) {
    // Connected before the pointer is moved away on the next line. The overload picks the update()
    // without arguments, which repaints the whole viewport.
    if (pictures) connect(pictures.get(), &PaintedAvatars::arrived, viewport(), qOverload<>(&QWidget::update));
    _delegate->setPictures(std::move(pictures));
}

namespace {
// A header reads as a heading holding its reorder, sort and add buttons, named as their
// tooltips; the header itself takes no click.
void registerConversationRowsForReaders() {
    // The cast holds because these callbacks are registered under this class's name alone.
    const auto view = [](const QListView &v) -> const ConversationListView & {
        return static_cast<const ConversationListView &>(v);
    };
    RowButtons buttons;
    buttons.count = [view](const QListView &v, int row) { return int(view(v).buttonsOf(row).size()); };
    buttons.name = [view](const QListView &v, int row, int b) {
        const ListRow *r = view(v).listModel()->rowAt(row);
        if (!r) return QString();
        // A button is identified by its position in buttonsOf, worked out afresh on each call. The
        // fallback of none covers a position that no longer exists because the header changed in
        // between.
        switch (view(v).buttonsOf(row).value(b, RowPart::none)) {
        case RowPart::sort: return r->sortTooltip;
        case RowPart::add: return r->addTooltip;
        case RowPart::reorder: return r->reorderTooltip;
        default: return QString();
        }
    };
    buttons.rect = [view](const QListView &v, int row, int b) {
        return view(v).partRectOf(row, view(v).buttonsOf(row).value(b, RowPart::none));
    };
    buttons.opensMenu = [view](const QListView &v, int row, int b) { return view(v).buttonsOf(row).value(b) == RowPart::sort; };
    // Offline, "add" stays, unavailable, named by why.
    buttons.enabled = [view](const QListView &v, int row, int b) {
        const ListRow *r = view(v).listModel()->rowAt(row);
        return r && (view(v).buttonsOf(row).value(b) != RowPart::add || r->addEnabled);
    };
    buttons.press = [view](QListView &v, int row, int b) {
        static_cast<ConversationListView &>(v).pressPart(row, view(v).buttonsOf(row).value(b, RowPart::none));
    };
    buttons.rowPressable = [view](const QListView &v, int row) {
        const ListRow *r = view(v).listModel()->rowAt(row);
        return r && r->kind != ListRow::Kind::header;
    };
    buttons.rowRole = [view](const QListView &v, int row) {
        const ListRow *r = view(v).listModel()->rowAt(row);
        return r && r->kind == ListRow::Kind::header ? QAccessible::Heading : QAccessible::ListItem;
    };
    buttons.focused = [view](const QListView &v) { return view(v).focusedButton(); };
    registerListViewRows("vantery::conversations::ConversationListView", std::move(buttons));
}
}  // namespace

QList<RowPart> ConversationListView::buttonsOf(int row) const {
    QList<RowPart> parts;
    const ListRow *r = _model->rowAt(row);
    if (!r || r->kind != ListRow::Kind::header) return parts;
    // This order, left to right on screen, is the numbering shared by the screen reader, the Tab
    // stops and the focus ring. A part without a box is skipped, so the numbers have no gaps.
    for (const RowPart part : {RowPart::reorder, RowPart::sort, RowPart::add}) {
        if (!partRectOf(row, part).isEmpty()) parts << part;
    }
    return parts;
}

QRect ConversationListView::partRectOf(int row, RowPart part) const {
    const ListRow *r = _model->rowAt(row);
    return r ? _delegate->partRect(*r, visualRect(_model->index(row)), part) : QRect();
}

void ConversationListView::pressPart(int row, RowPart part) {
    const ListRow *r = _model->rowAt(row);
    const QRect rect = partRectOf(row, part);
    // The keyboard and the screen reader both come through here, so a disabled "add" is refused
    // for both, as is a button that has no box at the moment.
    if (!r || rect.isEmpty() || (part == RowPart::add && !r->addEnabled)) return;
    const ListRow copy = *r;
    // The bottom left corner is sent as the position, in screen coordinates, so a menu can open
    // under the button without a mouse position.
    Q_EMIT partClicked(copy, part, viewport()->mapToGlobal(rect.bottomLeft()));
}

ConversationListView::ConversationListView(QWidget *parent)
    : QListView(parent),
      _model(new ConversationListModel(this)),
      _delegate(new ConversationRowDelegate(this)),
      _stops(RowButtonStops::Rows{
          [this] { return _model->rowCount(); },
          [this] { return currentIndex().isValid() ? currentIndex().row() : -1; },
          [this](int row) { return int(buttonsOf(row).size()); },
          // Offline, "add" is greyed, and Tab passes it as it passes a disabled control.
          [this](int row, int b) {
              const ListRow *r = _model->rowAt(row);
              return r && (buttonsOf(row).value(b) != RowPart::add || r->addEnabled);
          },
          [this](int row) {
              const ListRow *r = _model->rowAt(row);
              return r ? r->key : QString();
          }}) {
    // A static local runs its initialiser once per process, so a second list view does not
    // register the rows again.
    static const bool readable = [] {
        registerConversationRowsForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    setModel(_model);
    setItemDelegate(_delegate);
    setAccessibleName(AppLocalizations::of(parent ? parent : this).homeNavChannels());
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events arrive only while a button is held, and the hover tile would
    // not follow the pointer.
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The selected look comes from the row data. The view's current index serves as the keyboard
    // position only, so opening a conversation and moving through the list stay separate.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Headers, channels and direct conversations differ in height, so the view may not apply the
    // first row's size to all.
    setUniformItemSizes(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
}

void ConversationListView::setLoading(bool loading) {
    if (loading != _loading) {
        _loading = loading;
        // The ring is made the first time loading starts and then reused; a list that never loads
        // has none.
        if (loading && !_loadingRing) {
            _loadingRing = new ProgressRing(24, 2.5, viewport());
            _loadingRing->setObjectName(QStringLiteral("conversation-list-loading"));
        }
        if (_loadingRing) _loadingRing->setVisible(loading);
        viewport()->update();  // the trace and tests read the state at the next paint
    }
    // Runs even when the state is unchanged, so calling setLoading(true) again after new rows
    // moves the ring below them.
    placeLoadingRing();
}

void ConversationListView::placeLoadingRing() {
    if (!_loadingRing || !_loading) return;
    // Under the rows the list already shows (its headers), laid out or not yet.
    int below = 0;
    // Adds up the size hints instead of reading visualRect, because the view may not have laid out
    // new rows yet.
    for (int i = 0; i < _model->rowCount(); ++i) below += sizeHintForIndex(_model->index(i)).height();
    const QSize size = _loadingRing->sizeHint();
    _loadingRing->setGeometry((viewport()->width() - size.width()) / 2, below + 24, size.width(), size.height());
}

void ConversationListView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // The ring is centred by the viewport's width, so it has to be placed again whenever that
    // changes.
    placeLoadingRing();
}

QRect ConversationListView::rectOfKey(const QString &key) const {
    const int row = _model->indexOfKey(key);
    return row < 0 ? QRect() : visualRect(_model->index(row));
}

const ListRow *ConversationListView::rowOfKey(const QString &key) const {
    return _model->rowAt(_model->indexOfKey(key));
}

// Counts the other pins whose middle lies above `y`, so the result is a place in the row of pins
// without the held one, the way pinMoveWrites counts its target. With 40 px pins centred at 20, 60
// and 100, holding the first at y 70 passes only the one at 60 and gives 1.
int ConversationListView::pinTargetAt(const QString &key, int y) const {
    int target = 0;
    for (int i = 0; i < _model->rowCount(); ++i) {
        const ListRow *row = _model->rowAt(i);
        if (!row->pin || row->key == key) continue;
        if (visualRect(_model->index(i)).center().y() < y) ++target;
    }
    return target;
}

void ConversationListView::mousePressEvent(QMouseEvent *event) {
    // A mouse press takes the keyboard off a header button, so the ring does not stay on it.
    _stops.clear();
    const QModelIndex index = indexAt(event->position().toPoint());
    const ListRow *row = _model->rowAt(index.row());
    if (row && event->button() == Qt::LeftButton &&
        _delegate->partAt(*row, visualRect(index), event->position().toPoint()) == RowPart::grip) {
        // The key is kept instead of a row number, because the list may be rebuilt while the pin
        // is held. The press is not passed on, so the base class does not move the current row.
        _dragKey = row->key;
        _dragY = event->position().toPoint().y();
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ConversationListView::paintEvent(QPaintEvent *event) {
    // The base class paints the rows first, so the ring and the drop line lie on top of them.
    QListView::paintEvent(event);
    // The keyboard's row wears the ring, around its tile, or the header button Tab is on.
    if (const auto [row, b] = _stops.at(); row >= 0)
        paintListFocusRing(this, QRectF(partRectOf(row, buttonsOf(row).value(b))).adjusted(1, 1, -1, -1), 6);
    else if (currentIndex().isValid())
        paintListFocusRing(this, QRectF(visualRect(currentIndex()).adjusted(8, 1, -8, -1)).adjusted(1, 1, -1, -1), 8);
    if (_dragKey.isEmpty() || !_dragY) return;
    // Where the held pin would land.
    const int target = pinTargetAt(_dragKey, *_dragY);
    // The line goes on top of the pin that would be pushed down, or under the last one when the
    // target is past them all. With no other pin `y` stays -1 and no line is drawn.
    int y = -1, seen = 0;
    for (int i = 0; i < _model->rowCount(); ++i) {
        const ListRow *row = _model->rowAt(i);
        if (!row->pin || row->key == _dragKey) continue;
        const QRect r = visualRect(_model->index(i));
        if (seen == target) {
            y = r.top();
            break;
        }
        y = r.bottom();
        ++seen;
    }
    if (y < 0) return;
    QPainter p(viewport());
    p.setPen(QPen(AppTheme::resolve(this)->color(ColorRole::primary), 2));
    p.drawLine(kPad, y, viewport()->width() - kPad, y);
}

void ConversationListView::mouseReleaseEvent(QMouseEvent *event) {
    if (!_dragKey.isEmpty()) {
        // The drag is ended completely before the signal goes out: a handler may run its own event
        // loop, and a leftover key would make the next mouse move continue the drag.
        const QString key = _dragKey;
        const int y = event->position().toPoint().y();
        _dragKey.clear();
        _dragY.reset();
        viewport()->unsetCursor();
        viewport()->update();
        // The held row may have left the list by now; then nothing is emitted.
        if (const ListRow *row = rowOfKey(key)) {
            const ListRow copy = *row;
            Q_EMIT pinDropped(copy, pinTargetAt(key, y));
        }
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    const ListRow *row = _model->rowAt(index.row());
    if (row && event->button() == Qt::LeftButton) {
        const RowPart part = _delegate->partAt(*row, visualRect(index), event->position().toPoint());
        const ListRow copy = *row;
        // The meeting marker and the presence dot are separate parts for their tooltips only; a
        // click on them opens the conversation like the rest of the row.
        if (part == RowPart::row || part == RowPart::meeting || part == RowPart::presence) {
            Q_EMIT activated(copy);
        } else if (part != RowPart::none) {
            Q_EMIT partClicked(copy, part, event->globalPosition().toPoint());
        }
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void ConversationListView::mouseMoveEvent(QMouseEvent *event) {
    if (!_dragKey.isEmpty()) {
        // While a pin is held just the drop line follows the pointer, and the hover mark stays
        // where it was.
        _dragY = event->position().toPoint().y();
        viewport()->update();
        return;
    }
    const int row = indexAt(event->position().toPoint()).row();
    // Over empty space the row is -1, which matches no row and so clears the hover.
    _delegate->setHovered(row);
    viewport()->update();
    QListView::mouseMoveEvent(event);
}

void ConversationListView::leaveEvent(QEvent *event) {
    _delegate->setHovered(-1);
    viewport()->update();
    QListView::leaveEvent(event);
}

void ConversationListView::contextMenuEvent(QContextMenuEvent *event) {
    // From the keyboard the event has no useful position, so the current row is taken and the menu
    // opens at its left edge, halfway down.
    QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    const ListRow *row = _model->rowAt(index.row());
    if (!row || row->kind != ListRow::Kind::conversation) return;
    const QRect r = visualRect(index);
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : viewport()->mapToGlobal(QPoint(r.left(), r.center().y()));
    // The handlers may rebuild the rows (a menu's own loop runs while the list changes).
    const ListRow copy = *row;
    Q_EMIT menuRequested(copy, at);
}

void ConversationListView::focusOutEvent(QFocusEvent *event) {
    QListView::focusOutEvent(event);
    // Only the focused widget's row may claim the focus to a reader: the current row is parked
    // while the focus is away, and comes back with it (the open conversation stays selected).
    if (selectionModel() && currentIndex().isValid()) {
        // Kept as a persistent index, which follows its row when rows move and turns invalid on a
        // model reset; focusInEvent then finds nothing to restore.
        _parkedCurrent = currentIndex();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

void ConversationListView::focusInEvent(QFocusEvent *event) {
    // A current row set while the focus was away wins over the parked one.
    if (selectionModel() && !currentIndex().isValid() && _parkedCurrent.isValid()) {
        selectionModel()->setCurrentIndex(_parkedCurrent, QItemSelectionModel::NoUpdate);
    }
    _parkedCurrent = QPersistentModelIndex();
    QListView::focusInEvent(event);
    // Called after the current row is back, since the Tab stops ask for it through the callback
    // given in the constructor.
    _stops.focusIn(event->reason());
    viewport()->update();
}

bool ConversationListView::focusNextPrevChild(bool next) {
    // Tab first moves among the header buttons; when there is no further stop inside the list, the
    // focus goes on to the next widget as usual.
    return _stops.tabWithin(this, next) || QListView::focusNextPrevChild(next);
}

void ConversationListView::keyPressEvent(QKeyEvent *event) {
    if ((event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) || event->key() == Qt::Key_Menu) {
        // The two points can stay empty: contextMenuEvent ignores them for a keyboard request and
        // uses the current row.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        contextMenuEvent(&menu);
        return;
    }
    // The keypad modifier is masked out so that Enter on the number pad presses the button too;
    // with Ctrl, Alt or Shift held the key is left to the list.
    if (const auto [row, b] = _stops.at(); row >= 0 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                // Pressed as clicked: the sort menu opens at the button.
                pressPart(row, buttonsOf(row).value(b));
                return;
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                // The arrows go on from the button's header to the rows around it.
                _stops.clear();
                // The button's header becomes the current row first. The break leaves only the
                // switch, so the same key then reaches QListView below and moves on from that
                // header.
                selectionModel()->setCurrentIndex(_model->index(row), QItemSelectionModel::NoUpdate);
                viewport()->update();
                break;
            default: break;
        }
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Headers cannot be opened, so Enter on one goes to the base class. Without a current row
        // the index is -1, rowAt gives null and the same happens.
        if (const ListRow *row = _model->rowAt(currentIndex().row()); row && row->kind != ListRow::Kind::header) {
            const ListRow copy = *row;
            Q_EMIT activated(copy);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

bool ConversationListView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (const ListRow *row = _model->rowAt(index.row())) {
            // The tooltip uses the same hit test as a click, so what it describes is what a press
            // there would act on. A part with no text, such as the plain row, hides a tooltip
            // still showing from another part.
            const RowPart part = _delegate->partAt(*row, visualRect(index), help->pos());
            QString tip;
            if (part == RowPart::add) tip = row->addTooltip;
            if (part == RowPart::sort) tip = row->sortTooltip;
            if (part == RowPart::reorder) tip = row->reorderTooltip;
            if (part == RowPart::grip) tip = row->gripTooltip;
            if (part == RowPart::meeting) tip = row->meetingSpoken;
            if (part == RowPart::presence) tip = row->presenceLabel;
            if (!tip.isEmpty()) {
                QToolTip::showText(help->globalPos(), tip, viewport());
                return true;
            }
        }
        QToolTip::hideText();
        // Reported as handled even without a text, so the base class does not look for a tooltip
        // of its own.
        return true;
    }
    return QListView::viewportEvent(event);
}

}  // namespace vantery::conversations
