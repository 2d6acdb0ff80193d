/*
 * Checks that a HEIC picture offered as an attachment is turned into a JPEG, and that one which is
 * refused or broken goes on unchanged. The oversized and truncated pictures are derived from one
 * stored fixture, by rewriting its declared size or cutting it. test::await runs a coroutine to
 * its result, so the tests read as plain sequences. The timing test needs a picture supplied
 * through the environment.
 */
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QtEndian>
#include <QtGui/QImage>

#include "tests/support/task_helpers.h"
#include "vantery/features/files/data/attachment_checks.h"
#include "vantery/features/files/data/heic_decoding.h"
#include "vantery/features/files/domain/file_intake.h"
#include "tests/support/test_paths.h"

using namespace vantery;
using namespace vantery::files;

namespace {

QByteArray fixture() {
    // EXPECT rather than ASSERT, which would need a void function.
    QFile f(vantery::test::besideTest(VANTERY_TEST_DATA_DIR "/photo_location/heic.heic"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Every image spatial extent declares `side` × `side` pixels.
QByteArray declaring(QByteArray bytes, quint32 side) {
    // Counted from the tag, 4 bytes of type and 4 of version and flags come before the width at 8
    // and the height at 12, both big-endian.
    for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4)) {
        qToBigEndian<quint32>(side, bytes.data() + at + 8);
        qToBigEndian<quint32>(side, bytes.data() + at + 12);
    }
    return bytes;
}

// Gives no content type, so the type must be worked out from the name or the bytes. read returns
// the whole picture whatever its argument.
class HeicFile final : public OfferedFile {
public:
    explicit HeicFile(QByteArray b) : _b(std::move(b)) {}
    std::optional<QString> name() const override { return QStringLiteral("IMG_0042.HEIC"); }
    std::optional<QString> contentType() const override { return std::nullopt; }
    QCoro::Task<FileRead> read(qint64) override { co_return FileRead{std::nullopt, _b.size(), _b}; }

private:
    QByteArray _b;
};

}  // namespace

TEST(HeicDecoding, PastedHeicComesOutJpeg) {
    PlatformImageConverter converter;
    const QByteArray heic = fixture();
    const PickedFile out = test::await(
        readOfferedAttachment(std::make_shared<HeicFile>(heic), QDateTime::currentDateTime(), converter));
    EXPECT_EQ(out.name, QStringLiteral("IMG_0042.jpg"));
    EXPECT_EQ(out.contentType, QStringLiteral("image/jpeg"));
    const QImage image = QImage::fromData(out.bytes, "JPEG");
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);
}

TEST(HeicDecoding, RefusedAndBrokenPicturesStayUnconverted) {
    PlatformImageConverter converter;
    const QByteArray huge = declaring(fixture(), 30000);
    EXPECT_EQ(test::await(converter.heicToJpeg(huge)), std::nullopt);
    // 15000 × 15000 is 225 million pixels, or 675 MB at three bytes each.
    const QByteArray wide = declaring(fixture(), 15000);  // under the side limit, over 512 MB decoded
    EXPECT_EQ(test::await(converter.heicToJpeg(wide)), std::nullopt);
    EXPECT_EQ(test::await(converter.heicToJpeg(fixture().left(200))), std::nullopt);
    EXPECT_EQ(test::await(converter.heicToJpeg(QByteArray("not a heic"))), std::nullopt);

    // The file goes on as HEIC.
    const PickedFile kept =
        test::await(readOfferedAttachment(std::make_shared<HeicFile>(huge), QDateTime::currentDateTime(), converter));
    EXPECT_EQ(kept.name, QStringLiteral("IMG_0042.HEIC"));
    EXPECT_EQ(kept.contentType, QStringLiteral("image/heic"));
}

// Set VANTERY_HEIC_12MP to a 12-megapixel HEIC to time its conversion on one thread.
TEST(HeicDecoding, TwelveMegapixelTiming) {
    const QByteArray path = qgetenv("VANTERY_HEIC_12MP");
    if (path.isEmpty()) GTEST_SKIP() << "VANTERY_HEIC_12MP not set";
    QFile f(QString::fromLocal8Bit(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray heic = f.readAll();
    // The file is read before the clock starts, and the decoder is called directly rather than
    // through the converter's task, so the figure covers the conversion alone.
    QElapsedTimer t;
    t.start();
    const std::optional<QByteArray> jpeg = decodeHeicToJpeg(heic, PlatformImageConverter::quality);
    const qint64 ms = t.elapsed();
    ASSERT_TRUE(jpeg);
    std::printf("12 MP HEIC to JPEG: %lld ms\n", static_cast<long long>(ms));
}
