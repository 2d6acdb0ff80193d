/*
 * Runs compressions against a scripted native side and checks the resulting files, progress and
 * errors. FakeNative stands behind a real VideoToolsPlatform and answers after a short sleep,
 * which leaves room to cancel between a call and its answer. The fixture's start() launches a
 * compression and records its signals in an Outcome, and finish() awaits it and adds the video or
 * the error. By default the probe answer fits for passing through, and tests change one field of
 * it to force an encode. The last tests cover bytes sources, temporary names and the sweep of old
 * files.
 */
#include "packages/video_tools/video_compression.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include "packages/video_tools/local_source.h"
#include "packages/video_tools/video_tools_platform.h"
#include "packages/video_tools/test_print.h"
#include "tests/support/task_helpers.h"

using namespace vantery;
using namespace vantery::video_tools;

namespace {

// MP4 stores its integers in big-endian order.
QByteArray word32(quint32 v) {
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}
// The size field counts its own 4 bytes and the 4 of the type: a payload of 4000 bytes gives 4008.
QByteArray atom(const char *type, const QByteArray &payload) { return word32(quint32(8 + payload.size())) + type + payload; }
// A small MP4 with a location in its user data and times in its movie header.
QByteArray smallMp4() {
    // The whole comes to 24 + 58 + 4008 = 4090 bytes. Over the probed 10 seconds that is 3272
    // bit/s, far below the pass-through limit, so the bitrate never forces an encode here.
    return atom("ftyp", QByteArray("isom") + word32(0x200) + "isomavc1") +
           atom("moov", atom("mvhd", QByteArray(4, '\0') + word32(123) + word32(456) + QByteArray(8, '\1')) +
                            atom("udta", "+48.85+002.35/")) +
           atom("mdat", QByteArray(4000, '\x42'));
}

// Returns void because ASSERT_TRUE needs it; a failed assertion leaves this function but not the
// calling test.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// A file that cannot be opened reads as empty.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A native side scripted per test; every answer comes after a turn of the event loop.
class FakeNative final : public VideoToolsNative {
public:
    // Fits every rule of canPassThrough, so a test that changes one field knows which rule sent
    // the video to the encoder.
    QVariantMap probeAnswer{{QStringLiteral("width"), 1280}, {QStringLiteral("height"), 720},
                            {QStringLiteral("durationMs"), 10'000}, {QStringLiteral("codec"), QStringLiteral("h264")},
                            {QStringLiteral("isHdr"), false},      {QStringLiteral("frameRate"), 30.0}};
    QByteArray output = smallMp4();
    QVariant posterAnswer = QByteArray("jpeg");
    // Makes compress report 0.5 and then wait until cancelCompress arrives, instead of writing an
    // output.
    bool waitForCancel = false;
    QList<QString> calls;
    QVariantMap compressArguments;
    IncomingHandler incoming;

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) override {
        // Recorded before the sleep, so a call counts from the moment it is made and not from its
        // answer.
        calls << method;
        // The pause keeps a compression unfinished when start() returns, so the signals can be
        // connected and cancel() can come before the probe's answer.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (method == QLatin1String("probe")) co_return QVariant(probeAnswer);
        if (method == QLatin1String("poster")) co_return posterAnswer;
        if (method == QLatin1String("cancelCompress")) {
            _canceled = true;
            co_return QVariant();
        }
        if (method != QLatin1String("compress")) throw NativeMissing();
        compressArguments = arguments;
        const QString id = arguments.value(QStringLiteral("id")).toString();
        const QVariantMap half{{QStringLiteral("id"), id}, {QStringLiteral("progress"), 0.5}};
        // Sent before any output exists, so a test that sees 0.5 knows that the native call is
        // under way.
        incoming(QStringLiteral("compressProgress"), half);
        if (waitForCancel) {
            while (!_canceled) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            // The code and the text travel through the platform and come back in the exception
            // that the test checks.
            throw NativeError(QStringLiteral("canceled"), QStringLiteral("stopped"));
        }
        const QString out = arguments.value(QStringLiteral("outputPath")).toString();
        // Writes into the file that compressBody has already made.
        writeFile(out, output);
        co_return QVariant(QVariantMap{{QStringLiteral("path"), out},
                                       {QStringLiteral("sizeBytes"), output.size()},
                                       {QStringLiteral("width"), 1280},
                                       {QStringLiteral("height"), 720},
                                       {QStringLiteral("durationMs"), 10'000}});
    }
    void setIncomingHandler(IncomingHandler handler) override { incoming = std::move(handler); }

private:
    bool _canceled = false;
};

// What one compression showed: the signals fill `progress` and `closed`, and finish() fills either
// the video or the error fields.
struct Outcome {
    std::optional<CompressedVideo> video;
    QString errorCode;
    QString errorText;
    QList<double> progress;
    bool closed = false;
};

// Moves the task out of the handle, so it may be called once for each compression.
// VideoToolsException is caught first because it is a std::exception too, and the general handler
// would lose its code.
void finish(const std::shared_ptr<VideoCompression> &compression, Outcome &run) {
    try {
        run.video = test::await(std::move(compression->done()));
    } catch (const VideoToolsException &e) {
        run.errorCode = e.code;
        run.errorText = QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        run.errorText = QString::fromUtf8(e.what());
    }
}

// The input lies beside the private folder and not in it, so whatever leftovers() lists was made
// by the compression.
class Compression : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("private"));
        ASSERT_TRUE(QDir().mkpath(folder));
        input = dir.filePath(QStringLiteral("in.mp4"));
        writeFile(input, smallMp4());
    }
    // The slots write to `run` by reference for as long as the relay lives, so `run` has to
    // outlive the compression; the tests declare it first.
    std::shared_ptr<VideoCompression> start(const VideoSource &source, Outcome &run) {
        auto c = compressVideo(platform, source, VideoCompressOptions{}, [this] { return folder; });
        QObject::connect(&c->progress(), &ProgressRelay::progress, [&run](double f) { run.progress << f; });
        QObject::connect(&c->progress(), &ProgressRelay::closed, [&run] { run.closed = true; });
        return c;
    }
    QStringList leftovers() const { return QDir(folder).entryList(QDir::Files); }

    QTemporaryDir dir;
    QString folder;
    QString input;
    // Declared before `platform`, whose initialiser uses it: members are initialised in the order
    // of declaration.
    std::shared_ptr<FakeNative> native = std::make_shared<FakeNative>();
    std::shared_ptr<VideoToolsPlatform> platform = std::make_shared<VideoToolsPlatform>(native);
};

}  // namespace

TEST_F(Compression, AFittingVideoIsCopiedScrubbedIntoThePrivateFolder) {
    Outcome run;
    auto c = start(VideoFile{input}, run);
    finish(c, run);
    ASSERT_TRUE(run.video) << run.errorText.toStdString();
    EXPECT_TRUE(run.video->passedThrough);
    EXPECT_EQ(run.video->contentType, QStringLiteral("video/mp4"));
    EXPECT_EQ(run.video->width, 1280);
    // Scrubbing is expected to keep the length of the file, so the copy is as long as the source:
    // 4090 bytes.
    EXPECT_EQ(run.video->sizeBytes, smallMp4().size());
    EXPECT_EQ(QFileInfo(run.video->path).dir().path(), folder);
    EXPECT_TRUE(QFileInfo(run.video->path).fileName().startsWith(QStringLiteral("video_tools_out_c")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(run.video->path).constData(), &info), 0);
    // The mask drops the file type bits, and what is left must be the mode given by
    // createExclusive.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(readFile(run.video->path).contains("+48.85")) << "the location went";
    EXPECT_TRUE(readFile(input).contains("+48.85")) << "the original is untouched";
    // The native side reports no progress in a pass-through; the single 1.0 comes from
    // compressBody.
    EXPECT_EQ(run.progress, QList<double>{1.0});
    EXPECT_TRUE(run.closed);
    EXPECT_FALSE(native->calls.contains(QStringLiteral("compress")));
}

TEST_F(Compression, AnotherVideoIsReencodedWithTheOptionsAndScrubbed) {
    // The codec alone rules out the pass-through; everything else still fits.
    native->probeAnswer.insert(QStringLiteral("codec"), QStringLiteral("hevc"));
    Outcome run;
    auto c = start(VideoFile{input}, run);
    finish(c, run);
    ASSERT_TRUE(run.video) << run.errorText.toStdString();
    EXPECT_FALSE(run.video->passedThrough);
    const QVariantMap &args = native->compressArguments;
    EXPECT_EQ(args.value(QStringLiteral("id")).toString(), c->id());
    EXPECT_EQ(args.value(QStringLiteral("path")).toString(), input);
    EXPECT_EQ(args.value(QStringLiteral("outputPath")).toString(), run.video->path);
    EXPECT_EQ(args.value(QStringLiteral("maxLongEdge")).toInt(), 1280);
    EXPECT_EQ(args.value(QStringLiteral("videoBitrate")).toInt(), 2'500'000);
    // That limit decides between copying and encoding on this side, so toMap() leaves it out.
    EXPECT_FALSE(args.contains(QStringLiteral("passThroughBitrate")));
    EXPECT_FALSE(readFile(run.video->path).contains("+48.85"));
    // 0.5 comes from the fake and 1.0 from compressBody after the scrub. The outer parentheses
    // keep the macro from splitting at the comma in the braces.
    EXPECT_EQ(run.progress, (QList<double>{0.5, 1.0}));
    EXPECT_FALSE(platform->isListening(c->id()));
    // A late progress event and a late cancel reach nothing.
    platform->handleIncoming(QStringLiteral("compressProgress"),
                             QVariantMap{{QStringLiteral("id"), c->id()}, {QStringLiteral("progress"), 0.9}});
    // The compression is over, so the platform is expected not to pass this on to the native side.
    auto lateCancel = platform->cancelCompress(c->id());
    test::await(std::move(lateCancel));
    EXPECT_FALSE(native->calls.contains(QStringLiteral("cancelCompress")));
}

TEST_F(Compression, AnUnreadableOutputIsDeletedAndReported) {
    // HDR forces the encode, so the broken output below is what gets scrubbed.
    native->probeAnswer.insert(QStringLiteral("isHdr"), true);
    // A single mdat atom and no moov, which the scrub refuses with the "no moov" seen in the error
    // text.
    native->output = atom("mdat", "a movie without its movie box");
    Outcome run;
    finish(start(VideoFile{input}, run), run);
    EXPECT_EQ(run.errorCode, QStringLiteral("export_failed"));
    EXPECT_EQ(run.errorText, QStringLiteral("export_failed: output unreadable: no moov"));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(run.closed);
}

TEST_F(Compression, CancelBeforeTheNativeCallPreventsIt) {
    // Just above the limit of 30.5, so the video would be encoded if it were not canceled.
    native->probeAnswer.insert(QStringLiteral("frameRate"), 30.6);
    Outcome run;
    auto c = start(VideoFile{input}, run);
    // The flag is set while the probe still sleeps. compressBody finds it before the native call,
    // which is why neither compress nor cancelCompress is recorded.
    test::await(c->cancel());
    finish(c, run);
    EXPECT_EQ(run.errorCode, QStringLiteral("canceled"));
    EXPECT_FALSE(native->calls.contains(QStringLiteral("compress")));
    EXPECT_FALSE(native->calls.contains(QStringLiteral("cancelCompress")));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(Compression, CancelBeforeTheEndOfAPassThroughDeletesTheCopy) {
    Outcome run;
    auto c = start(VideoFile{input}, run);
    // Here too the probe is still pending. The copy is made all the same, and the check after
    // passThrough throws, which deletes it.
    test::await(c->cancel());
    finish(c, run);
    EXPECT_EQ(run.errorCode, QStringLiteral("canceled"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(Compression, CancelDuringTheNativeCallIsSentOnce) {
    // VideoInfo::fromMap takes a duration of 0 as unknown, and without a duration there is no
    // average bitrate to judge.
    native->probeAnswer.insert(QStringLiteral("durationMs"), 0);
    native->waitForCancel = true;
    Outcome run;
    auto c = start(VideoFile{input}, run);
    // Waits until the encode is running; an earlier cancel would be caught by the flag and never
    // reach the native side.
    ASSERT_TRUE(test::processUntil([&] { return run.progress.contains(0.5); }));
    test::await(c->cancel());
    // Returns at once, because the first call has already set the flag.
    test::await(c->cancel());
    finish(c, run);
    EXPECT_EQ(run.errorCode, QStringLiteral("canceled"));
    // The text shows that the error is the fake's own: the checks in compressBody throw "canceled"
    // without a message.
    EXPECT_EQ(run.errorText, QStringLiteral("canceled: stopped"));
    EXPECT_EQ(native->calls.count(QStringLiteral("cancelCompress")), 1);
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(run.closed);
}

TEST_F(Compression, APlatformWithoutVideoToolsSaysSo) {
    platform = std::make_shared<VideoToolsPlatform>(std::make_shared<MissingVideoNative>());
    Outcome run;
    finish(start(VideoFile{input}, run), run);
    // The probe fails as well, but passThrough swallows that, so the error names compress. It is
    // no VideoToolsException, so finish() fills in the text and no code.
    EXPECT_EQ(run.errorText, QStringLiteral("video_tools: compress is not implemented on this platform yet"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(Compression, BytesGoThroughAPrivateTemporaryFileThatIsGoneAfterwards) {
    const VideoTools tools(platform, [this] { return folder; });
    // Starts with the EBML signature of WebM, while the declared type below says nothing about
    // video.
    const QByteArray webm = QByteArray::fromHex("1A45DFA3") + "....webm" + QByteArray(100, '\0');
    const VideoInfo info = test::await(tools.probe(VideoBytes{webm, QStringLiteral("application/octet-stream")}));
    EXPECT_EQ(info.width, 1280);
    // The temporary input must be gone after a success, and further down after a failure too.
    EXPECT_TRUE(leftovers().isEmpty());
    // An empty picture must count as an error and not as a result.
    native->posterAnswer = QByteArray();
    try {
        test::await(tools.poster(VideoBytes{webm, std::nullopt}));
        ADD_FAILURE() << "no error";
    } catch (const VideoToolsException &e) {
        EXPECT_EQ(e.toString(), QStringLiteral("VideoToolsException(no_frame: empty poster)"));
    }
    // A string instead of a byte array must be refused as well.
    native->posterAnswer = QStringLiteral("not bytes");
    EXPECT_THROW(test::await(tools.poster(VideoFile{input})), VideoToolsException);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(LocalSource, TemporaryNamesAndTheStaleSweep) {
    QTemporaryDir dir;
    // With no type declared, the ending has to come from the bytes themselves.
    const QString webm = writeTemporaryInput(VideoBytes{QByteArray::fromHex("1A45DFA3") + "webm", std::nullopt}, dir.path());
    EXPECT_TRUE(webm.endsWith(QStringLiteral(".webm")));
    // Neither the bytes nor a declared type say anything, so .mp4 is the fallback.
    const QString unknown = writeTemporaryInput(VideoBytes{QByteArray("????"), std::nullopt}, dir.path());
    EXPECT_TRUE(unknown.endsWith(QStringLiteral(".mp4")));
    // The single byte tells nothing, so the declared type decides.
    const QString mov = writeTemporaryInput(VideoBytes{QByteArray("x"), QStringLiteral("video/quicktime")}, dir.path());
    EXPECT_TRUE(mov.endsWith(QStringLiteral(".mov")));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString old = dir.filePath(QStringLiteral("video_tools_old.mp4"));
    const auto writeAged = [](const QString &path, qint64 modifiedMs) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        // Unflushed data would be written at close and set the modification time anew, undoing the
        // next line.
        f.flush();
        ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs), QFileDevice::FileModificationTime));
    };
    writeAged(old, now - 2 * 3'600'000);
    const QString recent = dir.filePath(QStringLiteral("video_tools_recent.mp4"));
    // 59 minutes are 3,540,000 ms, just inside the limit of 3,600,000 ms used below, while the
    // file above is 7,200,000 ms old.
    writeAged(recent, now - 59 * 60'000);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("video_tools_x")));
    // One file goes: the recent one and those just written are younger than the limit, and the
    // directory with the same prefix must stay.
    EXPECT_EQ(sweepStale(dir.path(), now - 3'600'000), 1);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(recent));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("video_tools_x"))).isDir());
}
