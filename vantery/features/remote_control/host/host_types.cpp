/*
 * Gives a host session its stateless rules and one stateful helper, the token bucket. The two key
 * filters fold the modifier mask and the held modifier keys into one set of bits, then test each
 * event against refused chords in an order that matters, because pointer events and unkeyed text
 * carry no usable key. The coordinate functions turn a viewer's grid position into a point inside
 * the shared rectangle, and agree on where its last usable point lies. TokenBucket measures time
 * through the clock it is given, for which steadyMicros is suited, and refills itself on each
 * query instead of by a timer. The rest turns codes into text and cleans typed text.
 */
#include "vantery/features/remote_control/host/host_types.h"

#include <cmath>

namespace vantery::remote_input {

MonotonicMicros steadyMicros() {
    // The steady clock's epoch is arbitrary, so only differences between two readings mean
    // anything.
    return [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

QString nameOf(HostUnavailableReason r) {
    switch (r) {
        case HostUnavailableReason::unsupportedPlatform:
            return QStringLiteral("unsupportedPlatform");
        case HostUnavailableReason::permissionDenied:
            return QStringLiteral("permissionDenied");
        case HostUnavailableReason::unavailable:
            return QStringLiteral("unavailable");
        case HostUnavailableReason::elevatedHost:
            return QStringLiteral("elevatedHost");
    }
    return {};
}

HostUnavailableException::HostUnavailableException(HostUnavailableReason reason_)
    : std::runtime_error(("HostUnavailableException(" + nameOf(reason_) + ")").toStdString()), reason(reason_) {}

// The base is built before the members, so both arguments are still whole when the message is
// formatted and are moved from only afterwards.
HostArgumentError::HostArgumentError(QString name_, QString message_)
    : std::invalid_argument(QStringLiteral("Invalid argument (%1): %2").arg(name_, message_).toStdString()),
      name(std::move(name_)),
      message(std::move(message_)) {}

namespace {
// Either source of a modifier is enough: mask 0x1 with 0x700E0 held gives 0x3, Shift and Control.
// Bits above the four known ones are cut off.
int allModifiers(const KeyPress &p) {
    int m = p.modifiers & 0xF;
    for (std::int64_t u : p.heldModifiers) m |= modifierBitOfUsage(u);
    return m;
}
// F1 to F12.
bool isFunctionKey(std::int64_t u) { return u >= 0x7003A && u <= 0x70045; }
// Home, Page Up, End, Page Down and the arrows.
bool isNavigationKey(std::int64_t u) { return u == 0x7004A || u == 0x7004B || (u >= 0x7004D && u <= 0x70052); }
}  // namespace

std::int64_t usageOfCharacter(char32_t c) {
    // Both cases give the same key and Shift is not reported. For example 'v' and 'V' both become
    // 0x70004 + 21 = 0x70019, the key noPaste looks for.
    if (c >= U'a' && c <= U'z') return 0x70004 + (c - U'a');
    if (c >= U'A' && c <= U'Z') return 0x70004 + (c - U'A');
    // The keyboard page puts 0 after 9, so '9' gives 0x70026 and '0' needs its own case below.
    if (c >= U'1' && c <= U'9') return 0x7001E + (c - U'1');
    switch (c) {
        case U'0':
            return 0x70027;
        case U'\n':
        case U'\r':
            return 0x70028;
        case U'\t':
            return 0x7002B;
        case U' ':
            return 0x7002C;
        default:
            return 0;
    }
}

bool isModifierUsage(std::int64_t usage) { return usage >= 0x700E0 && usage <= 0x700E7; }

// Returning 0 for other keys lets callers OR the result over any set of usages without checking
// them first.
int modifierBitOfUsage(std::int64_t usage) {
    switch (usage) {
        case 0x700E0:
        case 0x700E4:
            return kModControl;
        case 0x700E1:
        case 0x700E5:
            return kModShift;
        case 0x700E2:
        case 0x700E6:
            return kModOption;
        case 0x700E3:
        case 0x700E7:
            return kModCommand;
        default:
            return 0;
    }
}

bool isSystemKeyUsage(std::int64_t usage) {
    // The upper bits hold the HID usage page: 0x700E3 gives 7, the keyboard page. Usage 0 counts
    // as a system key, so filters must settle events without a key before they ask.
    const std::int64_t page = usage >> 16;
    // The keyboard page's Mute, Volume Up and Volume Down are media keys as the consumer
    // page's are.
    return usage < 0x10000 || page == 1 || page == 0x0C || usage == 0x70066 || (usage >= 0x7007F && usage <= 0x70081);
}

namespace KeyFilters {
namespace {
// A character of text with no key of its own (0): no desktop binds it, but it is typed with
// whatever modifiers are held.
bool isUnkeyedText(const KeyPress &p) { return p.kind == KeyPress::Kind::text && p.usage == 0; }
bool isPointer(const KeyPress &p) { return p.kind == KeyPress::Kind::button || p.kind == KeyPress::Kind::wheel; }
}  // namespace

// The platform is read from each event, not fixed when the filter is made, so one filter serves
// either kind of host.
KeyFilter noPaste() {
    return {[](const KeyPress &p) {
        const int m = allModifiers(p);
        // The X primary selection pastes on a middle click.
        if (p.kind == KeyPress::Kind::button) return p.button != PointerButton::middle;
        // Text that does have a key goes on to the chord tests, since a typed 'v' with Control
        // held can paste just as the key does.
        if (p.kind == KeyPress::Kind::wheel || isUnkeyedText(p)) return true;
        if (p.usage == 0x7007D) return false;  // Paste
        // Returning here keeps the Control and Shift rules below away from macOS, where Control+V
        // passes. An unknown platform falls through to those rules.
        if (p.platform == PeerPlatform::macos) return !(p.usage == 0x70019 && (m & kModCommand));
        // Control+V and Control+Shift+V in terminals, Shift+Insert everywhere.
        if (p.usage == 0x70019 && (m & kModControl)) return false;
        if (p.usage == 0x70049 && (m & kModShift)) return false;
        return true;
    }};
}

KeyFilter windowShare() {
    return {[](const KeyPress &p) {
        const int m = allModifiers(p);
        const std::int64_t u = p.usage;
        const bool onLinux = p.platform == PeerPlatform::linuxDesktop;
        // A Linux desktop binds Super with anything, and Alt with a button or the wheel (move,
        // resize, lower the window): they would act outside the shared window.
        if (onLinux && (m & kModCommand)) return false;
        // Decided before the key tests, because a button or wheel event has usage 0 by default and
        // isSystemKeyUsage would refuse it.
        if (isPointer(p)) return !(onLinux && (m & kModOption));
        // Must also precede the system key test, which refuses usage 0. Super on Linux has already
        // been ruled out above.
        if (isUnkeyedText(p)) return true;
        if (isSystemKeyUsage(u)) return false;
        if (m & kModCommand) {
            // Escape, Tab and Space: with Command they reach the force-quit window, the app
            // switcher and the system search.
            if (u == 0x70029 || u == 0x7002B || u == 0x7002C) return false;
            // Command+Q alone only quits the program and passes; with Control it locks the screen,
            // with Shift it logs out.
            if (u == 0x70014 && (m & (kModControl | kModShift))) return false;
            if (isFunctionKey(u)) return false;
        }
        if (m & kModControl) {
            if (isFunctionKey(u)) return false;
            // A macOS desktop switches spaces on Control+arrows; in a Linux program they jump by word.
            if (p.platform == PeerPlatform::macos && u >= 0x7004F && u <= 0x70052 && !(m & (kModOption | kModCommand)))
                return false;
        }
        // A press of Super itself need not carry the Super bit, as heldModifiers leaves out the
        // pressed key, so it is also tested by usage.
        if (onLinux) {
            // Launchers, the switchers, the window menu, other desktops. Alt or Control with a
            // letter stays inside the program.
            if (u == 0x700E3 || u == 0x700E7) return false;
            if (m & kModOption) {
                if (u == 0x70029 || u == 0x7002B || u == 0x7002C || isFunctionKey(u)) return false;
                // Alt+Right (0x4) passes, since programs use it themselves, while
                // Control+Alt+Right (0x6) is refused.
                if ((m & (kModControl | kModShift)) && isNavigationKey(u)) return false;
            }
        }
        // Anything not listed is allowed, so a further desktop chord has to be added above to be
        // refused.
        return true;
    }};
}
}  // namespace KeyFilters

void checkContentInsets(const SharedSurface &surface) {
    const ContentInsets &i = surface.contentInsets;
    for (double v : {i.left, i.top, i.right, i.bottom}) {
        // The sign test alone would let NaN through, as every comparison with NaN is false, and
        // positive infinity too.
        if (!std::isfinite(v) || v < 0)
            throw HostArgumentError(QStringLiteral("surface"),
                                    QStringLiteral("has a negative or non-finite contentInsets value"));
    }
}

QPointF mapNormalizedPoint(int x, int y, const QRectF &rect) {
    // Each axis is split into 65536 cells and the point is a cell's centre. With left 0 and width
    // 1920, x = 0 gives about 0.015 and x = 65535 about 1919.985, so neither end touches an edge.
    // Values outside 0 to 65535 are not clamped here.
    return {rect.left() + (x + 0.5) * rect.width() / 65536.0, rect.top() + (y + 0.5) * rect.height() / 65536.0};
}

QPointF clampToSurface(QPointF point, const QRectF &rect) {
    auto clampAxis = [](double v, double lo, double hi, double size) {
        // Half a cell short of the far edge, the same place mapNormalizedPoint gives for 65535.
        // The far edge itself already belongs to whatever lies beside the surface.
        double upper = hi - size / 131072.0;
        // An empty rectangle, or one so small beside its coordinates that the subtraction rounds
        // away, leaves no room below the edge, so the near edge is used.
        if (std::isnan(upper) || !(upper < hi)) upper = lo;
        // The argument order matters: a NaN coordinate passes through min, then max keeps its
        // first argument, so the result is lo and not NaN.
        return std::max(lo, std::min(v, upper));
    };
    return {clampAxis(point.x(), rect.left(), rect.right(), rect.width()),
            clampAxis(point.y(), rect.top(), rect.bottom(), rect.height())};
}

// The bucket starts full, so a whole burst is available at once. The clock is called during
// construction, so it must not be empty, and _now must stay declared before _lastRefill, which is
// read through it.
TokenBucket::TokenBucket(int capacity, double perSecond, MonotonicMicros now)
    : _capacity(capacity), _perSecond(perSecond), _now(std::move(now)), _tokens(capacity), _lastRefill(_now()) {}

void TokenBucket::refill() {
    const std::int64_t now = _now();
    const std::int64_t elapsed = now - _lastRefill;
    // Moved forward even if no time has passed, or back if the clock steps back; tokens are then
    // left as they are and counting resumes from the new reading.
    _lastRefill = now;
    // At 60 per second, 50000 microseconds add 3 tokens. Fractions are kept, so frequent queries
    // do not lose refill, and idle time cannot save up more than the capacity.
    if (elapsed > 0) _tokens = std::clamp(_tokens + double(elapsed) * _perSecond / 1e6, 0.0, double(_capacity));
}

// Takes all of n or nothing, so a refusal costs no tokens. An n above the capacity can never
// succeed.
bool TokenBucket::tryTake(double n) {
    refill();
    if (_tokens >= n) {
        _tokens -= n;
        return true;
    }
    return false;
}

double TokenBucket::tokens() {
    refill();
    return _tokens;
}

std::chrono::microseconds TokenBucket::timeUntil() {
    refill();
    if (_tokens >= 1) return std::chrono::microseconds(0);
    // Rounded up so that a timer set to this wait does not fire just before the token is whole.
    // With 0.25 tokens at 250 per second the wait is 0.75 * 1e6 / 250 = 3000 microseconds.
    return std::chrono::microseconds(std::int64_t(std::ceil((1 - _tokens) * 1e6 / _perSecond)));
}

// The reason is a bare number whose meaning depends on the kind, so each case decodes it with its
// own enum.
QString SessionState::toString() const {
    switch (kind) {
        case Kind::waiting:
            return QStringLiteral("SessionWaiting()");
        case Kind::active:
            return QStringLiteral("SessionActive()");
        case Kind::paused:
            return QStringLiteral("SessionPaused(%1)").arg(nameOf(pauseReasonFromCode(reason)));
        case Kind::blocked:
            return QStringLiteral("SessionBlocked(%1)").arg(nameOf(blockReasonFromCode(reason)));
        case Kind::stopped:
            return QStringLiteral("SessionStopped(%1)").arg(nameOf(stopReasonFromCode(reason)));
    }
    return {};
}

QString nameOf(DropReason r) {
    // Indexed by the enumerator's value without a range check, so the names must keep the order
    // and count of DropReason.
    static const char *names[] = {"notReady",         "inactive",    "staleMove",  "staleEpoch",       "coalesced",
                                  "inconsistentMove", "occluded",    "notFocused", "keyboardDisabled", "filtered",
                                  "systemKey",        "tooManyKeys", "notHeld",    "unmapped",         "hostWindow",
                                  "failed",           "rateLimited"};
    return QString::fromLatin1(names[int(r)]);
}

QString nameOf(ViolationKind k) {
    // Must follow the order of ViolationKind in the same way.
    static const char *names[] = {"oversized", "malformed",    "wrongSession",
                                  "replayed",  "wrongChannel", "wrongDirection"};
    return QString::fromLatin1(names[int(k)]);
}

QString descriptionOf(HostLimitation l) {
    switch (l) {
        case HostLimitation::elevatedHost:
            return QStringLiteral("Anything, while this app runs with administrator rights");
        case HostLimitation::elevatedApps:
            return QStringLiteral("Apps that run with administrator rights");
        case HostLimitation::secureDesktop:
            return QStringLiteral("Password prompts that take over the keyboard");
        case HostLimitation::ctrlAltDel:
            return QStringLiteral("Ctrl+Alt+Delete, Ctrl+Alt+Backspace and console switching");
        case HostLimitation::someGames:
            return QStringLiteral("Some games that read the input devices directly");
        case HostLimitation::systemKeys:
            return QStringLiteral("Power, sleep, media and app-launch keys, and SysRq");
        case HostLimitation::passwordFields:
            return QStringLiteral("Typing into password fields");
        case HostLimitation::lockScreen:
            return QStringLiteral("The login window and the lock screen");
        case HostLimitation::accessibilityPermission:
            return QStringLiteral("Anything, until this app is allowed in Accessibility settings");
        case HostLimitation::unsupported:
            return QStringLiteral("Anything on a Wayland session");
        case HostLimitation::pointerTyping:
            return QStringLiteral(
                "Typing and pasting with the pointer, through an on-screen keyboard or a menu, even with keys turned "
                "off");
    }
    return {};
}


// A new limitation counts as something that cannot be controlled unless it is added here.
bool isGap(HostLimitation l) { return l == HostLimitation::pointerTyping; }

QList<HostLimitation> linuxHostLimitations() {
    // The list mixes both sorts, pointerTyping being the one gap, so a caller that shows them
    // apart has to split it with isGap.
    return {HostLimitation::secureDesktop, HostLimitation::lockScreen, HostLimitation::ctrlAltDel,
            HostLimitation::systemKeys, HostLimitation::pointerTyping};
}

QString stripControlCharacters(const QString &text) {
    bool any = false;
    // Looks before copying: clean text is returned as it came, sharing its data, without building
    // a second string.
    for (QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 32 && u != 9 && u != 10 && u != 13) || (u >= 127 && u <= 159)) {
            any = true;
            break;
        }
    }
    if (!any) return text;
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const ushort u = c.unicode();
        // Must match the test of the first loop. It works on UTF-16 units, and surrogates lie far
        // above 159, so characters outside the basic plane stay whole.
        if ((u < 32 && u != 9 && u != 10 && u != 13) || (u >= 127 && u <= 159)) continue;
        out.append(c);
    }
    return out;
}

}  // namespace vantery::remote_input
