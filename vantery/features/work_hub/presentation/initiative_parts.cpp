/*
 * Measures and paints the status chip, the progress bar and the rows of the initiative and epic
 * lists. Two free functions draw the chip and the bar's track, and both the widgets and the row
 * delegates call them, so a status or a share looks alike on a page and in a list. The delegates
 * keep no row data: they read it from the index's roles, and an epic row also looks up its type,
 * status and progress by epic id. Row heights from sizeHint and the offsets used in paint belong
 * together and must change together.
 */
#include "vantery/features/work_hub/presentation/initiative_parts.h"

#include <QtGui/QPainter>
#include <QtGui/QHelpEvent>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QToolTip>
#include <algorithm>

#include "vantery/core/theme/app_theme.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::InitiativeStatus;

namespace {
constexpr QRgb kRowProgressGreen = 0xFF16A34A;
// Fixed columns of a wide row, in pixels, gaps included. The name gets what the four leave over.
constexpr int kRowKeyColumn = 88;
constexpr int kRowAvatarColumn = 32;
constexpr int kRowTargetColumn = 150;
constexpr int kRowProgressColumn = 140;

// The counts are wider than the int the caption takes, so they are narrowed here.
QString initiativeProgressCaption(const AppLocalizations &l, const WorkProgress &p) {
    return l.initiativeProgress(int(p.done), int(p.total));
}
}  // namespace

qreal paintInitiativeStatusChip(QPainter *p, QPointF at, InitiativeStatus status, const QString &name, const Theme &theme,
                                const QFont &font) {
    QFont f = font;
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    const QFontMetricsF fm(f);
    // Names stop growing the chip at 160 pixels and are elided beyond that, so a chip is at most
    // 192 wide.
    const qreal textWidth = std::min<qreal>(fm.horizontalAdvance(name), 160);
    // Left padding, dot, gap, text, right padding: a name 50 pixels wide gives 8 + 8 + 6 + 50 + 10
    // = 82.
    const qreal width = 8 + 8 + 6 + textWidth + 10;
    // Returning before the painter is touched lets a caller measure with the same sum that
    // painting uses.
    if (!p) return width;
    const QColor color = initiativeStatusColor(status);
    QColor fill = color;
    fill.setAlphaF(0.14);
    const QRectF pill(at.x(), at.y() - 12, width, 24);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(pill, 12, 12);
    p->setBrush(color);
    p->drawEllipse(QRectF(pill.left() + 8, at.y() - 4, 8, 8));
    p->setFont(f);
    p->setPen(theme.color(ColorRole::onSurface));
    // The text starts after padding, dot and gap (8 + 8 + 6 = 22). The spare pixel keeps rounding
    // from eliding a name that just fits.
    p->drawText(QRectF(pill.left() + 22, pill.top(), textWidth + 1, pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
                fm.elidedText(name, Qt::ElideRight, textWidth + 1));
    p->restore();
    return width;
}

void paintWorkProgressTrack(QPainter &p, const QRectF &bar, const WorkProgress &progress, const Theme &theme) {
    // Leaves before the division below can meet a total of 0.
    if (progress.total <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(ColorRole::surfaceContainerHighest));
    p.drawRoundedRect(bar, bar.height() / 2, bar.height() / 2);
    // Clamped so that done above total fills the bar and no more: 3 of 4 gives 0.75, 5 of 4 gives
    // 1.
    const qreal share = std::clamp(qreal(progress.done) / qreal(progress.total), 0.0, 1.0);
    if (share > 0) {
        p.setBrush(QColor::fromRgba(kRowProgressGreen));
        // Some progress is drawn at least as wide as the bar is high, or its round ends would
        // collapse. 1 of 100 on a 120-pixel bar would be 1.2 wide and is drawn 4 wide when the bar
        // is 4 high.
        p.drawRoundedRect(QRectF(bar.left(), bar.top(), std::max(bar.height(), bar.width() * share), bar.height()),
                          bar.height() / 2, bar.height() / 2);
    }
    p.restore();
}

InitiativeStatusChip::InitiativeStatusChip(InitiativeStatus status, QWidget *parent) : QWidget(parent), _status(status) {
    // The accessible name is also the text that sizeHint and paintEvent use, so changing it
    // changes the chip.
    setAccessibleName(initiativeStatusName(AppLocalizations::of(parent ? parent : this), status));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize InitiativeStatusChip::sizeHint() const {
    const ThemePtr theme = AppTheme::resolve(const_cast<InitiativeStatusChip *>(this));
    // Rounded up so a fractional width is not cut off. The height of 26 leaves a pixel above and
    // below the 24-pixel pill.
    return QSize(int(std::ceil(paintInitiativeStatusChip(nullptr, {}, _status, accessibleName(), *theme, font()))), 26);
}

void InitiativeStatusChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const ThemePtr theme = AppTheme::resolve(this);
    paintInitiativeStatusChip(&p, QPointF(0, height() / 2.0), _status, accessibleName(), *theme, font());
}

WorkProgressBar::WorkProgressBar(std::optional<WorkProgress> progress, std::optional<int> width, QWidget *parent)
    : QWidget(parent), _width(width) {
    // Without a given width the layout decides, and sizeHint merely suggests 160.
    if (_width) setFixedWidth(*_width);
    setProgress(progress);
}

// Keeps value, caption and visibility in step. The caption is stored as the accessible name, which
// paintEvent draws, and a bar with nothing to show is hidden so that it takes no room in its
// layout.
void WorkProgressBar::setProgress(std::optional<WorkProgress> progress) {
    _progress = progress;
    const bool shown = _progress && _progress->total > 0;
    setAccessibleName(shown ? initiativeProgressCaption(AppLocalizations::of(this), *_progress) : QString());
    setVisible(shown);
    updateGeometry();
    update();
}

// Bar, gap and one line of caption.
QSize WorkProgressBar::sizeHint() const { return QSize(_width.value_or(160), 4 + 4 + fontMetrics().height()); }

void WorkProgressBar::paintEvent(QPaintEvent *) {
    if (!_progress || _progress->total <= 0) return;
    QPainter p(this);
    const ThemePtr theme = AppTheme::resolve(this);
    paintWorkProgressTrack(p, QRectF(0, 1, width(), 4), *_progress, *theme);
    QFont caption = font();
    caption.setPixelSize(12);
    p.setFont(caption);
    p.setPen(theme->color(ColorRole::onSurfaceVariant));
    // The caption starts at 9: the bar covers 1 to 5, then comes a gap of 4.
    p.drawText(QRect(0, 9, width(), height() - 9), Qt::AlignLeft | Qt::AlignTop,
               QFontMetrics(caption).elidedText(accessibleName(), Qt::ElideRight, width()));
}

// The heights must hold what paint draws: a compact row needs 60 because its second line is
// centred 42 below the top and its caption ends at 60.
QSize InitiativeRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const int width = option.rect.width();
    if (index.data(initiativeRowHeader).isValid()) return QSize(width, 40);
    return QSize(width, _compact ? 60 : 44);
}

void InitiativeRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const ThemePtr theme = AppTheme::resolve(const_cast<QWidget *>(option.widget));
    // Content is inset by 12 on both sides, while the hover fill covers the full row.
    const QRect r = option.rect.adjusted(12, 0, -12, 0);
    p->save();
    if (option.state & QStyle::State_MouseOver) p->fillRect(option.rect, theme->color(ColorRole::surfaceContainerHigh));
    const QVariant header = index.data(initiativeRowHeader);
    // The role's presence marks a header, not its value, since a status whose number is 0 is still
    // a valid one.
    if (header.isValid()) {
        const auto status = InitiativeStatus(header.toInt());
        const QString name = initiativeStatusName(AppLocalizations::of(const_cast<QWidget *>(option.widget)), status);
        // The width that comes back places the group's count 8 pixels after the chip.
        const qreal chip = paintInitiativeStatusChip(p, QPointF(r.left(), r.center().y() + 0.5), status, name, *theme, option.font);
        p->setPen(theme->color(ColorRole::onSurfaceVariant));
        p->drawText(QRectF(r.left() + chip + 8, r.top(), 80, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    index.data(initiativeRowCount).toString());
        p->restore();
        return;
    }
    const QString key = index.data(initiativeRowKey).toString();
    QFont nameFont = option.font;
    nameFont.setStrikeOut(index.data(initiativeRowArchived).toBool());
    QFont keyFont = option.font;
    keyFont.setPixelSize(12);
    keyFont.setStyleHint(QFont::Monospace);
    const QString name = index.data(initiativeRowName).toString();
    // Kept as a QVariant so that no owner (no avatar) differs from an owner whose name is not
    // known (an avatar for an empty name).
    const QVariant owner = index.data(initiativeRowOwner);
    const QString target = index.data(initiativeRowTarget).toString();
    const QVariant done = index.data(initiativeRowDone);
    // An absent role means the progress is not known yet, which is not the same as a stored 0.
    const std::optional<WorkProgress> progress =
        done.isValid() ? std::optional<WorkProgress>(WorkProgress{done.toLongLong(), index.data(initiativeRowTotal).toLongLong()})
                       : std::nullopt;
    const QColor muted = theme->color(ColorRole::onSurfaceVariant);
    // Shared by both layouts. It places bar and caption around the area's vertical centre: the bar
    // from 8 to 4 above it, the caption from 2 above it downwards.
    const auto paintProgress = [&](const QRectF &area) {
        if (!progress || progress->total <= 0) return;
        paintWorkProgressTrack(*p, QRectF(area.left(), area.center().y() - 8, area.width(), 4), *progress, *theme);
        QFont caption = option.font;
        caption.setPixelSize(11);
        p->setFont(caption);
        p->setPen(muted);
        p->drawText(QRectF(area.left(), area.center().y() - 2, area.width(), 14), Qt::AlignLeft | Qt::AlignTop,
                    QFontMetrics(caption).elidedText(
                        AppLocalizations::of(const_cast<QWidget *>(option.widget)).initiativeProgress(int(progress->done), int(progress->total)),
                        Qt::ElideRight, int(area.width())));
    };
    if (!_compact) {
        const int cy = r.center().y();
        p->setFont(keyFont);
        p->setPen(muted);
        p->drawText(QRect(r.left(), r.top(), kRowKeyColumn - 8, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(keyFont).elidedText(key, Qt::ElideRight, kRowKeyColumn - 8));
        // Left edge of the avatar column. For a row 800 wide starting at 0, r runs from 12 to 787,
        // so this is 787 - 32 - 150 - 140 = 465; the name starts at 100 and gets 465 - 12 - 88 - 8
        // = 357 pixels.
        const int nameRight = r.right() - kRowAvatarColumn - kRowTargetColumn - kRowProgressColumn;
        p->setFont(nameFont);
        p->setPen(theme->color(ColorRole::onSurface));
        p->drawText(QRect(r.left() + kRowKeyColumn, r.top(), nameRight - r.left() - kRowKeyColumn - 8, r.height()),
                    Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, nameRight - r.left() - kRowKeyColumn - 8));
        if (owner.isValid())
            work::paintWorkAvatar(*p, QRectF(nameRight + 2, cy - 11, 22, 22), owner.toString(), false, *theme,
                                  index.data(initiativeRowOwnerId).toString());
        p->setFont(option.font);
        p->setPen(muted);
        p->drawText(QRect(nameRight + kRowAvatarColumn, r.top(), kRowTargetColumn - 8, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(option.font).elidedText(target, Qt::ElideRight, kRowTargetColumn - 8));
        // In a 44-pixel row the area spans 12 to 44 with its centre at 28, which puts the bar at
        // 20 to 24 and the caption at 26 to 40.
        paintProgress(QRectF(r.right() - kRowProgressColumn + 8, r.top() + 12, kRowProgressColumn - 8, r.height() - 12));
    } else {
        // Key and name; then avatar, target and the bar filling the rest.
        const QRect first(r.left(), r.top() + 6, r.width(), 22);
        p->setFont(keyFont);
        p->setPen(muted);
        // The key is not elided here, so its measured width decides where the name starts.
        const int keyWidth = QFontMetrics(keyFont).horizontalAdvance(key) + 8;
        p->drawText(first, Qt::AlignVCenter | Qt::AlignLeft, key);
        p->setFont(nameFont);
        p->setPen(theme->color(ColorRole::onSurface));
        p->drawText(first.adjusted(keyWidth, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, first.width() - keyWidth));
        // x moves on only past what was drawn, so the bar slides left when owner or target is
        // missing.
        qreal x = r.left();
        const qreal cy = r.top() + 42;
        if (owner.isValid()) {
            work::paintWorkAvatar(*p, QRectF(x, cy - 9, 18, 18), owner.toString(), false, *theme,
                                  index.data(initiativeRowOwnerId).toString());
            x += 26;
        }
        if (!target.isEmpty()) {
            p->setFont(option.font);
            p->setPen(muted);
            const int w = QFontMetrics(option.font).horizontalAdvance(target);
            p->drawText(QRectF(x, cy - 10, w + 1, 20), Qt::AlignVCenter | Qt::AlignLeft, target);
            x += w + 12;
        }
        // The bar keeps at least 40 pixels even after a long target. The area's centre lies 6
        // below cy, so the bar itself sits level with the avatar and the target.
        paintProgress(QRectF(x, cy - 4, std::max<qreal>(40, r.right() - x), 20));
    }
    p->restore();
}

// The single source of the button's place: painting, the tool tip and the click handler of the
// epic list use it. Pass the full row rectangle, because the margin of 12 is taken off here. A row
// 400 wide starting at 0 gives x from 359 to 386.
QRect EpicRowDelegate::unlinkRect(const QRect &row) const {
    if (!_unlink) return {};
    return QRect(row.right() - 12 - 28, row.center().y() - 14, 28, 28);
}

QString EpicRowDelegate::unlinkTip(const QWidget *context) const {
    const AppLocalizations l = AppLocalizations::of(const_cast<QWidget *>(context));
    return _offline ? l.localDataNeedsConnection() : l.initiativeUnlinkEpic();
}

bool EpicRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                const QModelIndex &index) {
    // The event's position and the row rectangle are both in viewport coordinates. Elsewhere in
    // the row the base class shows the item's own tool tip.
    if (event && view && unlinkRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), unlinkTip(view), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// InitiativeScreen::rebuild adds up the same 32, 40 and 52 to size its list, so a change here must
// be made there too.
QSize EpicRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    if (index.data(epicRowHeading).isValid()) return QSize(option.rect.width(), 32);
    return QSize(option.rect.width(), _wide ? 40 : 52);
}

void EpicRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const ThemePtr theme = AppTheme::resolve(const_cast<QWidget *>(option.widget));
    const QRect r = option.rect.adjusted(12, 0, -12, 0);
    p->save();
    const QVariant heading = index.data(epicRowHeading);
    // Headings return before the hover fill, so they do not light up like rows that can be opened.
    if (heading.isValid()) {
        QFont bold = option.font;
        bold.setWeight(QFont::DemiBold);
        p->setFont(bold);
        p->setPen(theme->color(ColorRole::onSurfaceVariant));
        p->drawText(r.adjusted(0, 8, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(bold).elidedText(heading.toString(), Qt::ElideRight, r.width()));
        p->restore();
        return;
    }
    if (option.state & QStyle::State_MouseOver) p->fillRect(option.rect, theme->color(ColorRole::surfaceContainerHigh));
    // An id without an entry yields an empty look: no icon, chip or bar, but key and title are
    // still painted.
    const EpicRowLook look = _looks.value(index.data(epicRowId).toString());
    const qreal cy = r.center().y() + 0.5;
    qreal x = r.left();
    // The icon's returned width moves the key along. Without a type the key simply starts further
    // left.
    if (look.type) x += work::paintWorkTypeIcon(p, QPointF(x, cy), &*look.type, 16);
    x += 8;
    QFont keyFont = option.font;
    keyFont.setPixelSize(12);
    p->setFont(keyFont);
    p->setPen(theme->color(ColorRole::onSurfaceVariant));
    p->drawText(QRectF(x, r.top(), 72, r.height()), Qt::AlignVCenter | Qt::AlignLeft, index.data(epicRowKey).toString());
    x += 76;
    // From the end: unlink, status chip, progress; the title takes what is left.
    qreal end = r.right();
    const QRect unlink = unlinkRect(option.rect);
    if (!unlink.isEmpty()) {
        const QColor ink = theme->color(_offline ? ColorRole::outlineVariant : ColorRole::onSurfaceVariant);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(ink, 1.6));
        p->setBrush(Qt::NoBrush);
        const QRectF box = QRectF(unlink).adjusted(6, 6, -6, -6);
        // A broken link: two rounded links apart and a slash through them.
        p->drawRoundedRect(QRectF(box.left(), box.center().y() - 3, box.width() * 0.42, 6), 3, 3);
        p->drawRoundedRect(QRectF(box.right() - box.width() * 0.42, box.center().y() - 3, box.width() * 0.42, 6), 3, 3);
        p->drawLine(QPointF(box.left() + 2, box.top()), QPointF(box.right() - 2, box.bottom()));
        // end moves left past each thing drawn, and the next one is placed against it.
        end = unlink.left() - 8;
    }
    if (!look.statusName.isEmpty()) {
        // A first call without a painter only measures. The result is capped at 140 so that a long
        // status name cannot squeeze out the title.
        const qreal width = std::min<qreal>(140, work::paintWorkStatusChip(nullptr, {}, look.statusName, look.statusColor, true,
                                                                     *theme, option.font));
        p->save();
        // The chip paints at its own width, so the clip is what enforces the cap.
        p->setClipRect(QRectF(end - width, r.top(), width, r.height()));
        work::paintWorkStatusChip(p, QPointF(end - width, cy), look.statusName, look.statusColor, true, *theme, option.font);
        p->restore();
        end -= width + 12;
    }
    if (_wide && look.progress && look.progress->total > 0) {
        paintWorkProgressTrack(*p, QRectF(end - 120, cy - 2, 120, 4), *look.progress, *theme);
        // 120 for the bar and 12 for the gap.
        end -= 132;
    }
    p->setFont(option.font);
    p->setPen(theme->color(ColorRole::onSurface));
    // On a very narrow row end can fall left of x, and the width must not turn negative.
    const QRectF title(x, r.top(), std::max<qreal>(0, end - x), r.height());
    if (_wide) {
        p->drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(option.font).elidedText(index.data(epicRowTitle).toString(), Qt::ElideRight, int(title.width())));
    } else {
        // Narrow rows are 52 high, which gives the title room to wrap instead of being elided.
        p->drawText(title, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, index.data(epicRowTitle).toString());
    }
    p->restore();
}

}  // namespace vantery::work_hub
