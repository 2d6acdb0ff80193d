/*
 * Checks how a picked file loses its location data and how a HEIC photo is turned into a JPEG on
 * the way. withoutLocation is tested by itself first: the same file comes back when nothing had to
 * change, a new in-memory file when bytes were edited, and an AppException when the metadata can't
 * be read. preparedPhoto then runs against a scripted converter, which shows the order of
 * converting and stripping. The name and brand helpers behind that step come last.
 */
#include "vantery/features/files/data/location_stripping.h"

#include <gtest/gtest.h>

#include <QtCore/QtGlobal>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/data/heic_conversion.h"
#include "vantery/features/files/domain/photo_location/format_error.h"
#include "vantery/features/files/tests/location_test_support.h"

namespace vantery::files {
namespace {

using namespace files::test;

// A file held in memory has no path and a size of 0; its length is that of `bytes`.
PickedFile inMemory(const QString &name, const QByteArray &bytes, const QString &type) {
    return PickedFile{name, bytes, std::nullopt, 0, false, type, false};
}

QByteArray jpegWithGpsBytes() { return jpegOf(exifSegment(gpsTiff(true).bytes)); }

TEST(WithoutLocation, UnchangedFilesComeBackAsTheVeryFile) {
    const PickedFile plain = inMemory(QStringLiteral("a.jpg"), jpegOf(QByteArray()), QStringLiteral("image/jpeg"));
    EXPECT_TRUE(isSameFile(withoutLocation(plain), plain));
    // The reverse of inMemory: empty bytes, with a path and a size instead. The test does not
    // create the file, so an unchanged result must not depend on its contents.
    const PickedFile onDisk{
        QStringLiteral("clip.mov"),        QByteArray(), QStringLiteral("/tmp/clip.mov"), 5'000'000, false,
        QStringLiteral("video/quicktime"), true};
    EXPECT_TRUE(isSameFile(withoutLocation(onDisk), onDisk));
    const PickedFile pdf =
        inMemory(QStringLiteral("a.pdf"), QByteArray("%PDF-1.4 ..."), QStringLiteral("application/pdf"));
    EXPECT_TRUE(isSameFile(withoutLocation(pdf), pdf));
}

TEST(WithoutLocation, AStrippedPhotoIsANewInMemoryFileWithItsNameAndType) {
    const PickedFile photo{
        QStringLiteral("beach.jpg"), jpegWithGpsBytes(), std::nullopt, 0, true, QStringLiteral("image/jpeg"), true};
    const PickedFile out = withoutLocation(photo);
    EXPECT_FALSE(isSameFile(out, photo));
    EXPECT_EQ(out.name, photo.name);
    EXPECT_EQ(out.contentType, photo.contentType);
    // Location is blanked inside the JPEG rather than cut out, so the length stays while the bytes
    // differ.
    EXPECT_EQ(out.bytes.size(), photo.bytes.size());
    EXPECT_NE(out.bytes, photo.bytes);
    EXPECT_FALSE(out.path);
    EXPECT_EQ(out.size, 0);
    EXPECT_FALSE(out.movable);
    EXPECT_FALSE(out.compress);
    // QByteArray shares its buffer between copies, so an edit made without detaching would show up
    // in `photo`. The comparison uses a freshly built array for that reason.
    EXPECT_EQ(photo.bytes, jpegWithGpsBytes()) << "the caller's bytes are never changed";
}

// Qt's message handler is a plain function pointer without captures, so the lines go to a global
// that the test clears before use.
QStringList gDebugLines;
void captureDebug(QtMsgType, const QMessageLogContext &, const QString &message) { gDebugLines << message; }

TEST(WithoutLocation, UnreadableMetadataRefusesTheFile) {
    // A big-endian TIFF header whose first IFD offset reads 0x00004000, which is 16384, in a file
    // of 8 bytes.
    const PickedFile tiff =
        inMemory(QStringLiteral("scan.tif"), QByteArray("MM\0\x2A\0\0\x40\0", 8), QStringLiteral("image/tiff"));
    gDebugLines.clear();
    // The handler applies to the whole process, so the previous one is kept and put back before
    // the lines are compared.
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    try {
        withoutLocation(tiff);
        ADD_FAILURE() << "accepted";
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("unreadable_metadata"));
        EXPECT_EQ(e.message(), QStringLiteral("That file can't be uploaded."));
        EXPECT_FALSE(e.isServer());
        // The parser's error is carried as the cause, and rethrowing it is how its type can be
        // checked.
        EXPECT_THROW(std::rethrow_exception(e.cause()), LocationFormatError);
    }
    qInstallMessageHandler(previous);
    // Comparing the whole list also proves that nothing else was logged, such as the file's name.
    EXPECT_EQ(gDebugLines, QStringList{QStringLiteral("files: location metadata unreadable: LocationFormatError")});
}

// Unset `answer` means no conversion took place; an empty array is a separate case that must also
// leave the HEIC as it was.
class FakeConverter : public ImageConverter {
public:
    std::optional<QByteArray> answer;
    int calls = 0;
    QCoro::Task<std::optional<QByteArray>> heicToJpeg(QByteArray) override {
        ++calls;
        std::optional<QByteArray> copy = answer;
        co_return copy;
    }
};

TEST(PreparedPhoto, HeicIsConvertedFirstAndStrippedSecond) {
    FakeConverter converter;
    converter.answer = jpegWithGpsBytes();
    const QByteArray heic = box("ftyp", QByteArray("heic") + be32(0) + "mif1") + box("mdat", "x");
    const PickedFile out = vantery::test::await(preparedPhoto(
        inMemory(QStringLiteral("IMG_0042.HEIC"), heic, QStringLiteral("application/octet-stream")), converter));
    EXPECT_EQ(converter.calls, 1);
    EXPECT_EQ(out.name, QStringLiteral("IMG_0042.jpg"));
    EXPECT_EQ(out.contentType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(out.bytes.size(), converter.answer->size());
    EXPECT_NE(out.bytes, *converter.answer) << "the converted JPEG was stripped";

    // No answer: the HEIC goes on as it was, still stripped of what it carries.
    converter.answer.reset();
    const PickedFile kept = inMemory(QStringLiteral(".heic"), heic, QStringLiteral("image/heic"));
    const PickedFile same = vantery::test::await(preparedPhoto(kept, converter));
    EXPECT_TRUE(isSameFile(same, kept));
    converter.answer = QByteArray();
    EXPECT_TRUE(isSameFile(vantery::test::await(preparedPhoto(kept, converter)), kept))
        << "an empty answer keeps the file";

    const PickedFile jpeg = inMemory(QStringLiteral("a.jpg"), jpegOf(QByteArray()), QStringLiteral("image/jpeg"));
    EXPECT_TRUE(isSameFile(vantery::test::await(preparedPhoto(jpeg, converter)), jpeg));
    // One call converted, one had no answer and one had an empty answer; the JPEG adds none.
    EXPECT_EQ(converter.calls, 3) << "a JPEG is not sent to the converter";
}

TEST(HeicConversion, NamesAndBrands) {
    EXPECT_EQ(jpegFileName(QStringLiteral("IMG_0042.HEIC")), QStringLiteral("IMG_0042.jpg"));
    EXPECT_EQ(jpegFileName(QStringLiteral("IMG_0042")), QStringLiteral("IMG_0042.jpg"));
    // Nothing is left once the suffix is removed, so a default name is used.
    EXPECT_EQ(jpegFileName(QStringLiteral(".heic")), QStringLiteral("photo.jpg"));
    EXPECT_EQ(jpegFileName(QStringLiteral("archive.tar.heic")), QStringLiteral("archive.tar.jpg"));
    // Four size bytes and "ftyp" put the brand at offsets 8 to 11, twelve bytes in all.
    const auto file = [](const QByteArray &brand, const QString &type) {
        return PickedFile{QStringLiteral("x"), QByteArray(4, 0) + "ftyp" + brand, std::nullopt, 0, false, type, false};
    };
    EXPECT_TRUE(isHeif(file("heic", QStringLiteral("application/octet-stream"))));
    EXPECT_FALSE(isHeif(file("avif", QStringLiteral("application/octet-stream"))));
    EXPECT_FALSE(isHeif(file("mif2", QStringLiteral("IMAGE/HEIC"))));
    EXPECT_TRUE(isHeif(file("xxxx", QStringLiteral("image/heif"))));
    // Eleven bytes end one short of a complete brand.
    EXPECT_FALSE(isHeif(PickedFile{QStringLiteral("x"), QByteArray(11, 0), std::nullopt, 0, false, QString(), false}));
}

}  // namespace
}  // namespace vantery::files
