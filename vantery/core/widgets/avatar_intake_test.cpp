/*
 * Builds pictures in memory, passes them to the avatar intake functions and checks what comes back
 * or is thrown. The tests cover three rules: the type is read from the content, location metadata
 * goes while the picture stays upright, and an offered file needs both a fitting name and fitting
 * content. The helpers above the tests make the input bytes, so no sample files are needed.
 */
#include "vantery/core/widgets/avatar_intake.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// The buffer writes straight into `out`. Qt picks the encoder by `format`, and one with no writer
// plugin leaves the array empty, so the WebP and TIFF cases depend on Qt's image format plugins.
QByteArray encoded(QSize size, const char *format, QColor color = Qt::red) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// A JPEG with an Exif block saying "rotate 90° clockwise" and a GPS marker text.
QByteArray jpegWithExif(QSize size) {
    const QByteArray jpeg = encoded(size, "jpg");
    // Lengths are given explicitly because the literals contain zero bytes, at which a plain C
    // string would end.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                               // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12);  // orientation = 6
    tiff += QByteArray("\0\0\0\0", 4);                             // no next directory
    tiff += "GPS 52.5200N 13.4050E";
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker. Here that is 6 + 47 + 2
    // = 55, written high byte first as 0x00 0x37.
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1.append(char(length >> 8));
    app1.append(char(length & 0xFF));
    app1 += payload;
    // The first two bytes mark the start of a JPEG and must stay in front, so the new segment goes
    // right after them.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

QSize sizeOf(const QByteArray &bytes) {
    QImage image = QImage::fromData(bytes);
    return image.size();
}

TEST(AvatarIntake, TypesAreReadFromTheBytes) {
    EXPECT_EQ(sniffAvatarType(encoded({8, 8}, "jpg")), QStringLiteral("image/jpeg"));
    EXPECT_EQ(sniffAvatarType(encoded({8, 8}, "png")), QStringLiteral("image/png"));
    EXPECT_EQ(sniffAvatarType(encoded({8, 8}, "webp")), QStringLiteral("image/webp"));
    // These ten bytes are no decodable picture, so the match has to come from the signature alone.
    EXPECT_EQ(sniffAvatarType(QByteArray("GIF89a....")), QStringLiteral("image/gif"));
    EXPECT_EQ(sniffAvatarType(encoded({8, 8}, "tiff")), QString());
    try {
        avatarFileOf(QStringLiteral("scan.tiff"), encoded({8, 8}, "tiff"));
        // FAIL() returns from the test, so the checks in the handler run only when the exception
        // came.
        FAIL() << "a TIFF is refused";
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), std::optional<QString>(QStringLiteral("unsupported_type")));
        EXPECT_EQ(e.messageIn(englishL10n()), QStringLiteral("Choose a JPEG, PNG, WebP or GIF image."));
    }
}

TEST(AvatarIntake, LocationMetadataIsDroppedAndOrientationKept) {
    const QByteArray withExif = jpegWithExif({40, 20});
    ASSERT_EQ(sniffAvatarType(withExif), QStringLiteral("image/jpeg"));
    const PickedFile file = avatarFileOf(QStringLiteral("me.jpg"), withExif);
    EXPECT_EQ(file.contentType, QStringLiteral("image/jpeg"));
    EXPECT_FALSE(file.bytes.contains("GPS 52.5200N"));
    EXPECT_FALSE(file.bytes.contains(QByteArray("Exif\0\0", 6)));
    // The decoder does not apply orientation by default, so 20x40 means the stored pixels
    // themselves were turned. Dropping the tag without turning them would leave 40x20, lying on
    // its side.
    EXPECT_EQ(sizeOf(file.bytes), QSize(20, 40)) << "turned upright before the metadata went";
    const QByteArray plain = encoded({40, 20}, "jpg");
    // Compared byte for byte: encoding a JPEG again would normally change it and cost quality.
    EXPECT_EQ(avatarFileOf(QStringLiteral("me.jpg"), plain).bytes, plain) << "nothing to drop: unchanged";
}

TEST(AvatarIntake, DroppedFilesAreCheckedByNameAndContent) {
    QTemporaryDir dir;
    // The file is closed, and so flushed, when the lambda returns, before the reader opens it by
    // its URL.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return QUrl::fromLocalFile(f.fileName());
    };
    const PickedFile ok = readOfferedAvatar(write(QStringLiteral("a.png"), encoded({8, 8}, "png")), {});
    EXPECT_EQ(ok.name, QStringLiteral("a.png"));
    // Valid PNG bytes do not make up for a wrong extension, nor, in the next check, a right
    // extension for wrong bytes.
    EXPECT_THROW(readOfferedAvatar(write(QStringLiteral("a.txt"), encoded({8, 8}, "png")), {}), AppException);
    EXPECT_THROW(readOfferedAvatar(write(QStringLiteral("b.png"), QByteArray("hello")), {}), AppException);
}

}  // namespace
}  // namespace vantery
