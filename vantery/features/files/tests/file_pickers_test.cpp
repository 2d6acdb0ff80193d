/*
 * Runs the attachment, avatar and media pickers against a fake chooser that answers with prepared
 * paths, so no dialog opens. Each test writes small files to a temporary folder, points the
 * chooser at them and checks what the picker returns or refuses. The last test looks at the dialog
 * filters alone.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/data/file_picker_service.h"
#include "vantery/features/files/data/heic_conversion.h"
#include "vantery/l10n/app_localizations.h"

using namespace vantery;
using namespace vantery::files;

namespace {

// Ignores its input and returns a fixed JPEG header with filler, so the HEIC files in these tests
// need no real picture in them.
class JpegConverter final : public ImageConverter {
public:
    QCoro::Task<std::optional<QByteArray>> heicToJpeg(QByteArray) override {
        co_return QByteArray("\xFF\xD8\xFF\xE0 jpeg", 9);
    }
};

QCoro::Task<QStringList> answer(QStringList paths) { co_return paths; }

// The function from fn() keeps a pointer to this object, so the chooser must outlive the picker
// and stay where it is. Paths are read at each opening, which lets a test change the answer
// between picks; an empty list stands for a cancelled dialog.
struct Chooser {
    QStringList paths;
    int opened = 0;
    bool lastMany = false;
    PickKind lastKind = PickKind::anyFile;
    FileChooser fn() {
        return [this](QWidget *, PickKind kind, bool many) {
            ++opened;
            lastMany = many;
            lastKind = kind;
            return answer(paths);
        };
    }
};

// A size above the length of the bytes stretches the file without writing the rest, so a file of
// 300 MB can be had from four bytes. The file is closed on return, before a picker reads it.
QString writeFile(QTemporaryDir &dir, const QString &name, const QByteArray &bytes, qint64 size = -1) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    if (size > bytes.size()) f.resize(size);
    return f.fileName();
}

QString refusalOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const AppException &e) {
        return e.code().value_or(QString()) + QLatin1Char(':') + e.message();
    }
    return QStringLiteral("<none>");
}

}  // namespace

TEST(FilePickers, Attachments) {
    QTemporaryDir dir;
    Chooser chooser;
    PlatformFilePickerService picker(std::make_shared<JpegConverter>(), chooser.fn());
    EXPECT_FALSE(test::await(picker.pickAttachment(nullptr, false, false)));  // cancelled

    // 300 x 1024 x 1024 is 314,572,800 bytes, past the limit for an attachment.
    chooser.paths = {writeFile(dir, QStringLiteral("big.png"), "\x89PNG", 300LL * 1024 * 1024)};
    EXPECT_TRUE(refusalOf([&] { test::await(picker.pickAttachment(nullptr, false, false)); }).startsWith("too_large:"));
    chooser.paths = {writeFile(dir, QStringLiteral("setup.exe"), "MZ")};
    EXPECT_TRUE(refusalOf([&] { test::await(picker.pickAttachment(nullptr, false, false)); }).startsWith("blocked_type:"));

    // A minimal QuickTime file: a 20-byte ftyp box (0x14) with the brand "qt  ", then an empty
    // 8-byte free box, 28 bytes in all. The lengths are given because of the zero bytes.
    const QByteArray mov = QByteArray("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20) + QByteArray("\0\0\0\x08" "free", 8);
    chooser.paths = {writeFile(dir, QStringLiteral("clip.mov"), mov)};
    const std::optional<PickedFile> video = test::await(picker.pickAttachment(nullptr, false, false));
    ASSERT_TRUE(video);
    // A video comes back as path and size with no bytes, so a caller must read it from the path.
    // The text file below is returned in memory.
    EXPECT_TRUE(video->bytes.isEmpty());
    EXPECT_EQ(video->size, mov.size());
    EXPECT_EQ(video->path, std::optional<QString>(chooser.paths.first()));

    chooser.paths = {writeFile(dir, QStringLiteral("notes.txt"), "hello")};
    const std::optional<PickedFile> notes = test::await(picker.pickAttachment(nullptr, false, false));
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->bytes, QByteArray("hello"));
    EXPECT_EQ(notes->contentType, QStringLiteral("text/plain"));
}

TEST(FilePickers, Avatars) {
    QTemporaryDir dir;
    Chooser chooser;
    PlatformFilePickerService picker(std::make_shared<JpegConverter>(), chooser.fn());
    // Both are pictures, but not of a kind an avatar may have, so the refusal lists the accepted
    // ones.
    for (const char *name : {"logo.svg", "scan.tiff"}) {
        chooser.paths = {writeFile(dir, QString::fromLatin1(name), "data")};
        EXPECT_EQ(refusalOf([&] { test::await(picker.pickAvatarImage(nullptr)); }),
                  QStringLiteral("unsupported_type:Choose a JPEG, PNG, WebP or GIF image."))
            << name;
    }
    // The extension is matched in upper case too. After conversion the name changes along with the
    // type, so me.HEIC does not label JPEG data.
    chooser.paths = {writeFile(dir, QStringLiteral("me.HEIC"), "heic bytes")};
    const std::optional<PickedFile> heic = test::await(picker.pickAvatarImage(nullptr));
    ASSERT_TRUE(heic);
    EXPECT_EQ(heic->contentType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(heic->name, QStringLiteral("me.jpg"));
}

TEST(FilePickers, MediaIsCutToTheCountAndNumbered) {
    QTemporaryDir dir;
    Chooser chooser;
    const QDateTime t(QDate(2024, 3, 5), QTime(9, 7, 2));
    // The clock is passed in, so the names can be predicted.
    PlatformPhotoPickerService picker(chooser.fn(), [t] { return t; });
    EXPECT_TRUE(test::await(picker.pickMedia(nullptr, 0)).isEmpty());
    EXPECT_TRUE(test::await(picker.pickMedia(nullptr, -2)).isEmpty());
    // With no room left, the answer is empty and no dialog is shown.
    EXPECT_EQ(chooser.opened, 0);
    for (int i = 0; i < 4; ++i) {
        chooser.paths << writeFile(dir, QStringLiteral("image_picker_%1.jpg").arg(i), "\xFF\xD8\xFF\xE0");
    }
    const QList<OfferedFileRef> three = test::await(picker.pickMedia(nullptr, 3));
    // The chooser returned four files for a limit of three, so the picker itself must cut the
    // list.
    ASSERT_EQ(three.size(), 3);
    EXPECT_TRUE(chooser.lastMany);
    for (int i = 0; i < 3; ++i) {
        // The chosen file's own name is replaced by the time and a number counted from 1, so the
        // first is photo-20240305-090702-1.jpg.
        EXPECT_EQ(three[i]->name(), std::optional<QString>(QStringLiteral("photo-20240305-090702-%1.jpg").arg(i + 1)));
        EXPECT_EQ(three[i]->contentType(), std::optional<QString>(QStringLiteral("image/jpeg")));
    }
    const QList<OfferedFileRef> one = test::await(picker.pickMedia(nullptr, 1));
    ASSERT_EQ(one.size(), 1);
    EXPECT_FALSE(chooser.lastMany);
    // One photo or video: the last slot still takes a video.
    EXPECT_EQ(chooser.lastKind, PickKind::media);
    // A single file needs no number to tell it apart.
    EXPECT_EQ(one[0]->name(), std::optional<QString>(QStringLiteral("photo-20240305-090702.jpg")));
}

// The dialogs open on every type at once, then offer each type alone, no pattern listed twice.
TEST(FilePickers, FiltersOfferEveryTypeTogetherFirst) {
    const AppLocalizations texts(QStringLiteral("en"));
    EXPECT_TRUE(pickerFilters(PickKind::anyFile, texts).isEmpty());
    for (const PickKind kind : {PickKind::images, PickKind::media}) {
        const QStringList filters = pickerFilters(kind, texts);
        ASSERT_GE(filters.size(), 3);
        const QString first = filters.first();
        EXPECT_TRUE(first.startsWith(kind == PickKind::media ? QStringLiteral("Photos and videos (")
                                                             : QStringLiteral("Images (")))
            << first.toStdString();
        EXPECT_TRUE(first.contains(QStringLiteral("*.jpg")) && first.contains(QStringLiteral("*.png")));
        EXPECT_EQ(first.contains(QStringLiteral("*.mp4")), kind == PickKind::media);
        EXPECT_EQ(first.contains(QStringLiteral("*.mov")), kind == PickKind::media);
        QStringList singles;
        for (const QString &f : filters.mid(1)) {
            // Takes the patterns out of the brackets: "Images (*.jpg *.png)" becomes "*.jpg *.png"
            // once the last bracket is chopped, then two entries.
            singles << f.section(u'(', 1).chopped(1).split(u' ');
        }
        QStringList unique = singles;
        unique.removeDuplicates();
        EXPECT_EQ(unique.size(), singles.size()) << filters.join(u'|').toStdString();
        // With no repeats among the single filters, equal counts mean the joint filter lists as
        // many patterns as they do together.
        EXPECT_EQ(singles.size(), first.section(u'(', 1).chopped(1).split(u' ').size());
    }
}
