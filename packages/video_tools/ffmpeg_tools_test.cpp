// The Linux native video tools against real files, made with the ffmpeg program at test time.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtGui/QImage>

#include "packages/video_tools/ffmpeg_native.h"
#include "packages/video_tools/test_print.h"
#include "packages/video_tools/video_compression.h"
#include "packages/video_tools/video_tools_platform.h"
#include "tests/support/task_helpers.h"

using namespace vantery;
using namespace vantery::video_tools;

namespace {

// Runs ffmpeg with `arguments`; fails the test when it does not succeed.
bool makeFixture(const QStringList &arguments) {
    QProcess ffmpeg;
    // Without -y ffmpeg would ask before overwriting a file, and nobody is there to answer.
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                       QStringLiteral("error"), QStringLiteral("-y")} +
                                               arguments);
    // The limit is five minutes. The wait also returns false when the program could not be
    // started, so a machine without ffmpeg ends up here.
    if (!ffmpeg.waitForFinished(300'000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << ffmpeg.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Grows an MP4 to exactly `size` bytes with a trailing top-level "free" box.
void padTo(const QString &path, qint64 size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Append));
    const qint64 gap = size - f.size();
    // A box needs at least its header: four bytes of big-endian size and four of type. The size
    // counts the header itself, so a gap of 100 is written as the number 100, "free" and 92 zero
    // bytes.
    ASSERT_GE(gap, 8);
    QByteArray header(4, '\0');
    qToBigEndian(quint32(gap), header.data());
    f.write(header + "free" + QByteArray(gap - 8, '\0'));
}

// Turns the first track a quarter clockwise: its header's matrix becomes (0 1; -1 0).
void turnQuarter(const QString &path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const qsizetype tkhd = bytes.indexOf("tkhd");
    ASSERT_GT(tkhd, 0);
    ASSERT_EQ(bytes[tkhd + 4], '\0') << "version 0";
    // Past the four letters of the type come 40 bytes in a version 0 header: version and flags,
    // times, track id and duration with a reserved word (24), 8 reserved, then layer, group,
    // volume and padding (8). Version 1 has wider times, which would move the matrix; hence the
    // check above.
    const qsizetype matrix = tkhd + 4 + 40;
    // The first two columns are 16.16 fixed point, where 0x10000 is 1.0; the last is 2.30, where
    // 0x40000000 is 1.0.
    const qint32 values[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i) qToBigEndian(values[i], bytes.data() + matrix + 4 * i);
    // The 36 bytes were replaced in place, so the file keeps its length and the offsets stored in
    // it still hold.
    f.seek(0);
    f.write(bytes);
}

// The clips are encoded once for the suite and shared through the static folder, while each test
// gets its own work folder and its own platform with its own workers. Tests must leave the shared
// clips unchanged: one that alters its input takes a copy first.
class FfmpegTools : public ::testing::Test {
protected:
    // The chain stops at the first clip that fails, and `ok` then stays false.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        const QString d = dir->path();
        // 1280 x 720, 10 s at 30 fps, H.264 at about 1.5 Mbit/s with sound and a location.
        ok = makeFixture({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264", "-preset", "ultrafast",
                          "-b:v", "1200k", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-metadata",
                          "location=+48.8566+002.3522/", "-movflags", "+faststart", d + "/sdr720.mp4"}) &&
             // 1920 x 1080 HDR (PQ, BT.2020), 10-bit HEVC, 2 s.
             makeFixture({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "2", "-c:v", "libx265", "-preset",
                          "ultrafast", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
                          "-colorspace", "bt2020nc", "-x265-params",
                          "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc", "-tag:v", "hvc1",
                          d + "/hdr1080.mp4"}) &&
             // 1 s of 60 fps HDR, small.
             makeFixture({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=60", "-t", "1", "-c:v", "libx265", "-preset",
                          "ultrafast", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
                          "-colorspace", "bt2020nc", "-x265-params",
                          "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc", "-tag:v", "hvc1",
                          d + "/hdr60.mp4"}) &&
             // A small WebM (VP9 and Opus).
             makeFixture({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i",
                          "sine=frequency=300:sample_rate=48000", "-t", "2", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                          "-cpu-used", "8", "-b:v", "400k", "-c:a", "libopus", d + "/clip.webm"});
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes the clips from the disk.
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        // A fatal failure here keeps the test body from running on clips that were not made.
        ASSERT_TRUE(ok);
        folder = work.path();
    }
    QString fixture(const char *name) const { return dir->filePath(QString::fromLatin1(name)); }
    QString copyOf(const char *name, const char *as) {
        const QString copy = work.filePath(QString::fromLatin1(as));
        EXPECT_TRUE(QFile::copy(fixture(name), copy));
        return copy;
    }
    std::shared_ptr<VideoCompression> compress(const QString &path) {
        return compressVideo(platform, VideoFile{path}, VideoCompressOptions{}, [this] { return folder; });
    }
    // Copied inputs lie in the same folder, so the name pattern is what tells results from them.
    QStringList outputs() const { return QDir(folder).entryList({QStringLiteral("video_tools_*")}, QDir::Files); }

    static inline QTemporaryDir *dir = nullptr;
    static inline bool ok = false;
    QTemporaryDir work;
    QString folder;
    // Declared after the work folder and so released before it: the native object's destructor
    // waits for its workers, which may still be using files in there.
    std::shared_ptr<VideoToolsPlatform> platform = std::make_shared<VideoToolsPlatform>(std::make_shared<FfmpegVideoNative>());
};

}  // namespace

TEST_F(FfmpegTools, ProbeReadsSizeDurationCodecRateAndRange) {
    const VideoInfo sdr = test::await(platform->probe(fixture("sdr720.mp4")));
    EXPECT_EQ(sdr.toString(), QStringLiteral("VideoInfo(1280x720, 10000ms, rotation 0, h264, hdr false)"));
    // The text form compared above carries no frame rate, so it is checked apart; a missing rate
    // reads as 0 and fails.
    EXPECT_DOUBLE_EQ(sdr.frameRate.value_or(0), 30.0);
    const VideoInfo hdr = test::await(platform->probe(fixture("hdr1080.mp4")));
    EXPECT_EQ(hdr.toString(), QStringLiteral("VideoInfo(1920x1080, 2000ms, rotation 0, hevc, hdr true)"));
    const VideoInfo webm = test::await(platform->probe(fixture("clip.webm")));
    EXPECT_EQ(webm.codec, QStringLiteral("vp9"));
    // The name says MP4 but the content does not, so the error has to come from reading the file.
    const QString text = work.filePath(QStringLiteral("notes.mp4"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some words, not a video");
    // Closing flushes the text to disk before the probe opens the file by its path.
    f.close();
    try {
        test::await(platform->probe(text));
        ADD_FAILURE() << "no error";
    } catch (const VideoToolsException &e) {
        EXPECT_EQ(e.code, QStringLiteral("probe_failed"));
    }
}

TEST_F(FfmpegTools, PosterIsAJpegWithinTheBox) {
    const QByteArray jpeg = test::await(platform->poster(fixture("sdr720.mp4"), 1000));
    const QImage image = QImage::fromData(jpeg, "JPEG");
    ASSERT_FALSE(image.isNull());
    // The default box is 320 x 320 and the shape is kept: 1280 x 720 divided by 4 gives 320 x 180.
    // The HDR clip is divided by 6 and the WebM by 2, with the same result.
    EXPECT_EQ(image.size(), QSize(320, 180));
    const QByteArray hdr = test::await(platform->poster(fixture("hdr1080.mp4"), 1000));
    EXPECT_EQ(QImage::fromData(hdr, "JPEG").size(), QSize(320, 180));
    // A time past the end takes a frame from the middle rather than none.
    const QByteArray late = test::await(platform->poster(fixture("clip.webm"), 60'000));
    EXPECT_EQ(QImage::fromData(late, "JPEG").size(), QSize(320, 180));
}

// The clip lasts 10 s, so 3,750,000 bytes are 30,000,000 bits, exactly 3 Mbit/s. One more byte
// crosses the limit. The padding changes the size alone; picture and sound are the same in both
// files.
TEST_F(FfmpegTools, ThreeMegabitsPassThroughOneByteMoreIsReencoded) {
    const QString fits = copyOf("sdr720.mp4", "fits.mp4");
    padTo(fits, 3'750'000);
    auto passing = compress(fits);
    const CompressedVideo passed = test::await(std::move(passing->done()));
    EXPECT_TRUE(passed.passedThrough);
    // The size is still the padded one although the location is gone, so scrubbing must not change
    // the length.
    EXPECT_EQ(passed.sizeBytes, 3'750'000);
    EXPECT_EQ(passed.contentType, QStringLiteral("video/mp4"));
    QFile copy(passed.path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_FALSE(copy.readAll().contains("+48.8566")) << "the location is scrubbed";

    const QString over = copyOf("sdr720.mp4", "over.mp4");
    padTo(over, 3'750'001);
    auto reencoding = compress(over);
    QList<double> progress;
    // Connected before the await, because progress is delivered by the event loop that the await
    // runs.
    QObject::connect(&reencoding->progress(), &ProgressRelay::progress, [&progress](double f) { progress << f; });
    const CompressedVideo reencoded = test::await(std::move(reencoding->done()));
    EXPECT_FALSE(reencoded.passedThrough);
    EXPECT_EQ(reencoded.width, 1280);
    EXPECT_EQ(reencoded.height, 720);
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.last(), 1.0);
    const VideoInfo out = test::await(platform->probe(reencoded.path));
    EXPECT_EQ(out.codec, QStringLiteral("h264"));
    // The margin of 100 ms is three frames at 30 fps.
    EXPECT_NEAR(double(out.durationMs.value_or(0)), 10'000, 100);
    QFile encoded(reencoded.path);
    ASSERT_TRUE(encoded.open(QIODevice::ReadOnly));
    // The re-encode must not carry the location over from the input's metadata either.
    EXPECT_FALSE(encoded.readAll().contains("+48.8566"));
}

TEST_F(FfmpegTools, HdrClipComesOutAt1280WideStandardRangeH264) {
    auto running = compress(fixture("hdr1080.mp4"));
    const CompressedVideo video = test::await(std::move(running->done()));
    EXPECT_FALSE(video.passedThrough);
    // 1920 x 1080 scaled by two thirds is 1280 x 720.
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    const VideoInfo out = test::await(platform->probe(video.path));
    EXPECT_EQ(out.toString(), QStringLiteral("VideoInfo(1280x720, 2000ms, rotation 0, h264, hdr false)"));
    // The tone-mapped picture still shows the test pattern, not a flat field.
    const QImage poster = QImage::fromData(test::await(platform->poster(video.path, 1000)), "JPEG");
    ASSERT_FALSE(poster.isNull());
    QSet<QRgb> colours;
    // The poster is 320 x 180, so this reads 40 pixels along row 60. A flat field would give one
    // colour or a few.
    for (int x = 0; x < poster.width(); x += 8) colours.insert(poster.pixel(x, poster.height() / 3));
    EXPECT_GT(colours.size(), 5);
}

TEST_F(FfmpegTools, ATurnedVideoIsReadTurnedAndStaysTurned) {
    // The matrix is rewritten in the file itself, so this works on a copy.
    const QString input = copyOf("hdr60.mp4", "turned.mp4");
    turnQuarter(input);
    const VideoInfo info = test::await(platform->probe(input));
    EXPECT_EQ(info.rotation, 90);
    EXPECT_EQ(info.width, 640) << "the stored size";
    const QImage poster = QImage::fromData(test::await(platform->poster(input, 500)), "JPEG");
    // Turned, 640 x 360 plays as 360 x 640, and halving it fits the box of 320.
    EXPECT_EQ(poster.size(), QSize(180, 320)) << "the poster shows it as it plays";
    auto running = compress(input);
    const CompressedVideo video = test::await(std::move(running->done()));
    // The output still reports 90, so the turn travels as metadata. If the encoder turned the
    // pixels and kept the mark as well, the video would play turned twice.
    EXPECT_EQ(test::await(platform->probe(video.path)).rotation, 90);
}

TEST_F(FfmpegTools, SixtyFramesASecondComeOutAtThirty) {
    auto running = compress(fixture("hdr60.mp4"));
    const CompressedVideo video = test::await(std::move(running->done()));
    const VideoInfo out = test::await(platform->probe(video.path));
    // The duration stays at 1000 ms, so the lower rate comes from dropping frames and not from
    // slower playback. The size stays too: a picture below 1280 wide is not enlarged.
    EXPECT_EQ(out.toString(), QStringLiteral("VideoInfo(640x360, 1000ms, rotation 0, h264, hdr false)"));
    EXPECT_NEAR(out.frameRate.value_or(0), 30.0, 0.01);
}

TEST_F(FfmpegTools, WebmIsNeverPassedThrough) {
    auto running = compress(fixture("clip.webm"));
    const CompressedVideo video = test::await(std::move(running->done()));
    // At a target of about 400 kbit/s the clip is far below the 3 Mbit/s at which an MP4 passes,
    // so a low rate alone is not enough to pass.
    EXPECT_FALSE(video.passedThrough);
    EXPECT_EQ(video.contentType, QStringLiteral("video/mp4"));
    EXPECT_EQ(test::await(platform->probe(video.path)).codec, QStringLiteral("h264"));
}

TEST_F(FfmpegTools, CancelStopsTheEncoderAndLeavesNothing) {
    auto running = compress(fixture("hdr1080.mp4"));
    bool started = false;
    QObject::connect(&running->progress(), &ProgressRelay::progress, [&started](double) { started = true; });
    // Waiting for the first progress makes sure the encoder is at work when the cancel arrives.
    // Progress is posted to this thread, so events have to be processed meanwhile; the wait gives
    // up after 60 s.
    ASSERT_TRUE(test::processUntil([&] { return started; }, std::chrono::seconds(60)));
    test::await(running->cancel());
    try {
        // A canceled compression ends by throwing from done(), so returning normally counts as a
        // failure.
        test::await(std::move(running->done()));
        ADD_FAILURE() << "no error";
    } catch (const VideoToolsException &e) {
        EXPECT_EQ(e.code, QStringLiteral("canceled"));
    }
    // The partly written output must be gone by the time done() has ended.
    EXPECT_TRUE(outputs().isEmpty());
}
