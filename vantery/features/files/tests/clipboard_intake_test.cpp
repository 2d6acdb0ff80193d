/*
 * Builds clipboard contents by hand and checks which files they offer and whether a paste takes
 * the files or the text. The first test sends QMimeData through offerOfMimeData, then
 * pasteTakesFiles, and reads the offered files through test::await. The second drives a
 * FilePasteTarget whose handler stays suspended until a flag is set, which holds the target in its
 * reading state while more pastes arrive.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QCoroTimer>
#include <QtCore/QTimer>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/data/clipboard_intake.h"
#include "vantery/features/files/presentation/file_intake_widgets.h"

using namespace vantery;
using namespace vantery::files;

TEST(ClipboardIntake, FileUrlsPicturesAndText) {
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.txt"));
    QFile fa(a);
    ASSERT_TRUE(fa.open(QIODevice::WriteOnly));
    fa.write("hello");
    fa.close();
    QMimeData files;
    // The PDF is never created, yet it is offered under its name. That it is gone shows only when
    // it is read.
    files.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(dir.filePath(QStringLiteral("b c.pdf")))});
    files.setText(QStringLiteral("something else"));
    const std::optional<ClipboardOffer> offer = offerOfMimeData(&files, true);
    ASSERT_TRUE(offer);
    ASSERT_EQ(offer->files.size(), 2);
    EXPECT_TRUE(offer->fromFileItems);
    EXPECT_EQ(offer->files[1]->name(), std::optional<QString>(QStringLiteral("b c.pdf")));
    EXPECT_TRUE(pasteTakesFiles(offer));
    const FileRead read = test::await(offer->files[0]->read(100));
    EXPECT_EQ(read.bytes, std::optional<QByteArray>("hello"));
    // The limit refuses rather than cuts: five bytes fit under 100, but a limit of 4 gives no
    // bytes at all instead of "hell".
    EXPECT_FALSE(test::await(offer->files[0]->read(4)).bytes);
    try {
        test::await(offer->files[1]->read(100));  // gone
        ADD_FAILURE();
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), std::optional<QString>(QStringLiteral("unsupported_type")));
    }

    QMimeData text;
    text.setText(QStringLiteral("just text"));
    EXPECT_FALSE(offerOfMimeData(&text, true));
    EXPECT_FALSE(carriesFiles(&text));

    // PNG preferred over TIFF; no name, so a made-up one later.
    QMimeData picture;
    picture.setData(QStringLiteral("image/tiff"), "II*\0tiff");
    picture.setData(QStringLiteral("image/png"), "\x89PNG png");
    const std::optional<ClipboardOffer> pic = offerOfMimeData(&picture, true);
    ASSERT_TRUE(pic);
    EXPECT_FALSE(pic->fromFileItems);
    EXPECT_EQ(pic->files[0]->contentType(), std::optional<QString>(QStringLiteral("image/png")));
    EXPECT_EQ(pic->files[0]->name(), std::nullopt);
    EXPECT_TRUE(pasteTakesFiles(pic));
    // The same picture was taken while there was no text. With no name of its own, it has nothing
    // to match "cat.png" against.
    picture.setText(QStringLiteral("cat.png"));
    EXPECT_FALSE(pasteTakesFiles(offerOfMimeData(&picture, true)));  // a nameless picture: the text is pasted

    // A picture copied from a page is named by its address.
    QMimeData named;
    named.setData(QStringLiteral("image/png"), "\x89PNG png");
    named.setUrls({QUrl(QStringLiteral("https://example.org/img/cat.png"))});
    named.setText(QStringLiteral("cat.png"));
    EXPECT_TRUE(pasteTakesFiles(offerOfMimeData(&named, true)));
    // The picture's name comes from the last part of the address, cat.png. Text equal to that name
    // adds nothing, so the picture wins; any other wording is something the user wants pasted.
    named.setText(QStringLiteral("look at my cat"));
    EXPECT_FALSE(pasteTakesFiles(offerOfMimeData(&named, true)));

    QMimeData qtImage;
    // An image set this way carries no encoded bytes, so the read has to produce the PNG itself.
    // The limit of 1 << 20 bytes is ample for 4 x 4 pixels.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    qtImage.setImageData(image);
    const std::optional<ClipboardOffer> fromQt = offerOfMimeData(&qtImage, true);
    ASSERT_TRUE(fromQt);
    EXPECT_TRUE(test::await(fromQt->files[0]->read(1 << 20)).bytes->startsWith("\x89PNG"));

    QMimeData emptyPicture;
    // An empty JPEG still makes an offer, and the read fails with paste_failed instead of falling
    // back to the BMP.
    emptyPicture.setData(QStringLiteral("image/jpeg"), QByteArray());
    emptyPicture.setData(QStringLiteral("image/bmp"), "BM");
    const std::optional<ClipboardOffer> empty = offerOfMimeData(&emptyPicture, true);
    ASSERT_TRUE(empty);
    try {
        test::await(empty->files[0]->read(100));
        ADD_FAILURE();
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), std::optional<QString>(QStringLiteral("paste_failed")));
    }
}

namespace {

// The list is recorded before the first suspension, so a test sees the call as soon as it is made.
// The files are held by value across the naps, while both pointers must outlive the task.
QCoro::Task<void> slowTake(QList<OfferedFileRef> files, QList<QList<OfferedFileRef>> *seen, bool *release) {
    seen->append(files);
    while (!*release) {
        auto nap = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await std::move(nap);
    }
}

}  // namespace

TEST(ClipboardIntake, PasteTargetTakesFilesOnceAtATime) {
    QList<QList<OfferedFileRef>> seen;
    bool release = false;
    bool accepts = true;
    QObject owner;
    // The flag is captured by reference, so changing accepts later alters the answer of the same
    // target.
    FilePasteTarget target([&accepts] { return accepts; },
                           [&seen, &release](QList<OfferedFileRef> f) { return slowTake(f, &seen, &release); }, &owner);
    QMimeData picture;
    picture.setData(QStringLiteral("image/png"), "\x89PNG png");
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(target.take(&text));
    EXPECT_TRUE(target.take(&picture));
    EXPECT_TRUE(target.reading());
    EXPECT_TRUE(target.take(&picture));  // dropped while the first is being read
    // True means the paste was used up, not that files were delivered: seen stays at one entry.
    EXPECT_TRUE(target.take(&text));     // text too
    EXPECT_EQ(seen.size(), 1);
    release = true;
    // The naps end only while events are processed, so setting release is not enough by itself.
    ASSERT_TRUE(test::processUntil([&target] { return !target.reading(); }, std::chrono::seconds(30)));
    accepts = false;
    EXPECT_FALSE(target.take(&picture));  // the field pastes text instead
    EXPECT_EQ(seen.size(), 1);
}
