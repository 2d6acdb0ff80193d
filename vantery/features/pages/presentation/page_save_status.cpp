/*
 * Draws a one-line save status and, when the user is needed, works as a text button. The source's
 * saveStateChanged signal leads to rebuild(), which caches text and glyph and sets tooltip, focus,
 * cursor and accessible press; paintEvent() then draws from that cache. isSelectable() asks the
 * source afresh, so colour, clicks and keys follow its present state. Mouse, keyboard and screen
 * reader all end in onSelect_, which may be empty.
 */
#include "vantery/features/pages/presentation/page_save_status.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtCore/QPointer>
#include <cmath>

#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

namespace {

// Shared by sizeHint() and paintEvent(), so the measured and the drawn layout agree: the text
// starts at 4 + 16 + 6 = 26.
constexpr int kIcon = 16;
constexpr int kGap = 6;
constexpr int kMargin = 4;

}  // namespace

// The source is not owned and may be null or die first; the status then reads as saved and can't
// be selected.
PageSaveStatus::PageSaveStatus(PageSaveStateSource *source, std::function<bool()> savedOnDevice,
                               std::function<void()> onSelect, QWidget *parent)
    : QWidget(parent), source_(source), savedOnDevice_(std::move(savedOnDevice)), onSelect_(std::move(onSelect)) {
    setObjectName(QStringLiteral("save-status"));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (source_) {
        connect(source_, &PageSaveStateSource::saveStateChanged, this, &PageSaveStatus::rebuild);
    }
    // A repaint is enough for a new theme, because paintEvent() resolves its colours each time.
    followTheme(this, [](QWidget *w) { w->update(); });
    rebuild();
}

bool PageSaveStatus::isSelectable() const {
    if (!source_) {
        return false;
    }
    const PageSaveState s = source_->saveState();
    return s == PageSaveState::offline || s == PageSaveState::conflict || s == PageSaveState::failed;
}

void PageSaveStatus::rebuild() {
    const AppLocalizations l10n = AppLocalizations::of(this);
    const PageSaveState state = source_ ? source_->saveState() : PageSaveState::saved;
    QString tip;
    KitGlyph glyph = KitGlyph::check;
    switch (state) {
    case PageSaveState::saved:
        // Asked only in the saved state; a pending edit reads the same whatever this answers.
        if (savedOnDevice_ && savedOnDevice_()) {
            text_ = l10n.localDataSavedOnDevice();
            tip = l10n.pagesSaveStatusSavedOnDeviceTooltip();
            glyph = KitGlyph::lock;
        } else {
            text_ = l10n.pagesSaveStatusSaved();
            glyph = KitGlyph::check;
        }
        break;
    case PageSaveState::pending:
        text_ = l10n.pagesSaveStatusPending();
        glyph = KitGlyph::document;
        break;
    case PageSaveState::saving:
        text_ = l10n.pagesSaveStatusSaving();
        glyph = KitGlyph::upload;
        break;
    case PageSaveState::offline:
        text_ = l10n.pagesSaveStatusOffline();
        tip = l10n.pagesSaveStatusOfflineTooltip();
        glyph = KitGlyph::offline;
        break;
    case PageSaveState::conflict:
        text_ = l10n.pagesSaveStatusConflict();
        tip = l10n.pagesSaveStatusConflictTooltip();
        glyph = KitGlyph::refresh;
        break;
    case PageSaveState::failed: {
        text_ = l10n.pagesSaveStatusFailed();
        const std::exception_ptr error = source_ ? source_->lastError() : nullptr;
        // A failure without a stored exception still gets a full tooltip, with fixed wording in
        // place of the reason.
        const QString reason = error ? L10nContext(l10n).errorText(error) : l10n.pagesSaveStatusFailedNoReason();
        tip = l10n.pagesSaveStatusFailedTooltip(reason);
        glyph = KitGlyph::warning;
        break;
    }
    }
    glyph_ = static_cast<int>(glyph);
    // States without a tooltip of their own repeat the text.
    setToolTip(tip.isEmpty() ? text_ : tip);
    setAccessibleName(l10n.pagesSaveStatusSemantics(text_));
    const bool selectable = isSelectable();
    // Without an action the widget leaves the tab order.
    setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(selectable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // While a click acts (a failed save), a reader presses it too.
    if (selectable) {
        setAccessiblePress(this, [this] {
            // Checked again at the press, since the source's state may have moved on since this
            // was set.
            if (isSelectable() && onSelect_) onSelect_();
        });
    } else {
        clearAccessiblePress(this);
    }
    // The size hint depends on text_, so the layout must ask again; update() covers a new text or
    // glyph at an unchanged size.
    updateGeometry();
    update();
}

QSize PageSaveStatus::sizeHint() const {
    // What paintEvent draws: the margin, the icon, the gap, the text at its real (fractional)
    // width and the margin; never less, or the text is cut with an ellipsis.
    const QFontMetricsF fm(font());
    // Rounded up: a text 52.3 wide counts as 53, giving a width of 84. paintEvent() takes 30 of
    // that, which leaves 54, one pixel to spare.
    const int text = int(std::ceil(fm.horizontalAdvance(text_)));
    return QSize(kMargin + kIcon + kGap + text + kMargin + 1, std::max(kIcon, int(std::ceil(fm.height()))) + 8);
}

// The minimum equals the hint, so a layout isn't told that the text may shrink.
QSize PageSaveStatus::minimumSizeHint() const { return sizeHint(); }

void PageSaveStatus::paintEvent(QPaintEvent *) {
    const ThemePtr theme = AppTheme::resolve(this);
    const QColor color = theme->color(isSelectable() ? ColorRole::error : ColorRole::onSurfaceVariant);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(kMargin, (height() - kIcon) / 2.0, kIcon, kIcon);
    paintKitGlyph(painter, box, static_cast<KitGlyph>(glyph_), color);
    painter.setPen(color);
    const QRect textRect(int(box.right()) + kGap, 0, width() - int(box.right()) - kGap - kMargin, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text_, Qt::ElideRight, textRect.width()));
    if (hasFocus()) {
        // The half-pixel inset centres the one-pixel pen on the outermost pixels, so the focus
        // frame isn't clipped.
        painter.setPen(QPen(color, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

void PageSaveStatus::mouseReleaseEvent(QMouseEvent *event) {
    // A release outside the widget cancels the click.
    if (event->button() == Qt::LeftButton && isSelectable() && rect().contains(event->position().toPoint()) &&
        onSelect_) {
        onSelect_();
    }
    QWidget::mouseReleaseEvent(event);
}

void PageSaveStatus::keyPressEvent(QKeyEvent *event) {
    if (isSelectable() && onSelect_ &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        onSelect_();
        // Returning here keeps a handled key from the parent; other keys go to the base class,
        // which passes them on.
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vantery::pages
