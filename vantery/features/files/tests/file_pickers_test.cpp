#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/data/file_picker_service.h"
#include "vantery/features/files/data/heic_conversion.h"

using namespace vantery;
using namespace vantery::files;

namespace {

class JpegConverter final : public ImageConverter {
public:
    QCoro::Task<std::optional<QByteArray>> heicToJpeg(QByteArray) override {
        co_return QByteArray("\xFF\xD8\xFF\xE0 jpeg", 9);
    }
};

QCoro::Task<QStringList> answer(QStringList paths) { co_return paths; }

struct Chooser {
    QStringList paths;
    int opened = 0;
    bool lastMany = false;
    FileChooser fn() {
        return [this](QWidget *, bool, bool many) {
            ++opened;
            lastMany = many;
            return answer(paths);
        };
    }
};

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

    chooser.paths = {writeFile(dir, QStringLiteral("big.png"), "\x89PNG", 300LL * 1024 * 1024)};
    EXPECT_TRUE(refusalOf([&] { test::await(picker.pickAttachment(nullptr, false, false)); }).startsWith("too_large:"));
    chooser.paths = {writeFile(dir, QStringLiteral("setup.exe"), "MZ")};
    EXPECT_TRUE(refusalOf([&] { test::await(picker.pickAttachment(nullptr, false, false)); }).startsWith("blocked_type:"));

    const QByteArray mov = QByteArray("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20) + QByteArray("\0\0\0\x08" "free", 8);
    chooser.paths = {writeFile(dir, QStringLiteral("clip.mov"), mov)};
    const std::optional<PickedFile> video = test::await(picker.pickAttachment(nullptr, false, false));
    ASSERT_TRUE(video);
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
    for (const char *name : {"logo.svg", "scan.tiff"}) {
        chooser.paths = {writeFile(dir, QString::fromLatin1(name), "data")};
        EXPECT_EQ(refusalOf([&] { test::await(picker.pickAvatarImage(nullptr)); }),
                  QStringLiteral("unsupported_type:Choose a JPEG, PNG, WebP or GIF image."))
            << name;
    }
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
    PlatformPhotoPickerService picker(chooser.fn(), [t] { return t; });
    EXPECT_TRUE(test::await(picker.pickMedia(nullptr, 0)).isEmpty());
    EXPECT_TRUE(test::await(picker.pickMedia(nullptr, -2)).isEmpty());
    EXPECT_EQ(chooser.opened, 0);
    for (int i = 0; i < 4; ++i) {
        chooser.paths << writeFile(dir, QStringLiteral("image_picker_%1.jpg").arg(i), "\xFF\xD8\xFF\xE0");
    }
    const QList<OfferedFileRef> three = test::await(picker.pickMedia(nullptr, 3));
    ASSERT_EQ(three.size(), 3);
    EXPECT_TRUE(chooser.lastMany);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(three[i]->name(), std::optional<QString>(QStringLiteral("photo-20240305-090702-%1.jpg").arg(i + 1)));
        EXPECT_EQ(three[i]->contentType(), std::optional<QString>(QStringLiteral("image/jpeg")));
    }
    const QList<OfferedFileRef> one = test::await(picker.pickMedia(nullptr, 1));
    ASSERT_EQ(one.size(), 1);
    EXPECT_FALSE(chooser.lastMany);
    EXPECT_EQ(one[0]->name(), std::optional<QString>(QStringLiteral("photo-20240305-090702.jpg")));
}

namespace vantery::files {
namespace {

// The image chooser opens on every image kind at once, and lists each kind once after it.
TEST(FilePickers, TheImageChooserOffersAllImagesFirstAndEachKindOnce) {
    const QStringList filters = imageNameFilters(
        QStringLiteral("All images"), {QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("image/heic"),
                                       QStringLiteral("image/heif"), QStringLiteral("image/webp")});
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters.first().startsWith(QStringLiteral("All images ("))) << filters.first().toStdString();
    for (const char *pattern : {"*.jpg", "*.jpeg", "*.png", "*.heic", "*.heif", "*.webp"}) {
        EXPECT_TRUE(filters.first().contains(QLatin1String(pattern))) << pattern;
    }
    EXPECT_EQ(QSet<QString>(filters.begin(), filters.end()).size(), filters.size()) << filters.join(" | ").toStdString();
    int heif = 0;
    for (const QString &f : filters.mid(1)) heif += f.contains(QLatin1String("*.heif")) ? 1 : 0;
    EXPECT_LE(heif, 1) << filters.join(" | ").toStdString();
}

}  // namespace
}  // namespace vantery::files
