#pragma once

// What a host session works with: its options and limits, the shared surface and its
// geometry, the token bucket and state value, the session states and the platform services
// it drives (injection, surfaces, local activity, secure context).

#include <QtCore/QList>
#include <QtCore/QMargins>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "vantery/features/remote_control/host/listeners.h"
#include "vantery/features/remote_control/protocol/wire_protocol.h"

namespace vantery::remote_input {

// Microseconds of a monotonic clock: buckets, windows and move pacing never follow wall-clock steps.
using MonotonicMicros = std::function<std::int64_t()>;
MonotonicMicros steadyMicros();

enum class InputKind { pointer, keyboard };
// refusedByKeymap: what the presenter's keymap binds to the key would act beyond the share.
enum class InjectResult { injected, targetRefused, permissionDenied, unmappedKey, failed, refusedByKeymap };
enum class HostUnavailableReason { unsupportedPlatform, permissionDenied, unavailable, elevatedHost };
enum class ResumePolicy { automatic };
enum class ModifierMapping { automatic };  // `auto`
enum class RemoteInputPermissionStatus { granted, denied, unsupported };

QString nameOf(HostUnavailableReason r);

class HostUnavailableException : public std::runtime_error {
public:
    explicit HostUnavailableException(HostUnavailableReason reason_);
    HostUnavailableReason reason;
};

// An argument a session cannot start with: "Invalid argument (name): message".
class HostArgumentError : public std::invalid_argument {
public:
    HostArgumentError(QString name, QString message);
    QString name;
    QString message;
};

// One input event of the viewer as a filter sees it: a key press, a button press, a wheel
// turn or a character of text, with the modifiers held for it.
struct KeyPress {
    enum class Kind { key, button, wheel, text };
    std::int64_t usage = 0;                // a key, or the key a character of text is typed with (0: none)
    std::set<std::int64_t> heldModifiers;  // 0x700E0..0x700E7 held, the pressed key excluded
    int modifiers = 0;                     // shift 0x1, control 0x2, option 0x4, command 0x8
    PeerPlatform platform = PeerPlatform::unknown;
    Kind kind = Kind::key;
    PointerButton button = PointerButton::left;  // a button press
};

// Every key, button, wheel and text event of the viewer passes `allows` before it is applied.
struct KeyFilter {
    std::function<bool(const KeyPress &)> allows;
};

namespace KeyFilters {
// Refuses pasting: on a macOS host the Paste key and Command+V; on a Linux host also Control+V,
// Control+Shift+V, Shift+Insert and the middle click.
KeyFilter noPaste();
// Refuses input that reaches beyond one shared window: system keys, the app and window switchers,
// and the window manager's pointer chords (Alt or Super with a button or the wheel).
KeyFilter windowShare();
}  // namespace KeyFilters

struct HostOptions {
    std::optional<std::chrono::system_clock::time_point> expiresAt;
    bool allowKeyboard = true;
    ResumePolicy resumePolicy = ResumePolicy::automatic;
    std::chrono::milliseconds resumeAfter{1500};
    std::chrono::milliseconds heldInputTimeout{5000};
    // The session ends once the viewer (which pings every second) has sent nothing that long; 0: never.
    std::chrono::milliseconds viewerSilence{5000};
    ModifierMapping modifierMapping = ModifierMapping::automatic;
    std::optional<KeyFilter> keyFilter;
    // A window share: a chord another program of the desktop holds (a grab on the display) is
    // never injected, whatever the desktop binds.
    bool refuseTakenChords = false;
    // Whether the presenter's ring, banner and Stop are on screen above everything now; while
    // they are not, nothing but a release is injected. Unset: there are none to show.
    std::function<bool()> controlsShown;
    bool reservedSwitch1 = false;
    double reservedNumber = 0;
    bool reservedSwitch2 = false;
    bool reservedSwitch3 = false;
};

struct InputLimits {
    int maxFrameBytes = 2048;
    int textPerSecond = 200;
    int textBurst = 400;
    int movesPerSecond = 250;
    int eventsPerSecond = 60;
    int eventBurst = 120;
    int maxWheelPixels = 1200;
    int maxWheelLines = 10;
    int maxHeldKeys = 8;
    int maxQueued = 64;
};

struct ContentInsets {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const ContentInsets &) const = default;
};

// What the presenter shares, as the host addresses it.
struct SharedSurface {
    enum class Kind { display, window, rect };
    Kind kind = Kind::display;
    std::int64_t displayId = 0;  // display
    std::int64_t windowId = 0;   // window: the system's window id
    QRectF rect;                 // rect: global points
    ContentInsets contentInsets;

    static SharedSurface display(std::int64_t id) { return {Kind::display, id, 0, {}, {}}; }
    static SharedSurface window(std::int64_t id) { return {Kind::window, 0, id, {}, {}}; }
    static SharedSurface rectangle(QRectF r) { return {Kind::rect, 0, 0, r, {}}; }
    bool isWindow() const { return kind == Kind::window; }
};

struct SurfaceGeometry {
    QRectF rect;
    QSizeF pixelSize;
    bool hidden = false;
    QMarginsF decorations;  // the window manager's frame around a window's rect (title bar, borders)
};

struct DisplayInfo {
    std::int64_t id = 0;
    QRectF bounds;
    double scale = 1;
    bool primary = false;
    QSizeF pixelSize() const { return bounds.size() * scale; }
};

struct RemoteSurface {
    int epoch = 0;
    QSize size;
};

void checkContentInsets(const SharedSurface &surface);
QPointF mapNormalizedPoint(int x, int y, const QRectF &rect);
QPointF clampToSurface(QPointF point, const QRectF &rect);

class TokenBucket {
public:
    TokenBucket(int capacity, double perSecond, MonotonicMicros now);
    bool tryTake(double n = 1);
    std::chrono::microseconds timeUntil();
    double tokens();  // after a refill
    int capacity() const { return _capacity; }

private:
    void refill();
    int _capacity;
    double _perSecond;
    MonotonicMicros _now;
    double _tokens;
    std::int64_t _lastRefill;
};

// A current value and its changes; listeners first receive the current value.
template <class T>
class StateValue {
public:
    explicit StateValue(T initial) : _value(std::move(initial)) {}
    const T &value() const { return _value; }
    void set(T value) {
        if (_changes.isClosed()) return;
        _value = std::move(value);
        _changes.emit(_value);
    }
    void close() { _changes.close(); }
    bool closed() const { return _changes.isClosed(); }
    Subscription listen(std::function<void(const T &)> fn, std::function<void()> onDone = {}) {
        fn(_value);
        return _changes.listen(std::move(fn), std::move(onDone));
    }

private:
    T _value;
    Listeners<T> _changes;
};

// Shared by host and viewer.
struct SessionState {
    enum class Kind { waiting, active, paused, blocked, stopped };
    Kind kind = Kind::waiting;
    int reason = 0;  // the PauseReason, BlockReason or StopReason code

    static SessionState waiting() { return {Kind::waiting, 0}; }
    static SessionState active() { return {Kind::active, 0}; }
    static SessionState paused(PauseReason r) { return {Kind::paused, codeOf(r)}; }
    static SessionState blocked(BlockReason r) { return {Kind::blocked, codeOf(r)}; }
    static SessionState stopped(StopReason r) { return {Kind::stopped, codeOf(r)}; }
    bool operator==(const SessionState &) const = default;
    bool isStopped() const { return kind == Kind::stopped; }
    QString toString() const;  // "SessionBlocked(secureInput)"
};

enum class DropReason {
    notReady,
    inactive,
    staleMove,
    staleEpoch,
    coalesced,
    inconsistentMove,
    occluded,
    notFocused,
    keyboardDisabled,
    filtered,
    systemKey,
    tooManyKeys,
    notHeld,
    unmapped,
    hostWindow,
    failed,
    rateLimited
};
enum class ViolationKind { oversized, malformed, wrongSession, replayed, wrongChannel, wrongDirection };
QString nameOf(DropReason r);
QString nameOf(ViolationKind k);

// What remote control cannot do (gap false) or cannot prevent (gap true) on a host.
enum class HostLimitation {
    elevatedHost,
    elevatedApps,
    secureDesktop,
    ctrlAltDel,
    someGames,
    systemKeys,
    passwordFields,
    lockScreen,
    accessibilityPermission,
    unsupported,
    pointerTyping
};
QString descriptionOf(HostLimitation l);
// True for what cannot be prevented, false for what cannot be controlled.
bool isGap(HostLimitation l);
// What this host cannot control or prevent in a session that can be controlled at all (a session
// that cannot never asks the presenter, and says so in the call instead).
QList<HostLimitation> linuxHostLimitations();

int modifierBitOfUsage(std::int64_t usage);

// The platform services a host session drives.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    virtual InjectResult movePointer(QPointF point, const std::set<PointerButton> &held) = 0;
    virtual InjectResult pointerButton(QPointF point, PointerButton button, int clickCount, bool down) = 0;
    virtual InjectResult wheel(QPointF point, int dx, int dy, WheelUnit unit) = 0;
    virtual InjectResult key(std::int64_t usage, bool down, bool repeat = false) = 0;
    virtual InjectResult text(const QString &text) = 0;
    // Whether another program of the desktop would take this key pressed with the modifiers
    // down now (under any lock state), rather than the window with the focus.
    virtual bool chordTaken(std::int64_t usage) {
        (void)usage;
        return false;
    }
    // The modifier bits the display holds now (shift 0x1, control 0x2, option 0x4, command 0x8),
    // whoever holds them: the presenter's own keys combine with an injected key as the viewer's do.
    virtual int modifiersHeld() { return 0; }
    // Whether the presenter's own held modifiers and locks are let go around each of the viewer's
    // key presses, so that his keys combine with his modifiers only.
    virtual bool keysLeaveHersAside() const { return false; }
    // The modifier bits the viewer's keys make on the presenter's keymap, his modifiers pressed in
    // the order the injector presses them, then any other key: her options turn a key into another
    // modifier. A key her keymap binds to anything beyond a modifier makes every bit.
    virtual int modifiersOf(const std::vector<std::int64_t> &usages) {
        int m = 0;
        for (std::int64_t u : usages) m |= modifierBitOfUsage(u);
        return m;
    }
};

// What a paste takes: the X primary selection (a middle click) or the clipboard.
enum class Selection { primary, clipboard };

// What the desktop says of the shared window: it may have lost the focus, been covered,
// unmapped, or moved or resized.
enum class ShareChange { focus, covered, unmapped, moved };

class SurfaceResolver {
public:
    virtual ~SurfaceResolver() = default;
    virtual std::optional<SurfaceGeometry> resolve(const SharedSurface &surface) = 0;
    virtual QList<DisplayInfo> displays() = 0;
    virtual bool hasKeyboardFocus(const SharedSurface &window) = 0;
    virtual bool isOwnAppInFront() = 0;
    virtual bool isOwnWindowAt(QPointF point) = 0;
    virtual bool isOnSurface(const SharedSurface &window, QPointF point) = 0;
    virtual void refreshWindows() = 0;
    // Whether a paste into the window would give it only its own program's selection (or none):
    // another program's is the presenter's, and not shared. Unknown: not.
    virtual bool selectionIsShared(const SharedSurface &window, Selection selection) {
        (void)window;
        (void)selection;
        return false;
    }
    // Holds the desktop's selections for as long as the subscription lives: the shared window
    // pastes only what was copied inside the share meanwhile, and the presenter's own come back after.
    virtual Subscription holdSelections(const SharedSurface &window) {
        (void)window;
        return {};
    }
    // Calls onGone (perhaps from inside a later call to this resolver) once the window the
    // id names now is destroyed. The system gives a freed id to the next window it makes, so
    // a watched id stays gone for its watcher whatever later takes it.
    virtual Subscription watchWindow(const SharedSurface &window, std::function<void()> onGone) {
        (void)window;
        (void)onGone;
        return {};
    }
    // Calls onChange as the desktop's own events tell of the window (perhaps from inside a later
    // call to this resolver), so held input goes before any message of the viewer's comes.
    virtual Subscription watchShare(const SharedSurface &window, std::function<void(ShareChange)> onChange) {
        (void)window;
        (void)onChange;
        return {};
    }
};

class LocalActivityMonitor {
public:
    virtual ~LocalActivityMonitor() = default;
    // One event per burst of the presenter's own input; listening starts the watch.
    virtual Subscription listenActivity(std::function<void()> onActivity) = 0;
    virtual Subscription listenDevicesLost(std::function<void()> onLost) = 0;
    virtual bool checkNow() = 0;
    virtual bool armed() = 0;
};

class SecureContextProbe {
public:
    virtual ~SecureContextProbe() = default;
    virtual std::optional<BlockReason> check(InputKind kind) = 0;
};

class HostPlatform {
public:
    virtual ~HostPlatform() = default;
    virtual InputInjector &injector() = 0;
    virtual SurfaceResolver &surfaces() = 0;
    virtual LocalActivityMonitor &localActivity() = 0;
    virtual SecureContextProbe &secureContext() = 0;
    virtual std::optional<HostUnavailableReason> checkAvailable() = 0;
    virtual PeerPlatform platform() const = 0;
};

// The session's side of the call's input link: the viewer's two channels and the host's own.
class InputLink {
public:
    virtual ~InputLink() = default;
    virtual Subscription listenReliable(std::function<void(const QByteArray &)> onFrame,
                                        std::function<void()> onEnd) = 0;
    // False when moves come on the reliable channel too.
    virtual bool hasUnreliable() const = 0;
    virtual Subscription listenUnreliable(std::function<void(const QByteArray &)> onFrame) = 0;
    virtual bool isOpen() const = 0;
    virtual bool isEnded() const = 0;
    virtual Subscription listenOpen(std::function<void(bool)> onOpen) = 0;
    virtual void send(const QByteArray &frame) = 0;
};

// Removes code points below 32 except tab, line feed and carriage return, and 127 to 159.
QString stripControlCharacters(const QString &text);

bool isModifierUsage(std::int64_t usage);
// The key a US layout types a letter, digit, space, tab or line break with; 0 for other characters.
std::int64_t usageOfCharacter(char32_t c);
// The modifier bit of a modifier key (left and right alike), 0 for other keys.
int modifierBitOfUsage(std::int64_t usage);
// Keys that act on the system rather than an application: no HID usage, the system and
// consumer pages, and power.
bool isSystemKeyUsage(std::int64_t usage);

}  // namespace vantery::remote_input
