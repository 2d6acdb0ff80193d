#pragma once

// The remote-input wire protocol (version 1): one frame per data-channel message, a u8 type,
// a u16 session tag and a fixed little-endian body. Decoding never throws; encoding throws
// for values that do not fit, since only our own code builds messages.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstdint>
#include <stdexcept>
#include <variant>

namespace vantery::remote_input {

// `linuxDesktop` is the wire's "linux": the plain name is a predefined macro for moc and GNU C++.
enum class PeerPlatform : std::uint8_t {
    unknown = 0,
    windows = 1,
    macos = 2,
    linuxDesktop = 3,
    ios = 4,
    android = 5,
    fuchsia = 6
};
enum class HostStateCode : std::uint8_t { active = 1, paused = 2, blocked = 3, stopped = 4 };
enum class PointerButton : std::uint8_t { left = 1, right = 2, middle = 3, back = 4, forward = 5 };
enum class WheelUnit : std::uint8_t { pixel = 0, line = 1 };
enum class KeyAction : std::uint8_t { up = 0, down = 1, repeat = 2 };
enum class ByeReason : std::uint8_t { closed = 1, unsupportedVersion = 2, other = 255 };
enum class PauseReason : std::uint8_t { localInput = 1, byHost = 2, other = 255 };
enum class BlockReason : std::uint8_t {
    elevatedTarget = 1,
    secureDesktop = 2,
    secureInput = 3,
    sessionInactive = 4,
    surfaceHidden = 5,
    windowNotInFront = 6,
    localInputUnmonitored = 7,
    hostAppInFront = 8,
    controlsHidden = 9,  // the presenter's ring, banner or Stop cannot be shown
    other = 255
};
enum class StopReason : std::uint8_t {
    byHost = 1,
    stopAll = 2,
    linkClosed = 3,
    expired = 4,
    surfaceGone = 5,
    protocolViolation = 6,
    flooding = 7,
    viewerLeft = 8,
    permissionDenied = 9,
    viewerClosed = 10,
    unsupportedVersion = 11,
    hostLeft = 12,
    timedOut = 13,
    localDeviceLost = 14,
    other = 255
};

template <class E>
constexpr int codeOf(E value) {
    return static_cast<int>(value);
}

// The value with that wire code, else `other`.
ByeReason byeReasonFromCode(int code);
PauseReason pauseReasonFromCode(int code);
BlockReason blockReasonFromCode(int code);
StopReason stopReasonFromCode(int code);

QString nameOf(PeerPlatform v);
QString nameOf(PauseReason v);
QString nameOf(BlockReason v);
QString nameOf(StopReason v);
QString nameOf(ByeReason v);

// Bit (code - 1) of every button.
int pointerButtonMask(std::initializer_list<PointerButton> buttons);
constexpr int pointerButtonBit(PointerButton b) { return 1 << (codeOf(b) - 1); }

// Modifier bits of key messages.
inline constexpr int kModShift = 0x1;
inline constexpr int kModControl = 0x2;
inline constexpr int kModOption = 0x4;
inline constexpr int kModCommand = 0x8;
inline constexpr int kModLiteral = 0x8000;

struct HostHello {
    static constexpr int type = 1;
    int minVersion = 1;
    int maxVersion = 1;
    QByteArray nonce;  // 16 bytes
    PeerPlatform platform = PeerPlatform::unknown;
    std::uint32_t reserved = 0;
    int epoch = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const HostHello &) const = default;
};
struct Hello {
    static constexpr int type = 2;
    int version = 1;
    QByteArray nonce;
    PeerPlatform platform = PeerPlatform::unknown;
    std::uint32_t reserved = 0;
    bool operator==(const Hello &) const = default;
};
struct Bye {
    static constexpr int type = 3;
    int reason = codeOf(ByeReason::closed);  // a ByeReason code, not checked on receipt
    bool operator==(const Bye &) const = default;
};
struct HostState {
    static constexpr int type = 4;
    HostStateCode code = HostStateCode::active;
    int reason = 0;  // pause, block or stop reason code; 0 for active
    int epoch = 0;
    bool operator==(const HostState &) const = default;
};
struct SurfaceMessage {
    static constexpr int type = 5;
    int epoch = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const SurfaceMessage &) const = default;
};
struct Ping {
    static constexpr int type = 6;
    std::int64_t seq = 0;
    std::int64_t sentAt = 0;  // microseconds since the Unix epoch, 0 .. 2^53 - 1
    bool operator==(const Ping &) const = default;
};
struct Pong {
    static constexpr int type = 7;
    std::int64_t seq = 0;
    std::int64_t sentAt = 0;
    bool operator==(const Pong &) const = default;
};
struct PointerMove {
    static constexpr int type = 16;
    std::int64_t seq = 0;
    int epoch = 0;
    int x = 0;
    int y = 0;
    int buttons = 0;
    std::int64_t reliableSeq = 0;
    bool operator==(const PointerMove &) const = default;
};
struct PointerButtonMessage {
    static constexpr int type = 17;
    std::int64_t seq = 0;
    int epoch = 0;
    int x = 0;
    int y = 0;
    PointerButton button = PointerButton::left;
    bool down = false;
    int clickCount = 1;
    bool operator==(const PointerButtonMessage &) const = default;
};
struct Wheel {
    static constexpr int type = 18;
    std::int64_t seq = 0;
    int epoch = 0;
    int x = 0;
    int y = 0;
    int dx = 0;
    int dy = 0;
    WheelUnit unit = WheelUnit::pixel;
    bool operator==(const Wheel &) const = default;
};
struct KeyMessage {
    static constexpr int type = 32;
    std::int64_t seq = 0;
    std::int64_t usage = 0;
    KeyAction action = KeyAction::down;
    int modifiers = 0;
    bool operator==(const KeyMessage &) const = default;
};
struct TextMessage {
    static constexpr int type = 33;
    std::int64_t seq = 0;
    QString text;
    bool operator==(const TextMessage &) const = default;
};
struct ReleaseAll {
    static constexpr int type = 34;
    std::int64_t seq = 0;
    bool operator==(const ReleaseAll &) const = default;
};

using WireMessage = std::variant<HostHello, Hello, Bye, HostState, SurfaceMessage, Ping, Pong, PointerMove,
                                 PointerButtonMessage, Wheel, KeyMessage, TextMessage, ReleaseAll>;

int messageType(const WireMessage &message);
// The viewer's input messages: a move and the five reliable ones.
bool isInputMessage(const WireMessage &message);
std::int64_t inputSeq(const WireMessage &message);  // 0 for other messages

enum class DecodeError { tooShort, unknownType, badValue };
QString nameOf(DecodeError e);

struct Decoded {
    int sessionTag = 0;
    WireMessage message;
};
struct DecodeFailed {
    DecodeError error;
};
struct DecodeIgnored {
    int type = 0;
};
using DecodeResult = std::variant<Decoded, DecodeFailed, DecodeIgnored>;

// An argument that cannot be encoded: "Invalid argument (name): message: value".
class WireArgumentError : public std::invalid_argument {
public:
    WireArgumentError(QString name, QString message, qint64 value);
    QString name;
    QString message;
    qint64 value;
};

// Body size of a type, or -1 for a type outside the table; 6 for text (its minimum).
int bodySize(int type);

QByteArray encodeMessage(const WireMessage &message, int sessionTag);
DecodeResult decodeMessage(const QByteArray &bytes);

// Serial arithmetic on 32-bit sequence numbers: a is newer than b.
bool seqIsNewer(std::int64_t a, std::int64_t b);

// Strict UTF-8: no overlong forms, surrogates, code points above U+10FFFF or truncation.
bool isStrictUtf8(const char *data, qsizetype size);

// The session tag a nonce gives: nonce[0] + 256 * nonce[1].
int tagOfNonce(const QByteArray &nonce);

}  // namespace vantery::remote_input
