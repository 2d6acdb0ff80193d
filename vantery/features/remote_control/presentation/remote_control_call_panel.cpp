/*
 * Runs both ends of remote control inside a call: a layer over the shared picture turns local
 * mouse, wheel and key events into calls on a RemoteInputViewer, and a bar of labels and buttons
 * shows the controller's state and hands it the user's choices. The controller owns that state;
 * its changed signal and a one-second timer run refresh(), which derives the texts, visibility,
 * object name, capture layer and consent dialog from it again. place() reads the object name to
 * choose where the bar goes, so the name has to be set first. Endings come by signals of their own
 * and become toasts. The installer starts the controller only after the panel is connected to it.
 */
#include "vantery/features/remote_control/presentation/remote_control_call_panel.h"

#include <QtCore/QTimer>
#include <QtGui/QActionGroup>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/notifications/local_notifier.h"
#include "vantery/core/notifications/push_payload.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/typed_text.h"
#include "vantery/core/widgets/window_shortcuts_first.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/room_video_provider.h"
#include "vantery/features/calls/data/call_repository.h"
#include "vantery/features/calls/presentation/call_stage.h"
#include "vantery/features/calls/presentation/in_call_view.h"
#include "vantery/features/remote_control/platform/linux/hid_keycodes.h"
#include "vantery/features/remote_control/presentation/remote_control_consent.h"
#include "vantery/features/remote_control/remote_control_safety.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::remote_control {

using remote_input::PointerButton;
using remote_input::SessionState;

namespace {

// A press counts as a repeat of the one before it when it comes within 500 ms and within 5 pixels
// on each axis, both limits included.
constexpr int kClickMs = 500;
constexpr double kClickSlop = 5.0;
// Scrolling gathered over 33 ms goes out as one wheel message, so about thirty a second at most.
constexpr int kWheelMs = 33;
constexpr int kBelowStageLabel = 40;  // the stage's "is sharing" label takes its top 34 px

// A button without a counterpart on the wire gives nullopt; mousePressEvent then suppresses it
// until its release, just like a press on the letterbox.
std::optional<PointerButton> wireButton(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return PointerButton::left;
        case Qt::RightButton: return PointerButton::right;
        case Qt::MiddleButton: return PointerButton::middle;
        case Qt::BackButton: return PointerButton::back;
        case Qt::ForwardButton: return PointerButton::forward;
        default: return std::nullopt;
    }
}

// The bits are independent and add up, so Control+Shift gives kModControl | kModShift. Qt's Alt
// travels as the option bit and Meta as the command bit; a modifier Qt reports outside these four
// is dropped.
int modifierBits(Qt::KeyboardModifiers m) {
    int bits = 0;
    if (m & Qt::ShiftModifier) bits |= remote_input::kModShift;
    if (m & Qt::ControlModifier) bits |= remote_input::kModControl;
    if (m & Qt::AltModifier) bits |= remote_input::kModOption;
    if (m & Qt::MetaModifier) bits |= remote_input::kModCommand;
    return bits;
}

std::optional<std::int64_t> usageOf(const QKeyEvent *e) {
    // X key codes are input event codes + 8; the physical key is what the host presses.
    const int code = int(e->nativeScanCode()) - 8;
    // With X key code 38, for instance, code 30 is looked up, whatever letter the viewer's own
    // layout puts on that key.
    return remote_input::usageOfEvdevCode(code);
}

// keyPressEvent asks this so that a modifier's own press is not preceded by a made-up press of the
// same modifier from pressHeldModifiers.
bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

// Printable text without a shortcut modifier goes as text (any layout, accents); the rest as keys.
// `altTypes`: Alt (without Control or Meta) types characters too.
bool typesText(const QKeyEvent *e, bool altTypes) {
    // Shift is in neither mask because it is part of ordinary typing: Shift+A goes as the text
    // "A". With altTypes false, Alt+E goes as a key; with it true, as the character the event
    // carries, if that is printable.
    const Qt::KeyboardModifiers shortcut =
        altTypes ? (Qt::ControlModifier | Qt::MetaModifier) : (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (e->modifiers() & shortcut) return false;
    return isPrintableText(e->text());
}

// The result picks the wording in remoteControlViewerEnded, seen from the controlling side, so
// reasons that look alike to the viewer share a key. Denial, expiry of a request and the viewer's
// own stop do not depend on it: onViewerEnded deals with them before it asks here.
QString reasonKey(std::optional<EndReason> r) {
    if (!r) return QStringLiteral("other");
    switch (*r) {
        case EndReason::presenterStopped:
        case EndReason::hotkey: return QStringLiteral("presenterStopped");
        case EndReason::expired: return QStringLiteral("expired");
        case EndReason::shareEnded:
        case EndReason::surfaceGone: return QStringLiteral("shareEnded");
        case EndReason::superseded: return QStringLiteral("superseded");
        case EndReason::linkClosed:
        case EndReason::startTimeout: return QStringLiteral("connection");
        case EndReason::presenterLeft: return QStringLiteral("left");
        case EndReason::localDeviceLost: return QStringLiteral("deviceLost");
        case EndReason::elevatedHost: return QStringLiteral("elevated");
        // Ended by the other computer's checks: the viewer is told why.
        case EndReason::flooding:
            return QStringLiteral("flooding");
        case EndReason::protocolViolation:
        case EndReason::hostUnavailable:
        case EndReason::permissionDenied:
            return QStringLiteral("error");
        default: return QStringLiteral("other");
    }
}

// The same endings told to the presenter. presenterStopped is "you" here but "presenterStopped" in
// reasonKey, and flooding is folded into "error" instead of having words of its own. A reason
// without a case, shareEnded among them, reads as "other".
QString presenterReasonKey(std::optional<EndReason> r) {
    if (!r) return QStringLiteral("other");
    switch (*r) {
        case EndReason::presenterStopped:
        case EndReason::hotkey: return QStringLiteral("you");
        // Not viewerLeft: gone from the call is no stop of his (he may have left, or his app died).
        case EndReason::viewerStopped: return QStringLiteral("viewer");
        case EndReason::expired: return QStringLiteral("expired");
        case EndReason::linkClosed:
        case EndReason::startTimeout: return QStringLiteral("connection");
        case EndReason::protocolViolation:
        case EndReason::flooding:
        case EndReason::hostUnavailable:
        case EndReason::permissionDenied: return QStringLiteral("error");
        case EndReason::localDeviceLost: return QStringLiteral("deviceLost");
        case EndReason::elevatedHost: return QStringLiteral("elevated");
        default: return QStringLiteral("other");
    }
}

// The code is the number carried in a session's blocked state. Both bars and the overlay's banner
// use the result, so a new reason needs a case here to be told apart from "other".
QString blockKey(int code) {
    using remote_input::BlockReason;
    switch (remote_input::blockReasonFromCode(code)) {
        case BlockReason::elevatedTarget: return QStringLiteral("elevated");
        case BlockReason::secureDesktop: return QStringLiteral("secureDesktop");
        case BlockReason::secureInput: return QStringLiteral("secureInput");
        case BlockReason::sessionInactive: return QStringLiteral("locked");
        case BlockReason::windowNotInFront: return QStringLiteral("notInFront");
        case BlockReason::hostAppInFront: return QStringLiteral("hostApp");
        case BlockReason::surfaceHidden: return QStringLiteral("hidden");
        case BlockReason::localInputUnmonitored: return QStringLiteral("unmonitored");
        default: return QStringLiteral("other");
    }
}

void traceRc(QWidget *root) {
    traceKeys(root, QStringLiteral("rc"), "VANTERY_CALL_TRACE",
              [](const QString &key) { return key.startsWith(QLatin1String("rc-")); });
}

}  // namespace

// Fits the surface into the area with its proportions kept, centred on both axes. A 1920x1080
// surface in an 800x600 area scales by min(0.417, 0.556), giving 800x450 placed 75 below the top.
// An empty surface or area returns the area as it is, which also avoids dividing by zero. unitAt()
// relies on this being the rectangle the picture is drawn in.
QRectF letterboxed(const QSizeF &surface, const QRectF &area) {
    if (surface.isEmpty() || area.isEmpty()) return area;
    const double scale = std::min(area.width() / surface.width(), area.height() / surface.height());
    const QSizeF size = surface * scale;
    return QRectF(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                  size.width(), size.height());
}

// ---- capture ----

RemoteControlCapture::RemoteControlCapture(QWidget *stage) : QWidget(stage) {
    setObjectName(QStringLiteral("rc-stage"));
    // Without this attribute Qt sends no input method events here, and dead keys or composed text
    // would not reach inputMethodEvent.
    setAttribute(Qt::WA_InputMethodEnabled);
    // Without tracking, Qt reports moves only while a button is down, and the remote pointer would
    // not follow a plain hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // While it takes keys they are the remote's, the app's own shortcuts included.
    keepClaimedKeys(this);
    setCursor(Qt::CrossCursor);
    _wheelTimer = new QTimer(this);
    _wheelTimer->setSingleShot(true);
    _wheelTimer->setInterval(kWheelMs);
    connect(_wheelTimer, &QTimer::timeout, this, &RemoteControlCapture::flushWheel);
    // The layer is in no layout, so it learns of the stage's resizes and new children through this
    // filter.
    stage->installEventFilter(this);
    setGeometry(stage->rect());
    raise();
}

void RemoteControlCapture::setViewer(remote_input::RemoteInputViewer *viewer, bool keyboard, KeyboardMode mode) {
    // What is recorded as held was sent to the former viewer, so it is forgotten here, not
    // released on a new one that never saw it pressed. refresh() passes the same viewer again
    // every second; that must leave the held keys and buttons alone, or a drag would break.
    if (viewer != _viewer) {
        _pressed.clear();
        _suppressed.clear();
        _keysDown.clear();
    }
    _viewer = viewer;
    _keyboard = keyboard;
    if (mode != _mode) {
        // Keys held under one routing are let go before the next one takes over.
        releaseEverything();
        _mode = mode;
        // In physical mode inputMethodEvent drops composed text, so the input method is switched
        // off and the keystrokes arrive as plain key events instead.
        setAttribute(Qt::WA_InputMethodEnabled, mode != KeyboardMode::physical);
    }
    setVisible(viewer != nullptr);
    if (viewer) raise();
}

bool RemoteControlCapture::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // The stage makes its video view anew when the track changes: stay on top of it.
        if (event->type() == QEvent::ChildAdded) QTimer::singleShot(0, this, [this] { raise(); });
    }
    // The stage still handles its own events; this filter only watches.
    return false;
}

// Maps a point of this layer to 0..1 across the shared picture. With the picture 800x450 and 75
// below the top, (400, 300) becomes (0.5, 0.5), while (400, 30) has y = -0.1: nullopt, or y = 0
// when clamped. Clamping does not help when there is no viewer or the picture is empty; the result
// is nullopt then too.
std::optional<QPointF> RemoteControlCapture::unitAt(QPointF pos, bool clamp) const {
    if (!_viewer) return std::nullopt;
    const auto surface = _viewer->surface();
    // Until the host has told its surface, the layer's own size stands in for it, which makes the
    // whole layer the picture.
    const QRectF picture = letterboxed(surface ? QSizeF(surface->size) : QSizeF(size()), QRectF(rect()));
    if (picture.isEmpty()) return std::nullopt;
    QPointF u((pos.x() - picture.left()) / picture.width(), (pos.y() - picture.top()) / picture.height());
    if (!clamp && (u.x() < 0 || u.x() > 1 || u.y() < 0 || u.y() > 1)) return std::nullopt;
    return QPointF(std::clamp(u.x(), 0.0, 1.0), std::clamp(u.y(), 0.0, 1.0));
}

bool RemoteControlCapture::event(QEvent *event) {
    // Every key is the remote's while it takes keys: none is this window's shortcut (Alt+Left
    // would go back from the call rather than reach the shared program).
    if (event->type() == QEvent::ShortcutOverride && _viewer && _keyboard) {
        // An accepted ShortcutOverride makes Qt deliver the keystroke as an ordinary KeyPress to
        // this widget, where keyPressEvent forwards it.
        event->accept();
        return true;
    }
    // Tab and Shift+Tab are the remote's, not focus moves here.
    if (event->type() == QEvent::KeyPress && _viewer) {
        // QWidget::event() would use Tab to move the focus before keyPressEvent saw it. Only the
        // viewer is checked here, not the keyboard permission: without it keyPressEvent swallows
        // the key, and the focus stays on the picture.
        auto *k = static_cast<QKeyEvent *>(event);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(event);
}

void RemoteControlCapture::mousePressEvent(QMouseEvent *e) {
    // Done even for a press that is then suppressed, so that a click anywhere on the layer brings
    // the keyboard to it.
    setFocus(Qt::MouseFocusReason);
    const auto button = wireButton(e->button());
    const auto at = unitAt(e->position(), false);
    if (!_viewer || !button || !at) {
        // A press on the letterbox is nobody's: its drag and release go nowhere either.
        _suppressed.insert(e->button());
        return;
    }
    // Counts clicks across presses, each measured against the one just before it: three quick
    // presses at one spot are sent as 1, 2 and 3, and a different button or a longer pause starts
    // again at 1. The stopwatch is invalid before the first press. The comparison has to come
    // before the fields below are overwritten.
    const bool again = e->button() == _lastButton && _sinceLastPress.isValid() && _sinceLastPress.elapsed() <= kClickMs &&
                       std::abs(e->position().x() - _lastPress.x()) <= kClickSlop &&
                       std::abs(e->position().y() - _lastPress.y()) <= kClickSlop;
    _clickCount = again ? _clickCount + 1 : 1;
    _lastButton = e->button();
    _lastPress = e->position();
    _sinceLastPress.start();
    // The button is now owed a release: mouseReleaseEvent sends one only for buttons in this set,
    // and while it is not empty moves are clamped to the picture.
    _pressed.insert(e->button());
    _viewer->pointerButton(*at, *button, true, _clickCount);
}

// Qt delivers the second press of a quick pair as this event instead of a press. Without
// forwarding it, that press would not be in _pressed, its release would be dropped, and the host
// would miss the second click.
void RemoteControlCapture::mouseDoubleClickEvent(QMouseEvent *e) { mousePressEvent(e); }

void RemoteControlCapture::mouseReleaseEvent(QMouseEvent *e) {
    // Checked before anything else, so that the entry is used up even if the viewer has gone
    // meanwhile.
    if (_suppressed.erase(e->button())) return;
    const auto button = wireButton(e->button());
    if (!_viewer || !button || !_pressed.erase(e->button())) return;
    // The point is clamped, so a drag that ends outside the picture still lets the button go, at
    // the nearest edge; dropping it would leave the button down on the host. The click count is
    // that of the latest press, which pairs the two.
    _viewer->pointerButton(*unitAt(e->position(), true), *button, false, _clickCount);
}

void RemoteControlCapture::mouseMoveEvent(QMouseEvent *e) {
    if (!_viewer) return;
    // Only a suppressed button that is still down stops the move. An entry whose release never
    // came here does not block later hovering, because the event's own button state is asked too.
    for (Qt::MouseButton b : _suppressed) {
        if (e->buttons() & b) return;
    }
    // While a button is held the pointer may leave the picture: it stops at its edge.
    const auto at = unitAt(e->position(), !_pressed.empty());
    if (at) _viewer->pointerMove(*at);
}

void RemoteControlCapture::wheelEvent(QWheelEvent *e) {
    if (!_viewer) return;
    const auto at = unitAt(e->position(), false);
    if (!at) return;
    // Touchpads report pixels directly. A plain wheel gives only an angle, 120 for one notch, so a
    // notch becomes 40 pixels and a half notch of 60 becomes 20.
    QPointF px = e->pixelDelta();
    if (px.isNull()) px = QPointF(e->angleDelta()) / 120.0 * 40.0;  // one notch, 40 pixels
    // Qt counts a turn away from the user as positive and the wire takes the opposite sign: one
    // such notch adds -40 to y.
    _wheelPixels += QPointF(-px.x(), -px.y());
    _wheelAt = *at;
    // A running timer is not restarted, since steady scrolling would then push the sending back
    // again and again.
    if (!_wheelTimer->isActive()) _wheelTimer->start();
    e->accept();
}

void RemoteControlCapture::flushWheel() {
    if (!_viewer) return;
    // The cast cuts toward zero in both directions: with -40.6 gathered, -40 is sent and -0.6
    // stays for the next round. Slow touchpad scrolling therefore adds up instead of being lost.
    // The message goes to the position of the latest wheel event.
    const int dx = int(_wheelPixels.x()), dy = int(_wheelPixels.y());
    if (dx == 0 && dy == 0) return;
    _wheelPixels -= QPointF(dx, dy);  // what is below a whole pixel waits for more
    _viewer->wheel(_wheelAt, dx, dy);
}

// Decides between text and key. Physical mode sends every known key as a key; the other modes send
// printable characters as text, and text mode also takes those typed with Alt alone. Whatever
// remains goes as a key, with its usage recorded in _keysDown so that keyReleaseEvent knows it
// owes a release.
void RemoteControlCapture::keyPressEvent(QKeyEvent *e) {
    if (!_viewer) return;
    // Accepted before the permission is checked: a key that may not be sent must not travel on to
    // the parent widgets and act on the call.
    e->accept();
    if (!_keyboard) return;
    const bool physical = _mode == KeyboardMode::physical;
    if (!physical) {
        // The text of later events already has the local Caps Lock applied, so the lock key itself
        // is not passed on in these modes.
        if (e->key() == Qt::Key_CapsLock) return;
        const Qt::KeyboardModifiers mods = e->modifiers();
        const bool altOnly = (mods & Qt::AltModifier) && !(mods & (Qt::ControlModifier | Qt::MetaModifier));
        // Alt has normally gone down on the host as a key by now, so it is lifted before the text
        // follows. Alt together with Control or Meta stays a shortcut and falls through to the key
        // path.
        if (_mode == KeyboardMode::text && altOnly && typesText(e, true)) {
            liftCommandModifiers();
            _viewer->text(e->text());
            return;
        }
        if (typesText(e, false)) {
            _viewer->text(e->text());
            return;
        }
    }
    const auto usage = usageOf(e);
    // A key with no usage cannot be named to the host and is dropped, without an entry in
    // _keysDown.
    if (!usage) return;
    if (!isModifierKey(e->key())) pressHeldModifiers(e->modifiers());
    // A repeat is sent as such only when the host already has the key down. If it was held before
    // the focus came here, the first auto-repeat event goes as its press.
    const bool repeat = e->isAutoRepeat() && _keysDown.contains(*usage);
    _keysDown.insert(*usage);
    // A modifier's own bit is added here and removed again in keyReleaseEvent, so the bits sent do
    // not hang on whether the event counts the key it reports.
    _viewer->key(*usage, repeat ? remote_input::KeyAction::repeat : remote_input::KeyAction::down,
                 modifierBits(e->modifiers()) | (isModifierKey(e->key()) ? remote_input::modifierBitOfUsage(*usage) : 0));
}

void RemoteControlCapture::keyReleaseEvent(QKeyEvent *e) {
    // A held key can produce release and press pairs while it repeats; letting those releases
    // through would end the hold on the host. The keyboard permission is not asked here, so a key
    // pressed while it was given is still let go after it is withdrawn.
    if (!_viewer || e->isAutoRepeat()) return;
    e->accept();
    // For example, a release of 0x700E5 while only 0x700E1 is recorded is turned into a release of
    // 0x700E1, the key the host really has down.
    auto usage = usageOf(e);
    if (!usage) return;
    // A right-hand modifier pressed for us on the left side (pressHeldModifiers) lets go there.
    if (!_keysDown.contains(*usage) && *usage >= 0x700E4 && *usage <= 0x700E7) usage = *usage - 4;
    // Only keys sent down are sent up. A character that went as text, or a modifier already lifted
    // by liftCommandModifiers, has no entry and its release ends here.
    if (!_keysDown.erase(*usage)) return;
    _viewer->key(*usage, remote_input::KeyAction::up,
                 modifierBits(e->modifiers()) & ~remote_input::modifierBitOfUsage(*usage));
}

void RemoteControlCapture::pressHeldModifiers(Qt::KeyboardModifiers mods) {
    // A modifier whose own press went elsewhere (held before the picture had focus) is
    // pressed on the host before the key it modifies.
    struct Pair {
        Qt::KeyboardModifier mod;
        std::int64_t left, right;
    };
    // The event tells which modifiers are held but not on which side, so the left one is pressed
    // unless either side is already down. Each right usage is the left one plus 4; keyReleaseEvent
    // counts on that distance to find its way back.
    for (const Pair &m : {Pair{Qt::ShiftModifier, 0x700E1, 0x700E5}, Pair{Qt::ControlModifier, 0x700E0, 0x700E4},
                          Pair{Qt::AltModifier, 0x700E2, 0x700E6}, Pair{Qt::MetaModifier, 0x700E3, 0x700E7}}) {
        if (!(mods & m.mod) || _keysDown.contains(m.left) || _keysDown.contains(m.right)) continue;
        _keysDown.insert(m.left);
        _viewer->key(m.left, remote_input::KeyAction::down, modifierBits(mods));
    }
}

// Lets go of Control, Alt and Meta on both sides but leaves Shift down. The entries are erased, so
// the later real release sends nothing; if the next key does need Alt, pressHeldModifiers presses
// it again.
void RemoteControlCapture::liftCommandModifiers() {
    // Alt sent down as a key would make the host read the text as shortcuts.
    for (const std::int64_t usage : {std::int64_t(0x700E0), std::int64_t(0x700E2), std::int64_t(0x700E3),
                                     std::int64_t(0x700E4), std::int64_t(0x700E6), std::int64_t(0x700E7)}) {
        if (_keysDown.erase(usage)) _viewer->key(usage, remote_input::KeyAction::up, 0);
    }
}

void RemoteControlCapture::inputMethodEvent(QInputMethodEvent *e) {
    // Composed text (dead keys, input methods): what was replaced is erased first.
    if (!_viewer || !_keyboard || _mode == KeyboardMode::physical) return;
    // The replacement start counts from the cursor, so -2 with length 2 sends two backspaces, and
    // a start of 0 sends none. Both limits hold at once: text after the cursor is not erased.
    for (int i = 0; i < -e->replacementStart() && i < e->replacementLength(); ++i) {
        _viewer->key(0x7002A, remote_input::KeyAction::down, 0);
        _viewer->key(0x7002A, remote_input::KeyAction::up, 0);
    }
    // Only committed text is sent. While a character is still being composed the commit string is
    // empty and the host sees nothing.
    if (!e->commitString().isEmpty()) _viewer->text(e->commitString());
    e->accept();
}

void RemoteControlCapture::focusOutEvent(QFocusEvent *e) {
    // Releases that come after the focus has gone are delivered elsewhere, so keys still down
    // would stay down on the host.
    releaseEverything();
    QWidget::focusOutEvent(e);
}

void RemoteControlCapture::releaseEverything() {
    if (!_viewer) return;
    // The viewer's own list of held buttons is asked as well, since it may still hold one this
    // widget no longer has in _pressed. When nothing is held no message is sent, so repeated focus
    // changes cost nothing.
    if (!_pressed.empty() || !_keysDown.empty() || !_viewer->heldButtons().empty()) _viewer->releaseAll();
    _pressed.clear();
    _keysDown.clear();
}

// ---- the panel ----

namespace {
// The joined call's page: the stage with the title row above it, where the controller's bar
// can sit off the picture. A view without one keeps the panel on the stage's own area.
QWidget *panelAreaOf(calls::InCallView &view) {
    QWidget *stageArea = view.stage()->parentWidget();
    for (QWidget *w = stageArea; w; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("call-joined")) return w;
        // The climb ends at the view, so a page of that name further up is not taken for this
        // call's.
        if (w == &view) break;
    }
    return stageArea;
}
}  // namespace

RemoteControlCallPanel::RemoteControlCallPanel(calls::InCallView &view,
                                               std::shared_ptr<RemoteControlController> controller,
                                               std::shared_ptr<RevokeHotkey> hotkey)
    : QWidget(panelAreaOf(view)), _view(view), _controller(std::move(controller)), _hotkey(std::move(hotkey)) {
    setObjectName(QStringLiteral("rc-panel"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    const AppLocalizations t = AppLocalizations::of(&view);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 6, 6);
    row->setSpacing(8);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("rc-status"));
    _notice = new QLabel(this);
    _notice->setObjectName(QStringLiteral("rc-viewer-notice"));
    _other = new QLabel(this);
    _other->setObjectName(QStringLiteral("rc-other-controlling"));
    setKitLook(_other, "badge");  // a pill of its own beside the request's own words
    _request = new QPushButton(t.remoteControlRequestButton(), this);
    _request->setObjectName(QStringLiteral("rc-request"));
    _cancel = new QPushButton(t.remoteControlRequestCancel(), this);
    _cancel->setObjectName(QStringLiteral("rc-cancel-request"));
    _viewerStop = new QPushButton(t.remoteControlViewerStop(), this);
    _viewerStop->setObjectName(QStringLiteral("rc-stop-control"));
    _presenterStop = new QPushButton(t.remoteControlStop(), this);
    _presenterStop->setObjectName(QStringLiteral("rc-presenter-stop"));
    // While controlling: how keys are sent, and the combinations this computer would keep.
    // Buttons with a menu, so that they look and size like the bar's other buttons.
    _keyboardMenu = new QPushButton(t.remoteControlKeyboardMode(), this);
    _keyboardMenu->setObjectName(QStringLiteral("rc-keyboard-menu"));
    auto *modes = new QMenu(_keyboardMenu);
    modes->setObjectName(QStringLiteral("rc-keyboard-menu-list"));
    const std::pair<KeyboardMode, QString> modeTexts[] = {{KeyboardMode::automatic, t.remoteControlKeyboardModeAuto()},
                                                          {KeyboardMode::physical, t.remoteControlKeyboardModePhysical()},
                                                          {KeyboardMode::text, t.remoteControlKeyboardModeText()}};
    // An action group is exclusive by default: checking one mode unchecks the last. The mark that
    // counts is set by refreshMenus() from the controller's state.
    auto *modeGroup = new QActionGroup(modes);
    for (const auto &[mode, label] : modeTexts) {
        QAction *a = modes->addAction(label);
        a->setObjectName(QStringLiteral("rc-keyboard-") + keyboardModeName(mode));
        a->setCheckable(true);
        a->setData(int(mode));
        modeGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, mode] { _controller->setKeyboardMode(mode); });
    }
    _keyboardMenu->setMenu(modes);
    _sendKeys = new QPushButton(t.remoteControlSendKeys(), this);
    _sendKeys->setObjectName(QStringLiteral("rc-send-keys"));
    auto *keys = new QMenu(_sendKeys);
    keys->setObjectName(QStringLiteral("rc-send-keys-list"));
    _sendKeys->setMenu(keys);
    // The order of this list is the order in the bar. The widgets share one row, and refresh()
    // shows only those that fit the current state.
    for (QWidget *w : std::initializer_list<QWidget *>{_other, _status, _notice, _request, _cancel, _keyboardMenu, _sendKeys,
                                                       _viewerStop, _presenterStop}) {
        row->addWidget(w);
    }
    for (QPushButton *b : {_request, _cancel, _viewerStop, _presenterStop, _keyboardMenu, _sendKeys}) b->setAutoDefault(false);

    connect(_request, &QPushButton::clicked, this, [this] {
        // Several people may be sharing; the request goes to the first one the controller would
        // accept now, and the return keeps it to a single request per click.
        for (const QString &p : _controller->viewer().controllable) {
            if (_controller->canRequest(p)) {
                _controller->requestControl(p);
                return;
            }
        }
    });
    connect(_cancel, &QPushButton::clicked, this, [this] { _controller->cancelRequest(); });
    connect(_viewerStop, &QPushButton::clicked, this, [this] { _controller->stopControl(); });
    connect(_presenterStop, &QPushButton::clicked, this, [this] { _controller->stop(EndReason::presenterStopped); });
    connect(_controller.get(), &RemoteControlController::changed, this, &RemoteControlCallPanel::refresh);
    connect(_controller.get(), &RemoteControlController::viewerEnded, this, &RemoteControlCallPanel::onViewerEnded);
    connect(_controller.get(), &RemoteControlController::presenterEnded, this, &RemoteControlCallPanel::onPresenterEnded);
    // The page and the picture change size on their own, and outside the docked row no layout
    // moves this panel with them; the two filters call place() instead.
    parentWidget()->installEventFilter(this);
    _picture = view.stage()->screenStage();
    _picture->installEventFilter(this);
    // The time left and the cooldown read the clock.
    _tick = new QTimer(this);
    _tick->setInterval(1000);
    connect(_tick, &QTimer::timeout, this, &RemoteControlCallPanel::refresh);
    _tick->start();
    // A child of the picture's stage, not of this panel, so it lies over the picture itself. It
    // stays hidden until refresh() hands it a viewer.
    _capture = new RemoteControlCapture(view.stage()->screenStage());
    _capture->hide();
    // Comes last because it touches every widget made above, the picture and the capture layer
    // included.
    refresh();
}

RemoteControlCallPanel::~RemoteControlCallPanel() {
    // The call screen goes down around this panel: nothing the controller says while it ends
    // may reach back into it or into widgets already gone.
    disconnect(_controller.get(), nullptr, this, nullptr);
    _tick->stop();
    if (QWidget *area = parentWidget()) area->removeEventFilter(this);
    // The stage may be gone already (the page's children go first): only what is still there.
    if (_picture) _picture->removeEventFilter(this);
    // The tray and the notification are not part of this widget tree and would otherwise still
    // offer a stop or a question for a call that is gone.
    refreshTray(false);
    clearConsentNotification();
    // The dialog belongs to the window and the capture to the stage, so destroying this panel
    // would not take them along.
    if (_consent) delete _consent;
    if (_capture) delete _capture;
    _controller->dispose();
}

bool RemoteControlCallPanel::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::Resize && event->type() != QEvent::Move) return false;
    // Docking can itself resize the stage and bring this call again; by then the panel is already
    // in the column, so place() does not insert it twice.
    if (watched == parentWidget() || (_picture && watched == _picture.data())) place();
    return false;
}

void RemoteControlCallPanel::place() {
    if (!_picture || !_picture->parentWidget()) return;  // the stage is going
    const QSize hint = sizeHint();
    QWidget *area = parentWidget();
    QWidget *picture = _picture;
    QWidget *stageArea = picture->parentWidget()->parentWidget();  // the stage view's own area
    if (!stageArea) return;
    // The controller's own bar is a row of the call's page above the stage, never on the
    // picture, where each click is meant for the other computer; the stage makes room for it.
    auto *column = qobject_cast<QBoxLayout *>(area->layout());
    // The column's layout knows only the page's direct children, so the stage is followed upward
    // to the one that holds it. If the page is not among its ancestors this ends at null and the
    // bar is not docked.
    QWidget *stageRow = stageArea;
    while (stageRow && stageRow->parentWidget() != area) stageRow = stageRow->parentWidget();
    // Only the controller's bar docks, and only where there is a page with a box layout. In a view
    // without such a page the stage's area is the parent itself, and the bar falls through to the
    // free placement below.
    const bool docked = objectName() == QLatin1String("rc-stage-bar") && column && stageRow && stageArea != area;
    if (docked) {
        // Inserted at the stage row's index, which puts the bar directly above it. The check keeps
        // the once-a-second refresh from adding it again.
        if (column->indexOf(this) < 0) column->insertWidget(column->indexOf(stageRow), this, 0, Qt::AlignRight);
        raise();
        return;
    }
    // Taken out of the layout before it is placed by hand, or the next layout pass would undo
    // setGeometry().
    if (column && column->indexOf(this) >= 0) column->removeWidget(this);
    // The request row sits on the shared picture's bottom edge, at its end; the presenter's bar
    // at the end of its top, below the stage's own "is sharing" label. The toasts that tell an
    // ending come down from the top, so they never cover the request.
    const QRect stage(picture->mapTo(area, QPoint(0, 0)), picture->size());
    const QRect room =
        stageArea == area ? area->rect() : QRect(stageArea->mapTo(area, QPoint(0, 0)), stageArea->size());
    // The picture is used only if it is showing and can hold the bar with 8 pixels on each side;
    // otherwise the bar is centred near the top of the stage's area.
    const bool onPicture = picture->isVisible() && stage.width() > 16 && stage.height() > hint.height() + 16;
    const int w = std::min(hint.width(), (onPicture ? stage.width() : room.width()) - 16);
    const int h = hint.height();
    if (!onPicture) {
        setGeometry(room.left() + (room.width() - w) / 2, room.top() + 8, w, h);
    } else if (objectName() == QLatin1String("rc-panel")) {
        // QRect's right() and bottom() are the last pixel inside. On an 800x600 stage at the
        // origin, a 300x40 row gets left 799 - 8 - 300 = 491 and top 599 - 8 - 40 = 551.
        setGeometry(stage.right() - 8 - w, stage.bottom() - 8 - h, w, h);
    } else {
        setGeometry(stage.right() - 8 - w, stage.top() + kBelowStageLabel, w, h);
    }
    raise();
}

namespace {
// A participant's member: a call names people by participant, the grants by member.
QString userIdOf(const QString &userIdOrParticipant) {
    // An id that does not parse as a participant is taken to be a member's already and returned
    // unchanged, so callers may pass either kind.
    const auto parsed = calls::VideoParticipantId::parse(userIdOrParticipant);
    return parsed ? parsed->userId : userIdOrParticipant;
}
}  // namespace

QString RemoteControlCallPanel::nameOf(const QString &id) const { return _view.people().isolatedNameOf(userIdOf(id)); }

std::optional<MemberProfile> RemoteControlCallPanel::memberOf(const QString &id) const {
    return _view.people().member(userIdOf(id));
}

// Derives the whole panel from the controller's two states. It runs on every change and every
// second, so it must be harmless to repeat: steps that may happen only once, such as raising the
// dialog or sending the notification, are guarded. Visibility and object name are settled before
// place(), which depends on both.
void RemoteControlCallPanel::refresh() {
    const AppLocalizations t = AppLocalizations::of(&_view);
    const ViewerState &v = _controller->viewer();
    const PresenterState &p = _controller->presenter();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString status;
    bool showRequest = false, showCancel = false, showViewerStop = false, showPresenterStop = false;
    bool requestEnabled = false;
    if (p.phase == PresenterPhase::starting || p.phase == PresenterPhase::active) {
        const QString name = p.grant ? nameOf(p.grant->controllerId) : QString();
        status = p.phase == PresenterPhase::starting ? t.remoteControlBannerWaiting(name) : t.remoteControlBannerActive(name);
        if (p.activity.kind == SessionState::Kind::paused) status = t.remoteControlBannerPaused();
        if (p.activity.kind == SessionState::Kind::blocked) status = t.remoteControlBannerBlocked(blockKey(p.activity.reason));
        const qint64 left = now.msecsTo(p.expiresAt);
        // Rounds up to whole minutes: 60,000 ms is 1, 60,001 ms is 2, and the last millisecond
        // still reads 1, so a running grant is not shown with 0 minutes left.
        if (left > 0) status += QStringLiteral(" · ") + t.remoteControlTimeLeft((left + 59999) / 60000);
        if (p.hotkeyUnavailable) status += QStringLiteral(" · ") + t.remoteControlHotkeyUnavailable();
        showPresenterStop = true;
    } else if (p.hostRefused && p.phase != PresenterPhase::notSharing) {
        // A backend that refuses this device as a host says so instead of leaving no sign.
        status = t.remoteControlLimitUnsupported();
    }
    // Comes after the presenter's part, so if both sides are busy at once the viewer's words
    // replace the presenter's in the label; the presenter's stop button is still shown.
    switch (v.phase) {
        case ViewerPhase::idle: {
            showRequest = true;
            // Whether a request is allowed can change with time alone, as during a cooldown, so
            // the button is worked out anew on each tick.
            for (const QString &id : v.controllable) requestEnabled = requestEnabled || _controller->canRequest(id);
            if (!v.controllable.isEmpty()) _request->setToolTip(t.remoteControlRequestTooltip(nameOf(*v.controllable.begin())));
            break;
        }
        case ViewerPhase::requesting:
            status = t.remoteControlRequestWaiting(nameOf(v.participantId));
            showCancel = true;
            break;
        case ViewerPhase::connecting:
            status = t.remoteControlViewerConnecting(nameOf(v.participantId));
            showViewerStop = true;
            break;
        case ViewerPhase::controlling: {
            const QString name = nameOf(v.participantId);
            status = t.remoteControlViewerActive(name);
            if (v.activity.kind == SessionState::Kind::paused) status = t.remoteControlViewerPaused(name);
            if (v.activity.kind == SessionState::Kind::blocked) {
                status = t.remoteControlViewerBlocked(blockKey(v.activity.reason), name);
            }
            if (!v.keyboardAllowed) status += QStringLiteral(" · ") + t.remoteControlViewerKeyboardOff(name);
            const qint64 left = now.msecsTo(v.expiresAt);
            if (left > 0) status += QStringLiteral(" · ") + t.remoteControlTimeLeft((left + 59999) / 60000);
            showViewerStop = true;
            break;
        }
        default: break;
    }
    // Someone else controls the screen on the stage: everyone else in the call is told, so that
    // a request that waits is understood.
    QString other;
    const auto &onStage = _view.stage()->screenStage()->presenter();
    const auto presenterIds = onStage ? calls::VideoParticipantId::parse(onStage->participantId) : std::nullopt;
    const bool viewerOn = v.phase == ViewerPhase::connecting || v.phase == ViewerPhase::controlling;
    // Left out for the two people concerned: the one presenting, and a viewer whose own control is
    // connecting or running.
    if (presenterIds && !viewerOn && presenterIds->userId != _controller->userId()) {
        for (const RemoteControlGrant &g : _controller->grants()) {
            if (g.status != GrantStatus::active || g.presenterId != presenterIds->userId) continue;
            if (g.controllerId == _controller->userId()) continue;  // this user's own control has its bar
            // A member may be in the call on more than one device. A grant that names a device
            // counts only if that is the one on the stage; a grant that names none counts for
            // whichever is.
            if (g.presenterDeviceId && !g.presenterDeviceId->isEmpty() && *g.presenterDeviceId != presenterIds->installationId) continue;
            other = t.remoteControlOtherControlling(nameOf(g.controllerId), nameOf(presenterIds->userId));
            break;
        }
    }
    _other->setText(other);
    _other->setVisible(!other.isEmpty());
    // The last ending stays in words until the next request.
    if (v.phase == ViewerPhase::requesting) _notice->clear();
    _status->setText(status);
    _status->setVisible(!status.isEmpty());
    _notice->setVisible(!_notice->text().isEmpty() && v.phase != ViewerPhase::controlling);
    _request->setVisible(showRequest);
    _request->setEnabled(requestEnabled);
    _cancel->setVisible(showCancel);
    _viewerStop->setVisible(showViewerStop);
    _presenterStop->setVisible(showPresenterStop);
    refreshMenus(v);
    refreshTray(showPresenterStop);
    // isVisibleTo(this) asks whether the label would show if the panel did. isVisible() is false
    // for every child of a hidden panel, so using it would keep a panel with only a label to show
    // hidden for good.
    const bool any = _status->isVisibleTo(this) || _notice->isVisibleTo(this) || _other->isVisibleTo(this) ||
                     showRequest || showCancel || showViewerStop || showPresenterStop;
    // place() reads this name: the stage bar docks above the picture, the presenter's bar goes to
    // its top, and the panel with the request to its bottom. If both stop buttons show, the
    // viewer's side decides.
    setObjectName(showViewerStop ? QStringLiteral("rc-stage-bar")
                                 : showPresenterStop ? QStringLiteral("rc-presenter-bar") : QStringLiteral("rc-panel"));
    setVisible(any);
    QPalette pal = palette();
    const ThemePtr theme = AppTheme::resolve(&_view);
    pal.setColor(QPalette::Window, showPresenterStop ? theme->color(ColorRole::errorContainer)
                                                     : theme->color(ColorRole::surfaceContainerHigh));
    pal.setColor(QPalette::WindowText, showPresenterStop ? theme->color(ColorRole::onErrorContainer)
                                                         : theme->color(ColorRole::onSurface));
    setPalette(pal);
    place();

    // The capture sits on the controlled presenter's picture only.
    auto *stage = _view.stage()->screenStage();
    // All of these must hold, the last one above all: when the stage switches to someone else's
    // screen, clicks on it must not go to the computer being controlled.
    const bool onPicture = v.phase == ViewerPhase::controlling && _controller->inputViewer() && stage->isVisible() &&
                           stage->presenter() && stage->presenter()->participantId == v.participantId;
    if (_capture) {
        // Called on every refresh, with null when the picture is not the controlled one, which
        // hides the layer and stops forwarding.
        _capture->setViewer(onPicture ? _controller->inputViewer() : nullptr, v.keyboardAllowed, v.keyboardMode);
        if (onPicture) _capture->setAccessibleName(t.remoteControlViewerActive(nameOf(v.participantId)));
    }
    // The whole picture is the controlled screen: nothing of the stage's own lies over it.
    stage->setLabelShown(!onPicture);

    // The consent dialog follows the request that waits for an answer.
    const bool asking = (p.phase == PresenterPhase::consent || p.phase == PresenterPhase::granting) && p.grant;
    if (asking) {
        if (!_consent) {
            RemoteControlConsentDialog::Actions actions;
            // The dialog's buttons hold the controller weakly: an answer given after it is gone
            // does nothing, and the dialog does not keep it alive.
            QPointer<RemoteControlController> c = _controller.get();
            actions.allow = [c](const QString &id, bool keyboard, int minutes) {
                if (c) c->allow(id, keyboard, minutes);
            };
            actions.deny = [c](const QString &id) {
                if (c) c->deny(id);
            };
            // Not modal: Hang up and the rest of the call stay at hand while she is asked.
            _consent = new RemoteControlConsentDialog(actions, _view.window());
        }
        // The full span the request was given, not what is left of it; never negative, even if the
        // two times are out of order.
        const qint64 lifetime = std::max<qint64>(0, p.grant->createdAt.msecsTo(p.grant->expiresAt));
        const QString chord = _hotkey ? remoteControlChord(*_hotkey) : QString();
        // The title's name in the member's form, cut: the words after it stay in sight.
        _consent->setState(
            p, isolatedName(personInNotification(_view.people().nameOf(userIdOf(p.grant->controllerId)), t)),
            _controller->sharesWindow(), chord, lifetime, nameOf(p.grant->presenterId),
            memberOf(p.grant->controllerId));
        // Only when the dialog first appears. Later refreshes update its contents above but do not
        // notify again or pull the window to the front.
        if (!_consent->isVisible()) {
            // Asked while another window is in front: the system says so too.
            if (!_view.window()->isActiveWindow()) notifyConsent(*p.grant);
            _consent->show();
            _consent->raise();
            _consent->activateWindow();
            _view.window()->raise();
        }
    } else if (_consent) {
        clearConsentNotification();
        _consent->hide();
        // The answer that ends the request can come from a click in this very dialog, so it is
        // deleted once control is back in the event loop, not inside its own handler. The pointer
        // is cleared at once, and a new request gets a new dialog.
        _consent->deleteLater();
        _consent = nullptr;
    }
    traceRc(_view.window());
    if (_consent) traceRc(_consent);
}

void RemoteControlCallPanel::refreshMenus(const ViewerState &v) {
    const bool controlling = v.phase == ViewerPhase::controlling;
    _keyboardMenu->setVisible(controlling);
    _keyboardMenu->setEnabled(v.keyboardAllowed);
    for (QAction *a : _keyboardMenu->menu()->actions()) a->setChecked(a->data().toInt() == int(v.keyboardMode));
    remote_input::RemoteInputViewer *viewer = _controller->inputViewer();
    // Shortcuts are offered only while control runs, a viewer exists and the keyboard is allowed.
    // They depend on the host's platform and on whether a single window is shared.
    const QList<RemoteShortcut> list =
        controlling && viewer && v.keyboardAllowed
            ? remoteShortcutsFor(viewer->hostPlatform(), v.surfaceKind == SurfaceKind::window)
            : QList<RemoteShortcut>{};
    _sendKeys->setVisible(!list.isEmpty());
    // An unchanged list leaves the menu alone; rebuilding it each second would clear it under the
    // pointer of someone who has it open.
    if (list == _shortcuts) return;
    _shortcuts = list;
    const AppLocalizations t = AppLocalizations::of(&_view);
    QMenu *menu = _sendKeys->menu();
    menu->clear();
    for (const RemoteShortcut shortcut : list) {
        QString label;
        switch (shortcut) {
            case RemoteShortcut::altTab: label = t.remoteControlShortcutAltTab(); break;
            case RemoteShortcut::cmdTab: label = t.remoteControlShortcutCmdTab(); break;
            case RemoteShortcut::windowsKey: label = t.remoteControlShortcutWindowsKey(); break;
            case RemoteShortcut::cmdSpace: label = t.remoteControlShortcutCmdSpace(); break;
            case RemoteShortcut::ctrlEsc: label = t.remoteControlShortcutCtrlEsc(); break;
            case RemoteShortcut::altF4: label = t.remoteControlShortcutAltF4(); break;
        }
        QAction *a = menu->addAction(label);
        a->setObjectName(QStringLiteral("rc-shortcut-") + remoteShortcutName(shortcut));
        connect(a, &QAction::triggered, this, [this, shortcut] {
            // The viewer is looked up when the action is chosen, not when the menu was built, so a
            // control that ended in between sends nothing.
            if (remote_input::RemoteInputViewer *live = _controller->inputViewer()) {
                live->sendShortcut(remoteShortcutUsages(shortcut, live->hostPlatform()));
            }
        });
    }
}

// Notifications are a courtesy: their failures change nothing here.
static void bestEffort(QCoro::Task<void> task) {
    // The lambda captures nothing and takes the task as a parameter. Parameters are moved into the
    // coroutine's frame and live as long as it does; a capture would die with this temporary
    // lambda at the first suspension.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }(std::move(task));
}

void RemoteControlCallPanel::setDesktop(std::shared_ptr<RemoteControlTray> tray, std::shared_ptr<LocalNotifier> notifier) {
    _tray = std::move(tray);
    _notifier = std::move(notifier);
    // Control may already be running when the tray arrives, and refreshTray() does nothing without
    // one, so the state is applied again now.
    refresh();
}

void RemoteControlCallPanel::refreshTray(bool controlled) {
    // _trayShown remembers what the tray was last told, so the refresh of every second does not
    // set the same entry again.
    if (!_tray || controlled == _trayShown) return;
    _trayShown = controlled;
    if (!controlled) {
        _tray->setRemoteControlStop(std::nullopt);
        return;
    }
    // The tray may keep this action after the call has ended; with the weak pointer a late click
    // does nothing.
    QPointer<RemoteControlController> c = _controller.get();
    _tray->setRemoteControlStop(AppLocalizations::of(&_view).remoteControlTrayStop(), [c] {
        if (c) c->stop(EndReason::presenterStopped);
    });
}

QString remoteControlNotificationTag(const QString &grantId) { return QStringLiteral("remote-control:") + grantId; }

void RemoteControlCallPanel::notifyConsent(const RemoteControlGrant &grant) {
    if (!_notifier) return;
    // Only one tag is remembered, so an earlier notification is cancelled before its tag is
    // overwritten and can no longer be found.
    clearConsentNotification();
    PushPayload payload;
    payload.kind = PushKind::message;
    payload.orgId = grant.orgId;
    _notificationTag = remoteControlNotificationTag(grant.id);
    payload.callId = _notificationTag;  // the notification's tag
    const AppLocalizations t = AppLocalizations::of(&_view);
    // The one asking is a person, however they are named.
    payload.title = t.remoteControlConsentTitle(personInNotification(nameOf(grant.controllerId), t));
    bestEffort(_notifier->show(payload));
}

void RemoteControlCallPanel::clearConsentNotification() {
    // The tag is emptied before the cancelling starts, so a second call, as from the destructor
    // after an answer, finds nothing to do.
    const QString tag = std::exchange(_notificationTag, QString());
    if (tag.isEmpty() || !_notifier) return;
    bestEffort(_notifier->cancel(tag));
}

void RemoteControlCallPanel::onViewerEnded(const ViewerState &ended) {
    const AppLocalizations t = AppLocalizations::of(&_view);
    const QString name = nameOf(ended.participantId);
    QString text;
    // An error explains more than the reason and is told first. Denied and expired requests have
    // sentences of their own, and what the viewer ended himself leaves the text empty: that clears
    // an older notice and shows no toast.
    if (ended.error) {
        text = RemoteControlConsentDialog::errorText(t, *ended.error, name);
    } else if (ended.reason == EndReason::denied) {
        text = t.remoteControlRequestDenied(name);
    } else if (ended.reason == EndReason::requestExpired) {
        text = t.remoteControlRequestExpired(name);
    } else if (ended.reason == EndReason::cancelled || ended.reason == EndReason::viewerStopped) {
        text.clear();
    } else {
        // Without a grant there was no control to end, so the reason is not spelled out.
        text = t.remoteControlViewerEnded(ended.granted ? reasonKey(ended.reason) : QStringLiteral("other"), name);
    }
    // Only the text is set here; whether the label shows is decided by the next refresh().
    _notice->setText(text);
    if (!text.isEmpty()) showToast(&_view, text, std::nullopt, QStringLiteral("rc-ended"));
}

void RemoteControlCallPanel::onPresenterEnded(const PresenterState &ended) {
    // Without a grant there is nobody to name, so nothing is said.
    if (!ended.grant) return;
    const AppLocalizations t = AppLocalizations::of(&_view);
    showToast(&_view, t.remoteControlPresenterEnded(presenterReasonKey(ended.reason), nameOf(ended.grant->controllerId)),
              std::nullopt, QStringLiteral("rc-ended"));
}

// ---- composition ----

void installRemoteControlInCalls(ProviderContainer &container) {
    // The extension stays registered with InCallView and can be called after the container is
    // gone; it then does nothing.
    QPointer<ProviderContainer> c(&container);
    calls::InCallView::addExtension([c](calls::InCallView &view, const calls::VideoCallPtr &call) {
        if (!c) return;
        auto *existing = view.findChild<RemoteControlCallPanel *>(QString(), Qt::FindChildrenRecursively);
        auto room = std::dynamic_pointer_cast<calls::RoomVideoCall>(call);
        // A view can go from one call to another. The panel is tied to a single call id, so it is
        // deleted, ending its controller, when the id differs or the call is no longer a room
        // call. For the same call it is kept, and the check below ends here.
        if (existing && (!room || existing->controller()->callId() != view.callId() || !call)) {
            delete existing;
            existing = nullptr;
        }
        if (!room || existing) return;
        RemoteControlDeps deps;
        deps.callId = view.callId();
        deps.userId = c->read(currentUserIdProvider).value_or(QString());
        deps.call = room;
        // The client is read through the container each time the repository asks for it, not once
        // here.
        deps.repository = std::make_shared<SupabaseRemoteControlRepository>([c] { return c->read(supabaseClientProvider); });
        deps.calls = c->read(calls::callRepositoryProvider);
        deps.events = c->read(calls::callEventHubProvider);
        deps.timers = systemTimerFactory();
        deps.overlay = c->read(remoteControlOverlayProvider);
        deps.hotkey = c->read(revokeHotkeyProvider);
        deps.safety = c->read(remoteControlSafetyProvider);
        deps.leaveSteps = c->read(calls::callLeaveStepsProvider);
        QPointer<calls::InCallView> where = &view;
        // The controller calls this later for the overlay's banner, outside the panel. If the view
        // has gone by then, the texts come back empty.
        deps.bannerTexts = [where](const PresenterState &p, const QString &chord) {
            OverlayTexts texts;
            if (!where) return texts;
            const AppLocalizations t = AppLocalizations::of(where.data());
            const QString name = p.grant ? where->people().isolatedNameOf(p.grant->controllerId) : QString();
            texts.status = p.phase == PresenterPhase::active ? t.remoteControlBannerActive(name) : t.remoteControlBannerWaiting(name);
            if (p.activity.kind == SessionState::Kind::paused) texts.status = t.remoteControlBannerPaused();
            if (p.activity.kind == SessionState::Kind::blocked) texts.status = t.remoteControlBannerBlocked(blockKey(p.activity.reason));
            texts.stop = t.remoteControlStop();
            // A working key combination is named first; the remark that it is unavailable appears
            // only when there is none to show.
            if (!chord.isEmpty()) texts.hotkey = t.remoteControlBannerHotkey(chord);
            else if (p.hotkeyUnavailable)
                texts.hotkey = t.remoteControlHotkeyUnavailable();
            const qint64 left = QDateTime::currentDateTimeUtc().msecsTo(p.expiresAt);
            if (left > 0) texts.timeLeft = t.remoteControlTimeLeft((left + 59999) / 60000);
            return texts;
        };
        auto controller = std::make_shared<RemoteControlController>(std::move(deps));
        // The parent widget owns the panel, and the panel shares ownership of the controller, so
        // the local pointers may go out of scope here.
        auto *panel = new RemoteControlCallPanel(view, controller, c->read(revokeHotkeyProvider));
        panel->setDesktop(c->read(remoteControlTrayProvider), c->read(localNotifierProvider));
        // Started last: the panel's slots are connected and the tray and notifier are in place, so
        // a request already waiting at the start is not missed.
        controller->start();
    });
}

}  // namespace vantery::remote_control
