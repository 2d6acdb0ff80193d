/*
 * Pins down how offered files get their names, how picture types are told from leading bytes, and
 * when a paste prefers files to text. The inputs are literals, a fixed time and small coroutines
 * standing in for the platform's answers, so the expected names can be written out in full. Tasks
 * are run to their end through test::await.
 */
#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/features/files/domain/file_intake.h"

using namespace vantery;
using namespace vantery::files;

namespace {

// Gives both sides of a comparison the same optional type, so a missing name and an empty one stay
// different.
std::optional<QString> nm(const char *text) { return QString::fromUtf8(text); }
// Generated names carry this time to the second: 23:59:05 on 31 December 2025 becomes
// 20251231_235905.
const QDateTime kNow(QDate(2025, 12, 31), QTime(23, 59, 5));

// Only the name varies; the type is fixed and a read gives an empty result, as the paste rule is
// tested without reading anything.
class NamedFile final : public OfferedFile {
public:
    explicit NamedFile(std::optional<QString> n) : _n(std::move(n)) {}
    std::optional<QString> name() const override { return _n; }
    std::optional<QString> contentType() const override { return QStringLiteral("image/png"); }
    QCoro::Task<FileRead> read(qint64) override { co_return FileRead{}; }

private:
    std::optional<QString> _n;
};

ClipboardOffer pictures(QList<std::optional<QString>> names, std::optional<QString> text) {
    ClipboardOffer offer;
    for (const auto &n : names) offer.files.append(std::make_shared<NamedFile>(n));
    offer.text = std::move(text);
    return offer;
}

QCoro::Task<std::optional<QUrl>> urlOf(std::optional<QUrl> url) { co_return url; }
// The co_return after the throw is never reached, but it makes this a coroutine. The exception is
// therefore kept in the task and comes out when that is awaited, not at the call.
QCoro::Task<std::optional<QUrl>> urlFails() {
    throw std::runtime_error("no url");
    co_return std::nullopt;
}
QCoro::Task<std::optional<QString>> nameOf(std::optional<QString> name) { co_return name; }

}  // namespace

TEST(FileIntakeNames, AttachmentNames) {
    struct Case {
        std::optional<QString> name;
        std::optional<QString> type;
        std::optional<QString> out;
    };
    // A name with an extension is kept even when the type disagrees, as with clip.mov. Without
    // one, a picture gets a stamped name, while a video keeps its own and gains .mp4, after
    // trailing dots and spaces are dropped: "clip. . " becomes clip.mp4.
    const Case cases[] = {
        {nm("photo.png"), nm("image/png"), nm("photo.png")},
        {nm("photo"), nm("image/png"), nm("IMG_20251231_235905.png")},
        {std::nullopt, nm("image/png"), nm("IMG_20251231_235905.png")},
        {nm("  "), nm("image/jpeg"), nm("IMG_20251231_235905.jpg")},
        {nm("report"), std::nullopt, nm("report")},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, nm("IMAGE/PNG"), std::nullopt},
        {nm("clip"), nm("video/mp4;codecs=x"), nm("clip.mp4")},
        {nm("clip. . "), nm("video/mp4"), nm("clip.mp4")},
        {nm("clip.mov"), nm("video/mp4"), nm("clip.mov")},
        {nm(" "), nm("VIDEO/MP4"), nm("VID_20251231_235905.mp4")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(attachmentNameFor(c.name, c.type, kNow), c.out)
            << c.name.value_or(QStringLiteral("<none>")).toStdString() << " "
            << c.type.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(FileIntakeNames, SniffImageType) {
    EXPECT_EQ(sniffImageType(QByteArray("\xFF\xD8\xFF\xE0", 4)), nm("image/jpeg"));
    EXPECT_EQ(sniffImageType(QByteArray("\x89PNG\r\n", 6)), nm("image/png"));
    EXPECT_EQ(sniffImageType("GIF89a"), nm("image/gif"));
    // The length is given because the data holds zero bytes; without it the array would end after
    // RIFF. Bytes 8 to 11 then tell WebP from other RIFF files such as AVI.
    EXPECT_EQ(sniffImageType(QByteArray("RIFF\0\0\0\0WEBP", 12)), nm("image/webp"));
    EXPECT_EQ(sniffImageType(QByteArray("RIFF\0\0\0\0AVI ", 12)), std::nullopt);
    EXPECT_EQ(sniffImageType("BM...."), nm("image/bmp"));
    // The literal is split because f is a hex digit and would otherwise be read as part of the
    // \x18 escape.
    EXPECT_EQ(sniffImageType(QByteArray("\0\0\0\x18" "ftypheic", 12)), nm("image/heic"));
    EXPECT_EQ(sniffImageType(QByteArray("\0\0\0\x18" "ftypmif1", 12)), nm("image/heif"));
    // Eleven bytes cut the four-letter brand short, so no type is given.
    EXPECT_EQ(sniffImageType(QByteArray("\0\0\0\x18" "ftyphei", 11)), std::nullopt);
}

TEST(FileIntakeNames, KeyboardContentAndUris) {
    // The last part, 42, has no extension, so the name is made from the type.
    EXPECT_EQ(KeyboardOfferedFile::of(QStringLiteral("content://x/images/42"), QStringLiteral("image/gif"), {})->name(),
              nm("keyboard.gif"));
    EXPECT_EQ(KeyboardOfferedFile::of(QStringLiteral("content://x/cat.webp"), QStringLiteral("image/webp"), {})->name(),
              nm("cat.webp"));
    EXPECT_EQ(KeyboardOfferedFile::of(QStringLiteral("::"), QStringLiteral("image/jpeg"), {})->name(), nm("keyboard.jpg"));
    EXPECT_EQ(KeyboardOfferedFile::of(QStringLiteral("content://x/y"), QStringLiteral("text/plain"), {})->name(),
              std::nullopt);
    auto file = KeyboardOfferedFile::of(QStringLiteral("content://x/a.png"), QStringLiteral("image/png"),
                                        QByteArray("12345"));
    // Over the limit, the size is still reported without the bytes. A limit equal to the size is
    // enough.
    const FileRead small = test::await(file->read(4));
    EXPECT_EQ(small.size, 5);
    EXPECT_FALSE(small.bytes);
    EXPECT_EQ(test::await(file->read(5)).bytes, std::optional<QByteArray>("12345"));

    EXPECT_EQ(fileNameOfUri(QUrl(QStringLiteral("file:///tmp/my%20file.txt"))), nm("my file.txt"));
    EXPECT_EQ(fileNameOfUri(QUrl(QStringLiteral("file:///tmp/"))), std::nullopt);
}

TEST(FileIntakeNames, OfferedFileName) {
    int errors = 0;
    const auto onError = [&errors](std::exception_ptr) { ++errors; };
    // The inner lambdas copy their value because the outer parameter is gone when they are called.
    // They only start nameOf or urlOf, which keep their own copy.
    const auto named = [](std::optional<QString> n) { return [n] { return nameOf(n); }; };
    const auto url = [](std::optional<QUrl> u) { return [u] { return urlOf(u); }; };
    // The name in the URL wins over the separate one, and %23 is decoded to #.
    EXPECT_EQ(test::await(offeredFileName(url(QUrl(QStringLiteral("file:///a/b%23c.png"))), onError, named(nm("x")))),
              nm("b#c.png"));
    EXPECT_EQ(test::await(offeredFileName(url(QUrl(QStringLiteral("file:///a/"))), onError, named(nm("x.png")))),
              nm("x.png"));
    EXPECT_EQ(test::await(offeredFileName({}, onError, named(nm("")))), std::nullopt);
    EXPECT_EQ(test::await(offeredFileName([] { return urlFails(); }, onError, named(nm("y.png")))), nm("y.png"));
    // Only the URL that threw was reported. A URL without a file name, or no URL source at all, is
    // not an error.
    EXPECT_EQ(errors, 1);
}

TEST(FileIntakeNames, PasteTakesFiles) {
    EXPECT_FALSE(pasteTakesFiles(std::nullopt));
    ClipboardOffer fromFiles = pictures({nm("a.txt")}, nm("anything at all"));
    fromFiles.fromFileItems = true;
    EXPECT_TRUE(pasteTakesFiles(fromFiles));
    EXPECT_TRUE(pasteTakesFiles(pictures({nm("cat.png")}, nm("cat.png"))));
    // The text is compared line by line with the names, ignoring blank lines, line endings and
    // surrounding spaces, so this leaves cat.png and dog.png.
    EXPECT_TRUE(pasteTakesFiles(pictures({nm("cat.png"), nm("dog.png")}, nm("\r\n cat.png \r\n\r\ndog.png\n"))));
    EXPECT_FALSE(pasteTakesFiles(pictures({nm("cat.png")}, nm("look at this"))));
    EXPECT_FALSE(pasteTakesFiles(pictures({std::nullopt}, nm("cat.png"))));
    EXPECT_TRUE(pasteTakesFiles(pictures({std::nullopt}, std::nullopt)));
    // Text of nothing but white space counts as no text, so even a nameless picture is taken.
    EXPECT_TRUE(pasteTakesFiles(pictures({std::nullopt}, nm("  \n"))));
}
