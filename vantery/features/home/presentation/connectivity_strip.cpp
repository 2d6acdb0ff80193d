/*
 * Turns the state of a ConnectivityBarController into a coloured strip with text, an optional
 * detail line and up to two buttons. ConnectivityBar owns the strip, stacks it above the child and
 * listens for the controller's changed signal. Its refresh passes the state and fresh callbacks to
 * ConnectivityStrip::setState, then shows or hides the strip. A press on the dismiss button
 * travels back to the controller, whose next change brings the strip up to date by the same path.
 */
#include "vantery/features/home/presentation/connectivity_strip.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/kit_icons.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

namespace {
struct StripLook {
    ColorRole background;
    ColorRole foreground;
    KitGlyph icon;
};

// The default case serves connecting and also hidden, so a look exists for a strip that is not on
// screen. Slow shares the colours of connecting and differs by its glyph alone.
StripLook lookOf(ConnectivityBarKind kind) {
    switch (kind) {
        case ConnectivityBarKind::offline:
            return {ColorRole::inverseSurface, ColorRole::inverseOnSurface, KitGlyph::offline};
        case ConnectivityBarKind::notSent:
            return {ColorRole::errorContainer, ColorRole::onErrorContainer, KitGlyph::warning};
        case ConnectivityBarKind::slow:
            return {ColorRole::secondaryContainer, ColorRole::onSecondaryContainer, KitGlyph::upload};
        default:
            return {ColorRole::secondaryContainer, ColorRole::onSecondaryContainer, KitGlyph::refresh};
    }
}
}  // namespace

ConnectivityStrip::ConnectivityStrip(QWidget *parent) : QFrame(parent) {
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(12);
    _icon = new QLabel(this);
    _icon->setAccessibleName(QString());
    row->addWidget(_icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _text = new QLabel(this);
    _text->setWordWrap(true);
    _detail = new QLabel(this);
    _detail->setWordWrap(true);
    texts->addWidget(_text);
    texts->addWidget(_detail);
    row->addLayout(texts, 1);
    _show = new QPushButton(this);
    _show->setObjectName(QStringLiteral("connectivity-bar-show"));
    _show->setProperty("variant", QStringLiteral("text"));
    row->addWidget(_show, 0, Qt::AlignVCenter);
    _dismiss = new QToolButton(this);
    _dismiss->setObjectName(QStringLiteral("connectivity-bar-dismiss"));
    _dismiss->setAutoRaise(true);
    _dismiss->setText(QStringLiteral("✕"));
    _dismiss->setToolTip(L10nScope::of(this) ? AppLocalizations::of(this).commonClose() : QString());
    _dismiss->setAccessibleName(_dismiss->toolTip());
    row->addWidget(_dismiss, 0, Qt::AlignVCenter);
    // Both click handlers read the member at the moment of the click, so setState can swap the
    // callbacks without connecting the buttons again. An empty callback makes the click do
    // nothing.
    connect(_dismiss, &QToolButton::clicked, this, [this] {
        if (_onDismiss) _onDismiss();
    });
    connect(_show, &QPushButton::clicked, this, [this] {
        if (_onShow) _onShow();
    });
    // Gives the labels, names and colours a first value from the default state, with both
    // callbacks empty.
    setState({});
}

// Each call replaces the state and both callbacks together. An argument left out therefore clears
// the callback set earlier, so a caller must pass every callback it still wants.
void ConnectivityStrip::setState(const ConnectivityBarState &state, std::function<void()> dismiss,
                                 std::function<void()> showItems) {
    _state = state;
    _onDismiss = std::move(dismiss);
    _onShow = std::move(showItems);
    setObjectName(QStringLiteral("connectivity-bar-") + keyName(state.kind));
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &l10n = formats.l10n();
    QString text;
    QString detail;
    // The detail label's object name follows its content, so the same label is found under a
    // different key for an update time, for unsent changes in memory, and for the other hints.
    QString detailKey = QStringLiteral("connectivity-bar-detail");
    switch (state.kind) {
        case ConnectivityBarKind::hidden:
            break;
        case ConnectivityBarKind::offline:
            text = l10n.localDataOffline();
            // Without an update time the detail stays empty and its label is hidden further down.
            if (state.updatedAt) {
                detail = l10n.localDataUpdated(formats.listTime(*state.updatedAt));
                detailKey = QStringLiteral("connectivity-bar-updated");
            }
            break;
        case ConnectivityBarKind::connecting:
            text = l10n.localDataConnecting();
            break;
        case ConnectivityBarKind::slow:
            text = l10n.localDataSendingSlow();
            // Nothing is saved on the device while its disk is full, and the connection is fine.
            detail = state.diskFull ? l10n.errorDiskFull() : l10n.localDataSendingSlowHint();
            break;
        case ConnectivityBarKind::notSent:
            text = l10n.localDataNotSentCount(state.count);
            detail = l10n.localDataNotSentHint();
            break;
    }
    // Runs after the switch so that it wins over the detail of whichever kind is set. With kind
    // notSent, count 3 and memoryUnsent 2, the text counts 3 and the detail counts 2 in place of
    // the usual hint.
    if (state.memoryUnsent > 0) {
        detail = l10n.localDataMemoryUnsentCount(state.memoryUnsent);
        detailKey = QStringLiteral("connectivity-bar-memory-unsent");
    }
    _text->setText(text);
    _text->setObjectName(QStringLiteral("connectivity-bar-text"));
    _detail->setText(detail);
    _detail->setObjectName(detailKey);
    _detail->setVisible(!detail.isEmpty());
    const bool notSent = state.kind == ConnectivityBarKind::notSent;
    _dismiss->setVisible(notSent);
    _show->setText(l10n.workOutboxShow());
    // Two conditions must hold: the kind is notSent and a callback was given.
    // ConnectivityBar::refresh leaves the callback empty to keep the button away.
    _show->setVisible(notSent && bool(_onShow));

    const Theme &theme = *AppTheme::resolve(this);
    const StripLook look = lookOf(state.kind);
    const QColor bg = theme.color(look.background);
    QColor fg = theme.color(look.foreground);
    QColor dim = fg;
    dim.setAlphaF(0.8);
    QPalette p = palette();
    // The constructor turned on setAutoFillBackground, so the Window colour is what fills the
    // strip.
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, fg);
    p.setColor(QPalette::ButtonText, fg);
    setPalette(p);
    setColorRole(_text, RolePart::text, look.foreground);
    setColorRole(_detail, RolePart::text, look.foreground);
    setColorRole(_dismiss, RolePart::text, look.foreground);
    _icon->setPixmap(kitIcon(look.icon, fg, 20).pixmap(20, 20));
    setAccessibleName(text);
    setAccessibleDescription(detail);
    // The accessible name and description are set before the alert goes out, so an assistive tool
    // that answers it reads the new text and not the previous one.
    if (isVisible()) {
        QAccessibleEvent event(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

ConnectivityBar::ConnectivityBar(std::shared_ptr<ConnectivityBarController> controller, QWidget *child, QWidget *parent,
                                 std::function<bool()> hasRefusedWork, std::function<void()> showItems)
    : QWidget(parent),
      _controller(std::move(controller)),
      _hasRefusedWork(std::move(hasRefusedWork)),
      _showItems(std::move(showItems)) {
    setObjectName(QStringLiteral("connectivity-bar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _strip = new ConnectivityStrip(this);
    column->addWidget(_strip);
    // The stretch of 1 gives the child all the height the strip doesn't take, including the whole
    // bar while the strip is hidden.
    column->addWidget(child, 1);
    connect(_controller.get(), &ControllerBase::changed, this, &ConnectivityBar::refresh);
    // The signal reports later changes only, so the state the controller already has is read once
    // here.
    refresh();
}

void ConnectivityBar::setRefusedWork(std::function<bool()> hasRefusedWork, std::function<void()> showItems) {
    _hasRefusedWork = std::move(hasRefusedWork);
    _showItems = std::move(showItems);
    refresh();
}

// Asks hasRefusedWork anew on each run, and at no other time. The button thus reflects the answer
// at the last refresh; when the answer changes without a controller change, refresh must be
// called.
void ConnectivityBar::refresh() {
    const ConnectivityBarState &state = _controller->state();
    // The strip's callback holds the controller weakly, so a stored callback does not keep the
    // controller alive. Once it is gone, dismissing does nothing.
    std::weak_ptr<ConnectivityBarController> weak = _controller;
    std::function<void()> show;
    if (_showItems && _hasRefusedWork && _hasRefusedWork()) show = _showItems;
    _strip->setState(
        state,
        [weak] {
            if (auto c = weak.lock()) c->dismiss();
        },
        show);
    // Comes after setState, so a strip that was hidden already has its new text and colours when
    // it appears.
    _strip->setVisible(state.kind != ConnectivityBarKind::hidden);
}
}  // namespace vantery
