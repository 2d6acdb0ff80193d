/*
 * Checks the wire codec from three sides. Fixed byte vectors pin the format in both directions,
 * edge cases pin which frames and values are refused and with what error, and a seeded random run
 * holds the general properties. The helpers at the top share one nonce and the tag it gives,
 * because a host hello decodes only when the two agree. For random frames, canonical works out the
 * expected bytes without using the encoder.
 */
#include "vantery/features/remote_control/protocol/wire_protocol.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QStringDecoder>
#include <random>

namespace vantery::remote_input {
namespace {

// Spaces only make the vectors readable and are removed before the conversion.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Its first two bytes are 12 34, which give the tag 0x3412 in kTag; change one and the other must
// follow.
QByteArray testNonce() { return hex("12 34 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"); }
constexpr int kTag = 0x3412;

// Decodes a frame expected to hold an M with the shared tag. It returns a value, so it cannot use
// ASSERT macros; after a failed expectation it returns a default M and the test goes on.
template <class M>
M decodedAs(const QByteArray &bytes) {
    DecodeResult r = decodeMessage(bytes);
    const auto *d = std::get_if<Decoded>(&r);
    EXPECT_TRUE(d) << bytes.toHex(' ').toStdString();
    if (!d) return M{};
    EXPECT_EQ(d->sessionTag, kTag);
    const auto *m = std::get_if<M>(&d->message);
    EXPECT_TRUE(m);
    return m ? *m : M{};
}

// Gives no error both for a decoded frame and for an ignored one, so ignored types need a check of
// their own.
std::optional<DecodeError> failureOf(const QByteArray &bytes) {
    DecodeResult r = decodeMessage(bytes);
    if (const auto *f = std::get_if<DecodeFailed>(&r)) return f->error;
    return std::nullopt;
}

// The bytes are written by hand and compared in both directions, so matching mistakes in the
// encoder and the decoder cannot cancel out. In the hello, 80 07 00 00 is 1920 and 38 04 00 00 is
// 1080.
TEST(WireProtocol, ReferenceVectorsEncodeAndDecodeBack) {
    const QByteArray nonceHex = testNonce().toHex(' ');
    struct Case {
        WireMessage message;
        QByteArray bytes;
    } cases[] = {
        {HostHello{1, 1, testNonce(), PeerPlatform::macos, 0, 0, 1920, 1080},
         hex("01 12 34 01 01") + testNonce() + hex("02 00 00 00 00 00 00 80 07 00 00 38 04 00 00")},
        {Hello{1, testNonce(), PeerPlatform::linuxDesktop, 0}, hex("02 12 34 01") + testNonce() + hex("03 00 00 00 00")},
        {Bye{255}, hex("03 12 34 FF")},
        {SurfaceMessage{3, 1920, 1080}, hex("05 12 34 03 00 80 07 00 00 38 04 00 00")},
        {Ping{7, 9007199254740991LL}, hex("06 12 34 07 00 00 00 FF FF FF FF FF FF 1F 00")},
        {PointerMove{5, 0, 32768, 65535, pointerButtonMask({PointerButton::left}), 4},
         hex("10 12 34 05 00 00 00 00 00 00 80 FF FF 01 04 00 00 00")},
        {PointerButtonMessage{6, 0, 100, 200, PointerButton::left, true, 2},
         hex("11 12 34 06 00 00 00 00 00 64 00 C8 00 01 01 02")},
        {KeyMessage{8, 0x70004, KeyAction::down, 0x8}, hex("20 12 34 08 00 00 00 04 00 07 00 01 08 00")},
        {TextMessage{9, QStringLiteral("abc")}, hex("21 12 34 09 00 00 00 03 00 61 62 63")},
        {ReleaseAll{10}, hex("22 12 34 0A 00 00 00")},
        {HostState{HostStateCode::stopped, 6, 0}, hex("04 12 34 04 06 00 00")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(messageType(c.message));
        // Comparing hex text makes a mismatch readable in the test output.
        EXPECT_EQ(encodeMessage(c.message, kTag).toHex(' '), c.bytes.toHex(' '));
        DecodeResult r = decodeMessage(c.bytes);
        // Fatal, because std::get below would throw on any other alternative.
        ASSERT_TRUE(std::holds_alternative<Decoded>(r));
        EXPECT_EQ(std::get<Decoded>(r).sessionTag, kTag);
        EXPECT_TRUE(std::get<Decoded>(r).message == c.message);
    }
    // The 3-byte header plus bodySize: 3 + 33 here and 3 + 22 for the hello.
    EXPECT_EQ(encodeMessage(cases[0].message, kTag).size(), 36);
    EXPECT_EQ(encodeMessage(cases[1].message, kTag).size(), 25);
    (void)nonceHex;
}

TEST(WireProtocol, NegativeFrames) {
    // A valid frame of 3 + 15 = 18 bytes. Cutting it to 17 must fail, while adding 22 bytes to
    // reach 40 must not.
    const QByteArray move = encodeMessage(PointerMove{1, 0, 1, 2, 0, 1}, kTag);
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<DecodeError> error;  // none: decodes
    } cases[] = {
        {"2 bytes", hex("10 12"), DecodeError::tooShort},
        {"move of 17 bytes", move.left(17), DecodeError::tooShort},
        {"move of 18 bytes", move, std::nullopt},
        {"move of 40 bytes", move + QByteArray(22, '\x7f'), std::nullopt},
        {"type 0", hex("00 12 34 00 00 00 00"), DecodeError::unknownType},
        {"type 191", hex("BF 12 34 00 00 00 00"), DecodeError::unknownType},
        {"type 8", hex("08 12 34 00"), DecodeError::unknownType},
        {"host hello with the wrong tag",
         hex("01 13 34 01 01") + testNonce() + hex("02 00 00 00 00 00 00 80 07 00 00 38 04 00 00"),
         DecodeError::badValue},
        {"host state code 0", hex("04 12 34 00 00 00 00"), DecodeError::badValue},
        {"host state code 5", hex("04 12 34 05 00 00 00"), DecodeError::badValue},
        {"button 0", hex("11 12 34 06 00 00 00 00 00 64 00 C8 00 00 01 02"), DecodeError::badValue},
        {"button 6", hex("11 12 34 06 00 00 00 00 00 64 00 C8 00 06 01 02"), DecodeError::badValue},
        {"down 2", hex("11 12 34 06 00 00 00 00 00 64 00 C8 00 01 02 02"), DecodeError::badValue},
        {"wheel unit 2", hex("12 12 34 01 00 00 00 00 00 00 00 00 00 01 00 01 00 02"), DecodeError::badValue},
        {"key action 3", hex("20 12 34 08 00 00 00 04 00 07 00 03 08 00"), DecodeError::badValue},
        {"text length 1025", hex("21 12 34 09 00 00 00 01 04") + QByteArray(1025, 'a'), DecodeError::badValue},
        {"text length 10 with 5 bytes", hex("21 12 34 09 00 00 00 0A 00 61 62 63 64 65"), DecodeError::badValue},
        {"text C3 28", hex("21 12 34 09 00 00 00 02 00 C3 28"), DecodeError::badValue},
        {"text of 8 bytes", hex("21 12 34 09 00 00 00 00"), DecodeError::tooShort},
        {"text of exactly 1024 bytes", hex("21 12 34 09 00 00 00 00 04") + QByteArray(1024, 'z'), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.bytes), c.error);
    }
    // C0 is 192 and FF is 255, the two ends of the ignored range. The first frame is a bare
    // header, the shortest that can be ignored.
    for (const char *ignored : {"C0 12 34", "FF 00 00 01 02 03"}) {
        EXPECT_TRUE(std::holds_alternative<DecodeIgnored>(decodeMessage(hex(ignored)))) << ignored;
    }
}

TEST(WireProtocol, LenientFieldsAndReasons) {
    // Platform 9 and non-zero reserved bytes must not fail the frame: the first reads as unknown,
    // the second as 0.
    Hello hello = decodedAs<Hello>(hex("02 12 34 01") + testNonce() + hex("09 FF FF FF FF"));
    EXPECT_EQ(hello.platform, PeerPlatform::unknown);
    EXPECT_EQ(hello.reserved, 0u);
    Bye bye = decodedAs<Bye>(hex("03 12 34 4D"));
    // 0x4D is 77, a code without an enumerator. The message keeps the raw number, and only
    // byeReasonFromCode turns it into other.
    EXPECT_EQ(bye.reason, 77);
    EXPECT_EQ(byeReasonFromCode(77), ByeReason::other);
    EXPECT_EQ(stopReasonFromCode(6), StopReason::protocolViolation);
    EXPECT_EQ(stopReasonFromCode(0), StopReason::other);
    EXPECT_EQ(blockReasonFromCode(9), BlockReason::controlsHidden);
    EXPECT_EQ(blockReasonFromCode(10), BlockReason::other);
    EXPECT_EQ(pauseReasonFromCode(1), PauseReason::localInput);
    // The high half of a u64 keeps its low 21 bits.
    Ping ping = decodedAs<Ping>(hex("06 12 34 07 00 00 00 01 00 00 00 FF FF FF FF"));
    EXPECT_EQ(ping.sentAt, (std::int64_t(0x1FFFFF) << 32) | 1);
    // EF BB BF is U+FEFF. The length of 4 counts bytes, while the decoded text has two characters.
    TextMessage bom = decodedAs<TextMessage>(hex("21 12 34 09 00 00 00 04 00 EF BB BF 41"));
    EXPECT_EQ(bom.text, QString(QChar(0xFEFF)) + u'A');
}

TEST(WireProtocol, EncodingRefusesValuesThatDoNotFit) {
    // Returns the exception's text so that the exact wording is checked. It catches only
    // std::out_of_range; a WireArgumentError is a different type and is tested separately below.
    auto rangeError = [](const WireMessage &m, int tag = kTag) -> std::string {
        try {
            encodeMessage(m, tag);
        } catch (const std::out_of_range &e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(rangeError(Ping{1, std::int64_t(1) << 53}), "u64 is out of range 0..9007199254740991");
    // One below the smallest value; the next line shows that -32768 itself fits.
    EXPECT_EQ(rangeError(Wheel{1, 0, 0, 0, -32769, 0, WheelUnit::pixel}), "i16 is out of range -32768..32767");
    EXPECT_NO_THROW(encodeMessage(Wheel{1, 0, 0, 0, -32768, 0, WheelUnit::pixel}, kTag));
    EXPECT_EQ(rangeError(ReleaseAll{1}, 65536), "sessionTag is out of range 0..65535");
    EXPECT_EQ(rangeError(ReleaseAll{-1}), "u32 is out of range 0..4294967295");
    EXPECT_EQ(rangeError(PointerMove{1, 0, 65536, 0, 0, 1}), "u16 is out of range 0..65535");
    EXPECT_EQ(rangeError(Bye{256}), "u8 is out of range 0..255");
    try {
        // 1025 one-byte letters, a single byte over the limit.
        encodeMessage(TextMessage{1, QString(1025, u'a')}, kTag);
        // Reached only when nothing was thrown.
        ADD_FAILURE();
    } catch (const WireArgumentError &e) {
        EXPECT_EQ(e.name, QStringLiteral("text"));
        EXPECT_EQ(e.message, QStringLiteral("is longer than 1024 UTF-8 bytes"));
        EXPECT_EQ(e.value, 1025);
    }
    try {
        // One byte short of the nonce's fixed size.
        encodeMessage(Hello{1, QByteArray(15, 'x'), PeerPlatform::linuxDesktop, 0}, kTag);
        ADD_FAILURE();
    } catch (const WireArgumentError &e) {
        EXPECT_EQ(e.name, QStringLiteral("nonce"));
        EXPECT_EQ(e.message, QStringLiteral("must be 16 bytes"));
        EXPECT_EQ(e.value, 15);
    }
}

TEST(WireProtocol, SerialSequenceComparison) {
    EXPECT_TRUE(seqIsNewer(5, 4));
    // The counter has wrapped: 0 follows 4294967295, a distance of 1.
    EXPECT_TRUE(seqIsNewer(0, 4294967295LL));
    EXPECT_FALSE(seqIsNewer(4, 4));
    // A distance of exactly 2^31 is not newer; the next line, one less, is the farthest that still
    // is.
    EXPECT_FALSE(seqIsNewer((std::int64_t(1) << 31) + 4, 4));
    EXPECT_TRUE(seqIsNewer((std::int64_t(1) << 31) + 3, 4));
    EXPECT_FALSE(seqIsNewer(4, 5));
}

TEST(WireProtocol, StrictUtf8RejectsWhatLenientDecodersSubstitute) {
    // In order: a wrong continuation byte, an overlong NUL, the surrogate U+D800, a code point
    // above U+10FFFF, a cut sequence, a lone continuation byte, a five-byte form and another cut
    // sequence.
    for (const char *bad : {"C3 28", "C0 80", "ED A0 80", "F4 90 80 80", "E2 82", "80", "F8 88 80 80 80", "EF BF"}) {
        const QByteArray b = hex(bad);
        EXPECT_FALSE(isStrictUtf8(b.constData(), b.size())) << bad;
    }
    // F4 8F BF BF is U+10FFFF, the highest code point. EF BF BD is U+FFFD itself, which is valid
    // when really sent, so finding it in decoded text does not prove bad input.
    for (const char *good : {"", "41", "C3 A9", "EF BB BF", "F0 9F 98 80", "F4 8F BF BF", "EF BF BD"}) {
        const QByteArray b = hex(good);
        EXPECT_TRUE(isStrictUtf8(b.constData(), b.size())) << good;
    }
}

// The frame bytes a decoded message must encode back to: the body's tail dropped, the
// reserved fields zero, unknown platforms 0 and the high bits of a u64 above 53 cleared.
QByteArray canonical(const QByteArray &frame) {
    // Expects a frame that decodeMessage has accepted: the type is then in the table and every
    // index used below exists.
    const int type = quint8(frame[0]);
    qsizetype size = 3 + bodySize(type);
    // The text length sits after the 3-byte header and the 4-byte seq, at bytes 7 and 8.
    if (type == 33) size += quint8(frame[7]) | (quint8(frame[8]) << 8);
    QByteArray c = frame.left(size);
    auto platform = [&](int at) {
        if (quint8(c[at]) > 6) c[at] = 0;
    };
    // In a host hello the platform follows two version bytes and 16 nonce bytes, at body offset
    // 18, with the reserved bytes right after it. A hello has one version byte, so its offsets are
    // one lower.
    if (type == 1) platform(3 + 18), c.replace(3 + 19, 4, QByteArray(4, '\0'));
    if (type == 2) platform(3 + 17), c.replace(3 + 18, 4, QByteArray(4, '\0'));
    // The u64 fills body bytes 4 to 11. Byte 10 holds bits 48 to 55, of which the low five stay,
    // and byte 11 is cleared: 48 + 5 = 53 bits.
    if (type == 6 || type == 7) c[3 + 10] = char(quint8(c[3 + 10]) & 0x1F), c[3 + 11] = 0;
    return c;
}

// Random bytes shaped like frames often enough to reach every field check.
QByteArray randomFrame(std::mt19937_64 &rng) {
    static const int types[] = {1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 32, 33, 34};
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 99);
    // One draw steers both choices: below 75 the type comes from the table, and below 90 a known
    // type gets a size near its own, from 2 bytes short to 9 over. The rest covers arbitrary types
    // and lengths.
    const int shape = pick(rng);
    int type;
    if (shape < 75)
        type = types[pick(rng) % 13];
    else
        type = byte(rng);
    int size;
    if (shape < 90 && bodySize(type) >= 0)
        size = 3 + bodySize(type) + pick(rng) % 12 - 2;
    else
        size = pick(rng) < 5 ? pick(rng) % 3 : std::uniform_int_distribution<int>(0, 4096)(rng);
    size = std::max(size, 0);
    QByteArray f(size, '\0');
    for (char &ch : f) ch = char(byte(rng));
    if (size > 0) f[0] = char(type);
    // Bytes 5 and 6 are the first two of the nonce. A random tag would match them about once in
    // 65536 frames, so the path past the tag check would hardly run.
    if (type == 1 && size >= 36 && pick(rng) < 70) f[1] = f[5], f[2] = f[6];  // a tag that matches the nonce
    if (type == 33 && size >= 9) {
        const int room = size - 9;
        // Most lengths fit the bytes present. The others are multiples of 5 up to 1275, so they
        // can pass both the room left and the 1024 limit.
        const int n = pick(rng) < 80 ? std::uniform_int_distribution<int>(0, std::max(0, room))(rng) : byte(rng) * 5;
        f[7] = char(n & 0xFF), f[8] = char(n >> 8);
        // Long runs of random bytes are rarely valid UTF-8, so many texts are filled with 0x20 to
        // 0x7E to let some decode.
        if (pick(rng) < 60)
            for (int i = 9; i < std::min(size, 9 + n); ++i) f[i] = char(0x20 + pick(rng) % 0x5F);  // mostly ASCII
    }
    // These offsets include the key action at 11, the button at 13 and its down flag at 14. Values
    // 0 to 2 mix valid and invalid ones.
    for (int at : {11, 12, 13, 14, 15})  // keep enum fields often in range
        if (size > at && pick(rng) < 50) f[at] = char(pick(rng) % 3);
    return f;
}

// Picks each character from one of four ranges, one for each UTF-8 length from 1 to 4 bytes, so
// the result is always text that encodes.
QString randomText(std::mt19937_64 &rng) {
    std::uniform_int_distribution<int> len(0, 300), kind(0, 3);
    QString text;
    const int n = len(rng);
    for (int i = 0; i < n; ++i) {
        char32_t cp;
        switch (kind(rng)) {
            case 0:
                cp = std::uniform_int_distribution<char32_t>(0, 0x7F)(rng);
                break;
            case 1:
                cp = std::uniform_int_distribution<char32_t>(0x80, 0x7FF)(rng);
                break;
            case 2:
                // Starts above the surrogates, which have no valid UTF-8 form.
                cp = std::uniform_int_distribution<char32_t>(0xE000, 0xFFFF)(rng);
                break;
            default:
                cp = std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(rng);
                break;
        }
        const QString piece = QString::fromUcs4(&cp, 1);
        // 300 characters of up to 4 bytes could reach 1200, so the text stops before it would pass
        // the encoder's limit.
        if ((text + piece).toUtf8().size() > 1024) break;
        text += piece;
    }
    return text;
}

// Draws fields from the full range the encoder accepts. The reserved fields stay 0, because the
// decoder drops them and a message with another value would not compare equal after the round
// trip.
WireMessage randomMessage(std::mt19937_64 &rng) {
    auto u = [&](std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(0, hi)(rng); };
    QByteArray nonce(16, '\0');
    for (char &c : nonce) c = char(u(255));
    // Both ends are included, so 0 to 12 gives 13 outcomes, one for each message type.
    switch (u(12)) {
        case 0:
            return HostHello{int(u(255)), int(u(255)),   nonce,           PeerPlatform(u(6)),
                             0,           int(u(65535)), u(4294967295LL), u(4294967295LL)};
        case 1:
            return Hello{int(u(255)), nonce, PeerPlatform(u(6)), 0};
        case 2:
            return Bye{int(u(255))};
        case 3:
            return HostState{HostStateCode(1 + u(3)), int(u(255)), int(u(65535))};
        case 4:
            return SurfaceMessage{int(u(65535)), u(4294967295LL), u(4294967295LL)};
        case 5:
            return Ping{u(4294967295LL), u(9007199254740991LL)};
        case 6:
            return Pong{u(4294967295LL), u(9007199254740991LL)};
        case 7:
            return PointerMove{u(4294967295LL), int(u(65535)), int(u(65535)),
                               int(u(65535)),   int(u(255)),   u(4294967295LL)};
        case 8:
            return PointerButtonMessage{u(4294967295LL),         int(u(65535)), int(u(65535)), int(u(65535)),
                                        PointerButton(1 + u(4)), u(1) == 1,     int(u(255))};
        case 9:
            // The wheel steps shift 0..65535 down by 32768 and so cover the whole i16 range,
            // -32768 to 32767.
            return Wheel{u(4294967295LL),       int(u(65535)),         int(u(65535)),  int(u(65535)),
                         int(u(65535)) - 32768, int(u(65535)) - 32768, WheelUnit(u(1))};
        case 10:
            return KeyMessage{u(4294967295LL), u(4294967295LL), KeyAction(u(2)), int(u(65535))};
        case 11:
            return TextMessage{u(4294967295LL), randomText(rng)};
        default:
            return ReleaseAll{u(4294967295LL)};
    }
}

int fuzzRounds() {
    // Gives 0 when the variable is unset or not a number, so those cases, like a negative count,
    // use the default.
    const int n = qEnvironmentVariableIntValue("VANTERY_WIRE_FUZZ_FRAMES");
    return n > 0 ? n : 100000;
}

// Holds the codec's properties over random frames: decoding never throws, a decoded frame
// encodes back to its canonical bytes, a reserved type is always ignored, and text decodes
// exactly when it is strictly valid UTF-8.
TEST(WireProtocol, PropertiesHoldOverRandomFrames) {
    // A fixed seed makes a failing run repeatable with the same standard library; the
    // distributions may give other values with a different one.
    std::mt19937_64 rng(20261229);
    const int rounds = fuzzRounds();
    int decoded = 0, ignored = 0, texts = 0;
    for (int i = 0; i < rounds; ++i) {
        const QByteArray frame = randomFrame(rng);
        DecodeResult r;
        ASSERT_NO_THROW(r = decodeMessage(frame)) << frame.toHex(' ').toStdString();
        // Shorter frames are left out because they fail as too short before the type is looked at.
        if (frame.size() >= 3 && quint8(frame[0]) >= 192) {
            ASSERT_TRUE(std::holds_alternative<DecodeIgnored>(r));
            ++ignored;
        }
        if (const auto *d = std::get_if<Decoded>(&r)) {
            ++decoded;
            // Compared with the canonical bytes, not the frame itself, since decoding drops the
            // tail, the reserved bytes and the upper u64 bits.
            ASSERT_EQ(encodeMessage(d->message, d->sessionTag).toHex(), canonical(frame).toHex());
        }
        if (frame.size() >= 9 && quint8(frame[0]) == 33) {
            const int n = quint8(frame[7]) | (quint8(frame[8]) << 8);
            // Mirrors the decoder's own length check, so inside this block invalid UTF-8 is the
            // only reason left for a text frame to fail.
            if (n <= 1024 && n <= frame.size() - 9) {
                ++texts;
                const QByteArray bytes = frame.mid(9, n);
                // An independent judge: a lenient decoder substitutes, so the bytes do not come back.
                QStringDecoder lenient(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
                // A malformed byte comes back as EF BF BD and no longer matches. The initial
                // byte-order mark is kept, or valid text that starts with one would look wrong.
                const bool valid = QString(lenient(bytes)).toUtf8() == bytes;
                ASSERT_EQ(std::holds_alternative<Decoded>(r), valid) << bytes.toHex(' ').toStdString();
            }
        }
        // The opposite direction: a valid message must come back unchanged from its own bytes.
        const WireMessage m = randomMessage(rng);
        // A host hello decodes only with the tag of its nonce; the other types take any 16-bit
        // tag.
        const int tag =
            std::holds_alternative<HostHello>(m) ? tagOfNonce(std::get<HostHello>(m).nonce) : int(rng() & 0xFFFF);
        DecodeResult back = decodeMessage(encodeMessage(m, tag));
        ASSERT_TRUE(std::holds_alternative<Decoded>(back));
        ASSERT_EQ(std::get<Decoded>(back).sessionTag, tag);
        ASSERT_TRUE(std::get<Decoded>(back).message == m);
    }
    // These floors keep the run meaningful: if the generator made mostly rejected frames, the
    // checks above would pass without testing much. With 100000 rounds, more than 20000 must
    // decode. At most one text is counted per round, so a run needs well over 100 rounds to pass.
    EXPECT_GT(decoded, rounds / 5);
    EXPECT_GT(ignored, 0);
    EXPECT_GT(texts, 100);
}

}  // namespace
}  // namespace vantery::remote_input
