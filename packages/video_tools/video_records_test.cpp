/*
 * Checks how native answers are read into records, when a video may be passed through unchanged,
 * how a content type is told from the first bytes, and how progress values and compression ids
 * behave. The tests share no state and need no native side: maps and byte strings are built in
 * place. Expected failures go through one helper, which turns the thrown error into text, so that
 * code and message are compared together. The larger tests are tables whose loop prints the row's
 * name or input when it fails.
 */
#include "packages/video_tools/video_records.h"
#include "packages/video_tools/local_source.h"
#include "packages/video_tools/video_compression.h"

#include <gtest/gtest.h>

#include "packages/video_tools/test_print.h"

#include <cmath>

using namespace vantery::video_tools;

namespace {
// Runs f and gives the error as "code|message", for example "no_video|no video size". An error
// without a message leaves nothing after the bar, and no error at all gives an empty string.
// Exceptions of another type pass through and fail the test.
QString codeOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const VideoToolsException &e) {
        return e.code + QLatin1Char('|') + e.message.value_or(QString());
    }
    return {};
}
}  // namespace

TEST(VideoInfoFromMap, ReadsNumbersAndDropsWhatIsNotThere) {
    // Each entry tries one reading rule: a width sent as a double is taken, while a zero duration,
    // an empty codec, a text in place of a bool and a zero frame rate all count as unknown and do
    // not make the call fail.
    const VideoInfo info = VideoInfo::fromMap({{QStringLiteral("width"), 1920.0},
                                               {QStringLiteral("height"), 1080},
                                               {QStringLiteral("durationMs"), 0},
                                               {QStringLiteral("codec"), QString()},
                                               {QStringLiteral("isHdr"), QStringLiteral("true")},
                                               {QStringLiteral("frameRate"), 0}});
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_FALSE(info.durationMs);
    EXPECT_FALSE(info.codec);
    EXPECT_FALSE(info.isHdr);
    EXPECT_FALSE(info.frameRate);
    EXPECT_EQ(info.rotation, 0);
    // Unknown values are written as "null", and the frame rate has no place in this text.
    EXPECT_EQ(info.toString(), QStringLiteral("VideoInfo(1920x1080, nullms, rotation 0, null, hdr null)"));
    EXPECT_EQ(codeOf([] { VideoInfo::fromMap({{QStringLiteral("width"), 0}, {QStringLiteral("height"), 10}}); }),
              QStringLiteral("no_video|no video size"));
    EXPECT_EQ(codeOf([] { VideoInfo::fromMap({}); }), QStringLiteral("no_video|no video size"));
    // QVariant would convert the text "10" to a number, so this holds the reader to checking the
    // type first.
    EXPECT_EQ(codeOf([] {
                  VideoInfo::fromMap({{QStringLiteral("width"), QStringLiteral("10")}, {QStringLiteral("height"), 10}});
              }),
              QStringLiteral("no_video|no video size"));
}

TEST(VideoInfoFromMap, RotationIsTheNearestQuarterTurn) {
    // Halfway values go up: 45 gives 90 and 135 gives 180. 315 goes up to 360, which wraps to 0;
    // 405 is 45 past a full turn and gives 90.
    const struct {
        QVariant in;
        int out;
    } rows[] = {{QVariant(), 0}, {44, 0}, {45, 90}, {134, 90}, {135, 180}, {315, 0}, {-90, 270}, {405, 90}, {89.9, 90}};
    for (const auto &row : rows) {
        QVariantMap map{{QStringLiteral("width"), 2}, {QStringLiteral("height"), 2}};
        // An invalid QVariant stands for a missing key. Width and height are set to 2 because
        // fromMap would otherwise fail before the rotation could be compared.
        if (row.in.isValid()) map.insert(QStringLiteral("rotation"), row.in);
        EXPECT_EQ(VideoInfo::fromMap(map).rotation, row.out) << row.in.toString().toStdString();
    }
}

TEST(CompressedVideoFromMap, NeedsPathAndSize) {
    EXPECT_EQ(codeOf([] { CompressedVideo::fromMap({{QStringLiteral("path"), QStringLiteral("/x")}, {QStringLiteral("sizeBytes"), 0}}); }),
              QStringLiteral("export_failed|no output"));
    EXPECT_EQ(codeOf([] { CompressedVideo::fromMap({{QStringLiteral("sizeBytes"), 10}}); }),
              QStringLiteral("export_failed|no output"));
    // A missing width is no failure here, unlike in VideoInfo: it stays 0, and the content type
    // keeps its default.
    const CompressedVideo v = CompressedVideo::fromMap(
        {{QStringLiteral("path"), QStringLiteral("/x.mp4")}, {QStringLiteral("sizeBytes"), 10}, {QStringLiteral("height"), 720}});
    EXPECT_EQ(v.width, 0);
    EXPECT_EQ(v.height, 720);
    EXPECT_EQ(v.contentType, QStringLiteral("video/mp4"));
    EXPECT_FALSE(v.passedThrough);
    EXPECT_EQ(v.toString(), QStringLiteral("CompressedVideo(0x720, 10 bytes, nullms, video/mp4)"));
    // Without a message the colon is left out too.
    EXPECT_EQ(VideoToolsException(QStringLiteral("canceled")).toString(), QStringLiteral("VideoToolsException(canceled)"));
}

TEST(VideoCompressOptions, DefaultsAndTheMapSent) {
    const VideoCompressOptions o;
    EXPECT_EQ(o.passThroughBitrate, 3'000'000);
    const QVariantMap map = o.toMap();
    // Five entries show that passThroughBitrate stays out of the map.
    EXPECT_EQ(map.size(), 5);
    EXPECT_EQ(map.value(QStringLiteral("maxLongEdge")).toInt(), 1280);
    EXPECT_EQ(map.value(QStringLiteral("videoBitrate")).toInt(), 2'500'000);
    EXPECT_EQ(map.value(QStringLiteral("audioBitrate")).toInt(), 128'000);
    EXPECT_TRUE(map.value(QStringLiteral("toSdr")).toBool());
    EXPECT_EQ(map.value(QStringLiteral("maxFrameRate")).toInt(), 30);
}

// The bitrate comes from size and duration: 3,750,000 bytes * 8 / 10 s is exactly 3,000,000 bit/s,
// which still passes, and one more byte is over. The size limit is on the longer edge, so portrait
// 720x1280 passes. An unknown frame rate or HDR flag does not stop a pass, but an unknown duration
// does, since no bitrate can be worked out from it.
TEST(CanPassThrough, TheRuleAtItsEdges) {
    const auto info = [](int w, int h, std::optional<QString> codec, std::optional<bool> hdr, std::optional<double> fps,
                         std::optional<qint64> ms) {
        VideoInfo i;
        i.width = w;
        i.height = h;
        i.codec = std::move(codec);
        i.isHdr = hdr;
        i.frameRate = fps;
        i.durationMs = ms;
        return i;
    };
    const QString h264 = QStringLiteral("h264");
    const struct {
        const char *name;
        VideoInfo info;
        qint64 size;
        bool passes;
    } rows[] = {
        {"1280x720 10 s 3,750,000 bytes (3 Mbit/s)", info(1280, 720, h264, false, 30, 10'000), 3'750'000, true},
        {"one byte more", info(1280, 720, h264, false, 30, 10'000), 3'750'001, false},
        {"1281 wide", info(1281, 720, h264, false, 30, 10'000), 1'000, false},
        {"720x1280 portrait", info(720, 1280, h264, false, 30, 10'000), 1'000, true},
        {"30.5 fps", info(1280, 720, h264, false, 30.5, 10'000), 1'000, true},
        {"30.6 fps", info(1280, 720, h264, false, 30.6, 10'000), 1'000, false},
        {"no frame rate", info(1280, 720, h264, false, std::nullopt, 10'000), 1'000, true},
        {"HEVC", info(1280, 720, QStringLiteral("hevc"), false, 30, 10'000), 1'000, false},
        {"HDR", info(1280, 720, h264, true, 30, 10'000), 1'000, false},
        {"HDR unknown", info(1280, 720, h264, std::nullopt, 30, 10'000), 1'000, true},
        {"no duration", info(1280, 720, h264, false, 30, std::nullopt), 1'000, false},
    };
    for (const auto &row : rows) EXPECT_EQ(canPassThrough(row.info, row.size), row.passes) << row.name;
}

TEST(SniffVideoContentType, ByFirstBytes) {
    // The length is given because the bytes start with zeros, where a plain C string would end.
    // The brand fills bytes 8 to 11, so a head cut to 11 bytes has an incomplete brand and gives
    // no type.
    const auto ftyp = [](const QByteArray &brand) { return QByteArray("\0\0\0\x18", 4) + "ftyp" + brand + QByteArray(4, '\0'); };
    // Here "webm" starts at offset 74 (4 + 70), too far in to be found, so the answer falls back
    // to the general Matroska type.
    QByteArray ebmlLate = QByteArray::fromHex("1A45DFA3") + QByteArray(70, 'x') + "webm";
    const struct {
        const char *name;
        QByteArray head;
        std::optional<QString> type;
    } rows[] = {
        {"qt brand", ftyp("qt  "), QStringLiteral("video/quicktime")},
        {"isom", ftyp("isom"), QStringLiteral("video/mp4")},
        {"3gp5", ftyp("3gp5"), QStringLiteral("video/3gpp")},
        {"3g2a", ftyp("3g2a"), QStringLiteral("video/3gpp2")},
        {"heic", ftyp("heic"), std::nullopt},
        {"M4A", ftyp("M4A "), std::nullopt},
        {"brand with a control byte", ftyp(QByteArray("is\x01m", 4)), std::nullopt},
        {"11 bytes of ftyp", ftyp("isom").left(11), std::nullopt},
        {"8 bytes with mdat", QByteArray("\0\0\0\x08mdat", 8), QStringLiteral("video/quicktime")},
        {"webm", QByteArray::fromHex("1A45DFA3") + "....webm", QStringLiteral("video/webm")},
        {"webm past byte 64", ebmlLate, QStringLiteral("video/x-matroska")},
        {"avi", QByteArray("RIFF\0\0\0\0AVI ", 12), QStringLiteral("video/x-msvideo")},
        {"nothing", QByteArray("hello world!"), std::nullopt},
    };
    for (const auto &row : rows) EXPECT_EQ(sniffVideoContentType(row.head), row.type) << row.name;
}

TEST(ProgressRelay, OnlyRisingClampedValues) {
    ProgressRelay relay;
    QList<double> seen;
    QObject::connect(&relay, &ProgressRelay::progress, [&](double f) { seen << f; });
    // 0.2 and 0.3 rise and are sent; 0.1 falls and NaN is no number, so both are dropped. 1.7 is
    // cut to 1.0, after which the real 1.0 is no rise and is not sent again.
    for (double v : {0.2, 0.1, 0.3, std::nan(""), 1.7, 1.0}) relay.add(v);
    relay.close();
    relay.add(0.5);
    EXPECT_EQ(seen, (QList<double>{0.2, 0.3, 1.0}));
}

TEST(CompressionId, UniqueWithinOneMicrosecond) {
    // Two calls in direct succession may read the same clock value, so the ids have to differ by
    // more than the time.
    const QString a = newCompressionId();
    const QString b = newCompressionId();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(QLatin1Char('c')));
    EXPECT_TRUE(a.contains(QLatin1Char('_')));
}
