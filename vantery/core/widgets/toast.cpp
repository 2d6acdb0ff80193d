/*
 * Shows one toast card at a time per host and places it clear of registered keep-out areas.
 * Toaster gathers the message, duration and place of origin into a request; ToastHost replaces the
 * card on show and lays out the new one; Toast runs its own countdown, which stops while the card
 * is held. A closing card reports its request id to the host, which hides and deletes it. Panes,
 * toast areas and keep-out areas give rectangles in global coordinates, which the host turns into
 * window coordinates on each layout.
 */
#include "vantery/core/widgets/toast.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QCursor>
#include <QtGui/QEnterEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <deque>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast_placement.h"
#include "vantery/core/widgets/web_view_overlays.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using std::chrono::milliseconds;

// Ids start at 1 and rise, which lets cardClosed() tell the card on show from one already
// replaced.
int nextRequestId() {
    static int counter = 0;
    return ++counter;
}

// A QPointer, so it reads as null once the host is gone.
QPointer<ToastHost> &appHost() {
    static QPointer<ToastHost> host;
    return host;
}

const char *const kHostName = "vantery-toast-host";

// The area last registered for a pane. The pane's address is only a key and is not dereferenced
// through this map.
QHash<const ToastPane *, QPointer<ToastArea>> &areasByPane() {
    static QHash<const ToastPane *, QPointer<ToastArea>> map;
    return map;
}

// Starts at the parent, so a pane is not found as its own ancestor.
ToastPane *paneAbove(QWidget *w) {
    for (QWidget *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto *pane = qobject_cast<ToastPane *>(p)) return pane;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- Toast

Toast::Toast(const Request &request, ToastHost *host, QWidget *parent)
    : QFrame(parent),
      _host(host),
      _id(request.id),
      _remaining(request.duration),
      _hasAction(request.options.action.has_value()) {
    setObjectName(request.options.key.isEmpty() ? QStringLiteral("toast") : request.options.key);
    // Clicking the card's body does not take the focus; only its buttons accept it.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground);
    // Heard as written: a toast may carry another person's text, isolated for the eye only.
    setAccessibleName(accessibleText(request.options.title ? *request.options.title + request.options.titleKept +
                                                                 QLatin1Char(' ') + request.message
                                                           : request.message));
    followTheme(this, [](QWidget *w) {
        const ThemePtr used = AppTheme::resolve(w);
        const QString bg = used->color(ColorRole::inverseSurface).name();
        const QString fg = used->color(ColorRole::inverseOnSurface).name();
        const QString actionFg = used->color(ColorRole::inversePrimary).name();
        // Qt style sheets write a namespace separator as two hyphens, so the first rule matches
        // this class and not the labels inside it.
        w->setStyleSheet(
            QStringLiteral("vantery--Toast { background: %1; border-radius: 22px; }"
                           "QLabel { color: %2; background: transparent; }"
                           "QPushButton { color: %3; border: none; background: transparent; padding: 6px 10px;"
                           " font-weight: 600; }"
                           "QPushButton[focusRing=\"true\"], QToolButton[focusRing=\"true\"] {"
                           " border: 2px solid %3; border-radius: 8px; }"
                           "QToolButton { color: %2; border: none; background: transparent; }")
                .arg(bg, fg, actionFg));
    });
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 8, 8, 8);
    row->setSpacing(8);
    if (!request.options.icon.isEmpty()) {
        auto *icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("toast-icon"));
        icon->setPixmap(QIcon::fromTheme(request.options.icon).pixmap(18, 18));
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    if (request.options.title) {
        auto *title = new QLabel(this);
        title->setObjectName(QStringLiteral("toast-title"));
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        // Set before the widths below are measured, since the heavier font is wider.
        title->setFont(bold);
        const QString &kept = request.options.titleKept;
        // Only the title is elided; the kept tail is measured first and added whole. A tail 60
        // pixels wide leaves 360 for the title.
        const int room = 420 - title->fontMetrics().horizontalAdvance(kept);
        title->setText(title->fontMetrics().elidedText(*request.options.title, Qt::ElideRight, room) + kept);
        texts->addWidget(title);
        if (!request.message.isEmpty()) {
            auto *message = new QLabel(request.message, this);
            message->setObjectName(QStringLiteral("toast-message"));
            message->setWordWrap(true);
            // Under a title the message gets two lines plus 2 pixels: a line spacing of 16 gives
            // 34. A message without a title has no such cap.
            message->setMaximumHeight(message->fontMetrics().lineSpacing() * 2 + 2);
            texts->addWidget(message);
        }
    } else {
        auto *message = new QLabel(request.message, this);
        message->setObjectName(QStringLiteral("toast-message"));
        message->setWordWrap(true);
        texts->addWidget(message);
    }
    row->addLayout(texts, 1);
    if (request.options.action) {
        // A copy, because the click handler outlives the request this constructor was given.
        const ToastAction action = *request.options.action;
        _actionButton = new QPushButton(action.label, this);
        // Its ring is the toast's own, in the toast's ink.
        _actionButton->setProperty("ownFocusRing", true);
        _actionButton->setObjectName(action.key.isEmpty() ? QStringLiteral("toast-action") : action.key);
        _actionButton->setFocusPolicy(Qt::StrongFocus);
        _actionButton->installEventFilter(this);
        connect(_actionButton, &QPushButton::clicked, this, [this, action] {
            // The callback may destroy the card, so it is checked before close(). If the callback
            // showed another toast, this card is already disposed and close() returns at once.
            QPointer<Toast> self(this);
            if (action.callback) action.callback();
            if (self) close();
        });
        row->addWidget(_actionButton, 0, Qt::AlignVCenter);
    }
    _closeButton = new QToolButton(this);
    _closeButton->setProperty("ownFocusRing", true);
    _closeButton->setObjectName(QStringLiteral("toast-dismiss"));
    _closeButton->setFixedSize(32, 32);
    setThemedKitIcon(_closeButton, KitGlyph::close, ColorRole::inverseOnSurface, 16);
    _closeButton->setIconSize(QSize(16, 16));
    _closeButton->setToolTip(request.dismissLabel);
    _closeButton->setAccessibleName(request.dismissLabel);
    _closeButton->setFocusPolicy(Qt::StrongFocus);
    _closeButton->installEventFilter(this);
    connect(_closeButton, &QToolButton::clicked, this, &Toast::close);
    row->addWidget(_closeButton, 0, Qt::AlignVCenter);
    setMaximumWidth(480);
    // Platform web views never draw over a toast.
    new WebViewShield(this);

    if (!animationsDisabled()) {
        auto *entrance = new QVariantAnimation(this);
        entrance->setStartValue(0.0);
        entrance->setEndValue(1.0);
        entrance->setDuration(200);
        entrance->setEasingCurve(QEasingCurve::OutCubic);
        // Slides in from 12 pixels above: halfway through the eased value the offset is -6. The
        // base and the drag are read on each tick, so a layout or a drag during the entrance is
        // not undone.
        connect(entrance, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            move(_base + QPoint(0, qRound(-12 * (1 - v.toDouble()))) + _drag.toPoint());
        });
        entrance->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // A move over the card reaches it from any of its parts.
    _pointerAtStart = QCursor::pos();
    setMouseTracking(true);
    // Has to follow the building of the parts, as findChildren() sees only those that exist by
    // now.
    for (QWidget *part : findChildren<QWidget *>()) part->setMouseTracking(true);
    resume();
}

Toast::~Toast() = default;

// The host's clock when one is set, else the system's. Countdown and drag speed both use it.
qint64 Toast::nowMs() const {
    return _host && _host->_now ? _host->_now().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

bool Toast::isTimerRunning() const { return _timer && _timer->isActive(); }

// With an action on the card and an accessibility client active, no countdown is started, so the
// action stays in reach. resume() asks each time, but a timer already running is not stopped by
// this.
bool Toast::persists() const { return _hasAction && QAccessible::isActive(); }

// `_held` is a set of bits, one for each reason to wait. The countdown restarts only when the last
// one is cleared: a card both hovered and focused stays paused after the pointer leaves.
void Toast::setHeld(Hold hold, bool on) {
    _held = on ? (_held | hold) : (_held & ~hold);
    if (_held) {
        pause();
    } else {
        resume();
    }
}

// Keeps the unspent time: a 4000 ms card paused after 1500 ms has 2500 left. Without a running
// timer it returns, so a second hold does not subtract the same time twice.
void Toast::pause() {
    if (!_timer) return;
    _timer.reset();
    const milliseconds elapsed(nowMs() - _startedAt);
    _remaining = std::max(milliseconds(0), _remaining - elapsed);
}

void Toast::resume() {
    // A timer that is already running is left alone, so redundant calls do not restart the
    // countdown.
    if (_closing || _held || _timer || persists()) return;
    _startedAt = nowMs();
    TimerFactory &timers = _host && _host->_timers ? *_host->_timers : *systemTimerFactory();
    _timer = timers.oneShot(_remaining, [this] {
        _timer.reset();
        _remaining = milliseconds(0);
        close();
    });
}

// Set while the host finds no free place, so a hidden card does not use up its time. An unchanged
// state returns early, as each layout calls this.
void Toast::setWaiting(bool waiting) {
    if (bool(_held & Waiting) == waiting) return;
    setHeld(Waiting, waiting);
}

// Ends a card that is being replaced. `_closing` makes a later close() do nothing, and `_disposed`
// silences the report of an exit animation already under way.
void Toast::dispose() {
    _disposed = true;
    _closing = true;
    _timer.reset();
    hide();
}

// Timer, buttons, Escape, drag and host all end here; `_closing` lets only the first call through.
void Toast::close() {
    if (_closing) return;
    _closing = true;
    _timer.reset();
    const auto report = [this] {
        if (!_disposed && _host) _host->cardClosed(_id);
    };
    // Without animations the host retires the card inside this call. The card still exists on
    // return because its deletion is deferred.
    if (animationsDisabled()) {
        report();
        return;
    }
    // The host hears of the closing only when the animation ends, so until then this is still its
    // current card and layouts keep moving it.
    auto *exit = new QVariantAnimation(this);
    exit->setStartValue(1.0);
    exit->setEndValue(0.0);
    exit->setDuration(150);
    connect(exit, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { move(_base + QPoint(0, qRound(-12 * (1 - v.toDouble()))) + _drag.toPoint()); });
    connect(exit, &QVariantAnimation::finished, this, report);
    exit->start(QAbstractAnimation::DeleteWhenStopped);
}

void Toast::enterEvent(QEnterEvent *event) {
    // An enter event at the starting position comes from the card appearing, not from the user;
    // mouseMoveEvent() sets the hold once the pointer moves.
    if (event->globalPosition().toPoint() != _pointerAtStart) setHeld(Hovered, true);
    QFrame::enterEvent(event);
}

void Toast::leaveEvent(QEvent *event) {
    setHeld(Hovered, false);
    QFrame::leaveEvent(event);
}

bool Toast::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _actionButton || watched == _closeButton) {
        switch (event->type()) {
            case QEvent::FocusIn:
                setHeld(Focused, true);
                break;
            case QEvent::FocusOut:
                // Qt has already moved the focus when this event arrives, so going from one button
                // to the other keeps the hold and does not restart the countdown.
                setHeld(Focused, (_actionButton && _actionButton->hasFocus()) || _closeButton->hasFocus());
                break;
            case QEvent::KeyPress:
                // Returning true consumes the key, so Escape does not also reach a dialog around
                // the card.
                if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                    close();
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void Toast::mousePressEvent(QMouseEvent *event) {
    _pressPos = event->globalPosition();
    _lastMovePos = _pressPos;
    _lastMoveAt = nowMs();
    _velocity = {};
    setHeld(Dragging, true);
}

void Toast::mouseMoveEvent(QMouseEvent *event) {
    // Catches the hover that enterEvent() skipped, since no second enter event comes while the
    // pointer stays inside. With a button down the drag has its own hold.
    if (!(_held & Hovered) && event->buttons() == Qt::NoButton && event->globalPosition().toPoint() != _pointerAtStart)
        setHeld(Hovered, true);
    if (!(_held & Dragging)) return;
    const QPointF delta = event->globalPosition() - _lastMovePos;
    const qint64 now = nowMs();
    // Pixels per second: 10 pixels in 20 ms is 500. Two moves in the same millisecond keep the
    // last speed and avoid a division by zero.
    if (now > _lastMoveAt) _velocity = delta * (1000.0 / double(now - _lastMoveAt));
    _lastMovePos = event->globalPosition();
    _lastMoveAt = now;
    _drag += delta;
    // Pulled down, the card resists.
    if (_drag.y() > 0) _drag.setY(_drag.y() * 0.2);
    applyOffset();
}

void Toast::mouseReleaseEvent(QMouseEvent *) {
    if (!(_held & Dragging)) return;
    // A release long after the last move has no speed.
    endDrag(nowMs() - _lastMoveAt > 100 ? QPointF() : _velocity);
}

void Toast::endDrag(QPointF velocity) {
    // Any one of these closes the card: more than 56 pixels to either side, more than 28 up, or a
    // fast enough flick sideways or up. Pulling down does not.
    if (std::abs(_drag.x()) > 56 || _drag.y() < -28 || std::abs(velocity.x()) > 700 || velocity.y() < -500) {
        // `_drag` is kept here, so the exit animation starts from where the card was let go.
        close();
        return;
    }
    _drag = {};
    applyOffset();
    // Released last, with the card back in place; the countdown goes on with the time it had left
    // unless another hold remains.
    setHeld(Dragging, false);
}

void Toast::applyOffset() { move(_base + _drag.toPoint()); }

// ---------------------------------------------------------------- ToastHost

ToastHost::ToastHost(QWidget *window, bool appWide) : QObject(window), _window(window), _appWide(appWide) {
    setObjectName(QLatin1String(kHostName));
    window->installEventFilter(this);
    if (appWide) appHost() = this;
    // Queued because areas can change in the middle of a widget's move or destruction; the layout
    // then runs from the event loop, after that is done.
    connect(&ToastKeepOutAreas::instance(), &ToastKeepOutAreas::changed, this, &ToastHost::relayout,
            Qt::QueuedConnection);
}

ToastHost::~ToastHost() {
    // Cleared only if it still points here, as a later app-wide host may have taken its place.
    if (_appWide && appHost() == this) appHost() = nullptr;
}

// Finds the nearest host at or above `context`, and makes one on its window when there is none;
// the next call finds that one by its object name. parentWidget() crosses window borders, so a
// dialog without a host uses one found on its parent's side.
ToastHost *ToastHost::of(QWidget *context) {
    if (!context) return nullptr;
    for (QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *host = w->findChild<ToastHost *>(QLatin1String(kHostName), Qt::FindDirectChildrenOnly)) {
            return host;
        }
    }
    QWidget *window = context->window();
    return window ? new ToastHost(window, false) : nullptr;
}

ToastHost *ToastHost::app() { return appHost(); }

// Set these before a card is shown: a running countdown holds a start time from the old clock,
// which pause() would subtract from the new one.
void ToastHost::setTime(std::shared_ptr<TimerFactory> timers, NowFn now) {
    _timers = std::move(timers);
    _now = std::move(now);
}

void ToastHost::show(Toast::Request request) {
    if (!_window) return;
    if (_card) {
        // Replaced at once: no exit animation and no late report.
        _card->dispose();
        retire(_card);
    }
    // Kept beyond this call because each later layout reads the pane and the area from it. It must
    // be set before relayout() below, which also sizes the card and makes it visible.
    _request = request;
    _card = new Toast(request, this, _window);
    relayout();
    _card->raise();
}

void ToastHost::hide() {
    ++_hideSignal;
    if (_card) _card->close();
}

void ToastHost::cardClosed(int id) {
    // Only the card on show may clear `_card`; a report with another id is ignored.
    if (!_card || _card->requestId() != id) return;
    retire(_card);
    _card = nullptr;
}

void ToastHost::retire(Toast *card) {
    // Hidden at once and the window repainted where it and its shadow were: a card left to
    // its deletion alone stayed painted there as an empty card until the page changed.
    const QRect shadowed = card->geometry().adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin);
    card->hide();
    if (_window) _window->update(shadowed);
    // Deferred because the card can be on the call stack, as when its own close() reported here.
    card->deleteLater();
}

// Where the toast belongs, in window coordinates: the request's own area, then the area registered
// for its pane or the pane itself, then the window below its bars. A hidden area or an empty
// rectangle falls through to the next choice.
QRectF ToastHost::originArea() const {
    // A screen's own body comes first: its toasts stay below the screen's bars.
    if (auto *area = qobject_cast<ToastArea *>(_request.area.data()); area && area->isVisible()) {
        const QRectF global = area->toastRect();
        if (!global.isEmpty()) return global.translated(-QPointF(_window->mapToGlobal(QPoint(0, 0))));
    }
    if (auto *pane = qobject_cast<ToastPane *>(_request.pane.data())) {
        QRectF global;
        if (ToastArea *area = ToastArea::registeredFor(pane); area && area->isVisible()) {
            global = area->toastRect();
        } else {
            global = pane->toastArea();
        }
        if (!global.isEmpty()) return global.translated(-QPointF(_window->mapToGlobal(QPoint(0, 0))));
    }
    // No pane: below the window's own top bar and a screen's standard app bar, so the toast
    // never covers the bar of the screen on show.
    double top = 56;
    // With an inset 30 pixels high the top is 86, which leaves 514 of a 600 pixel window.
    if (auto *inset = _window->findChild<TopBarInset *>()) top += inset->height();
    return QRectF(0, top, _window->width(), std::max(0.0, _window->height() - top));
}

void ToastHost::relayout() {
    if (!_card || !_window) return;
    const QSizeF screen = _window->size();
    const QRectF area = originArea();
    const ToastSlot slot = toastSlot(screen.width(), area);
    const int cardWidth = int(std::min(480.0, slot.width));
    // heightForWidth() gives -1 when the layout has no such rule; the size hint then decides.
    const int cardHeight = std::max(_card->heightForWidth(cardWidth), _card->sizeHint().height());
    _card->resize(cardWidth, cardHeight);
    // Centred in its slot: a slot from 100 that is 600 wide puts a 480 wide card at 160.
    const double left = slot.left + (slot.width - cardWidth) / 2;
    const double preferredTop = area.top() + 12;
    QList<QRectF> keepOut;
    const QPointF origin = _window->mapToGlobal(QPoint(0, 0));
    for (const QRectF &r : ToastKeepOutAreas::instance().rects()) keepOut << r.translated(-origin);
    // No value means that no free place was found. The card is then hidden and its countdown
    // paused until a later layout finds one.
    const std::optional<double> top =
        toastTopAvoiding(keepOut, screen, cardHeight, slot.left, preferredTop, slot.left + slot.width);
    _card->_base = QPoint(qRound(left), qRound(top.value_or(preferredTop)));
    _card->applyOffset();
    _card->setVisible(top.has_value());
    _card->setWaiting(!top.has_value());
}

bool ToastHost::eventFilter(QObject *watched, QEvent *event) {
    // Only watched, not consumed: the window still handles its own resize and show.
    if (watched == _window && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) relayout();
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- Toaster

std::optional<Toaster> Toaster::maybeOf(QWidget *context) {
    ToastHost *host = ToastHost::of(context);
    if (!host) return std::nullopt;
    return Toaster(host, context, ToastPane::originOf(context), ToastArea::originOf(context));
}

std::optional<Toaster> Toaster::app() {
    ToastHost *host = ToastHost::app();
    if (!host) return std::nullopt;
    // No pane or area of origin, so the host places these toasts below the window's bars.
    return Toaster(host, host->window(), nullptr, nullptr);
}

// The widget whose localizations are used: the context first, then the host's window. When neither
// has a scope, show() takes the English dismiss label and showError() shows nothing.
QWidget *Toaster::textContext() const {
    if (_context && L10nScope::of(_context)) return _context;
    if (_host && _host->window() && L10nScope::of(_host->window())) return _host->window();
    return nullptr;
}

void Toaster::show(const QString &message, ToastOptions options) const {
    if (!_host) return;
    Toast::Request request;
    request.id = nextRequestId();
    request.message = message;
    // Without a duration of its own a toast gets 8 seconds with an action and 4 without. Read
    // before `options` is moved from on the next line.
    request.duration = options.duration.value_or(milliseconds(options.action ? 8000 : 4000));
    request.options = std::move(options);
    request.pane = _pane;
    request.area = _area;
    QWidget *texts = textContext();
    request.dismissLabel = texts ? AppLocalizations::of(texts).commonDismiss() : englishL10n().commonDismiss();
    _host->show(request);
}

void Toaster::showError(const std::exception_ptr &error, const QString &key) const {
    QWidget *texts = textContext();
    if (!_host || !texts) return;
    const AppLocalizations l10n = AppLocalizations::of(texts);
    ToastOptions options;
    options.key = key;
    // An error without words of its own still says something went wrong: never an empty box.
    const std::optional<ErrorTextKey> setting = settingWriteWords(error);
    QString text = setting ? errorKeyText(l10n, *setting) : AppException::from(error)->messageIn(l10n);
    if (text.trimmed().isEmpty()) text = l10n.errorGeneric();
    show(text, options);
}

void Toaster::hide() const {
    if (_host) _host->hide();
}

void showToast(QWidget *context, const QString &message, std::optional<ToastAction> action, const QString &key) {
    if (const auto toaster = Toaster::maybeOf(context)) {
        ToastOptions options;
        options.action = std::move(action);
        options.key = key;
        toaster->show(message, options);
    }
}

void showErrorToast(QWidget *context, const std::exception_ptr &error) {
    if (const auto toaster = Toaster::maybeOf(context)) toaster->showError(error);
}

// ---------------------------------------------------------------- panes and areas

ToastPane *ToastPane::originOf(QWidget *context) {
    // Searches the widgets below `context` level by level, then takes `context` itself, then the
    // nearest pane above. A pane inside the context therefore wins over the one around it.
    if (!context) return nullptr;
    std::deque<QWidget *> queue{context};
    // At most 160 widgets are visited, which bounds the cost on a large page.
    for (int steps = 0; steps < 160 && !queue.empty(); ++steps) {
        QWidget *w = queue.front();
        queue.pop_front();
        if (w != context) {
            if (auto *pane = qobject_cast<ToastPane *>(w)) return pane;
        }
        // Stacks of screens and overlays belong to other panes.
        if (w != context && w->property("toastBarrier").toBool()) continue;
        for (QObject *child : w->children()) {
            if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow()) queue.push_back(cw);
        }
    }
    if (auto *self = qobject_cast<ToastPane *>(context)) return self;
    return paneAbove(context);
}

QRectF ToastPane::toastArea() const {
    // The empty rectangle sends originArea() on to the window's own area.
    if (!isVisible()) return {};
    QRectF rect(mapToGlobal(QPoint(0, 0)), size());
    // The part of the window's top bar that reaches below the pane's top edge.
    const double topInWindow = mapTo(window(), QPoint(0, 0)).y();
    // With an inset of 40 and the pane 15 pixels down the window, 25 are still covered; a pane
    // starting at 60 loses nothing.
    const double below = std::max(0.0, TopBarInset::of(this) - topInWindow);
    rect.setTop(rect.top() + _top + below);
    return rect;
}

ToastArea::ToastArea(QWidget *parent) : QWidget(parent) { registerWithPane(); }

QRectF ToastArea::toastRect() const {
    QRectF rect(mapToGlobal(QPoint(0, 0)), size());
    // An inset taller than the area stops at its bottom edge. The height is then 0, and the host
    // treats the area as empty and looks further.
    rect.setTop(std::min(rect.bottom(), rect.top() + _topInset));
    return rect;
}

// Puts `content` in a new area under the same parent. Adding it to the column reparents it, so the
// caller has to lay out the returned area in its place.
ToastArea *ToastArea::around(QWidget *content) {
    auto *area = new ToastArea(content->parentWidget());
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(content);
    return area;
}

ToastArea::~ToastArea() {
    auto &map = areasByPane();
    for (auto it = map.begin(); it != map.end();) {
        // Also sweeps out entries whose area is already gone.
        if (it.value() == this || it.value().isNull()) {
            it = map.erase(it);
        } else {
            ++it;
        }
    }
}

// Unlike the search for a pane, this starts with `context` itself and enters visible widgets only.
// Areas above are taken as they are, since originArea() checks visibility on each layout.
ToastArea *ToastArea::originOf(QWidget *context) {
    if (!context) return nullptr;
    std::deque<QWidget *> queue{context};
    for (int steps = 0; steps < 160 && !queue.empty(); ++steps) {
        QWidget *w = queue.front();
        queue.pop_front();
        if (auto *area = qobject_cast<ToastArea *>(w); area && area->isVisible()) return area;
        if (w != context && w->property("toastBarrier").toBool()) continue;
        for (QObject *child : w->children()) {
            if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow() && cw->isVisible())
                queue.push_back(cw);
        }
    }
    for (QWidget *p = context->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
        if (auto *area = qobject_cast<ToastArea *>(p)) return area;
    }
    return nullptr;
}

ToastArea *ToastArea::registeredFor(const ToastPane *pane) {
    if (!pane) return nullptr;
    // value() answers null for an unknown pane and, unlike the index operator, adds no entry.
    return areasByPane().value(pane).data();
}

bool ToastArea::event(QEvent *event) {
    // Tabs of one pane each mark their own body: the one on show is the pane's area.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) registerWithPane();
    return QWidget::event(event);
}

// Replaces whichever area held the pane before. With no pane above yet it does nothing, and a
// change of parent or a show tries again.
void ToastArea::registerWithPane() {
    if (ToastPane *pane = paneAbove(this)) areasByPane()[pane] = this;
}

// ---------------------------------------------------------------- keep-out areas

ToastKeepOutAreas &ToastKeepOutAreas::instance() {
    // Never destroyed, as the web views' overlays: a keep-out area leaves it as its widget goes,
    // which can be after a function's static would have been destroyed.
    static auto *areas = new ToastKeepOutAreas;
    return *areas;
}

QList<QRectF> ToastKeepOutAreas::rects() const {
    QList<QRectF> list;
    for (const auto &entry : _areas) list << entry.second;
    return list;
}

// One rectangle for each owner, whose address is only a key. An unchanged rectangle emits nothing,
// so measuring often does not cause needless layouts.
void ToastKeepOutAreas::put(const void *owner, const QRectF &rect) {
    for (auto &entry : _areas) {
        if (entry.first == owner) {
            if (entry.second == rect) return;
            entry.second = rect;
            Q_EMIT changed();
            return;
        }
    }
    _areas.append({owner, rect});
    Q_EMIT changed();
}

void ToastKeepOutAreas::remove(const void *owner) {
    // put() keeps a single entry per owner, so the first match is the only one. An unknown owner
    // emits nothing.
    for (qsizetype i = 0; i < _areas.size(); ++i) {
        if (_areas[i].first == owner) {
            _areas.removeAt(i);
            Q_EMIT changed();
            return;
        }
    }
}

ToastKeepOut::ToastKeepOut(QWidget *target, bool active) : GeometryFollower(target), _active(active) { measure(); }

// Without this the rectangle would outlive its widget and go on pushing toasts away.
ToastKeepOut::~ToastKeepOut() { ToastKeepOutAreas::instance().remove(this); }

void ToastKeepOut::setActive(bool active) {
    _active = active;
    measure();
}

// Registers the target's rectangle in global coordinates while it is active, visible and not
// empty, and withdraws it otherwise, so a hidden widget takes no room from toasts.
void ToastKeepOut::measure() {
    const QWidget *w = target();
    if (_active && w && w->isVisible() && w->width() > 0 && w->height() > 0) {
        ToastKeepOutAreas::instance().put(this, QRectF(w->mapToGlobal(QPoint(0, 0)), w->size()));
    } else {
        ToastKeepOutAreas::instance().remove(this);
    }
}

}  // namespace vantery
