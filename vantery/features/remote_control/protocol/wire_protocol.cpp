/*
 * Turns remote-input messages into little-endian frames and back. encodeMessage sizes its buffer
 * from bodySize, writes the type and the tag, then lets Writer range-check each number.
 * decodeMessage checks the length against the same table before Reader, which has no bounds checks
 * of its own, walks the fields in the same order. The sizes in bodySize, the write order and the
 * read order must therefore change together. Encoding reports a misfit by exception, while
 * decoding returns a failure value.
 */
#include "vantery/features/remote_control/protocol/wire_protocol.h"

#include <QtCore/QStringDecoder>
#include <cstring>

namespace vantery::remote_input {

namespace {

// Every integer up to this one is exact in an IEEE double, and both directions keep u64 fields
// within it.
constexpr std::int64_t kMaxU64 = 9007199254740991LL;  // 2^53 - 1
constexpr int kMaxTextBytes = 1024;

[[noreturn]] void outOfRange(const char *word, const char *range) {
    throw std::out_of_range(std::string(word) + " is out of range " + range);
}

// Fills a buffer of fixed size from front to back. The size given must equal the bytes written:
// too small and the writes pass the end, too large and zero bytes trail the frame.
class Writer {
public:
    explicit Writer(qsizetype size) : _bytes(size, '\0') {}
    // The number methods take a signed 64-bit value so that a misfit arrives unchanged and is
    // refused instead of wrapped: -1 reaches u32 as -1, not as 4294967295.
    void u8(std::int64_t v) {
        if (v < 0 || v > 0xFF) outOfRange("u8", "0..255");
        put(std::uint64_t(v), 1);
    }
    void u16(std::int64_t v) {
        if (v < 0 || v > 0xFFFF) outOfRange("u16", "0..65535");
        put(std::uint64_t(v), 2);
    }
    void u32(std::int64_t v) {
        if (v < 0 || v > 0xFFFFFFFFLL) outOfRange("u32", "0..4294967295");
        put(std::uint64_t(v), 4);
    }
    // The low word goes first, which gives the same bytes as one 8-byte little-endian write: 2^53
    // - 1 becomes FF FF FF FF FF FF 1F 00.
    void u64(std::int64_t v) {
        if (v < 0 || v > kMaxU64) outOfRange("u64", "0..9007199254740991");
        put(std::uint64_t(v) & 0xFFFFFFFFu, 4);
        put(std::uint64_t(v) >> 32, 4);
    }
    void i16(std::int64_t v) {
        if (v < -32768 || v > 32767) outOfRange("i16", "-32768..32767");
        // The casts keep the two's complement pattern in 16 bits, so -2 is written as FE FF.
        put(std::uint64_t(std::uint16_t(std::int16_t(v))), 2);
    }
    // Writes no length of its own. The caller either checks a fixed size first, as for the nonce,
    // or writes the length before it, as for text.
    void bytes(const QByteArray &b) {
        std::memcpy(_bytes.data() + _at, b.constData(), size_t(b.size()));
        _at += b.size();
    }
    // Moves the buffer out, so this must be the last call on a writer.
    QByteArray take() { return std::move(_bytes); }

private:
    // Lowest byte first: 0x1234 with width 2 becomes 34 12.
    void put(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) _bytes[_at++] = char((v >> (8 * i)) & 0xFF);
    }
    QByteArray _bytes;
    qsizetype _at = 0;
};

// Reads fields in sequence from a frame it does not own, so the byte array must outlive it. No
// read checks the end; decodeMessage makes sure beforehand that enough bytes are there.
class Reader {
public:
    Reader(const QByteArray &b, qsizetype at) : _b(reinterpret_cast<const unsigned char *>(b.constData())), _at(at) {}
    std::uint64_t get(int width) {
        std::uint64_t v = 0;
        // The bytes are unsigned, so a high one is not sign-extended into the bits above it: 80 07
        // gives 0x0780, which is 1920.
        for (int i = 0; i < width; ++i) v |= std::uint64_t(_b[_at++]) << (8 * i);
        return v;
    }
    int u8() { return int(get(1)); }
    int u16() { return int(get(2)); }
    std::int64_t u32() { return std::int64_t(get(4)); }
    std::int64_t u64() {
        const std::uint64_t lo = get(4);
        // Keeping 21 bits of the high word limits the result to 53 bits, so any value read here is
        // non-negative and can be encoded again.
        const std::uint64_t hi = get(4) & 0x1FFFFF;
        return std::int64_t((hi << 32) | lo);
    }
    // Narrowing to 16 bits before widening restores the sign: FF FF becomes -1, not 65535.
    int i16() { return int(std::int16_t(std::uint16_t(get(2)))); }
    // Copies the bytes, so a decoded nonce stays valid after the frame is gone.
    QByteArray bytes(qsizetype n) {
        QByteArray out(reinterpret_cast<const char *>(_b + _at), n);
        _at += n;
        return out;
    }
    qsizetype at() const { return _at; }

private:
    const unsigned char *_b;
    qsizetype _at;
};

// A platform code above 6 reads as unknown instead of failing the frame, so a peer with a newer
// code can still say hello.
PeerPlatform platformOf(int code) { return code <= 6 ? PeerPlatform(code) : PeerPlatform::unknown; }

// The nonce has no length on the wire, so any other size would shift the fields after it and break
// the size worked out from bodySize.
void checkNonce(const QByteArray &nonce) {
    if (nonce.size() != 16)
        throw WireArgumentError(QStringLiteral("nonce"), QStringLiteral("must be 16 bytes"), nonce.size());
}

// Thrown by the field checks in decodeMessage and caught at its end, so it never reaches a caller.
struct BadValue {};

}  // namespace

// The base class is initialised before the members, so the text is built from name_ and message_
// while they are still whole; only then are they moved.
WireArgumentError::WireArgumentError(QString name_, QString message_, qint64 value_)
    : std::invalid_argument(
          QStringLiteral("Invalid argument (%1): %2: %3").arg(name_, message_).arg(value_).toStdString()),
      name(std::move(name_)),
      message(std::move(message_)),
      value(value_) {}

// Codes without an enumerator become other, so 77 maps to it, and so does 255 itself through the
// same fallback.
ByeReason byeReasonFromCode(int code) { return code == 1 || code == 2 ? ByeReason(code) : ByeReason::other; }
PauseReason pauseReasonFromCode(int code) { return code == 1 || code == 2 ? PauseReason(code) : PauseReason::other; }
BlockReason blockReasonFromCode(int code) { return code >= 1 && code <= 9 ? BlockReason(code) : BlockReason::other; }
StopReason stopReasonFromCode(int code) { return code >= 1 && code <= 14 ? StopReason(code) : StopReason::other; }

QString nameOf(PeerPlatform v) {
    // The position in this table is the wire code, so a new platform must be added at the same
    // place here and in the enum, and the limit of 6 raised here and in platformOf.
    static const char *names[] = {"unknown", "windows", "macos", "linux", "ios", "android", "fuchsia"};
    return QString::fromLatin1(names[codeOf(v) <= 6 ? codeOf(v) : 0]);
}
QString nameOf(PauseReason v) {
    switch (v) {
        case PauseReason::localInput:
            return QStringLiteral("localInput");
        case PauseReason::byHost:
            return QStringLiteral("byHost");
        default:
            return QStringLiteral("other");
    }
}
QString nameOf(BlockReason v) {
    // Slot 0 holds the fallback name. The code of other is 255, which is outside 1..9 and so lands
    // there instead of past the end.
    static const char *names[] = {"other",           "elevatedTarget", "secureDesktop",    "secureInput",
                                  "sessionInactive", "surfaceHidden",  "windowNotInFront", "localInputUnmonitored",
                                  "hostAppInFront",  "controlsHidden"};
    const int c = codeOf(v);
    return QString::fromLatin1(names[c >= 1 && c <= 9 ? c : 0]);
}
QString nameOf(StopReason v) {
    static const char *names[] = {"other",      "byHost",           "stopAll",           "linkClosed",
                                  "expired",    "surfaceGone",      "protocolViolation", "flooding",
                                  "viewerLeft", "permissionDenied", "viewerClosed",      "unsupportedVersion",
                                  "hostLeft",   "timedOut",         "localDeviceLost"};
    const int c = codeOf(v);
    return QString::fromLatin1(names[c >= 1 && c <= 14 ? c : 0]);
}
QString nameOf(ByeReason v) {
    switch (v) {
        case ByeReason::closed:
            return QStringLiteral("closed");
        case ByeReason::unsupportedVersion:
            return QStringLiteral("unsupportedVersion");
        default:
            return QStringLiteral("other");
    }
}
QString nameOf(DecodeError e) {
    switch (e) {
        case DecodeError::tooShort:
            return QStringLiteral("tooShort");
        case DecodeError::unknownType:
            return QStringLiteral("unknownType");
        case DecodeError::badValue:
            return QStringLiteral("badValue");
    }
    // Reached only by a value that is no enumerator. With no default label, a compiler can warn
    // when a new error lacks a case.
    return {};
}

int pointerButtonMask(std::initializer_list<PointerButton> buttons) {
    int mask = 0;
    // Bits are combined with OR, so a repeated button changes nothing and an empty list gives 0:
    // left and middle give 1 | 4 = 5.
    for (PointerButton b : buttons) mask |= pointerButtonBit(b);
    return mask;
}

int messageType(const WireMessage &message) {
    // The number comes from the struct the variant holds, so it is defined in one place only.
    return std::visit([](const auto &m) { return std::decay_t<decltype(m)>::type; }, message);
}

bool isInputMessage(const WireMessage &message) {
    const int t = messageType(message);
    return t == 16 || t == 17 || t == 18 || t == 32 || t == 33 || t == 34;
}

std::int64_t inputSeq(const WireMessage &message) {
    return std::visit(
        [](const auto &m) -> std::int64_t {
            using M = std::decay_t<decltype(m)>;
            // Decided at compile time, so types without a seq member still build. Ping and Pong
            // have one but return 0, since their types are below 16. A new type numbered 16 or
            // more must have seq.
            if constexpr (M::type >= 16)
                return m.seq;
            else
                return 0;
        },
        message);
}

// Counts the bytes after the 3-byte header. A pointer move is 4 + 2 + 2 + 2 + 1 + 4 = 15; text is
// 4 for seq and 2 for the length, before any characters.
int bodySize(int type) {
    switch (type) {
        case 1:
            return 33;
        case 2:
            return 22;
        case 3:
            return 1;
        case 4:
            return 4;
        case 5:
            return 10;
        case 6:
        case 7:
            return 12;
        case 16:
            return 15;
        case 17:
            return 13;
        case 18:
            return 15;
        case 32:
            return 11;
        case 33:
            return 6;
        case 34:
            return 4;
        default:
            return -1;
    }
}

int tagOfNonce(const QByteArray &nonce) {
    // A nonce too short to hold a tag gives 0. One that starts 12 34 gives 0x12 + 256 * 0x34 =
    // 0x3412.
    if (nonce.size() < 2) return 0;
    return int(quint8(nonce[0])) + 256 * int(quint8(nonce[1]));
}

bool seqIsNewer(std::int64_t a, std::int64_t b) {
    // The difference wraps modulo 2^32, so 0 is newer than 4294967295 because d is 1. Equal
    // numbers give 0, and numbers exactly 2^31 apart count as newer in neither direction.
    const std::uint32_t d = std::uint32_t(a) - std::uint32_t(b);
    return d >= 1 && d <= 0x7FFFFFFFu;
}

bool isStrictUtf8(const char *data, qsizetype size) {
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n;
        std::uint32_t cp;
        // C0 and C1 are left out because they could only start overlong forms, and F5 and above
        // because they would pass U+10FFFF. Here n is the number of continuation bytes and cp
        // starts with the lead byte's payload bits.
        if (c >= 0xC2 && c <= 0xDF)
            n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3, cp = c & 0x07;
        else
            return false;
        // i + n is the last index the sequence needs: E2 82 has size 2 and n = 2, so it is refused
        // before a read past the end.
        if (i + n >= size) return false;
        for (int k = 1; k <= n; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // These can be judged only once the code point is complete: E0 80 80 gives 0, an overlong
        // form, ED A0 80 gives the surrogate D800, and F4 90 80 80 gives 0x110000. Two-byte forms
        // need no check, since C2 already starts at 0x80.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Throws std::out_of_range for a number that does not fit and WireArgumentError for a bad nonce or
// overlong text. A HostHello is written with whatever tag is passed, but decodeMessage accepts it
// only with tagOfNonce of its nonce.
QByteArray encodeMessage(const WireMessage &message, int sessionTag) {
    if (sessionTag < 0 || sessionTag > 0xFFFF) outOfRange("sessionTag", "0..65535");
    const int type = messageType(message);
    QByteArray text;
    // Text is converted first because the buffer size depends on its UTF-8 length. The limit
    // counts bytes, not characters: 1024 two-byte letters make 2048 bytes and are refused.
    if (const auto *t = std::get_if<TextMessage>(&message)) {
        text = t->text.toUtf8();
        if (text.size() > kMaxTextBytes)
            throw WireArgumentError(QStringLiteral("text"), QStringLiteral("is longer than 1024 UTF-8 bytes"),
                                    text.size());
    }
    // The exact frame size: a ReleaseAll takes 3 + 4 = 7 bytes and the text "abc" 3 + 6 + 3 = 12.
    Writer w(3 + bodySize(type) + text.size());
    w.u8(type);
    w.u16(sessionTag);
    std::visit(
        [&](const auto &m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, HostHello>) {
                checkNonce(m.nonce);
                // The comma operator runs its operands left to right, so the fields reach the wire
                // in the order written.
                w.u8(m.minVersion), w.u8(m.maxVersion), w.bytes(m.nonce), w.u8(codeOf(m.platform)), w.u32(m.reserved);
                w.u16(m.epoch), w.u32(m.width), w.u32(m.height);
            } else if constexpr (std::is_same_v<M, Hello>) {
                checkNonce(m.nonce);
                w.u8(m.version), w.bytes(m.nonce), w.u8(codeOf(m.platform)), w.u32(m.reserved);
            } else if constexpr (std::is_same_v<M, Bye>) {
                w.u8(m.reason);
            } else if constexpr (std::is_same_v<M, HostState>) {
                w.u8(codeOf(m.code)), w.u8(m.reason), w.u16(m.epoch);
            } else if constexpr (std::is_same_v<M, SurfaceMessage>) {
                w.u16(m.epoch), w.u32(m.width), w.u32(m.height);
            } else if constexpr (std::is_same_v<M, Ping> || std::is_same_v<M, Pong>) {
                w.u32(m.seq), w.u64(m.sentAt);
            } else if constexpr (std::is_same_v<M, PointerMove>) {
                w.u32(m.seq), w.u16(m.epoch), w.u16(m.x), w.u16(m.y), w.u8(m.buttons), w.u32(m.reliableSeq);
            } else if constexpr (std::is_same_v<M, PointerButtonMessage>) {
                w.u32(m.seq), w.u16(m.epoch), w.u16(m.x), w.u16(m.y), w.u8(codeOf(m.button)), w.u8(m.down ? 1 : 0);
                w.u8(m.clickCount);
            } else if constexpr (std::is_same_v<M, Wheel>) {
                w.u32(m.seq), w.u16(m.epoch), w.u16(m.x), w.u16(m.y), w.i16(m.dx), w.i16(m.dy), w.u8(codeOf(m.unit));
            } else if constexpr (std::is_same_v<M, KeyMessage>) {
                w.u32(m.seq), w.u32(m.usage), w.u8(codeOf(m.action)), w.u16(m.modifiers);
            } else if constexpr (std::is_same_v<M, TextMessage>) {
                w.u32(m.seq), w.u16(text.size()), w.bytes(text);
            } else if constexpr (std::is_same_v<M, ReleaseAll>) {
                w.u32(m.seq);
            }
        },
        message);
    return w.take();
}

DecodeResult decodeMessage(const QByteArray &bytes) {
    // Even a type that would be ignored needs the full 3-byte header.
    if (bytes.size() < 3) return DecodeFailed{DecodeError::tooShort};
    const int type = quint8(bytes[0]);
    const int body = bodySize(type);
    if (body < 0) {
        // Types from 192 up are skipped without being an error, so a peer can send them to a
        // receiver that does not know them; a lower unknown type is a failure.
        if (type >= 192) return DecodeIgnored{type};
        return DecodeFailed{DecodeError::unknownType};
    }
    // Only a minimum: extra bytes are left unread, so a 40-byte move decodes like its first 18
    // bytes. This check also keeps the unchecked reads below inside the frame.
    if (bytes.size() < 3 + body) return DecodeFailed{DecodeError::tooShort};
    Reader r(bytes, 1);
    const int tag = r.u16();
    try {
        auto check = [](bool ok) {
            if (!ok) throw BadValue{};
        };
        WireMessage message;
        switch (type) {
            case 1: {
                HostHello m;
                m.minVersion = r.u8(), m.maxVersion = r.u8(), m.nonce = r.bytes(16), m.platform = platformOf(r.u8());
                // Read only to step over the 4 reserved bytes; the field in the message stays 0
                // whatever was sent.
                r.u32();
                m.epoch = r.u16(), m.width = r.u32(), m.height = r.u32();
                // The frame must carry the tag its own nonce gives. For other types the tag is
                // handed back without any check.
                check(tag == tagOfNonce(m.nonce));
                message = m;
                break;
            }
            case 2: {
                Hello m;
                m.version = r.u8(), m.nonce = r.bytes(16), m.platform = platformOf(r.u8());
                r.u32();
                message = m;
                break;
            }
            case 3:
                message = Bye{r.u8()};
                break;
            case 4: {
                HostState m;
                const int code = r.u8();
                // Checked before the cast, so the enum never holds a value without an enumerator.
                check(code >= 1 && code <= 4);
                m.code = HostStateCode(code), m.reason = r.u8(), m.epoch = r.u16();
                message = m;
                break;
            }
            case 5: {
                SurfaceMessage m;
                m.epoch = r.u16(), m.width = r.u32(), m.height = r.u32();
                message = m;
                break;
            }
            case 6: {
                Ping m;
                m.seq = r.u32(), m.sentAt = r.u64();
                message = m;
                break;
            }
            case 7: {
                Pong m;
                m.seq = r.u32(), m.sentAt = r.u64();
                message = m;
                break;
            }
            case 16: {
                PointerMove m;
                m.seq = r.u32(), m.epoch = r.u16(), m.x = r.u16(), m.y = r.u16(), m.buttons = r.u8(),
                m.reliableSeq = r.u32();
                message = m;
                break;
            }
            case 17: {
                PointerButtonMessage m;
                m.seq = r.u32(), m.epoch = r.u16(), m.x = r.u16(), m.y = r.u16();
                const int button = r.u8(), down = r.u8();
                check(button >= 1 && button <= 5 && down <= 1);
                m.button = PointerButton(button), m.down = down == 1, m.clickCount = r.u8();
                message = m;
                break;
            }
            case 18: {
                Wheel m;
                m.seq = r.u32(), m.epoch = r.u16(), m.x = r.u16(), m.y = r.u16(), m.dx = r.i16(), m.dy = r.i16();
                const int unit = r.u8();
                // The byte is read unsigned, so an upper limit is enough.
                check(unit <= 1);
                m.unit = WheelUnit(unit);
                message = m;
                break;
            }
            case 32: {
                KeyMessage m;
                m.seq = r.u32(), m.usage = r.u32();
                const int action = r.u8();
                check(action <= 2);
                m.action = KeyAction(action), m.modifiers = r.u16();
                message = m;
                break;
            }
            case 33: {
                TextMessage m;
                m.seq = r.u32();
                const int n = r.u16();
                // The declared length must fit both the limit and the bytes present. At this point
                // at() is 9, so a 14-byte frame that declares 10 has only 5 left and fails.
                check(n <= kMaxTextBytes && n <= bytes.size() - r.at());
                const char *data = bytes.constData() + r.at();
                // Must come before the decoder, which would replace malformed bytes with U+FFFD
                // instead of refusing them.
                check(isStrictUtf8(data, n));
                // A leading byte-order mark is text the viewer typed: keep it.
                QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
                m.text = utf8(QByteArrayView(data, n));
                message = m;
                break;
            }
            case 34:
                message = ReleaseAll{r.u32()};
                break;
        }
        // The switch has no default because bodySize has already screened the type. A type added
        // there without a case here would come back as an empty HostHello, the variant's first
        // alternative.
        return Decoded{tag, std::move(message)};
    } catch (const BadValue &) {
        return DecodeFailed{DecodeError::badValue};
    }
}

}  // namespace vantery::remote_input
