#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>

#include "tests/support/task_helpers.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/domain/blurhash.h"
#include "vantery/features/files/domain/image_display.h"
#include "vantery/features/files/presentation/attachment_view.h"
#include "vantery/features/files/presentation/file_opening.h"
#include "vantery/features/files/presentation/image_attachment.h"
#include "vantery/features/files/presentation/link_preview_pictures.h"
#include "vantery/features/files/presentation/remote_file_image.h"

namespace vantery::files {
namespace {

FileInfo row(const QString &type, FileStatus status, std::optional<qint64> w = {}, std::optional<qint64> h = {},
             qint64 size = 1000) {
    FileInfo f;
    f.id = QStringLiteral("f1");
    f.fileName = QStringLiteral("name");
    f.contentType = type;
    f.status = status;
    f.width = w;
    f.height = h;
    f.sizeBytes = size;
    return f;
}

TEST(ImageAttachmentSize, FitsInA320BoxKeepingItsShape) {
    struct Case {
        std::optional<qint64> w, h;
        QSizeF want;
    } cases[] = {
        {4000, 3000, {320, 240}}, {1000, 2000, {160, 320}}, {{}, {}, {320, 240}},
        {0, 100, {320, 240}},     {3000, 1000, {320, 106.6667}}, {320, 320, {320, 320}},
    };
    for (const Case &c : cases) {
        const QSizeF got = ImageAttachment::sizeOf(row(QStringLiteral("image/png"), FileStatus::ready, c.w, c.h));
        EXPECT_NEAR(got.width(), c.want.width(), 0.01);
        EXPECT_NEAR(got.height(), c.want.height(), 0.01);
    }
    // A video without its facts is 16:9.
    const QSizeF video = imageDisplaySize(std::nullopt, 16.0 / 9.0);
    EXPECT_EQ(video, QSizeF(320, 180));
}

// The viewer's page: a picture shown whole, enlarged only where it may be.
TEST(ViewerContentSize, FitsThePageKeepingItsShape) {
    struct Case {
        QSizeF picture, box;
        bool enlarge;
        QSizeF want;
    } cases[] = {
        {{2560, 1920}, {1280, 744}, true, {992, 744}},    // a camera photo in a desktop window
        {{2560, 1920}, {1280, 744}, false, {992, 744}},   // larger than the page: always made smaller
        {{320, 240}, {1280, 744}, true, {992, 744}},      // a preview standing in for the file
        {{320, 240}, {1280, 744}, false, {320, 240}},     // without the cache: never enlarged
        {{1000, 4000}, {1280, 744}, true, {186, 744}},    // tall
        {{4000, 500}, {1280, 744}, true, {1280, 160}},    // wide
        {{0, 100}, {1280, 744}, true, {0, 0}},
    };
    for (const Case &c : cases) {
        const QSizeF got = containedSize(c.picture, c.box, c.enlarge);
        EXPECT_NEAR(got.width(), c.want.width(), 0.5) << c.picture.width() << "x" << c.picture.height();
        EXPECT_NEAR(got.height(), c.want.height(), 0.5) << c.picture.width() << "x" << c.picture.height();
    }
}

TEST(ImageAttachmentSize, OnlySmallGifsAndWebpsAnimate) {
    EXPECT_TRUE(animatesInTimeline(row(QStringLiteral("image/gif"), FileStatus::ready, {}, {}, 8'388'608)));
    EXPECT_FALSE(animatesInTimeline(row(QStringLiteral("image/gif"), FileStatus::ready, {}, {}, 8'388'609)));
    EXPECT_TRUE(animatesInTimeline(row(QStringLiteral("image/webp"), FileStatus::ready, {}, {}, 10)));
    EXPECT_FALSE(animatesInTimeline(row(QStringLiteral("image/png"), FileStatus::ready, {}, {}, 10)));
}

TEST(TextPreviews, OnlySmallReadyTextFilesHaveOne) {
    FileInfo json = row(QStringLiteral("application/json"), FileStatus::ready, {}, {}, 1'048'576);
    json.fileName = QStringLiteral("data.json");
    EXPECT_TRUE(showsTextPreview(json));
    json.sizeBytes = 1'048'577;
    EXPECT_FALSE(showsTextPreview(json));
    json.sizeBytes = 10;
    json.status = FileStatus::pending;
    EXPECT_FALSE(showsTextPreview(json));
    FileInfo pdf = row(QStringLiteral("application/pdf"), FileStatus::ready, {}, {}, 10);
    pdf.fileName = QStringLiteral("report.pdf");
    EXPECT_FALSE(showsTextPreview(pdf));
}

TEST(AttachmentCases, EachRowGetsItsView) {
    std::optional<FileInfo> remembered;
    auto caseOf = [&](FileFacts facts) { return attachmentCaseOf(facts, remembered); };
    EXPECT_EQ(caseOf({true, {}, false}), AttachmentCase::placeholder);
    EXPECT_EQ(caseOf({false, {}, true}), AttachmentCase::errorTile);
    EXPECT_EQ(caseOf({false, {}, false}), AttachmentCase::unavailable);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("image/png"), FileStatus::pending), false}),
              AttachmentCase::uploadingImage);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("image/png"), FileStatus::ready), false}), AttachmentCase::image);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("application/pdf"), FileStatus::ready), false}),
              AttachmentCase::file);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("application/pdf"), FileStatus::pending), false}),
              AttachmentCase::uploadingFile);
    // "image/heic" is not one of the pictures shown in place.
    EXPECT_EQ(caseOf({false, row(QStringLiteral("image/heic"), FileStatus::ready), false}), AttachmentCase::file);
    // A video still uploading is kept while its row reloads, and forgotten once ready.
    EXPECT_EQ(caseOf({false, row(QStringLiteral("video/mp4"), FileStatus::pending), false}), AttachmentCase::video);
    EXPECT_EQ(caseOf({true, {}, false}), AttachmentCase::pendingVideo);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("video/mp4"), FileStatus::ready), false}), AttachmentCase::video);
    EXPECT_EQ(caseOf({true, {}, false}), AttachmentCase::placeholder);
}

TEST(OpeningFiles, ProgramsAreNeverHandedToTheDesktop) {
    struct Case {
        const char *name;
        QByteArray head;
        bool runs;
    } cases[] = {
        {"report.pdf", "%PDF-1.7", false},
        {"notes.txt", "hello", false},
        {"photo.jpg", "\xff\xd8\xff", false},
        {"tool", "\x7f" "ELF\x02\x01", true},
        {"setup.pdf", "MZ\x90\x00", true},
        {"run.txt", "#!/bin/sh\nrm -rf ~", true},
        {"launcher.desktop", "", true},
        {"innocent.txt", "# a comment\n\n[Desktop Entry]\nExec=sh", true},
        {"App.AppImage", "", true},
        {"installer.RUN", "", true},
        {"script.sh. ", "", true},
        {"universal", QByteArray("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8), true},
        {"macho", QByteArray("\xcf\xfa\xed\xfe", 4), true},
        {"data.csv", "a,b\n1,2", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(couldRunAsProgram(QString::fromUtf8(c.name), c.head), c.runs) << c.name;
    }
}

TEST(BlurhashPlaceholder, DecodesOnceAndEmptiesItsStoreAbove200) {
    EXPECT_FALSE(blurhashBitmap(std::nullopt));
    EXPECT_FALSE(blurhashBitmap(QStringLiteral("")));
    EXPECT_FALSE(blurhashBitmap(QStringLiteral("L00000")));
    EXPECT_FALSE(blurhashBitmap(QStringLiteral("L00000fQfQfQfQfQfQfQfQfQfQf!")));
    const QString black = QStringLiteral("L00000fQfQfQfQfQfQfQfQfQfQfQ");
    const std::optional<QByteArray> bmp = blurhashBitmap(black);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->size(), 2358);
    EXPECT_EQ(blurhashPicture(black).size(), QSize(32, 24));
    // 201 distinct hashes from pictures of different greys.
    QStringList hashes;
    for (int i = 0; hashes.size() < 202 && i < 4096; ++i) {
        QByteArray pixels(32 * 24 * 4, 0);
        for (int p = 0; p < 32 * 24; ++p) {
            pixels[p * 4] = char(i % 256);
            pixels[p * 4 + 1] = char((i / 16) * 16 % 256);
            pixels[p * 4 + 2] = char((p * (i + 1)) % 256);
            pixels[p * 4 + 3] = char(255);
        }
        const QString h = encodeBlurhash(pixels, 32, 24);
        if (!hashes.contains(h) && h != black) hashes << h;
    }
    ASSERT_EQ(hashes.size(), 202);
    // Fill up to exactly 201 entries (black is one of them).
    for (int i = 0; blurhashBitmapCount() < 201; ++i) blurhashBitmap(hashes[i]);
    EXPECT_EQ(blurhashBitmapCount(), 201);
    blurhashBitmap(black);  // already there: nothing changes
    EXPECT_EQ(blurhashBitmapCount(), 201);
    blurhashBitmap(hashes[201]);
    EXPECT_EQ(blurhashBitmapCount(), 1);

    QImage box(40, 30, QImage::Format_ARGB32);
    box.fill(Qt::white);
    QPainter p(&box);
    paintBlurhashPlaceholder(p, QRectF(0, 0, 40, 30), QStringLiteral("bad"), QColor(10, 20, 30));
    p.end();
    EXPECT_EQ(box.pixelColor(20, 15), QColor(10, 20, 30));
}

TEST(FileImages, KeysCompareByTheirFieldsOnly) {
    auto cache = std::make_shared<CachedFiles>(QStringLiteral("org-a"), nullptr, nullptr, nullptr);
    auto other = std::make_shared<CachedFiles>(QStringLiteral("org-b"), nullptr, nullptr, nullptr);
    const FileImage preview = cachedFileImage(QStringLiteral("f"), cache, CachedImageKind::preview);
    EXPECT_NE(preview, cachedFileImage(QStringLiteral("f"), cache, CachedImageKind::full));
    EXPECT_NE(preview, cachedFileImage(QStringLiteral("f"), other, CachedImageKind::preview));
    const auto again = std::make_shared<CachedFiles>(QStringLiteral("org-a"), nullptr, nullptr, nullptr);
    const FileImage same = cachedFileImage(QStringLiteral("f"), again, CachedImageKind::preview);
    EXPECT_EQ(preview, same);
    EXPECT_EQ(qHash(preview), qHash(same));
    EXPECT_EQ(preview.text(), QStringLiteral("CachedFileImage(f, preview)"));
    EXPECT_EQ(preview.debugLabel(), QStringLiteral("file:f:preview"));
    EXPECT_NE(remoteFileImage(QStringLiteral("f"), nullptr), remoteThumbnailImage(QStringLiteral("f"), nullptr, nullptr));
}

QCoro::Task<QByteArray> bytesOnce(int *calls, QByteArray bytes) {
    ++*calls;
    co_return bytes;
}

QCoro::Task<QByteArray> failing(int *calls) {
    ++*calls;
    throw NoThumbnail();
    co_return QByteArray();
}

QByteArray png(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

TEST(FilePictures, APalettePictureKeepsItsColoursWhenDecodedSmaller) {
    QImage mono(1200, 900, QImage::Format_Mono);
    mono.setColorTable({qRgb(224, 48, 48), qRgb(32, 64, 224)});
    mono.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(mono.save(&buffer, "PNG"));
    const QImage small = decodePicture(bytes, QSize(160, 120));
    ASSERT_EQ(small.size(), QSize(160, 120));
    for (const QPoint p : {QPoint(0, 0), QPoint(80, 60), QPoint(159, 119)}) {
        EXPECT_EQ(small.pixelColor(p), QColor(224, 48, 48));
    }
    // The decode covers the asked box, keeping the picture's shape.
    EXPECT_EQ(decodePicture(png(QSize(400, 200)), QSize(100, 100)).size(), QSize(200, 100));
}

TEST(FilePictures, LoadsOnceDecodesAtTheShownSizeAndForgetsFailures) {
    FilePictures pictures;
    int calls = 0;
    FileImage image;
    image.source = FileImage::Source::cachedFile;
    image.id = QStringLiteral("f");
    const QByteArray bytes = png(QSize(4000, 3000));
    image.load = [&calls, bytes] { return bytesOnce(&calls, bytes); };
    EXPECT_TRUE(pictures.picture(image, QSize(640, 480)).isNull());
    EXPECT_TRUE(pictures.picture(image, QSize(320, 240)).isNull());
    ASSERT_TRUE(test::processUntil([&] {
        return pictures.state(image, QSize(640, 480)) == FilePictures::State::ready &&
               pictures.state(image, QSize(320, 240)) == FilePictures::State::ready;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pictures.picture(image, QSize(640, 480)).size(), QSize(640, 480));
    EXPECT_EQ(pictures.picture(image, QSize(320, 240)).size(), QSize(320, 240));

    int thumbCalls = 0;
    FileImage thumb;
    thumb.source = FileImage::Source::remoteThumbnail;
    thumb.id = QStringLiteral("t");
    thumb.load = [&thumbCalls] { return failing(&thumbCalls); };
    pictures.picture(thumb, QSize(10, 10));
    ASSERT_TRUE(test::processUntil([&] { return pictures.state(thumb, QSize(10, 10)) == FilePictures::State::missing &&
                                                thumbCalls == 1; }));
    pictures.picture(thumb, QSize(10, 10));
    ASSERT_TRUE(test::processUntil([&] { return thumbCalls == 2; }));
    ASSERT_TRUE(test::processUntil([&] { return pictures.state(thumb, QSize(10, 10)) == FilePictures::State::missing; }));

    // A whole remote file's failure stays with its entry.
    int remoteCalls = 0;
    FileImage remote;
    remote.source = FileImage::Source::remoteFile;
    remote.id = QStringLiteral("r");
    remote.load = [&remoteCalls] { return failing(&remoteCalls); };
    pictures.picture(remote, QSize(10, 10));
    ASSERT_TRUE(test::processUntil([&] { return pictures.state(remote, QSize(10, 10)) == FilePictures::State::failed; }));
    test::drainEvents();
    pictures.picture(remote, QSize(10, 10));
    test::drainEvents();
    EXPECT_EQ(remoteCalls, 1);
}


// A preview image cache that holds the keys it was given (counting reads) and nothing else.
class HeldPreviewImages final : public LinkPreviewImageCache {
public:
    QHash<QString, QByteArray> held;
    int reads = 0;
    QCoro::Task<std::optional<QByteArray>> read(QString key) override {
        ++reads;
        if (!held.contains(key)) co_return std::nullopt;
        co_return held.value(key);
    }
    QCoro::Task<void> write(QString, QByteArray, QString) override { co_return; }
};

TEST(LinkPreviewPictures, CardsShowTheirImageAndAFailedOneIsAskedAgainOnlyByANewStore) {
    auto held = std::make_shared<HeldPreviewImages>();
    held->held.insert(QStringLiteral("og/a.webp"), png(QSize(1200, 630)));
    // No repository and no message id: a key the cache lacks has no address and fails.
    auto images = std::make_shared<LinkPreviewImages>(QStringLiteral("org-a"), nullptr, LinkPreviewDownload(), held);
    auto elsewhere = std::make_shared<LinkPreviewImages>(QStringLiteral("org-b"), nullptr, LinkPreviewDownload(), held);

    const FileImage key = linkPreviewImage(QStringLiteral("og/a.webp"), images, QStringLiteral("m1"));
    EXPECT_EQ(key, linkPreviewImage(QStringLiteral("og/a.webp"), images, std::nullopt));
    EXPECT_EQ(qHash(key), qHash(linkPreviewImage(QStringLiteral("og/a.webp"), images, std::nullopt)));
    EXPECT_NE(key, linkPreviewImage(QStringLiteral("og/a.webp"), elsewhere, std::nullopt));
    EXPECT_NE(key, linkPreviewImage(QStringLiteral("og/b.webp"), images, std::nullopt));
    EXPECT_EQ(key.text(), QStringLiteral("LinkPreviewImage"));
    EXPECT_EQ(key.debugLabel(), QStringLiteral("link-preview"));

    auto pictures = std::make_shared<FilePictures>();
    LinkPreviewPictures cards(images, pictures);
    QStringList ready;
    QObject::connect(&cards, &LinkPreviewImageStore::imageReady, [&ready](const QString &k) { ready << k; });
    bool failed = true;
    EXPECT_TRUE(cards.image(QStringLiteral("og/a.webp"), std::nullopt, QSize(320, 168), &failed).isNull());
    EXPECT_FALSE(failed);
    cards.image(QStringLiteral("og/missing.webp"), std::nullopt, QSize(320, 168), &failed);
    ASSERT_TRUE(test::processUntil([&] { return ready.contains(QStringLiteral("og/a.webp")); }));
    const QImage shown = cards.image(QStringLiteral("og/a.webp"), std::nullopt, QSize(320, 168), &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(shown.size(), QSize(320, 168));

    // The card stays on its fallback without asking again, while the shared cache has let the
    // failure go, so a new store (a rebuilt card list) asks once more.
    EXPECT_TRUE(cards.image(QStringLiteral("og/missing.webp"), std::nullopt, QSize(320, 168), &failed).isNull());
    EXPECT_TRUE(failed);
    test::drainEvents();
    const FileImage missing = linkPreviewImage(QStringLiteral("og/missing.webp"), images, std::nullopt);
    EXPECT_EQ(pictures->state(missing, QSize(320, 168)), FilePictures::State::missing);
    const int readsBefore = held->reads;
    LinkPreviewPictures rebuilt(images, pictures);
    rebuilt.image(QStringLiteral("og/missing.webp"), std::nullopt, QSize(320, 168), &failed);
    ASSERT_TRUE(test::processUntil([&] { return held->reads == readsBefore + 1; }));
}

}  // namespace
}  // namespace vantery::files
