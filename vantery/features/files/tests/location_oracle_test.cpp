// Photos and movies written by exiftool with GPS and place names in every block their format
// has: after stripping, exiftool finds no location tag, every other tag is as it was, and the
// file still decodes (Qt's readers, heif-convert, ffmpeg). The tools are test oracles only.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include "vantery/features/files/domain/photo_location/photo_location.h"
#include "vantery/features/files/tests/location_test_support.h"

namespace vantery::files {
namespace {

using namespace test;

// The folder comes from the environment at run time. Without the variable the path starts at
// /photo_location, and the fixtures are not found there.
QString fixture(const QString &name) {
    return qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/photo_location/") + name;
}

bool isLocationTag(const QString &key) {
    // The pattern is matched against the whole key, group included, so a tag in a group named GPS
    // counts as a location whatever its own name is.
    static const QRegularExpression location(QStringLiteral("gps|latitude|longitude|city|country|location|province"),
                                             QRegularExpression::CaseInsensitiveOption);
    return location.match(key).hasMatch();
}

// Every tag exiftool reads, as "Group:Name" -> value, without the file system's and derived ones.
QJsonObject tagsOf(const QString &path) {
    // The options ask for JSON, duplicate tags, specific group names such as IFD0, and raw values
    // without print formatting.
    const ToolRun run = runTool(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-a"),
                                                             QStringLiteral("-G1"), QStringLiteral("-n"), path});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    // The JSON output is an array with one object per file. Unreadable output gives an empty
    // object, which check() then rejects because it finds no location in the source.
    const QJsonObject all = QJsonDocument::fromJson(run.out).array().at(0).toObject();
    QJsonObject tags;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QString group = it.key().section(QLatin1Char(':'), 0, 0);
        // The two versions are separate files, so names and times differ between them, and
        // Composite values are computed from other tags. Comparing these would report changes that
        // stripping did not make.
        if (it.key() == QLatin1String("SourceFile") || group == QLatin1String("System") ||
            group == QLatin1String("ExifTool") || group == QLatin1String("Composite") ||
            group == QLatin1String("File")) {
            continue;
        }
        tags.insert(it.key(), it.value());
    }
    return tags;
}

// Location tags that still say something: an IIM dataset blanked in place reads as spaces.
QString locationTags(const QJsonObject &tags) {
    QStringList found;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        // Going through a variant turns numbers into text as well. QJsonValue::toString() gives an
        // empty string for a number, and a numeric latitude would pass as blank.
        if (isLocationTag(it.key()) && !it.value().toVariant().toString().trimmed().isEmpty()) {
            found << it.key() + QStringLiteral("=") + it.value().toVariant().toString();
        }
    }
    return found.join(QStringLiteral(", "));
}

// Selects by key alone, whatever the value, unlike locationTags().
QJsonObject withoutLocation(const QJsonObject &tags) {
    QJsonObject kept;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (!isLocationTag(it.key())) {
            kept.insert(it.key(), it.value());
        }
    }
    return kept;
}

enum class Decoder { qt, heif, ffmpeg };

void expectDecodes(const QString &path, Decoder decoder, const QString &folder) {
    switch (decoder) {
        case Decoder::qt: {
            QImageReader reader(path);
            const QImage image = reader.read();
            EXPECT_FALSE(image.isNull()) << reader.errorString().toStdString();
            break;
        }
        case Decoder::heif: {
            const ToolRun run =
                runTool(QStringLiteral("heif-convert"), {path, folder + QStringLiteral("/decoded.png")});
            EXPECT_EQ(run.exitCode, 0) << run.err.constData();
            EXPECT_FALSE(QImage(folder + QStringLiteral("/decoded.png")).isNull());
            break;
        }
        case Decoder::ffmpeg: {
            // The null output makes ffmpeg decode the streams without writing a file, and at this
            // log level it prints errors only. It can exit with 0 after damaged frames, so its
            // error output must be empty too.
            const ToolRun run = runTool(QStringLiteral("ffmpeg"),
                                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                         QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_TRUE(run.err.trimmed().isEmpty()) << run.err.constData();
            break;
        }
    }
}

// GoogleTest creates a new object for each test, so the tests do not share a folder, and the
// folder is deleted along with the object.
class LocationOracle : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *tool : {"exiftool", "heif-convert", "ffmpeg"}) {
            if (!hasTool(QString::fromLatin1(tool))) {
                // A fatal failure in SetUp() keeps the test body from running, so a missing tool
                // shows up as a failure and not as a silent pass.
                FAIL() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        ASSERT_TRUE(_folder.isValid());
    }

    // Strips `bytes`, writes both versions and checks them with the oracle.
    void check(const QString &name, const QByteArray &bytes, Decoder decoder, bool sameLength = true) {
        SCOPED_TRACE(name.toStdString());
        const QString before = _folder.filePath(QStringLiteral("before-") + name);
        const QString after = _folder.filePath(name);
        ASSERT_TRUE(writeAll(before, bytes));
        const QJsonObject tagsBefore = tagsOf(before);
        // Without a location in the source, the checks after stripping would pass without showing
        // anything. A failed ASSERT leaves only this function, so a caller's loop goes on to the
        // next fixture.
        ASSERT_FALSE(locationTags(tagsBefore).isEmpty()) << "the fixture carries a location";
        const QByteArray stripped = stripLocation(bytes);
        // Input without a location comes back sharing its buffer, so a separate buffer means that
        // something was edited.
        EXPECT_FALSE(stripped.isSharedWith(bytes));
        if (sameLength) {
            EXPECT_EQ(stripped.size(), bytes.size());
        }
        ASSERT_TRUE(writeAll(after, stripped));
        const QJsonObject tagsAfter = tagsOf(after);
        EXPECT_EQ(locationTags(tagsAfter).toStdString(), "");
        const QJsonObject kept = withoutLocation(tagsBefore);
        // This loop finds tags that were lost or changed, and the next one finds tags that were
        // added. Location keys may remain there, because a blanked dataset keeps its key and reads
        // as spaces.
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            EXPECT_EQ(tagsAfter.value(it.key()), it.value()) << it.key().toStdString();
        }
        for (auto it = tagsAfter.begin(); it != tagsAfter.end(); ++it) {
            EXPECT_TRUE(kept.contains(it.key()) || isLocationTag(it.key())) << "new tag " << it.key().toStdString();
        }
        expectDecodes(after, decoder, _folder.path());
        EXPECT_TRUE(stripLocation(stripped).isSharedWith(stripped)) << "a second pass finds nothing";
    }

    QTemporaryDir _folder;
};

TEST_F(LocationOracle, EveryFixtureLosesItsLocationAndNothingElse) {
    // Only the PNG may change its length. TIFF, HEIC and MP4 files store offsets counted from the
    // start of the file, which would point to the wrong place if bytes ahead of the data were
    // removed.
    const struct {
        const char *file;
        Decoder decoder;
        bool sameLength;
    } fixtures[] = {
        {"jpeg.jpg", Decoder::qt, true}, {"progressive.jpg", Decoder::qt, true}, {"tiff.tif", Decoder::qt, true},
        {"png.png", Decoder::qt, false}, {"webp.webp", Decoder::qt, true},       {"heic.heic", Decoder::heif, true},
        {"gif.gif", Decoder::qt, true},  {"mp4.mp4", Decoder::ffmpeg, true},     {"mov.mov", Decoder::ffmpeg, true},
    };
    for (const auto &f : fixtures) {
        check(QString::fromLatin1(f.file), readAll(fixture(QString::fromLatin1(f.file))), f.decoder, f.sameLength);
    }
}

TEST_F(LocationOracle, ExtendedXmpOfALargePacket) {
    // More XMP than one segment holds: exiftool writes the rest as extended XMP.
    const QString path = _folder.filePath(QStringLiteral("source.jpg"));
    // exiftool edits the file in place, so it works on a copy and the fixture stays as it is.
    ASSERT_TRUE(writeAll(path, readAll(fixture(QStringLiteral("jpeg.jpg")))));
    const ToolRun run =
        runTool(QStringLiteral("exiftool"),
                {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                 QStringLiteral("-XMP-dc:Description=") + QString(100'000, QLatin1Char('d')),
                 QStringLiteral("-XMP-exif:GPSAreaInformation=") + QString(10'000, QLatin1Char('g')), path});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QByteArray bytes = readAll(path);
    // A segment length has 16 bits, so 100,000 characters cannot fit in one segment. This confirms
    // that the extended form was really written before it is tested.
    ASSERT_TRUE(bytes.contains("http://ns.adobe.com/xmp/extension/"));
    check(QStringLiteral("extended.jpg"), bytes, Decoder::qt);
}

// The segments a walk that stopped at the first scan would miss: an Exif block between the
// scans of a progressive image, and a whole JPEG stored after the end of the image.
TEST_F(LocationOracle, SegmentsBetweenScansAndImagesAfterTheEnd) {
    const QByteArray progressive = readAll(fixture(QStringLiteral("progressive.jpg")));
    const QByteArray withGps = readAll(fixture(QStringLiteral("jpeg.jpg")));
    const qsizetype exifAt = withGps.indexOf(QByteArray("\xFF\xE1", 2));
    ASSERT_GT(exifAt, 0);
    // The stored length counts its own two bytes but not the marker, hence the 2 added: length
    // bytes 01 02 give 258 + 2 = 260. The casts keep bytes from 0x80 up from turning negative.
    const qsizetype exifLength = 2 + ((uchar(withGps[exifAt + 2]) << 8) | uchar(withGps[exifAt + 3]));
    const QByteArray exif = withGps.mid(exifAt, exifLength);
    const qsizetype firstScan = progressive.indexOf(QByteArray("\xFF\xDA", 2));
    // The search resumes behind the first marker. If there is no second scan the result is -1,
    // which the check below catches.
    const qsizetype secondScan = progressive.indexOf(QByteArray("\xFF\xDA", 2), firstScan + 2);
    ASSERT_GT(secondScan, firstScan);
    // Placed right before the second scan, after the first scan's entropy-coded data.
    QByteArray file = progressive;
    file.insert(secondScan, exif);
    file += withGps;

    const QByteArray stripped = stripLocation(file);
    // The slices below use positions from the unstripped file, so they are right only while the
    // length is the same.
    ASSERT_EQ(stripped.size(), file.size());
    QImage image;
    ASSERT_TRUE(image.loadFromData(stripped));
    EXPECT_EQ(image.size(), QSize(24, 16));
    // Read each part where exiftool looks for it: the block moved to the front of an image, and
    // the trailing image on its own.
    const QByteArray movedUp = QByteArray("\xFF\xD8", 2) + stripped.mid(secondScan, exifLength) +
                               stripped.mid(2, secondScan - 2) +
                               stripped.mid(secondScan + exifLength, progressive.size() - secondScan);
    const QByteArray trailing = stripped.mid(file.size() - withGps.size());
    for (const auto &[name, bytes] :
         {std::pair(QStringLiteral("between.jpg"), movedUp), std::pair(QStringLiteral("after.jpg"), trailing)}) {
        const QString path = _folder.filePath(name);
        ASSERT_TRUE(writeAll(path, bytes));
        EXPECT_EQ(locationTags(tagsOf(path)).toStdString(), "") << name.toStdString();
        // The camera make shows that exiftool did read the Exif block. Without it, finding no
        // location could just mean that the block was not seen.
        EXPECT_TRUE(tagsOf(path).contains(QStringLiteral("IFD0:Make"))) << name.toStdString();
        expectDecodes(path, Decoder::qt, _folder.path());
    }
}

}  // namespace
}  // namespace vantery::files
