/*
 * Draws and drives the strip above the routed content, from the outer frame down to the pill for a
 * running call. A new location enters through AppFrame::setLocation, which decides whether the
 * search shows and tells the bar; a new call enters through MeetingPill::setCall, which looks at
 * the location for itself. TopBar has no Qt layout: relayout places the field and the pill by
 * hand, and runs on resizes, direction changes, layout requests and search toggles. The mouse
 * handlers share _pressedAt to tell a drag of the window from a click.
 */
#include "vantery/features/home/presentation/top_bar.h"

#include <QtCore/QUrl>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/desktop_services/caption_channel.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/web_view_overlays.h"
#include "vantery/features/home/domain/shell_rules.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

MeetingPill::MeetingPill(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("meeting-pill"));
    setFixedHeight(32);
    auto *row = new QHBoxLayout(this);
    // The dot from paintEvent is centred at x = 15 with radius 6, so it ends at 21; the 28-pixel
    // left margin keeps the label 7 pixels clear of it.
    row->setContentsMargins(28, 0, 4, 0);
    row->setSpacing(8);
    _text = new QLabel(this);
    setKitLook(_text, "on-sidebar");
    row->addWidget(_text, 1);
    _return = new QPushButton(AppFormats::of(parent).l10n().callsMeetingReturn(), this);
    _return->setObjectName(QStringLiteral("meeting-pill-return"));
    _return->setFixedHeight(24);
    setKitLook(_return, "meeting-return");
    row->addWidget(_return);
    connect(_return, &QPushButton::clicked, this, [this] {
        // The id is read at click time, so the button follows the latest setCall; without a call
        // or a handler the click does nothing.
        if (_call && onReturn) onReturn(_call->callId);
    });
    setVisible(false);
}

void MeetingPill::setCall(std::optional<MeetingPillCall> call, const QString &location) {
    _call = std::move(call);
    // Only the path counts: "/call/42?x=1" hides the pill, "/calls" does not.
    const bool onCallScreen = QUrl(location).path().startsWith(QStringLiteral("/call/"));
    if (!_call || onCallScreen) {
        setVisible(false);
        return;
    }
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    const QString text = _call->title.isEmpty() ? l10n.callsMeetingPillUnnamed() : l10n.callsMeetingPill(isolatedName(_call->title));
    // A long text is cut at 220 pixels; the tooltip and the accessible name keep it whole.
    _text->setText(fontMetrics().elidedText(text, Qt::ElideRight, 220));
    _text->setToolTip(text);
    setAccessibleName(text);
    setVisible(true);
    adjustSize();
}

void MeetingPill::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 36));
    p.drawRoundedRect(QRectF(rect()), 16, 16);
    p.setBrush(Qt::white);
    // White disc first, red on top: radii 6 and 4.5 leave a 1.5-pixel white ring.
    p.drawEllipse(QPointF(15, height() / 2.0), 6, 6);
    p.setBrush(QColor(0xE5, 0x39, 0x35));
    p.drawEllipse(QPointF(15, height() / 2.0), 4.5, 4.5);
}

TopBar::TopBar(QRgb seed, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("top-bar"));
    setFixedHeight(kHeight);
    setAutoFillBackground(true);
    setSeed(seed);
    _search = new QLineEdit(this);
    fieldNeedNotKeep(_search, "a search box: what it looks for is typed again, nothing written is lost");
    _search->setObjectName(QStringLiteral("top-bar-search"));
    const QString hint = AppFormats::of(parent).l10n().searchFieldHint();
    _search->setPlaceholderText(hint);
    _search->setAccessibleName(hint);
    _search->setFixedHeight(32);
    setKitLook(_search, "sidebar-search");
    // White ink from the palette: a sheet's colour would draw the hint in it at half opacity
    // (4.3:1 on the bar); the sidebar's own secondary white reads at 4.5:1 on the field's fill.
    QPalette hinted = _search->palette();
    hinted.setColor(QPalette::Text, Qt::white);
    hinted.setColor(QPalette::PlaceholderText, QColor::fromRgba(0xB3FFFFFF));
    _search->setPalette(hinted);
    _pill = new MeetingPill(this);
    // Comes last because it touches _search and, through relayout, _pill; both must exist by now.
    setShowSearch(false);
}

void TopBar::setShowSearch(bool show) {
    _showSearch = show;
    _search->setVisible(show);
    relayout();
}

void TopBar::relayout() {
    // isVisibleTo asks whether the pill would show if the bar did, so its slot is reserved even
    // while the bar itself is hidden. The extra 16 pays for the 8 pixels taken off each side
    // below: a 200-pixel hint asks for 216.
    const int endWidth = _pill->isVisibleTo(this) ? _pill->sizeHint().width() + 16 : 0;
    const TopBarSlots slots =
        topBarSlots(width(), height(), kLead, endWidth, _showSearch, layoutDirection() == Qt::RightToLeft);
    if (slots.search) _search->setGeometry(slots.search->toRect());
    if (endWidth > 0) _pill->setGeometry(slots.end.toRect().adjusted(8, 8, -8, -8));
}

void TopBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool TopBar::event(QEvent *event) {
    // With no layout here, a child that shows, hides or changes its size hint posts LayoutRequest
    // to the bar; this is how a setCall on the pill gets it placed again.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LayoutRequest) relayout();
    return QWidget::event(event);
}

void TopBar::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) _pressedAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void TopBar::mouseMoveEvent(QMouseEvent *event) {
    // The bar is the window's drag area. The move starts once the pointer moves: started on the
    // press, the window manager would take the pointer and a double-click would never arrive.
    if (_pressedAt && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared first, so one press starts at most one system move.
        _pressedAt.reset();
        if (window()->windowHandle()) window()->windowHandle()->startSystemMove();
    }
    QWidget::mouseMoveEvent(event);
}

void TopBar::mouseReleaseEvent(QMouseEvent *event) {
    _pressedAt.reset();
    QWidget::mouseReleaseEvent(event);
}

void TopBar::mouseDoubleClickEvent(QMouseEvent *event) {
    _pressedAt.reset();
    // What the desktop's setting says (maximise, minimise or nothing), through the host.
    doubleClickTitleBar(window());
    event->accept();
}

void TopBar::setSeed(QRgb seed) {
    QPalette p = palette();
    // autoFillBackground paints with the Window role, so changing it recolours the bar.
    p.setColor(QPalette::Window, QColor::fromRgba(AppTheme::sidebarBackground(seed)));
    setPalette(p);
}

AppFrame::AppFrame(QWidget *child, QRgb seed, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("app-frame"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new TopBar(seed, this);
    column->addWidget(_bar);
    column->addWidget(child, 1);
    // What lies under the bar: toasts without a pane of their own start below it.
    TopBarInset::provide(this, TopBar::kHeight);
    auto *find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        // In full screen the bar is hidden, and the shortcut then leaves the focus where it is.
        if (_showSearch && _bar->isVisible()) _bar->search()->setFocus(Qt::ShortcutFocusReason);
    });
}

void AppFrame::setLocation(const QString &location, bool signedIn) {
    _showSearch = signedIn && isSectionPath(QUrl(location).path());
    // Depends on _showSearch from the line above: a hidden search drops the conversation of an
    // earlier location.
    _conversation = _showSearch ? conversationOfPath(location) : std::nullopt;
    _bar->setShowSearch(_showSearch);
    // The search is scoped to the conversation on screen, and says so.
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    const QString hint = _conversation ? l10n.searchFieldHintConversation() : l10n.searchFieldHint();
    _bar->search()->setPlaceholderText(hint);
    _bar->search()->setAccessibleName(hint);
}

void AppFrame::setFullScreen(bool fullScreen) {
    _bar->setVisible(!fullScreen);
    // Changes together with the bar's visibility; a stale inset would leave a 48-pixel gap above
    // the toasts in full screen.
    TopBarInset::provide(this, fullScreen ? 0 : TopBar::kHeight);
}

}  // namespace vantery
