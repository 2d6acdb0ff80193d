/*
 * Turns presses in a joined call into requests on the call, and draws the call's state back onto
 * the bar. CallControls keeps the last media, chat and extra actions it was given and redraws from
 * them in refresh(); the microphone, camera and share buttons therefore change with the next
 * setMedia(), not with the press itself. CallActions runs the requests as coroutines that copy the
 * call and a guarded widget pointer into their frame before waiting, because the view may close
 * meanwhile. The devices dialog bypasses the bar: it listens to the call's devicesChanged and
 * rebuilds its list each time.
 */
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/calls/presentation/call_controls.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

// Fixed rather than taken from the theme, so hang-up keeps the same red in light and dark themes.
constexpr QRgb kHangUpRed = 0xFFD32F2F;

// A button's text as written: an "&" in a text or a device's name never makes a shortcut.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace

// The widget is held through a QPointer and may be destroyed before the actions. An empty `picker`
// is allowed: a share that would need it then does nothing.
CallActions::CallActions(QWidget *context, VideoCallPtr call, ScreenPickerFn picker)
    : _context(context), _call(std::move(call)), _picker(std::move(picker)) {}

// Waits for an action that was started by the caller and turns its exception into a notice. Both
// arguments are taken by value, so they live in the coroutine's frame and not in the caller's.
QCoro::Task<void> CallActions::run(QPointer<QWidget> context, QCoro::Task<void> action) {
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the widget gone there is nowhere to show the failure, so it is dropped here rather than
    // passed on to the detached caller.
    if (failure && context) showCallError(context, failure);
}

QCoro::Task<void> CallActions::toggleMicrophone() {
    // The local copy keeps the call usable for as long as this frame runs, even if the actions and
    // their `_call` are destroyed during the wait.
    const VideoCallPtr call = _call;
    // Her choice turned around, not what is sent: while the call rings nothing is sent yet.
    auto task = run(_context, call->setMicrophoneEnabled(!call->microphoneChosen()));
    // Nothing of `this` is read from here on.
    co_await std::move(task);
}

QCoro::Task<void> CallActions::toggleCamera() {
    const VideoCallPtr call = _call;
    // The same turn as for the microphone: a chosen camera (true) is asked to become false,
    // whatever is being sent at the moment.
    auto task = run(_context, call->setCameraEnabled(!call->cameraChosen()));
    co_await std::move(task);
}

// await-safe: each branch that waits ends at its wait, and after the picker's only the frame's own values are read
QCoro::Task<void> CallActions::toggleScreenShare() {
    const VideoCallPtr call = _call;
    // A share that is still starting counts as sharing, so a second press cancels it instead of
    // starting another one.
    if (sharingScreen(call->local()) || call->isScreenShareStarting()) {
        auto task = run(_context, call->stopScreenShare());
        co_await std::move(task);
        co_return;
    }
    if (!call->usesScreenPicker()) {
        // The desktop shows its own picker.
        auto task = run(_context, call->startScreenShare(std::nullopt));
        co_await std::move(task);
        co_return;
    }
    // This call needs the app's own picker; without one there is no source to offer, and the press
    // ends quietly.
    if (!_picker) co_return;
    // Taken before the wait, since `_context` may no longer exist after it.
    QPointer<QWidget> context = _context;
    auto pick = _picker(context, call);
    const std::optional<VideoScreenSource> source = co_await std::move(pick);
    // A dismissed picker must end here. Passed on, the empty source would be the same argument as
    // in the branch above, where the desktop is left to ask.
    if (!source) co_return;
    // The view (and these actions) may have closed while the picker was open.
    auto task = run(context, call->startScreenShare(source));
    co_await std::move(task);
}

// Does not go through run(), because a failure without a media text of its own still needs a
// notice here.
QCoro::Task<void> CallActions::reconnect() {
    const VideoCallPtr call = _call;
    QPointer<QWidget> context = _context;
    std::exception_ptr failure;
    try {
        auto task = call->reconnect();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // The media did not come back: say so, with the media error where there is one.
    if (context && failure) {
        // videoErrorText() gives no text for a failure it does not know; the general "reconnect
        // failed" notice covers that case, so the user sees one notice either way.
        if (videoErrorText(AppLocalizations::of(context), failure)) showCallError(context, failure);
        else showCallNotice(context, AppLocalizations::of(context).callsViewReconnectFailed());
    }
}

void CallActions::startAudio() {
    const VideoCallPtr call = _call;
    QPointer<QWidget> context = _context;
    // The lambda captures nothing and gets its values as parameters. Parameters are copied into
    // the coroutine's frame, while captures would die with the temporary lambda at the first wait.
    runDetached([](VideoCallPtr call, QPointer<QWidget> context) -> QCoro::Task<void> {
        std::exception_ptr failure;
        bool playing = true;
        try {
            auto task = call->startAudio();
            playing = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!context) co_return;
        // Two ways to fail: the request throws, or it finishes and answers that audio is still not
        // playing.
        if (failure) {
            showCallError(context, failure);
        } else if (!playing) {
            showCallNotice(context, AppLocalizations::of(context).callsViewEnableAudioFailed());
        }
    }(call, context));
}

QKeySequence muteShortcut() { return QKeySequence(Qt::CTRL | Qt::Key_D); }
QKeySequence cameraShortcut() { return QKeySequence(Qt::CTRL | Qt::Key_E); }

// Builds the text by hand from the key and one modifier, so Ctrl with the D key becomes "Ctrl+D".
// Other modifiers are not written.
QString shortcutLabel(const QKeySequence &shortcut) {
    // Only the first combination is read; the two shortcuts above have just one.
    const QKeyCombination combo = shortcut[0];
    const QString key = QKeySequence(combo.key()).toString(QKeySequence::PortableText);
    if (combo.keyboardModifiers() & Qt::MetaModifier) return QStringLiteral("⌘") + key;
    return QStringLiteral("Ctrl+") + key;
}

CallControlButton::CallControlButton(const QString &key, QWidget *parent) : QAbstractButton(parent) {
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets the button be reached with Tab as well as by click; paintEvent() draws the
    // focus ring for it.
    setFocusPolicy(Qt::StrongFocus);
}

void CallControlButton::setGlyph(CallGlyph glyph) {
    _glyph = glyph;
    update();
}

void CallControlButton::setLook(Look look) {
    _look = look;
    // sizeHint() depends on the look (72 wide for hang-up, 52 otherwise), so the layout has to ask
    // again.
    updateGeometry();
    update();
}

void CallControlButton::setLabel(const QString &label, const QString &tooltip) {
    _label = label;
    // Never painted: the button's text carries what it does now ("Share screen", "Stop sharing"),
    // with "&" kept literal so a label cannot make a shortcut.
    setText(literal(label));
    // Without a tooltip of its own the button shows its label. The tooltip and the accessible name
    // take the label as it is, since neither goes through the doubling of "&".
    setToolTip(tooltip.isEmpty() ? label : tooltip);
    setAccessibleName(label);
}

void CallControlButton::setBadge(const QString &text) {
    // Set before the early return, so an empty text also clears the description of the earlier
    // badge.
    setAccessibleDescription(text);
    if (text.isEmpty()) {
        delete _dot;
        // paintEvent() and the next setBadge() test this pointer, so it must not outlive the
        // deleted widget.
        _dot = nullptr;
        return;
    }
    if (!_dot) {
        _dot = new QWidget(this);
        _dot->setObjectName(QStringLiteral("call-control-dot"));
        // The dot lies over the button as a child widget and would otherwise swallow the clicks
        // that hit it.
        _dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        _dot->setFixedSize(10, 10);
        // In a 52 by 52 button this is (32, 12), the same spot paintEvent() computes from the
        // centre: 26 + 6 and 26 - 14.
        _dot->move(width() / 2 + 6, 12);
        _dot->show();
    }
    update();
}

QSize CallControlButton::sizeHint() const { return _look == Look::hangUp ? QSize(72, 52) : QSize(52, 52); }

void CallControlButton::enterEvent(QEnterEvent *) {
    _hovered = true;
    update();
}

void CallControlButton::leaveEvent(QEvent *) {
    _hovered = false;
    update();
}

// Paints in layers: the filled shape, the focus ring, the glyph, then the badge. Fill and ink come
// in pairs from the look, so the glyph stays readable on its background.
void CallControlButton::paintEvent(QPaintEvent *) {
    const ThemePtr theme = AppTheme::resolve(this);
    QColor fill;
    QColor ink;
    switch (_look) {
        case Look::hangUp:
            fill = QColor::fromRgba(kHangUpRed);
            ink = Qt::white;
            break;
        case Look::off:
            fill = theme->color(ColorRole::errorContainer);
            ink = theme->color(ColorRole::onErrorContainer);
            break;
        case Look::active:
            fill = theme->color(ColorRole::primary);
            ink = theme->color(ColorRole::onPrimary);
            break;
        case Look::neutral:
            fill = theme->color(ColorRole::surfaceContainerHighest);
            ink = theme->color(ColorRole::onSurface);
            break;
    }
    // Pressed wins over hovered, since a button held down is normally hovered too.
    if (isDown()) fill = fill.darker(115);
    else if (_hovered) fill = fill.lighter(112);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Half a pixel in on each side keeps the smoothed edge inside the widget. A radius of half the
    // height makes a circle of a square button and a pill of the 72 wide one.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    if (hasFocus()) {
        p.setPen(QPen(theme->color(ColorRole::primary), 2));
        p.setBrush(Qt::NoBrush);
        // The 2 wide pen is centred on its path, so the ring is drawn 1 further in; its radius
        // shrinks by the same 1 to stay parallel to the edge.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), r.height() / 2 - 1, r.height() / 2 - 1);
    }
    paintCallGlyph(p, QRectF(r.center() - QPointF(12, 12), QSizeF(24, 24)), _glyph, ink);
    if (_dot) {
        // Placed again on each paint, because the button may have been resized since setBadge().
        // The child only holds the position; the visible dot is the ellipse drawn below at its
        // geometry.
        _dot->move(int(r.center().x()) + 6, int(r.center().y()) - 14);
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(ColorRole::primary));
        p.drawEllipse(QRectF(_dot->geometry()));
    }
}

// `actions` is borrowed, not owned, and is read at each press, so it has to live as long as the
// bar can be clicked.
CallControls::CallControls(CallActions *actions, std::function<void()> hangUp, GoFn go, QWidget *parent)
    : QWidget(parent), _actions(actions), _hangUp(std::move(hangUp)), _go(std::move(go)) {
    setObjectName(QStringLiteral("call-controls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    row->addStretch(1);
    // Creates a button and appends it to the row, so the order of the calls below is the order on
    // screen. The stretch before and after them keeps the group centred.
    auto add = [&](const char *key) {
        auto *b = new CallControlButton(QString::fromLatin1(key), this);
        row->addWidget(b);
        return b;
    };
    _mic = add("call-mic");
    _camera = add("call-camera");
    _devices = add("call-devices");
    _share = add("call-share-screen");
    _chatButton = add("call-chat");
    _more = add("call-more");
    _hangUpButton = add("call-hang-up");
    row->addStretch(1);
    _devices->setGlyph(CallGlyph::devices);
    _more->setGlyph(CallGlyph::more);
    _hangUpButton->setGlyph(CallGlyph::callEnd);
    _hangUpButton->setLook(CallControlButton::Look::hangUp);

    connect(_mic, &QAbstractButton::clicked, this, [this] { runDetached(_actions->toggleMicrophone()); });
    connect(_camera, &QAbstractButton::clicked, this, [this] { runDetached(_actions->toggleCamera()); });
    connect(_share, &QAbstractButton::clicked, this, [this] { runDetached(_actions->toggleScreenShare()); });
    connect(_devices, &QAbstractButton::clicked, this, [this] { showDevices(this, _actions->call(), _go); });
    connect(_chatButton, &QAbstractButton::clicked, this, [this] {
        // Both the chat and its callback may be absent; calling an empty std::function would
        // throw.
        if (_chat && _chat->toggle) _chat->toggle();
    });
    connect(_hangUpButton, &QAbstractButton::clicked, this, [this] {
        if (_hangUp) _hangUp();
    });
    connect(_more, &QAbstractButton::clicked, this, [this] {
        // The button works as a toggle: while a menu is up, a press closes it. `_menu` is a
        // QPointer and becomes null once that menu is deleted.
        if (_menu) {
            _menu->close();
            return;
        }
        auto *menu = new QMenu(this);
        // Deletion on close is what clears `_menu` and sets off the destroyed handler below, which
        // takes the button out of its active look.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const auto &extra : _extra) {
            QAction *a = menu->addAction(callIcon(extra.glyph, palette().color(QPalette::WindowText), 18), extra.label);
            a->setObjectName(extra.key);
            // A copy, because setExtraActions() may replace `_extra` while the menu is open.
            const auto run = extra.action;
            connect(a, &QAction::triggered, this, [this, run] {
                if (run) run(this);
            });
        }
        _menu = menu;
        _more->setLook(CallControlButton::Look::active);
        connect(menu, &QObject::destroyed, this, [this] { _more->setLook(CallControlButton::Look::neutral); });
        // Opens upwards: a menu 100 high starts 104 above the button's top edge, leaving a gap of
        // 4.
        menu->popup(_more->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu->sizeHint().height() + 4));
        traceMenu(menu);
    });
    refresh();
}

// Writes the menu entries' screen positions, state and text, keyed by object name, when the
// tracing variable is set; otherwise it costs one lookup.
void CallControls::traceMenu(QMenu *menu) {
    if (!qEnvironmentVariableIsSet("VANTERY_CALL_TRACE")) return;
    QPointer<QMenu> shown(menu);
    // The short delay gives the popup time to appear before it is measured. It may have been
    // closed by then, hence the guard and the visibility test.
    QTimer::singleShot(50, menu, [shown] {
        if (!shown || !shown->isVisible()) return;
        QJsonObject keys;
        for (QAction *a : shown->actions()) {
            const QRect r = shown->actionGeometry(a);
            const QPoint at = shown->mapToGlobal(r.topLeft());
            keys.insert(a->objectName(), QJsonArray{at.x(), at.y(), r.width(), r.height(), a->isEnabled(), a->text()});
        }
        traceLine("VANTERY_CALL_TRACE", QStringLiteral("call-menu"), keys);
    });
}

void CallControls::setMedia(const CallMedia &media) {
    _media = media;
    refresh();
}

void CallControls::setChat(std::optional<MeetingChatControl> chat) {
    _chat = std::move(chat);
    refresh();
}

void CallControls::setExtraActions(QList<CallExtraAction> actions) {
    // A menu that is already open keeps the entries it was built with; the next one shows the new
    // list.
    _extra = std::move(actions);
    refresh();
}

// Derives the buttons' changing parts from `_media`, `_chat` and `_extra`, so it can run after a
// change to one of them and repeating it does no harm.
void CallControls::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    using Look = CallControlButton::Look;
    const VideoParticipant &me = _media.local;
    const bool micIsOn = micOn(me);
    const bool cameraIsOn = cameraOn(me);
    const bool sharing = sharingScreen(me);
    // A running share outranks the starting flag: with both set, the button reads "stop sharing"
    // and not "cancel".
    const bool starting = !sharing && _media.screenShareStarting;

    const QString micLabel = micIsOn ? t.callsViewMute() : t.callsViewUnmute();
    _mic->setGlyph(micIsOn ? CallGlyph::microphone : CallGlyph::microphoneOff);
    _mic->setLook(micIsOn ? Look::neutral : Look::off);
    _mic->setLabel(micLabel, t.callsViewShortcut(micLabel, shortcutLabel(muteShortcut())));

    const QString cameraLabel = cameraIsOn ? t.callsViewCameraTurnOff() : t.callsViewCameraTurnOn();
    _camera->setGlyph(cameraIsOn ? CallGlyph::camera : CallGlyph::cameraOff);
    _camera->setLook(cameraIsOn ? Look::neutral : Look::off);
    _camera->setLabel(cameraLabel, t.callsViewShortcut(cameraLabel, shortcutLabel(cameraShortcut())));

    _devices->setLabel(t.callsViewDevices());

    _share->setGlyph(sharing || starting ? CallGlyph::stopShare : CallGlyph::shareScreen);
    // Sharing and starting look alike and differ in the label, in line with toggleScreenShare(),
    // which stops the share in both states.
    _share->setLook(sharing || starting ? Look::active : Look::neutral);
    _share->setLabel(sharing ? t.callsViewStopSharing() : starting ? t.callsViewShareCancel() : t.callsViewShare());

    // No chat control means no chat button. A hidden button keeps its old look until a chat is set
    // again.
    _chatButton->setVisible(_chat.has_value());
    if (_chat) {
        _chatButton->setGlyph(_chat->open ? CallGlyph::chatFilled : CallGlyph::chat);
        _chatButton->setLook(_chat->open ? Look::active : Look::neutral);
        _chatButton->setLabel(t.callsViewChat(), _chat->open ? t.callsViewChatClose() : t.callsViewChatOpen());
        // Unread shows while the chat is closed; with it open, the empty text removes the dot.
        _chatButton->setBadge(_chat->unread && !_chat->open ? t.callsViewChatUnreadSemantics() : QString());
    }

    _more->setVisible(!_extra.isEmpty());
    _more->setLabel(t.schedulePanelRowMenu());
    _hangUpButton->setLabel(t.callsHangUp());
}

CallDevicesDialog::CallDevicesDialog(VideoCallPtr call, GoFn go, QWidget *parent)
    : QDialog(parent), _call(std::move(call)), _go(std::move(go)) {
    setObjectName(QStringLiteral("call-devices-dialog"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(t.callsViewDevices());
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(t.callsViewDevices(), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    column->addWidget(title);
    _sections = new QVBoxLayout;
    column->addLayout(_sections);
    auto *buttons = new QHBoxLayout;
    auto *settings = new QPushButton(literal(t.callsViewDevicesSettings()), this);
    settings->setObjectName(QStringLiteral("call-devices-settings"));
    settings->setFlat(true);
    auto *close = new QPushButton(t.callsClose(), this);
    close->setObjectName(QStringLiteral("call-devices-close"));
    buttons->addWidget(settings);
    buttons->addStretch(1);
    buttons->addWidget(close);
    column->addLayout(buttons);
    // The margins are added on top so that the content itself gets at least 400: with margins of
    // 11 on each side the dialog is at least 422 wide.
    setMinimumWidth(400 + column->contentsMargins().left() + column->contentsMargins().right());
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(settings, &QPushButton::clicked, this, [this] {
        // Copied out first, so nothing of the dialog is needed after reject() has closed it.
        const GoFn go = _go;
        reject();
        if (go) go(QStringLiteral("/settings/calls"));
    });
    // Filled once by hand, since the signal connected below reports later changes and not the
    // present list.
    setDevices(_call->devices());
    connect(_call.get(), &VideoCall::devicesChanged, this, [this] { setDevices(_call->devices()); });
}

CallDevicesDialog::~CallDevicesDialog() = default;

// Rebuilds the whole list in a new body widget instead of matching old rows to new devices.
void CallDevicesDialog::setDevices(const QList<VideoDevice> &devices) {
    if (_body) {
        // Hidden at once so the old rows take no room beside the new ones. Deletion is deferred
        // because this may run from inside a click on one of those rows.
        _body->hide();
        _body->deleteLater();
    }
    _body = new QWidget(this);
    auto *col = new QVBoxLayout(_body);
    col->setContentsMargins(0, 0, 0, 0);
    const AppLocalizations t = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    for (const VideoDeviceKind kind : {VideoDeviceKind::Microphone, VideoDeviceKind::Camera, VideoDeviceKind::Speaker}) {
        auto *heading = new QLabel(kind == VideoDeviceKind::Microphone ? t.callsViewDevicesMicrophone()
                                   : kind == VideoDeviceKind::Camera   ? t.callsViewDevicesCamera()
                                                                        : t.callsViewDevicesSpeaker(),
                                   _body);
        QFont hf = heading->font();
        hf.setBold(true);
        heading->setFont(hf);
        col->addWidget(heading);
        int position = 0;
        for (const VideoDevice &d : devices) {
            if (d.kind != kind) continue;
            // Counted within the kind and before the label is looked at: for cameras named "",
            // "USB" and "", the nameless ones get the numbers 1 and 3.
            ++position;
            const QString label = d.label.isEmpty() ? t.callsViewDeviceFallback(videoDeviceKindName(kind), position) : d.label;
            auto *row = new QPushButton(_body);
            row->setObjectName(QStringLiteral("call-device:") + videoDeviceKindName(kind) + QLatin1Char(':') + d.id);
            row->setCheckable(true);
            row->setChecked(d.selected);
            row->setFlat(!d.selected);
            // The spaces stand in for the tick so that names line up roughly. The device's name
            // goes through literal(), as it may contain an "&".
            row->setText((d.selected ? QStringLiteral("✓ ") : QStringLiteral("    ")) + literal(label) +
                         (d.isDefault ? QStringLiteral(" — ") + t.callsViewDeviceDefault() : QString()));
            if (d.selected) {
                setColorRole(row, RolePart::fill, ColorRole::secondaryContainer);
                setColorRole(row, RolePart::text, ColorRole::onSecondaryContainer);
            }
            // The handler outlives this loop and the list `d` refers to, so it needs its own copy.
            const VideoDevice device = d;
            connect(row, &QPushButton::clicked, this, [this, device] {
                QPointer<CallDevicesDialog> self = this;
                // Values are passed as parameters for the same reason as in startAudio(). The
                // dialog may close before the device is switched; the request still runs on, and a
                // failure is then not shown.
                runDetached([](QPointer<CallDevicesDialog> self, VideoCallPtr call, VideoDevice device) -> QCoro::Task<void> {
                    std::exception_ptr failure;
                    try {
                        auto task = call->selectDevice(device);
                        co_await std::move(task);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    if (failure && self) showCallError(self, failure);
                }(self, _call, device));
            });
            col->addWidget(row);
        }
        if (position == 0) {
            auto *none = new QLabel(t.callsDefaultsNone(), _body);
            none->setObjectName(QStringLiteral("call-device-none:") + videoDeviceKindName(kind));
            none->setContentsMargins(10, 4, 10, 4);
            col->addWidget(none);
        }
    }
    _sections->addWidget(_body);
}

void showDevices(QWidget *context, VideoCallPtr call, GoFn go) {
    // Without a widget there is no window to open over, and without a call nothing to list, so the
    // request is ignored.
    if (!context || !call) return;
    auto *dialog = new CallDevicesDialog(std::move(call), std::move(go), context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once with the dialog modal to its window; having no other owner to close
    // it, the dialog deletes itself when closed.
    dialog->open();
}

}  // namespace vantery::calls
