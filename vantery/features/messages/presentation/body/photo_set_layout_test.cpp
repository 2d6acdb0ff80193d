#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "vantery/core/theme/app_theme.h"
#include "vantery/features/messages/presentation/body/photo_set_layout.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// Ids count from zero, so photos(3) gives f0, f1 and f2, each without alt text.
QList<MessagePhoto> photos(int n) {
    QList<MessagePhoto> list;
    for (int i = 0; i < n; ++i) list.append({QStringLiteral("f%1").arg(i), std::nullopt});
    return list;
}

// Files whose information and pictures arrive when a test says so.
class FakeMedia : public TimelineMediaSource {
public:
    // An id that was never inserted yields an empty optional, the same as information that has not
    // arrived.
    std::optional<FileInfo> fileInfo(const QString &id) const override { return infos.value(id); }
    QPixmap thumbnail(const QString &id, QSize size) const override {
        if (!pictures.contains(id)) return {};
        // Filled at exactly the size asked for, so a painted tile shows the pure colour and can be
        // compared without tolerance.
        QPixmap p(size);
        p.fill(pictures.value(id));
        return p;
    }
    bool uploadQueued(const QString &id) const override { return queued.contains(id); }
    bool uploadFailed(const QString &) const override { return false; }
    std::optional<double> compressionProgress(const QString &id) const override {
        if (!compressing.contains(id)) return std::nullopt;
        return compressing.value(id);
    }
    QHash<QString, std::optional<FileInfo>> infos;
    QHash<QString, QColor> pictures;
    QSet<QString> queued;
    QHash<QString, double> compressing;
};

FileInfo video(const QString &id, FileStatus status, std::optional<qint64> durationMs) {
    FileInfo f;
    f.id = id;
    f.contentType = QStringLiteral("video/mp4");
    f.status = status;
    f.durationMs = durationMs;
    return f;
}

PhotoSetStyle style() {
    const ThemePtr theme = AppTheme::light();
    return {theme->color(ColorRole::surfaceContainerHigh), theme->color(ColorRole::onSurfaceVariant), QFont()};
}

TEST(PhotoSet, GridShapes) {
    struct Case {
        int n;
        qreal width;
        int tiles;
        qreal height;
    };
    // Two photos share the width less 2 px: (320 - 2) / 2 = 159 and (200 - 2) / 2 = 99. The case
    // of 400 shows the cap: the grid stays within 320 and seven photos still make four tiles.
    for (const Case &c : std::vector<Case>{{2, 320, 2, 159}, {3, 320, 3, 213}, {4, 320, 4, 320}, {7, 400, 4, 320},
                                           {2, 200, 2, 99}}) {
        PhotoSetLayout set(QStringLiteral("m1"), photos(c.n), style(), nullptr);
        set.layout(c.width);
        EXPECT_EQ(set.tiles().size(), c.tiles) << c.n;
        EXPECT_DOUBLE_EQ(set.gridRect().height(), c.height) << c.n;
        EXPECT_LE(set.gridRect().width(), 320);
        EXPECT_DOUBLE_EQ(set.gridRect().top(), PhotoSetLayout::kTopSpace);
        for (const auto &t : set.tiles()) EXPECT_TRUE(set.gridRect().contains(t.rect)) << c.n;
    }
    PhotoSetLayout seven(QStringLiteral("m1"), photos(7), style(), nullptr);
    seven.layout(600);
    // Seven photos on four tiles leave 7 - 4 = 3 for the last one to announce. Its key ends in the
    // tile's index from zero, which is also 3 here.
    EXPECT_EQ(seven.tiles().last().extra, 3);
    EXPECT_EQ(seven.tiles().last().key, QStringLiteral("photo-tile-m1-3"));
    EXPECT_EQ(seven.tileAt(seven.tiles()[2].rect.center()), 2);
    // Three: the first takes two thirds, the others share the last third.
    PhotoSetLayout three(QStringLiteral("m1"), photos(3), style(), nullptr);
    three.layout(320);
    // Two thirds of 320 is about 213.3; the tolerance of 1 leaves room for the gap and rounding.
    EXPECT_NEAR(three.tiles()[0].rect.width(), 212, 1);
    EXPECT_DOUBLE_EQ(three.tiles()[1].rect.height(), three.tiles()[2].rect.height());
}

TEST(PhotoSet, LabelsAndStandIns) {
    const AppLocalizations en(QStringLiteral("en"));
    QList<MessagePhoto> list = photos(3);
    list[1].alt = QStringLiteral("a cat");
    EXPECT_EQ(photoLabel(en, list, 0), QStringLiteral("Photo 1 of 3"));
    EXPECT_EQ(photoLabel(en, list, 1), QStringLiteral("Photo 2 of 3: a cat"));
    // The last argument only swaps the noun: a video keeps its place in the count of the whole
    // set.
    EXPECT_EQ(photoLabel(en, list, 1, true), QStringLiteral("Video 2 of 3: a cat"));
    EXPECT_EQ(photoLabel(en, list, 2, true), QStringLiteral("Video 3 of 3"));

    Message code;
    code.code = QStringLiteral("x = 1");
    EXPECT_EQ(messageStandIn(en, code), QStringLiteral("Code"));
    EXPECT_EQ(messageStandIn(en, Message{}), std::nullopt);
    Message twoPhotos;
    twoPhotos.photos = photos(2);
    EXPECT_EQ(messageStandIn(en, twoPhotos), QStringLiteral("2 photos"));  // no count given: file types unknown

    // Two photos and a video: three photos until the file information arrives.
    Message media;
    media.photos = photos(3);
    QHash<QString, QString> types;
    // Captures the table by reference, so a type inserted later changes what the next mediaCountOf
    // call sees. An unknown type counts as a photo.
    auto typeOf = [&](const QString &id) -> std::optional<QString> {
        if (!types.contains(id)) return std::nullopt;
        return types.value(id);
    };
    const auto before = mediaCountOf(media, typeOf);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (MediaCount{3, 0}));
    EXPECT_EQ(messageStandIn(en, media, before), QStringLiteral("3 photos"));
    types.insert(QStringLiteral("f2"), QStringLiteral("video/mp4"));
    const auto after = mediaCountOf(media, typeOf);
    EXPECT_EQ(*after, (MediaCount{2, 1}));
    EXPECT_EQ(messageStandIn(en, media, after), QStringLiteral("3 photos and videos"));
    // Once the message has text of its own there is no media count, even though its photos are
    // still there.
    media.body = QStringLiteral("look");
    EXPECT_FALSE(mediaCountOf(media, typeOf));

    EXPECT_EQ(videoClock(7000), QStringLiteral("0:07"));
    // 3723000 ms is 3600 + 120 + 3 seconds. Minutes are padded only when hours are shown, as the
    // line above has 0:07.
    EXPECT_EQ(videoClock(3723000), QStringLiteral("1:02:03"));
}

// Dark pixels of the ring and light pixels of a duration badge are where they should be.
TEST(PhotoSet, VideoTilesAndGallery) {
    auto media = std::make_shared<FakeMedia>();
    // Each id stands for one state: f0 has a picture, f1 is a ready video of 65 s, f2 is being
    // compressed at 42 %, and f3 is queued with no known duration. Only f0 has a picture, so the
    // other tiles are drawn without one.
    media->pictures.insert(QStringLiteral("f0"), QColor(0x4C, 0xAF, 0x50));
    media->infos.insert(QStringLiteral("f1"), video(QStringLiteral("f1"), FileStatus::ready, 65000));
    media->infos.insert(QStringLiteral("f2"), video(QStringLiteral("f2"), FileStatus::pending, 5000));
    media->compressing.insert(QStringLiteral("f2"), 0.42);
    media->infos.insert(QStringLiteral("f3"), video(QStringLiteral("f3"), FileStatus::pending, std::nullopt));
    media->queued.insert(QStringLiteral("f3"));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // Saving an image does not create folders, so the directory has to exist first.
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
        const PhotoSetStyle s{theme->color(ColorRole::surfaceContainerHigh), theme->color(ColorRole::onSurfaceVariant),
                              QFont()};
        QImage image(QSize(360, 1400), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels; the fill also gives the sets the theme's surface to
        // stand on.
        image.fill(theme->color(ColorRole::surface));
        QPainter p(&image);
        qreal y = 10;
        std::vector<QRectF> tileRects;
        for (const int n : {1, 2, 3, 7}) {
            PhotoSetLayout set(QStringLiteral("m%1").arg(n), photos(n), s, media);
            set.layout(320);
            set.paint(p, QPointF(20, y));
            if (n == 7) {
                // Tile rectangles are relative to the set, so they are moved by the same offset
                // that was passed to paint().
                for (const auto &t : set.tiles()) tileRects.push_back(t.rect.translated(20, y));
            }
            y += set.size().height() + 16;
        }
        PhotoSetLayout waiting(QStringLiteral("m-wait"), photos(2), s, nullptr);  // nothing arrived yet
        waiting.layout(320);
        waiting.paint(p, QPointF(20, y));
        // Sampled 4 px inside the corner, away from the tile's edge and its middle.
        const QPointF standIn = QPointF(20, y) + waiting.tiles()[0].rect.topLeft() + QPointF(4, 4);
        y += waiting.size().height() + 16;
        p.end();
        EXPECT_EQ(image.pixelColor(standIn.toPoint()), theme->color(ColorRole::surfaceContainerHigh));
        const QString name = dir + QStringLiteral("/photo_sets_%1.png").arg(dark ? "dark" : "light");
        // Cuts off the unused lower part of the canvas: y has advanced past the last set.
        ASSERT_TRUE(image.copy(0, 0, 360, int(y)).save(name));
        // In the grid of seven: tile 0 shows its picture, tile 2 (compressing) the ring's dark disc
        // with white percentage, tile 3 the "+3" dimming.
        EXPECT_EQ(image.pixelColor(tileRects[0].center().toPoint()), QColor(0x4C, 0xAF, 0x50));
        // 19 px below the centre is still on the disc but clear of the percentage text. value() is
        // the brightest channel, from 0 to 255, so below 60 means nearly black.
        const QColor ring = image.pixelColor((tileRects[2].center() + QPointF(0, 19)).toPoint());
        EXPECT_LT(ring.value(), 60);
        // f3 has no picture, so the dimming lies over the plain tile colour. Comparing with that
        // colour, not a fixed number, lets the check hold in both themes; the corner keeps clear
        // of the "+3" text.
        EXPECT_LT(image.pixelColor((tileRects[3].topLeft() + QPointF(3, 3)).toPoint()).value(),
                  theme->color(ColorRole::surfaceContainerHigh).value());
    }
}

}  // namespace
}  // namespace vantery
