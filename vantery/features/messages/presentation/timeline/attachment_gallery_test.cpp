// Renders #general with a photo, a grid of five, a PDF tile, a desktop entry and a missing file,
// light and dark, through the app's own picture cache (decoded from real PNG bytes), and the photo
// viewer; writes them to PNG files under the build folder (gallery/) and checks what they hold.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QGraphicsView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "tests/support/task_helpers.h"
#include "vantery/features/files/tests/image_fixture.h"
#include "vantery/features/files/tests/picture_repository.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/media/video_providers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/application/local_video_previews.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/presentation/attachment_view.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/features/messages/application/timeline/unsent_files.h"
#include "vantery/features/messages/presentation/timeline/attachment_row_contents.h"
#include "vantery/features/messages/presentation/timeline/timeline_media.h"
#include "vantery/features/files/presentation/message_video.h"
#include "vantery/features/files/presentation/photo_viewer.h"
#include "vantery/features/files/presentation/video/playback.h"
#include "vantery/features/files/presentation/video/playback_source.h"
#include "vantery/features/files/presentation/video/video_player_frame.h"
#include "vantery/features/files/tests/counting_video_sources.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/features/messages/presentation/timeline/timeline_test_data.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::files {
namespace {

// A container whose file facts are `known` (a file not among them is not there) and whose
// pictures come from `repository`, without a file cache, plus `more`.
std::unique_ptr<ProviderContainer> containerOver(QHash<QString, FileInfo> known,
                                                 std::shared_ptr<PictureRepository> repository,
                                                 std::vector<ProviderOverride> more = {}) {
    // The rows are captured by value, so the container answers from the hash as it was at this
    // call; rows that a caller adds to its own hash later are not seen. An id outside the hash
    // gets a controller with a null error, which is how these tests stage a missing file.
    std::vector<ProviderOverride> overrides{
        fileInfoProvider.overrideWith([known](Ref &, const QString &id) {
            auto c = std::make_shared<FileInfoController>();
            if (known.contains(id)) {
                c->setInfo(known.value(id));
            } else {
                c->setError(nullptr);  // no row and no failure: the file is not there
            }
            return c;
        }),
        fileRepositoryProvider.overrideWith([repository](Ref &) -> std::shared_ptr<FileRepository> { return repository; }),
        cachedFilesProvider.overrideWith([](Ref &) { return std::shared_ptr<CachedFiles>(); }),
        fileInfoMemoryProvider.overrideWith([](Ref &) { return std::make_shared<FileInfoMemory>(); }),
        currentOrgIdProvider.overrideWith([](Ref &) { return std::optional<QString>(QStringLiteral("org")); }),
    };
    // The extra overrides go after the common ones, which lets a test add an outbox, a
    // connectivity state or a video source without repeating the list above.
    for (ProviderOverride &o : more) overrides.push_back(std::move(o));
    return std::make_unique<ProviderContainer>(std::move(overrides));
}

// The shared fixture: rows, the bytes behind them, and a container over both. Members are
// destroyed in reverse order, so the picture subscription ends before the container it listens to,
// and the container goes before the repository pointer held here.
struct World {
    std::shared_ptr<PictureRepository> repository = std::make_shared<PictureRepository>();
    QHash<QString, FileInfo> rows;
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription keepPictures;

    World() {
        const QString hash = QStringLiteral("LKO2?U%2Tw=w]~RBVZRi};RPxuwH");
        rows.insert(QStringLiteral("photo"), file(QStringLiteral("photo"), QStringLiteral("IMG_2041.png"),
                                                  QStringLiteral("image/png"), 4000, 3000, hash));
        // The bytes have the same size as the row says, 4000 by 3000. The first colour is a strong
        // blue with little red, which is what the gallery test looks for in the corner to know
        // that the real picture has been painted.
        repository->bytes.insert(QStringLiteral("photo"), pngOf(QSize(4000, 3000), QColor(30, 90, 160), QColor(240, 190, 90)));
        const QColor colours[] = {QColor(200, 60, 60), QColor(60, 160, 90), QColor(70, 90, 200), QColor(220, 170, 40),
                                  QColor(140, 60, 170)};
        // Each grid picture blends its own colour with the one two places on, wrapping round:
        // picture 0 uses colours 0 and 2, picture 4 uses colours 4 and 1. No two pictures are
        // alike.
        for (int i = 0; i < 5; ++i) {
            const QString id = QStringLiteral("grid%1").arg(i);
            rows.insert(id, file(id, id + QStringLiteral(".png"), QStringLiteral("image/png"), 1200, 900, hash));
            repository->bytes.insert(id, pngOf(QSize(1200, 900), colours[i], colours[(i + 2) % 5]));
        }
        rows.insert(QStringLiteral("pdf"), file(QStringLiteral("pdf"), QStringLiteral("Quarterly report.pdf"),
                                                QStringLiteral("application/pdf")));
        rows.insert(QStringLiteral("entry"), file(QStringLiteral("entry"), QStringLiteral("tools.desktop"),
                                                  QStringLiteral("application/x-desktop")));
        // A script of 250 lines and a settings file of exactly 100.
        QByteArray script;
        // Each round ends its line with a newline, so the script has exactly 250 lines, well over
        // the 100 that a preview shows.
        for (int i = 1; i <= 250; ++i) script += "print(\"step " + QByteArray::number(i) + "\")\n";
        QByteArray settings;
        for (int i = 1; i <= 100; ++i) settings += "\"key" + QByteArray::number(i) + "\": " + QByteArray::number(i) + ",\n";
        rows.insert(QStringLiteral("script"), file(QStringLiteral("script"), QStringLiteral("deploy.py"),
                                                   QStringLiteral("text/x-python")));
        // The row's size is set from the bytes served, so that the size the preview goes by and
        // the text it fetches agree.
        rows[QStringLiteral("script")].sizeBytes = script.size();
        repository->bytes.insert(QStringLiteral("script"), script);
        rows.insert(QStringLiteral("settings"), file(QStringLiteral("settings"), QStringLiteral("settings.json"),
                                                     QStringLiteral("application/json")));
        rows[QStringLiteral("settings")].sizeBytes = settings.size();
        repository->bytes.insert(QStringLiteral("settings"), settings);
        // A small GIF of two frames, black then white.
        const QByteArray gif = fixtures::animatedGif(160, 120, 4000);
        rows.insert(QStringLiteral("anim"), file(QStringLiteral("anim"), QStringLiteral("wave.gif"),
                                                 QStringLiteral("image/gif"), 160, 120));
        rows[QStringLiteral("anim")].sizeBytes = gif.size();
        repository->bytes.insert(QStringLiteral("anim"), gif);
        // A second GIF with the same bytes but another id. Keys built from anything but the file's
        // id would clash between the two rows, which the gallery test checks.
        rows.insert(QStringLiteral("anim2"), file(QStringLiteral("anim2"), QStringLiteral("spin.gif"),
                                                  QStringLiteral("image/gif"), 160, 120));
        rows[QStringLiteral("anim2")].sizeBytes = gif.size();
        repository->bytes.insert(QStringLiteral("anim2"), gif);
        // Made after the rows and bytes are filled in, because the container keeps the rows as
        // they are at this point.
        container = containerOver(rows, repository);
        // As the app does: one picture cache for the container's life.
        keepPictures = container->listen<std::shared_ptr<FilePictures>>(filePicturesProvider, [](const auto &) {});
    }
};

// Builds the conversation oldest first, as one list that the timeline is made from. The rows cover
// a photo, a photo set, a PDF, a desktop entry, two text files, two GIFs and a file without a row.
messages::ConversationViewState conversation() {
    using timeline::test::msg;
    QList<Message> list;
    Message photo = msg("m1", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 0), "");
    photo.photos = {MessagePhoto{QStringLiteral("photo"), std::nullopt}};
    list << photo;
    Message grid = msg("m2", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 1), "From the offsite");
    for (int i = 0; i < 5; ++i) grid.photos << MessagePhoto{QStringLiteral("grid%1").arg(i), std::nullopt};
    list << grid;
    Message pdf = msg("m3", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 2), "");
    pdf.fileId = QStringLiteral("pdf");
    list << pdf;
    Message entry = msg("m4", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 3), "");
    entry.fileId = QStringLiteral("entry");
    list << entry;
    Message script = msg("m6", timeline::test::kBo, timeline::test::at(2026, 12, 19, 8, 50), "");
    script.fileId = QStringLiteral("script");
    // The messages sent before nine o'clock go in front by position, not by sorting: this one at
    // 0, the next three at 1, 2 and 3. The list then runs from 8:50 to 9:04, so a new early
    // message needs the matching index.
    list.prepend(script);
    Message settings = msg("m7", timeline::test::kBo, timeline::test::at(2026, 12, 19, 8, 51), "");
    settings.fileId = QStringLiteral("settings");
    list.insert(1, settings);
    Message anim = msg("m8", timeline::test::kBo, timeline::test::at(2026, 12, 19, 8, 52), "");
    anim.fileId = QStringLiteral("anim");
    list.insert(2, anim);
    Message anim2 = msg("m9", timeline::test::kBo, timeline::test::at(2026, 12, 19, 8, 53), "");
    anim2.fileId = QStringLiteral("anim2");
    list.insert(3, anim2);
    // No row called "gone" exists in the fixture, so its lookup ends without a file and without a
    // failure.
    Message gone = msg("m5", timeline::test::kAnn, timeline::test::at(2026, 12, 19, 9, 4), "");
    gone.fileId = QStringLiteral("gone");
    list << gone;
    messages::ConversationViewState state;
    state.timeline = MessageTimeline::of(list, true, std::nullopt);
    return state;
}

// One world serves both themes, and each theme gets a view and row contents of its own. The fetch
// counts after the loop therefore tell what the lists share, through the container, from what each
// list reads for itself.
TEST(AttachmentGallery, PicturesTilesAndTheViewerInBothThemes) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    World world;
    for (const bool dark : {false, true}) {
        timeline::TimelineView view;
        L10nScope::install(&view, ResolvedLocale{});
        view.setTheme(dark ? AppTheme::dark() : AppTheme::light());
        view.setFormats(timeline::test::english());
        view.setContext(timeline::test::context());
        auto contents = std::make_shared<timeline::AttachmentRowContents>(world.container.get());
        view.setRowContents({contents});
        view.setMedia(std::make_shared<timeline::AppTimelineMedia>(world.container.get()));
        // The view is tall because keys from the first message (the script) to the last (the
        // missing file) are looked up without scrolling.
        view.resize(700, 2300);
        view.setState(conversation());
        view.show();
        // The pictures arrive from the cache, decoded off the UI thread.
        const bool arrived = test::processUntil([&] {
            // Each poll grabs the viewport, which also paints it, and needs two things: the
            // script's preview laid out and the photo's own pixels in place. The sample lies 6
            // pixels inside the tile's corner. The first gradient colour (30, 90, 160) passes with
            // blue over 130 and red under 70; the other end (240, 190, 90) fails both.
            const QImage shot = view.viewport()->grab().toImage();
            const std::optional<QRect> r = view.keyRect(QStringLiteral("image-photo"));
            if (!r || !view.keyRect(QStringLiteral("file-preview-script"))) return false;
            // The gradient's blue corner, not the blurhash.
            const QColor c = shot.pixelColor(r->topLeft() + QPoint(6, 6));
            return c.blue() > 130 && c.red() < 70;
        }, std::chrono::seconds(20));
        // Saved before the assertion, since a failed ASSERT leaves the test at once and the
        // picture of what was painted would be lost.
        if (!arrived) view.viewport()->grab().toImage().save(dir + QStringLiteral("/attachments_failed.png"));
        ASSERT_TRUE(arrived);
        test::drainEvents();
        const QImage image = view.viewport()->grab().toImage();
        const QString name = QStringLiteral("%1/attachments_%2.png").arg(dir, dark ? "dark" : "light");
        ASSERT_TRUE(image.save(name)) << name.toStdString();

        // 4000 × 3000 shows at 320 × 240; the grid's fourth tile carries the fifth photo.
        const std::optional<QRect> photo = view.keyRect(QStringLiteral("image-photo"));
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->size(), QSize(320, 240));
        // Tile numbers start at 0, so the fourth and last tile ends in 3. The fifth photo has no
        // tile of its own, so a key ending in 4 must not exist.
        EXPECT_TRUE(view.keyRect(QStringLiteral("photo-tile-m2-3")));
        EXPECT_FALSE(view.keyRect(QStringLiteral("photo-tile-m2-4")));
        // The PDF is a tile with its download button; the missing file says so and has none.
        EXPECT_TRUE(view.keyRect(QStringLiteral("file-pdf")));
        EXPECT_TRUE(view.keyRect(QStringLiteral("download-pdf")));
        EXPECT_TRUE(view.keyRect(QStringLiteral("file-gone")));
        EXPECT_FALSE(view.keyRect(QStringLiteral("download-gone")));
        // A small text file shows its first lines under its tile: 100 of 250 with a download
        // button; a file of exactly 100 lines has no such line.
        EXPECT_TRUE(view.keyRect(QStringLiteral("file-preview-script")));
        // The tooltip carries the line counts: 100 shown out of the 250 that the fixture wrote.
        EXPECT_EQ(view.keyTooltip(QStringLiteral("file-preview-showing-script")), QStringLiteral("Showing 100 of 250 lines"));
        EXPECT_TRUE(view.keyRect(QStringLiteral("file-preview-download-script")));
        EXPECT_TRUE(view.keyRect(QStringLiteral("file-preview-settings")));
        EXPECT_FALSE(view.keyRect(QStringLiteral("file-preview-showing-settings")));
        EXPECT_FALSE(view.keyRect(QStringLiteral("file-preview-pdf")));
        // The small GIF plays in place: its black frame, then its white one. Each GIF has keys of
        // its own, and no still-picture key.
        const std::optional<QRect> gifBox = view.keyRect(QStringLiteral("animated-image-anim"));
        ASSERT_TRUE(gifBox);
        EXPECT_FALSE(view.keyRect(QStringLiteral("image-anim")));
        const std::optional<QRect> open = view.keyRect(QStringLiteral("animated-image-open-anim"));
        ASSERT_TRUE(open);
        // The open button lies inside the GIF's own box, so it can be told from a click on the
        // picture by its key alone.
        EXPECT_TRUE(gifBox->contains(*open));
        EXPECT_TRUE(view.keyRect(QStringLiteral("animated-image-anim2")));
        EXPECT_TRUE(view.keyRect(QStringLiteral("animated-image-open-anim2")));
        // Compares the two buttons' places: the same rectangle for both would mean that one GIF's
        // key stood for the other.
        EXPECT_NE(view.keyRect(QStringLiteral("animated-image-open-anim2")), open);
        // Polls the pixel at the middle of the GIF for one exact colour. Asking for black and then
        // for white shows that the animation really moves on in place, which one grab could not
        // show.
        auto frameIs = [&](QColor colour) {
            return test::processUntil([&] {
                return view.viewport()->grab().toImage().pixelColor(gifBox->center()) == colour;
            }, std::chrono::seconds(20));
        };
        EXPECT_TRUE(frameIs(Qt::black));
        EXPECT_TRUE(frameIs(Qt::white));
        // Its open button opens that file in the image viewer.
        QTest::mouseMove(view.viewport(), gifBox->center());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, open->center());
        PhotoViewer *viewer = nullptr;
        ASSERT_TRUE(test::processUntil([&] { return (viewer = view.window()->findChild<PhotoViewer *>()) != nullptr; }));
        // The viewer holds this one file, so it opens at index 0 whatever the row's place in the
        // conversation.
        EXPECT_EQ(viewer->index(), 0);
        viewer->close();
        // Deleted here, while the view that is its parent still lives. A deleted Qt child takes
        // itself off its parent's list, so the view will not delete it a second time.
        delete viewer;
    }
    // Each picture shown was fetched once for both lists (the grid's fifth photo is not shown),
    // and each text file once per list (a preview is read anew by each list, then remembered).
    for (const char *id : {"photo", "grid0", "grid1", "grid2", "grid3"}) {
        EXPECT_EQ(world.repository->fetchesOf.value(QString::fromLatin1(id)), 1) << id;
    }
    // Zero fetches for the fifth photo: a picture without a tile must not cost a download.
    EXPECT_EQ(world.repository->fetchesOf.value(QStringLiteral("grid4")), 0);
    EXPECT_EQ(world.repository->fetchesOf.value(QStringLiteral("script")), 2);

    // The viewer over a window: five photos, paged with the arrows.
    for (const bool dark : {false, true}) {
        // A plain window stands in for the app's, so the viewer is tested apart from the timeline
        // while still reading pictures through the world's container.
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        // The theme's sheet, as the app has it: it colours every label unless told otherwise.
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.resize(900, 640);
        window.show();
        // Opens on the first of three photos. The title counts from 1 while index() counts from 0:
        // index 0 reads "1 of 3", and after the Right key index 1 reads "2 of 3". Only the second
        // photo has a description, which is why the test pages to it.
        PhotoViewer *viewer = showPhotoViewer(&window, world.container.get(),
                                              {MessagePhoto{QStringLiteral("grid0"), std::nullopt},
                                               MessagePhoto{QStringLiteral("grid1"), QStringLiteral("The harbour")},
                                               MessagePhoto{QStringLiteral("grid2"), std::nullopt}},
                                              0);
        auto *title = viewer->findChild<QLabel *>(QStringLiteral("photo-viewer-title"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), QStringLiteral("1 of 3"));
        QTest::keyClick(viewer, Qt::Key_Right);
        EXPECT_EQ(viewer->index(), 1);
        EXPECT_EQ(title->text(), QStringLiteral("2 of 3"));
        // Two waits before the grab: first for the picture to have a place, then for the slide
        // between pages to end. A grab in between would catch both pages halfway.
        ASSERT_TRUE(test::processUntil([&] { return !viewer->pictureRect().isEmpty(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(test::processUntil([&] { return !viewer->sliding(); }));
        const QImage shot = viewer->grab().toImage();
        ASSERT_TRUE(shot.save(QStringLiteral("%1/photo_viewer_%2.png").arg(dir, dark ? "dark" : "light")));
        // "2 of 3" is white on the black bar in either theme, and so is the photo's description.
        for (QLabel *label : {title, viewer->findChild<QLabel *>(QStringLiteral("photo-viewer-alt"))}) {
            ASSERT_TRUE(label && label->isVisible());
            const QImage text = label->grab().toImage();
            // Takes the brightest grey value found in the label's own pixels. White text reaches
            // 255, while text in a dark theme colour on the black bar would stay below 200. The
            // maximum is used since most of the label is background.
            int brightest = 0;
            for (int y = 0; y < text.height(); ++y) {
                for (int x = 0; x < text.width(); ++x) brightest = std::max(brightest, qGray(text.pixel(x, y)));
            }
            EXPECT_GT(brightest, 200) << label->objectName().toStdString() << (dark ? " dark" : " light");
        }
        // A click on the picture keeps the viewer; one beside it closes it.
        QPointer<PhotoViewer> alive(viewer);
        auto *backdrop = viewer->findChild<QWidget *>(QStringLiteral("photo-viewer-backdrop"));
        ASSERT_TRUE(backdrop);
        // Mouse events of a scroll area go to its viewport, so the clicks are sent there and not
        // to the backdrop itself. The static cast relies on the object with this name being a
        // QGraphicsView.
        QWidget *area = static_cast<QGraphicsView *>(backdrop)->viewport();
        // The picture's rectangle is in the viewer's coordinates and the click in the viewport's,
        // so the point has to be mapped.
        const QPoint onPicture = area->mapFrom(viewer, viewer->pictureRect().center());
        QTest::mouseClick(area, Qt::LeftButton, {}, onPicture);
        test::drainEvents();
        ASSERT_TRUE(alive && alive->isVisible());
        // 4 pixels from the left edge at half height: inside the backdrop but beside the picture.
        QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(4, area->height() / 2));
        // Closed: hidden at once, deleted later.
        EXPECT_TRUE(test::processUntil([&] { return !alive || !alive->isVisible(); }));
    }
    // The world is destroyed when the test returns, so picture loads still under way are waited
    // for first.
    ASSERT_TRUE(test::processUntil([&] { return world.container->read(filePicturesProvider)->busy() == 0; },
                                   std::chrono::seconds(20)));
}

// Counts rebuilds from a known start. 0.500 causes the first, 0.505 is half a percent further and
// causes none, and 0.510 is a full percent from the last one drawn and causes the second. The null
// container will do because only progress is set, and no row is built.
TEST(FileTiles, ProgressRebuildsOnlyForAStepOfOnePercent) {
    timeline::AttachmentRowContents contents(nullptr);
    const QString m = QStringLiteral("m");
    const QString f = QStringLiteral("f");
    contents.setProgress(m, f, std::nullopt);
    const int start = contents.progressRebuilds();
    contents.setProgress(m, f, 0.500);
    contents.setProgress(m, f, 0.505);
    EXPECT_EQ(contents.progressRebuilds(), start + 1);
    contents.setProgress(m, f, 0.510);
    EXPECT_EQ(contents.progressRebuilds(), start + 2);
}

// What a row's file tiles read as: each tile's name with its size or state.
QStringList tilesRead(timeline::AttachmentRowContents &contents, const Message &m) {
    timeline::RowContentEnv env;
    // The environment holds bare pointers to the theme and the formats, so both are kept in locals
    // that last until the contents have been built and read.
    const std::shared_ptr<const Theme> theme = AppTheme::light();
    env.theme = theme.get();
    const AppFormats formats = timeline::test::english();
    env.formats = &formats;
    env.mine = true;
    env.pending = true;
    QStringList out;
    for (const auto &content : contents.contentsFor(m, 600, env)) {
        for (const timeline::RowContentAccessiblePart &p : content->accessibleParts()) {
            // Parts whose key doesn't start with "file-" are left out, such as buttons. The two
            // characters removed are the Unicode isolate marks (U+2068 and U+2069) put round names
            // in mixed-direction text; without them the expected strings can be written plainly.
            if (p.key.startsWith(QStringLiteral("file-"))) out << QString(p.name).remove(QChar(0x2068)).remove(QChar(0x2069));
        }
    }
    return out;
}

// Two kinds of waiting file are covered: those known only from the unsent store, keyed by message
// id, and one with a row of its own whose status is pending. They read differently, and only the
// second follows the connectivity state here.
TEST(FileTiles, ASendNoStoreHoldsYetShowsItsFilesWaitingAndAQueuedFileWaitsWhileOffline) {
    auto unsent = std::make_shared<messages::UnsentFiles>();
    FileInfo plan;
    plan.fileName = MemberText(QStringLiteral("plan.pdf"));
    plan.contentType = QStringLiteral("application/pdf");
    // Sizes read in units of 1024: 200000 / 1024 is about 195.3 and shows as "195 KB", while the
    // photo's 3000 / 1024 is about 2.93 and shows as "2.9 KB".
    plan.sizeBytes = 200000;
    FileInfo shot = plan;
    shot.fileName = MemberText(QStringLiteral("shot.png"));
    shot.contentType = QStringLiteral("image/png");
    shot.sizeBytes = 3000;
    // The keys are the ids of the messages made below. Those messages name no file themselves, so
    // a tile in their rows can have come only from this store.
    unsent->put(QStringLiteral("kept-file"), {plan});
    unsent->put(QStringLiteral("kept-photos"), {plan, shot});
    // Shared with the provider's lambda, which reads the value when the provider is built.
    // Changing the value is therefore not enough: the provider has to be invalidated as well.
    auto connectivity = std::make_shared<ConnectivityState>(ConnectivityState::online);
    QHash<QString, FileInfo> rows;
    rows.insert(QStringLiteral("queued"), file(QStringLiteral("queued"), QStringLiteral("notes.txt"),
                                               QStringLiteral("text/plain")));
    // A pending status marks a file that is still to be uploaded, so its tile shows a state and
    // not just a name.
    rows[QStringLiteral("queued")].status = FileStatus::pending;
    std::unique_ptr<ProviderContainer> container = containerOver(
        rows, std::make_shared<PictureRepository>(),
        {messages::unsentFilesProvider.overrideWithValue(unsent),
         connectivityProvider.overrideWith([connectivity](Ref &) { return *connectivity; })});
    timeline::AttachmentRowContents contents(container.get());
    using timeline::test::msg;
    const QDateTime when = timeline::test::at(2026, 12, 19, 9, 0);
    const Message keptFile = msg("kept-file", timeline::test::kAnn, when, "the plan");
    const Message keptPhotos = msg("kept-photos", timeline::test::kAnn, when, "");
    const Message text = msg("text", timeline::test::kAnn, when, "no file");
    Message queued = msg("sent", timeline::test::kAnn, when, "");
    queued.fileId = QStringLiteral("queued");

    // A kept send reads as its files, waiting: never "Uploading…", which nothing does.
    EXPECT_EQ(tilesRead(contents, keptFile), QStringList{QStringLiteral("plan.pdf, 195 KB · waiting to send")});
    EXPECT_EQ(tilesRead(contents, keptPhotos), (QStringList{QStringLiteral("plan.pdf, 195 KB · waiting to send"),
                                                            QStringLiteral("shot.png, 2.9 KB · waiting to send")}));
    EXPECT_TRUE(tilesRead(contents, text).isEmpty());
    // Painted on one's own bubble in both themes (gallery/unsent_file_*.png), its words in the bubble's ink.
    for (const bool dark : {false, true}) {
        // Held by a shared pointer for the whole round, because the environment and the tiles
        // below use the theme through a bare pointer.
        const std::shared_ptr<const Theme> theme = dark ? AppTheme::dark() : AppTheme::light();
        timeline::RowContentEnv env;
        env.theme = theme.get();
        const AppFormats formats = timeline::test::english();
        env.formats = &formats;
        env.mine = true;
        const auto tiles = contents.contentsFor(keptFile, 400, env);
        ASSERT_EQ(tiles.size(), 1u);
        // 16 pixels larger than the tile each way, and the tile is painted at (8, 8), so a margin
        // of 8 pixels of bubble colour remains on every side.
        QImage shot(tiles.front()->size().toSize() + QSize(16, 16), QImage::Format_ARGB32);
        const QColor bubble = QColor::fromRgba(AppTheme::ownBubble(*theme));
        shot.fill(bubble);
        {
            // The painter lives in a block of its own, so that it has finished with the image
            // before the image is saved and its pixels are read.
            QPainter p(&shot);
            tiles.front()->paint(p, QRectF(QPointF(8, 8), tiles.front()->size()), {});
        }
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        ASSERT_TRUE(shot.save(QStringLiteral("%1/unsent_file_%2.png").arg(dir, dark ? "dark" : "light")));
        // Counts the pixels that are no longer the plain bubble colour. Words painted in the
        // bubble's own colour would leave the count near zero, so more than 200 shows that
        // something can be seen.
        int inked = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) inked += shot.pixel(x, y) != bubble.rgba();
        }
        EXPECT_GT(inked, 200) << (dark ? "dark" : "light");
    }
    // Stored, it shows the stored message's own file and the held one goes.
    unsent->drop(QStringLiteral("kept-file"));
    // With its entry dropped, this message has no file in the store and names none itself, so it
    // reads as having no tiles.
    EXPECT_TRUE(tilesRead(contents, keptFile).isEmpty());

    // A file the outbox holds uploads when online and waits while offline.
    ASSERT_TRUE(test::processUntil([&] { return !tilesRead(contents, queued).isEmpty() &&
                                                tilesRead(contents, queued).first() != QStringLiteral("notes.txt"); }));
    EXPECT_EQ(tilesRead(contents, queued), QStringList{QStringLiteral("notes.txt, Uploading…")});
    // Counts how often the contents report that a row has changed. A list rebuilds its rows on
    // this signal, so the new text alone would not be enough: the signal has to come for each
    // switch of the connection.
    int rebuilt = 0;
    QObject::connect(&contents, &timeline::RowContentSource::changed, [&](const QString &) { ++rebuilt; });
    *connectivity = ConnectivityState::offline;
    // Makes the provider read the changed value again; the assignment above reaches nobody by
    // itself.
    container->invalidate(connectivityProvider);
    ASSERT_TRUE(test::processUntil([&] { return rebuilt > 0; }));
    EXPECT_EQ(tilesRead(contents, queued), QStringList{QStringLiteral("notes.txt, Waiting to send")});
    *connectivity = ConnectivityState::online;
    container->invalidate(connectivityProvider);
    ASSERT_TRUE(test::processUntil([&] { return rebuilt > 1; }));
    EXPECT_EQ(tilesRead(contents, queued), QStringList{QStringLiteral("notes.txt, Uploading…")});
}

// A window in the default language, shown for the viewers to open over.
struct ShownWindow {
    QWidget window;
    ShownWindow() {
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(800, 600);
        window.show();
    }
};

// The pictures the viewers asked for arrive before the world goes.
void picturesArrive(World &world) {
    // A failed ASSERT in a helper returns from the helper only. The calling test is marked as
    // failed but goes on to its end.
    ASSERT_TRUE(test::processUntil([&] { return world.container->read(filePicturesProvider)->busy() == 0; },
                                   std::chrono::seconds(20)));
}

TEST(PhotoViewer, OnePhotoHasNoTitleOrArrowsAndRightToLeftSwapsThem) {
    World world;
    ShownWindow shown;
    QWidget &window = shown.window;
    // With one photo there is nothing to page through. The window is already shown, so isVisible()
    // being false means that the title and arrows are hidden themselves, not that a parent is.
    PhotoViewer *one = showPhotoViewer(&window, world.container.get(), {MessagePhoto{QStringLiteral("photo"), {}}}, 0);
    EXPECT_FALSE(one->findChild<QLabel *>(QStringLiteral("photo-viewer-title"))->isVisible());
    EXPECT_FALSE(one->findChild<QToolButton *>(QStringLiteral("photo-viewer-previous"))->isVisible());
    EXPECT_FALSE(one->findChild<QToolButton *>(QStringLiteral("photo-viewer-next"))->isVisible());
    // The key has to be harmless as well: without a next photo the index stays at 0.
    QTest::keyClick(one, Qt::Key_Right);
    EXPECT_EQ(one->index(), 0);
    one->closeNow();

    // Set before the second viewer is made, so that the viewer starts out right to left.
    window.setLayoutDirection(Qt::RightToLeft);
    PhotoViewer *rtl = showPhotoViewer(&window, world.container.get(),
                                       {MessagePhoto{QStringLiteral("grid0"), {}}, MessagePhoto{QStringLiteral("grid1"), {}},
                                        MessagePhoto{QStringLiteral("grid2"), {}}},
                                       1);
    // Starting at index 1, Right goes back to 0 in this direction, and two presses of Left go
    // through 1 to 2.
    QTest::keyClick(rtl, Qt::Key_Right);
    EXPECT_EQ(rtl->index(), 0);
    QTest::keyClick(rtl, Qt::Key_Left);
    QTest::keyClick(rtl, Qt::Key_Left);
    EXPECT_EQ(rtl->index(), 2);
    QPointer<PhotoViewer> alive(rtl);
    QTest::keyClick(rtl, Qt::Key_Escape);
    // Closing may hide the viewer first and delete it later. The QPointer covers both: it turns
    // null on deletion, so a destroyed viewer is never asked whether it is visible.
    EXPECT_TRUE(test::processUntil([&] { return !alive || !alive->isVisible(); }));
    picturesArrive(world);
}

// A reader finds the picture's area named as the photo it shows, following the viewer to the next
// photo, and no part of the viewer that takes the focus without a name; the keys are the viewer's.
TEST(PhotoViewer, APictureAreaReadsAsItsPhotoAndIsNoTabStop) {
    World world;
    ShownWindow shown;
    PhotoViewer *viewer = showPhotoViewer(&shown.window, world.container.get(),
                                          {MessagePhoto{QStringLiteral("grid0"), {}}, MessagePhoto{QStringLiteral("grid1"), {}},
                                           MessagePhoto{QStringLiteral("grid2"), {}}},
                                          1);
    auto *area = viewer->findChild<QGraphicsView *>(QStringLiteral("photo-viewer-backdrop"));
    ASSERT_NE(area, nullptr);
    // A QGraphicsView and its viewport are two widgets, each with an accessible interface of its
    // own, so a reader can land on either. Both must give the photo's name, counted from 1 (index
    // 1 is "Photo 2 of 3"), and neither may take the focus.
    for (QWidget *part : {static_cast<QWidget *>(area), area->viewport()}) {
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(part);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Photo 2 of 3"));
        EXPECT_FALSE(read->state().focusable);
    }
    QTest::keyClick(viewer, Qt::Key_Right);
    // The name is asked for anew after paging, so a name set once when the viewer opened would
    // fail here.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(area)->text(QAccessible::Name), QStringLiteral("Photo 3 of 3"));
    for (QWidget *w : viewer->findChildren<QWidget *>()) {
        // isVisibleTo() asks whether a part would show inside the viewer, which leaves out parts
        // hidden for this page, such as an arrow with nowhere to go.
        if (!w->isVisibleTo(viewer)) continue;
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(w);
        // A part that can't take the focus may go without a name. One that can must have a name
        // that isn't blank, or a keyboard user would stop on something that reads as nothing.
        if (read && read->state().focusable) {
            EXPECT_FALSE(read->text(QAccessible::Name).trimmed().isEmpty()) << w->objectName().toStdString();
        }
    }
    QPointer<PhotoViewer> alive(viewer);
    viewer->closeNow();
    EXPECT_TRUE(test::processUntil([&] { return !alive || !alive->isVisible(); }));
    picturesArrive(world);
}

// Runs both viewers at two window widths and in both directions, and measures the buttons against
// the viewer's own edges. A fixed position, or one measured from the picture, would fit one width
// at most.
TEST(PhotoViewer, CloseAndDownloadSitInTheViewersCorners) {
    World world;
    const QList<MessagePhoto> one{MessagePhoto{QStringLiteral("photo"), {}}};
    const QList<MessagePhoto> three{MessagePhoto{QStringLiteral("grid0"), {}},
                                    MessagePhoto{QStringLiteral("grid1"), {}},
                                    MessagePhoto{QStringLiteral("grid2"), {}}};
    struct Case {
        int width;
        bool many;
        bool single;  // the image viewer
        Qt::LayoutDirection direction;
    };
    for (const Case &c : {Case{1280, false, false, Qt::LeftToRight}, Case{1024, false, false, Qt::LeftToRight},
                          Case{1280, true, false, Qt::LeftToRight}, Case{1024, false, false, Qt::RightToLeft},
                          Case{1280, true, false, Qt::RightToLeft}, Case{1280, false, true, Qt::LeftToRight}}) {
        SCOPED_TRACE(testing::Message() << c.width << (c.many ? " many" : " one") << (c.single ? " image" : "")
                                        << (c.direction == Qt::RightToLeft ? " rtl" : ""));
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        window.setLayoutDirection(c.direction);
        window.resize(c.width, 800);
        window.show();
        PhotoViewer *viewer = nullptr;
        if (c.single) {
            // Only the id is set, which is what ties this file to the "photo" row and its bytes in
            // the fixture.
            FileInfo info;
            info.id = QStringLiteral("photo");
            viewer = showImageViewer(&window, world.container.get(), info);
        } else {
            viewer = showPhotoViewer(&window, world.container.get(), c.many ? three : one, 0);
        }
        QPointer<PhotoViewer> alive(viewer);
        auto *close = viewer->findChild<QToolButton *>(QStringLiteral("viewer-close"));
        // The two viewers name their download button differently, while the close button has the
        // same name in both.
        auto *download = viewer->findChild<QToolButton *>(c.single ? QStringLiteral("viewer-download")
                                                                   : QStringLiteral("photo-viewer-download"));
        ASSERT_TRUE(close && download);
        // The viewer takes the window's width once events have run, so the buttons' places are
        // read only after that.
        ASSERT_TRUE(test::processUntil([&] { return viewer->width() == c.width && close->isVisible(); }));
        // mapTo() gives the button's corner in the viewer's coordinates even if it sits in nested
        // containers; its own geometry would be relative to its direct parent.
        const QRect closeAt(close->mapTo(viewer, QPoint(0, 0)), close->size());
        const QRect downloadAt(download->mapTo(viewer, QPoint(0, 0)), download->size());
        // Left and right swap with the direction: close is on the left when reading left to right,
        // download when reading right to left. The checks below can then name edges instead of
        // buttons.
        const QRect start = c.direction == Qt::LeftToRight ? closeAt : downloadAt;
        const QRect end = c.direction == Qt::LeftToRight ? downloadAt : closeAt;
        // 8 from the viewer's own edges, at its top: the corners, not a strip in the middle.
        EXPECT_EQ(start.left(), 8);
        // QRect::right() is the last column inside the rectangle, hence the extra 1. In a viewer
        // 1280 wide the last column is 1279, so the button must end at 1271.
        EXPECT_EQ(end.right(), c.width - 1 - 8);
        EXPECT_EQ(closeAt.top(), 8);
        EXPECT_EQ(downloadAt.top(), 8);
        viewer->closeNow();
        EXPECT_TRUE(test::processUntil([&] { return !alive || !alive->isVisible(); }));
    }
    ASSERT_TRUE(test::processUntil([&] { return world.container->read(filePicturesProvider)->busy() == 0; },
                                   std::chrono::seconds(20)));
}

// The outbox as the viewer reads it: one picture still queued, with its bytes.
class OneQueuedPicture final : public QueuedUploadSource {
public:
    // The bytes handed out for "sending". A test sets them before it opens a view.
    QByteArray png;
    // Counts every call of bytes(), including calls for a file that has none.
    int reads = 0;
    // Applies to both queued pictures. Changing it tells nobody, so a test has to emit changed()
    // after it.
    bool failed = false;
    std::optional<QueuedUploadView> queued(const QString &fileId) const override {
        // Two ids are known as queued pictures. For any other id the answer is none, which means
        // that the file isn't in the outbox.
        if (fileId != QLatin1String("sending") && fileId != QLatin1String("waiting")) return std::nullopt;
        QueuedUploadView view;
        view.failed = failed;
        return view;
    }
    // The video "clip" waits in the outbox as a file of its own.
    std::optional<QueuedVideo> video(const QString &fileId) const override {
        if (fileId != QLatin1String("clip")) return std::nullopt;
        return QueuedVideo{QStringLiteral("VID_1.mp4"), QStringLiteral("video/mp4"), 5, false,
                           QStringLiteral("/outbox/VID_1.mp4"), 0, std::nullopt};
    }
    // Answers without ever suspending, so the bytes are there as soon as the task is awaited. The
    // file id is taken by value, as a coroutine's parameters should be when they are used in its
    // body.
    QCoro::Task<std::optional<QByteArray>> bytes(QString fileId) override {
        ++reads;
        // "waiting" has no bytes here (a blob still being written, say).
        std::optional<QByteArray> out = fileId == QLatin1String("sending") ? std::optional<QByteArray>(png) : std::nullopt;
        co_return out;
    }
};

// Pages once through four kinds of file: a pending picture without bytes, one with bytes, a PDF
// and a pending video. The order matters, since the read count and the badge checks depend on
// which pages have been visited.
TEST(PhotoViewer, APictureStillQueuedShowsItsBytesAVideoItsPosterAndAnyOtherFileItsCard) {
    World world;
    auto queued = std::make_shared<OneQueuedPicture>();
    // One flat colour in a lossless format, so the pixel in the middle keeps exactly this colour
    // at whatever size the picture is drawn.
    queued->png = pngOf(QSize(2400, 1800), QColor(20, 160, 60), QColor(20, 160, 60));
    // The fixture's container already has its rows, so the pending files go into a copy that a
    // second container is made from. The repository, with its bytes, is shared.
    QHash<QString, FileInfo> known = world.rows;
    FileInfo sending = file(QStringLiteral("sending"), QStringLiteral("IMG_9.png"), QStringLiteral("image/png"), 800, 600);
    sending.status = FileStatus::pending;
    known.insert(sending.id, sending);
    FileInfo waiting = file(QStringLiteral("waiting"), QStringLiteral("IMG_10.png"), QStringLiteral("image/png"), 800,
                            600, QStringLiteral("L2Eyb[_3fQ_3~qoffQoffQfQfQfQ"));
    waiting.status = FileStatus::pending;
    known.insert(waiting.id, waiting);
    FileInfo clip = file(QStringLiteral("clip"), QStringLiteral("VID_1.mp4"), QStringLiteral("video/mp4"), 640, 360);
    clip.status = FileStatus::pending;
    known.insert(clip.id, clip);
    auto compressions = std::make_shared<VideoCompressions>();
    // The returned signal is the compressor's side of Cancel; it is kept to see whether the press
    // in the viewer reaches it.
    std::shared_ptr<CancelSignal> cancelled = compressions->begin(QStringLiteral("clip"), std::nullopt, std::nullopt);
    compressions->update(QStringLiteral("clip"), 0.4);
    // Records which queued video the viewer asked to play. It is shared because the lambda that
    // fills it lives in the container.
    auto playedFrom = std::make_shared<QList<QueuedVideo>>();
    std::unique_ptr<ProviderContainer> owned = containerOver(
        known, world.repository,
        {queuedUploadProvider.overrideWith([queued](Ref &) -> std::shared_ptr<QueuedUploadSource> { return queued; }),
         videoCompressionsProvider.overrideWithValue(compressions),
         queuedVideoSourcesProvider.overrideWithValue(QueuedVideoSourcesFn([playedFrom](const QueuedVideo &v) {
             playedFrom->append(v);
             auto sources = std::make_shared<CountingSources>();
             sources->offline = true;  // nothing to open here: the press is what counts
             return std::shared_ptr<VideoSources>(sources);
         }))});
    ProviderContainer &container = *owned;
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(800, 600);
    window.show();
    // The poster this device read from the video it is sending.
    QImage poster(640, 360, QImage::Format_RGB32);
    // A flat orange. JPEG is lossy, so the later check on the painted poster allows a small
    // difference in each colour.
    poster.fill(QColor(230, 120, 20));
    LocalVideoPreview preview;
    preview.poster = fixtures::written(poster, "JPEG", 90);
    // The subscription is held for the rest of the test over the same previews object in which the
    // poster is remembered next.
    auto keepPreviews =
        container.listen<std::shared_ptr<LocalVideoPreviews>>(localVideoPreviewsProvider, [](const auto &) {});
    container.read(localVideoPreviewsProvider)->remember(QStringLiteral("clip"), preview);
    // The ids by page: 0 is "waiting", 1 is "sending", 2 is "pdf" and 3 is "clip". The checks
    // below move one page at a time with the Right key.
    PhotoViewer *viewer = showPhotoViewer(&window, &container,
                                          {MessagePhoto{QStringLiteral("waiting"), {}}, MessagePhoto{QStringLiteral("sending"), {}},
                                           MessagePhoto{QStringLiteral("pdf"), {}}, MessagePhoto{QStringLiteral("clip"), {}}},
                                          0);
    // A pending picture whose bytes are not to be had: its blurhash with the uploading badge at its
    // bottom end corner, gone while its outbox entry has failed.
    auto *hint = viewer->findChild<QWidget *>(QStringLiteral("uploading-hint"));
    // The badge is looked up again at each poll because it may not exist when the viewer has just
    // opened. The width check waits for the placeholder to have its real size, since the badge is
    // placed against the picture's edges.
    ASSERT_TRUE(test::processUntil([&] {
        hint = viewer->findChild<QWidget *>(QStringLiteral("uploading-hint"));
        return hint && hint->isVisible() && viewer->pictureRect().width() > 400;
    }));
    const QRect waitingPicture = viewer->pictureRect();
    // The badge ends 6 pixels inside the picture's right and bottom edges; the tolerance of 1
    // allows for rounding when the picture is scaled.
    EXPECT_NEAR(hint->geometry().right(), waitingPicture.right() - 6, 1);
    EXPECT_NEAR(hint->geometry().bottom(), waitingPicture.bottom() - 6, 1);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    viewer->grab().save(dir + QStringLiteral("/photo_viewer_uploading.png"));
    // A failed upload is no longer on its way, so the badge goes, and it returns when the entry is
    // queued again. The fake changes without a signal, so each change is followed by an emitted
    // one, and the badge is checked at once, without waiting for events.
    queued->failed = true;
    Q_EMIT queued->changed(QStringLiteral("waiting"));
    EXPECT_FALSE(hint->isVisible());
    queued->failed = false;
    Q_EMIT queued->changed(QStringLiteral("waiting"));
    EXPECT_TRUE(hint->isVisible());
    QTest::keyClick(viewer, Qt::Key_Right);
    ASSERT_EQ(viewer->index(), 1);
    // The queued bytes, read once, fill the page; nothing to download yet.
    const bool shown = test::processUntil([&] {
        const QRect r = viewer->pictureRect();
        // The exact green shows that the queued bytes are painted: the row has no blurhash, and no
        // bytes were given to the repository for this id.
        return r.width() > 400 && viewer->grab().toImage().pixelColor(r.center()) == QColor(20, 160, 60);
    });
    ASSERT_TRUE(shown);
    // Two calls for two pages: "waiting" was asked for and had none, and "sending" gave its bytes.
    // The many grabs made while polling must not read again.
    EXPECT_EQ(queued->reads, 2);
    // Decoded 960 wide, not whole.
    EXPECT_EQ(viewer->findChild<QGraphicsView *>()->scene()->sceneRect().size(), QSizeF(960, 720));
    // The file is not on the server yet, so the button is there but can't be used.
    EXPECT_FALSE(viewer->findChild<QToolButton *>(QStringLiteral("photo-viewer-download"))->isEnabled());
    // Still on its way: the badge stays over the queued bytes, at their bottom end corner.
    EXPECT_TRUE(hint->isVisible());
    EXPECT_NEAR(hint->geometry().right(), viewer->pictureRect().right() - 6, 1);
    viewer->grab().save(dir + QStringLiteral("/photo_viewer_queued.png"));
    // The PDF: its card in white with the kind's icon, and Download.
    QTest::keyClick(viewer, Qt::Key_Right);
    ASSERT_EQ(viewer->index(), 2);
    EXPECT_FALSE(hint->isVisible());
    // A file that is neither picture nor video gets a card of fixed size, about 280 by 160, which
    // the viewer reports as its picture rectangle.
    const QRect card = viewer->pictureRect();
    ASSERT_FALSE(card.isEmpty());
    EXPECT_NEAR(card.width(), 280, 1);
    EXPECT_NEAR(card.height(), 160, 1);
    EXPECT_TRUE(viewer->findChild<QToolButton *>(QStringLiteral("photo-viewer-download"))->isEnabled());
    // Once the page has slid in: the icon and the name in white.
    QImage shot;
    // Counts light pixels inside the card until more than 150 are found. It has to poll because
    // the page may still be sliding in, and the last grab is kept so that the saved picture is the
    // one that passed.
    EXPECT_TRUE(test::processUntil([&] {
        shot = viewer->grab().toImage();
        int white = 0;
        for (int y = card.top(); y < card.bottom(); ++y) {
            for (int x = card.left(); x < card.right(); ++x) white += shot.pixelColor(x, y).lightness() > 200;
        }
        return white > 150;
    }));
    shot.save(dir + QStringLiteral("/photo_viewer_file.png"));
    // The video still on its way: its poster, how far its compression is with Cancel, and a
    // press plays it from the device.
    QTest::keyClick(viewer, Qt::Key_Right);
    ASSERT_EQ(viewer->index(), 3);
    // The pending video is a widget of its own inside the viewer, named after the file's id.
    auto *pending = viewer->findChild<MessageVideo *>(QStringLiteral("viewer-pending-video-clip"));
    ASSERT_TRUE(pending);
    EXPECT_TRUE(test::processUntil([&] {
        // Samples 60 pixels to the right of the centre, clear of whatever control is drawn in the
        // middle, so that the colour read is the poster's.
        const QPoint c = pending->mapTo(viewer, pending->videoRect().center() + QPoint(60, 0));
        const QColor colour = viewer->grab().toImage().pixelColor(c);
        return std::abs(colour.red() - 230) < 16 && std::abs(colour.green() - 120) < 16 && colour.blue() < 40;
    }));
    const QRect video = pending->videoRect();
    // The poster keeps the video's shape, 640 / 360 or about 1.78, and leaves at least 48 pixels
    // of the viewer's width free.
    EXPECT_NEAR(double(video.width()) / video.height(), 640.0 / 360.0, 0.02);
    EXPECT_LE(video.width(), viewer->width() - 48);
    // The expected text is built with the viewer's own language and number format, from the same
    // 0.4 that was reported to the compressions.
    EXPECT_EQ(pending->statusText(), AppLocalizations::of(viewer).filesVideoCompressing(AppFormats::of(viewer).percent(0.4)));
    auto *cancel = pending->findChild<QPushButton *>(QStringLiteral("video-compress-cancel-clip"));
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->isVisible());
    viewer->grab().save(dir + QStringLiteral("/photo_viewer_pending_video.png"));
    bool cancelHeard = false;
    // Cancel completes the signal and nothing more. The compression stays listed until end() is
    // called, and only then does the page drop the button and read as uploading.
    QObject::connect(cancelled.get(), &CancelSignal::completed, [&cancelHeard] { cancelHeard = true; });
    cancel->click();
    EXPECT_TRUE(cancelHeard);
    // The compressor stops; the page follows.
    compressions->end(QStringLiteral("clip"));
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(pending->statusText(), AppLocalizations::of(viewer).filesUploading());
    // A press on the poster makes the player, which asks the source function once for the queued
    // video and gets the path of the file on this device.
    QTest::mouseClick(pending, Qt::LeftButton, {}, video.center());
    ASSERT_TRUE(pending->player());
    ASSERT_EQ(playedFrom->size(), 1);
    EXPECT_EQ(playedFrom->first().path, std::optional<QString>(QStringLiteral("/outbox/VID_1.mp4")));
    // The fake sources say that they are offline, so the player ends up asking for a connection.
    // That is enough to show that the press led to an attempt to play.
    EXPECT_TRUE(test::processUntil([&] { return pending->player()->phase() == VideoPlayerFrame::Phase::needsConnection; }));
    // Closed and drained while the container still lives, so that work put off until the next
    // event loop round doesn't meet a destroyed container.
    viewer->closeNow();
    test::drainEvents();
}

TEST(AttachmentGallery, VideosOnTheirWayShowTheirCompressionWithCancelInBothThemes) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    QHash<QString, FileInfo> rows;
    // The two rows differ in name and id only. What sets them apart in the list is that one has a
    // compression running.
    for (const char *id : {"squeezing", "sending"}) {
        FileInfo row = file(QString::fromLatin1(id), QString::fromLatin1(id) + QStringLiteral(".mp4"),
                            QStringLiteral("video/mp4"), 1280, 720);
        row.status = FileStatus::pending;
        rows.insert(row.id, row);
    }
    auto compressions = std::make_shared<VideoCompressions>();
    // Begun for "squeezing" alone. The signal is kept to check that a click in the list reaches
    // it.
    std::shared_ptr<CancelSignal> cancel = compressions->begin(QStringLiteral("squeezing"), std::nullopt, std::nullopt);
    compressions->update(QStringLiteral("squeezing"), 0.424);
    auto repo = std::make_shared<PictureRepository>();
    ProviderContainer container(std::vector<ProviderOverride>{
        fileInfoProvider.overrideWith([rows](Ref &, const QString &id) {
            auto c = std::make_shared<FileInfoController>();
            // The rows cover the ids used in this test; any other id would get an empty FileInfo
            // here, not a missing file.
            c->setInfo(rows.value(id));
            return c;
        }),
        fileRepositoryProvider.overrideWith([repo](Ref &) -> std::shared_ptr<FileRepository> { return repo; }),
        cachedFilesProvider.overrideWith([](Ref &) { return std::shared_ptr<CachedFiles>(); }),
        fileInfoMemoryProvider.overrideWith([](Ref &) { return std::make_shared<FileInfoMemory>(); }),
        currentOrgIdProvider.overrideWith([](Ref &) { return std::optional<QString>(); }),
        videoCompressionsProvider.overrideWith([compressions](Ref &) { return compressions; }),
    });
    using timeline::test::msg;
    Message squeezing = msg("v1", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 0), "");
    squeezing.fileId = QStringLiteral("squeezing");
    Message sending = msg("v2", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 1), "");
    sending.fileId = QStringLiteral("sending");
    messages::ConversationViewState state;
    state.timeline = MessageTimeline::of({squeezing, sending}, true, std::nullopt);
    // Both rounds share the compressions. The cancelling and ending below is therefore left to the
    // dark round, which comes last; done in the light one, it would leave nothing compressing for
    // the next view to show.
    for (const bool dark : {false, true}) {
        timeline::TimelineView view;
        L10nScope::install(&view, ResolvedLocale{});
        view.setTheme(dark ? AppTheme::dark() : AppTheme::light());
        view.setFormats(timeline::test::english());
        view.setContext(timeline::test::context());
        view.setRowContents({std::make_shared<timeline::AttachmentRowContents>(&container)});
        view.resize(560, 420);
        view.setState(state);
        view.show();
        ASSERT_TRUE(test::processUntil([&] { return bool(view.keyRect(QStringLiteral("video-compressing-squeezing"))); }));
        // Not on this device (no outbox here): tiles. The compressing one has its bar and Cancel;
        // the other is on its way.
        EXPECT_TRUE(view.keyRect(QStringLiteral("file-sending")));
        // Cancel belongs to a compression, so a video that is merely waiting or uploading must not
        // offer it.
        EXPECT_FALSE(view.keyRect(QStringLiteral("video-compress-cancel-sending")));
        const std::optional<QRect> cancelRect = view.keyRect(QStringLiteral("video-compress-cancel-squeezing"));
        ASSERT_TRUE(cancelRect);
        EXPECT_EQ(view.keyTooltip(QStringLiteral("video-compress-cancel-squeezing")),
                  QStringLiteral("Stops compressing the video. It won't be sent until you tap Retry."));
        test::drainEvents();
        const QString name = QStringLiteral("%1/pending_videos_%2.png").arg(dir, dark ? "dark" : "light");
        ASSERT_TRUE(view.viewport()->grab().toImage().save(name)) << name.toStdString();
        if (dark) {
            // Cancel only asks the compressor to stop.
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cancelRect->center());
            // The click completes the signal, but the row still shows a compression until end() is
            // called; the change to a plain file tile is driven by that call.
            EXPECT_TRUE(cancel->isCompleted());
            // Done compressing: the uploading tile, no Cancel.
            compressions->end(QStringLiteral("squeezing"));
            ASSERT_TRUE(test::processUntil([&] { return bool(view.keyRect(QStringLiteral("file-squeezing"))); }));
            EXPECT_FALSE(view.keyRect(QStringLiteral("video-compress-cancel-squeezing")));
        }
    }
}

// Downloads that always fail, as offline.
ProviderOverride offlineDownloads() {
    struct NoDownloads final : FileDownloads {
        QCoro::Task<DownloadedBody> get(QUrl) override {
            throw std::runtime_error("offline");
            // Never reached, but the co_return is what makes this function a coroutine. The
            // exception above is then kept in the task and thrown where the task is awaited, as a
            // real download failure would be, and not at the call itself.
            co_return DownloadedBody(nullptr, std::nullopt);
        }
    };
    return fileDownloadsProvider.overrideWith(
        [](Ref &) -> std::shared_ptr<FileDownloads> { return std::make_shared<NoDownloads>(); });
}

// A list in `theme` whose rows show their files and videos through `container`.
void listOfAttachments(timeline::TimelineView &view, ProviderContainer *container, const ThemePtr &theme) {
    L10nScope::install(&view, ResolvedLocale{});
    view.setTheme(theme);
    view.setFormats(timeline::test::english());
    view.setContext(timeline::test::context());
    // The media and the row contents keep a bare pointer to the container, so the container has to
    // outlive the view. The callers declare it before the view for that reason.
    view.setMedia(std::make_shared<timeline::AppTimelineMedia>(container));
    view.setRowContents({std::make_shared<timeline::AttachmentRowContents>(container)});
}

// As the app sends them, a video picked among photos is the message's photo list. Alone there it
// is the video of its row (as the message's one file would be), not a photo tile; a photo alone,
// or a video among others, stays in the photo set.
TEST(AttachmentGallery, AVideoAloneInThePhotoListPlaysInItsRow) {
    // Three messages over two files separate the cases: a video alone, a photo alone, and both
    // together. Since all three fill in the photo list and the single file id alike, the choice
    // can't rest on which field is set.
    QHash<QString, FileInfo> rows;
    rows.insert(QStringLiteral("clip"), file(QStringLiteral("clip"), QStringLiteral("clip.mp4"),
                                             QStringLiteral("video/mp4"), 1280, 720));
    rows[QStringLiteral("clip")].durationMs = 4000;
    rows.insert(QStringLiteral("shot"), file(QStringLiteral("shot"), QStringLiteral("shot.png"),
                                             QStringLiteral("image/png"), 800, 600));
    auto repo = std::make_shared<PictureRepository>();
    // Nothing to fetch here: the posters stay dark boxes.
    std::unique_ptr<ProviderContainer> container = containerOver(rows, repo, {offlineDownloads()});
    using timeline::test::msg;
    Message video = msg("v1", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 0), "");
    video.fileId = QStringLiteral("clip");
    video.photos = {MessagePhoto{QStringLiteral("clip"), std::nullopt}};
    Message photo = msg("p1", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 1), "");
    photo.fileId = QStringLiteral("shot");
    photo.photos = {MessagePhoto{QStringLiteral("shot"), std::nullopt}};
    // Here the single file id names the photo, and the video is the second entry of the list, so
    // it must appear as tile 1 of the set.
    Message both = msg("b1", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 2), "");
    both.fileId = QStringLiteral("shot");
    both.photos = {MessagePhoto{QStringLiteral("shot"), std::nullopt}, MessagePhoto{QStringLiteral("clip"), std::nullopt}};
    messages::ConversationViewState state;
    state.timeline = MessageTimeline::of({video, photo, both}, true, std::nullopt);
    timeline::TimelineView view;
    listOfAttachments(view, container.get(), AppTheme::light());
    view.resize(560, 900);
    view.setState(state);
    view.show();
    ASSERT_TRUE(test::processUntil([&] { return bool(view.keyRect(QStringLiteral("video-clip"))); }));
    const QRect box = *view.keyRect(QStringLiteral("video-clip"));
    // The video's 1280 by 720 is scaled by a quarter, to 320 by 180.
    EXPECT_EQ(box.size(), QSize(320, 180));
    // Neither a tile nor a photo set may exist for the first message, or the video would be shown
    // twice.
    EXPECT_FALSE(view.keyRect(QStringLiteral("photo-tile-v1-0")));
    EXPECT_FALSE(view.keyRect(QStringLiteral("photos-v1")));
    EXPECT_TRUE(view.keyRect(QStringLiteral("photos-p1")));
    EXPECT_TRUE(view.keyRect(QStringLiteral("photo-tile-b1-1")));
    // A click plays it where it sits: no viewer opens over the window.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_TRUE(test::processUntil([&] { return bool(view.keyRect(QStringLiteral("video-player-clip"))); }));
    // The viewer would be a child of this window, so finding none shows that the click was handled
    // in the row.
    EXPECT_FALSE(view.window()->findChild<PhotoViewer *>());
    test::drainEvents();
}

// A player that opens at once, shows the picture it is given and plays to its end when told.
class EndingPlayback final : public PlaybackController {
public:
    // The whole state of the fake player. Tests change it through set(), so that listeners hear of
    // it.
    PlaybackValue v;
    // What frame() hands out. Setting it sends no signal; a test that wants it painted emits
    // frameChanged().
    QImage picture;
    PlaybackValue value() const override { return v; }
    void play() override {
        set([](PlaybackValue &x) { x.isPlaying = true; });
    }
    void pause() override {
        set([](PlaybackValue &x) { x.isPlaying = false; });
    }
    void seekTo(qint64 ms) override {
        set([ms](PlaybackValue &x) { x.position = ms; });
    }
    void setSpeed(double) override {}
    void setVolume(double) override {}
    QImage frame() const override { return picture; }
    // Makes the change first and signals afterwards, so a listener that calls value() from its
    // slot already sees the new state.
    void set(const std::function<void(PlaybackValue &)> &change) {
        change(v);
        Q_EMIT changed();
    }
};

// Pixels where what the window holds differs from what it paints afresh.
int stalePixels(const QImage &held, const QImage &fresh) {
    // Images of different sizes can't be compared pixel by pixel, so the whole held image counts
    // as stale. This also keeps the loops below inside both images.
    if (held.size() != fresh.size()) return held.width() * held.height();
    int n = 0;
    for (int y = 0; y < held.height(); ++y) {
        for (int x = 0; x < held.width(); ++x) n += held.pixel(x, y) != fresh.pixel(x, y) ? 1 : 0;
    }
    return n;
}

// A video that played to its end in a row keeps its last picture and its controls while the
// window narrows and widens and the rows around it move: what the window holds is what it paints
// afresh (no band left where the player was), and the player sits on its row's box.
TEST(AttachmentGallery, AnEndedVideoStaysWholeWithItsControlsAsTheWindowNarrowsAndWidens) {
    // What is on the screen is compared with a fresh painting after each change of width.
    // Scrolling and moving widgets may copy pixels instead of painting them, and a strip copied to
    // the wrong place shows only in such a comparison.
    QHash<QString, FileInfo> rows;
    rows.insert(QStringLiteral("clip"),
                file(QStringLiteral("clip"), QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), 1280, 720));
    rows[QStringLiteral("clip")].durationMs = 3000;
    auto sources = std::make_shared<CountingSources>();
    // The path needn't exist: the playback factory below ignores the source it is given and
    // returns the fake player.
    sources->make = [] { return PlaybackSource::file(QStringLiteral("/nowhere/clip.mp4")); };
    // Declared before the container whose factory writes to it by reference. The QPointer turns
    // null when a player is destroyed, so it doesn't dangle between the two themes.
    QPointer<EndingPlayback> player;
    // No poster to fetch: it stays a dark box until the player takes its place.
    std::unique_ptr<ProviderContainer> container = containerOver(
        rows, std::make_shared<PictureRepository>(),
        {offlineDownloads(),
         videoSourcesProvider.overrideWith([sources](Ref &) -> std::shared_ptr<VideoSources> { return sources; }),
         playbackFactoryProvider.overrideWithValue(
             PlaybackFactory([&player](const PlaybackSource &, bool) -> std::unique_ptr<PlaybackController> {
                 auto made = std::make_unique<EndingPlayback>();
                 // The caller takes ownership of the player; this pointer only lets the test drive
                 // it.
                 player = made.get();
                 return made;
             }))});
    using timeline::test::msg;
    QList<Message> list;
    // Four short rows above the video.
    for (int i = 0; i < 4; ++i) {
        list << msg(QStringLiteral("t%1").arg(i), timeline::test::kCy, timeline::test::at(2026, 12, 19, 8, i),
                    QStringLiteral("Before the clip, message %1").arg(i));
    }
    Message video = msg("v1", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 0), "");
    video.fileId = QStringLiteral("clip");
    video.photos = {MessagePhoto{QStringLiteral("clip"), std::nullopt}};
    list << video;
    // Rows below that wrap onto more lines as the window narrows: the player's row moves.
    for (int i = 0; i < 3; ++i) {
        list << msg(QStringLiteral("w%1").arg(i), timeline::test::kCy, timeline::test::at(2026, 12, 19, 9, 1 + i),
                    QStringLiteral("After the clip a longer message that wraps onto another line and then onto a "
                                   "third one when the window is narrow, number %1")
                        .arg(i));
    }
    messages::ConversationViewState state;
    state.timeline = MessageTimeline::of(list, false, std::nullopt);
    for (const ThemePtr &theme : {AppTheme::light(), AppTheme::dark()}) {
        SCOPED_TRACE(theme->isDark() ? "dark" : "light");
        timeline::TimelineView view;
        listOfAttachments(view, container.get(), theme);
        view.resize(900, 640);
        view.setState(state);
        view.show();
        // The checks below grab the screen itself, which holds nothing of the window until the
        // window has been exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_TRUE(test::processUntil([&] { return bool(view.keyRect(QStringLiteral("video-clip"))); }));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.keyRect(QStringLiteral("video-clip"))->center());
        ASSERT_TRUE(test::processUntil([&] { return bool(player); }));
        // Bands of colour, so that a strip copied out of place shows.
        QImage picture(1280, 720, QImage::Format_RGB32);
        // Eight bands of 90 rows, with hues 45 degrees apart: rows 0 to 89 have hue 0 and the last
        // band, rows 630 to 719, has hue 315. No two bands share a colour.
        for (int y = 0; y < picture.height(); ++y) {
            const QColor band = QColor::fromHsv((y / 90) * 45, 200, 230);
            for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, band.rgb());
        }
        player->picture = picture;
        // Reports the video as open, with its length and size. The test never calls play() itself,
        // so reaching the playing phase below shows that the frame started the player.
        player->set([](PlaybackValue &x) {
            x.isOpened = true;
            x.duration = 3000;
            x.size = QSizeF(1280, 720);
        });
        auto *frame = view.findChild<VideoPlayerFrame *>(QStringLiteral("video-player-clip"));
        ASSERT_TRUE(frame);
        ASSERT_TRUE(test::processUntil([&] { return frame->phase() == VideoPlayerFrame::Phase::playing; }))
            << int(frame->phase());
        // The fake has its picture already but sends no signal of its own; this is what makes the
        // frame take it.
        Q_EMIT player->frameChanged();
        ASSERT_TRUE(frame->hasFrame());
        // The state of a video at its end: the position equals the duration of 3000, it is
        // completed, and it no longer plays. The frame must treat that as paused and keep both the
        // picture and the controls.
        player->set([](PlaybackValue &x) {
            x.position = 3000;
            x.isCompleted = true;
            x.isPlaying = false;
        });
        ASSERT_TRUE(test::processUntil([&] { return frame->phase() == VideoPlayerFrame::Phase::paused; }));
        EXPECT_TRUE(frame->controlsShown());
        timeline::test::PaintTimeGeometry moves;
        // Installed only now, so that the moves counted are those caused by the resizing below and
        // not those of setting up.
        frame->installEventFilter(&moves);
        QList<int> tops;
        // The window narrows, widens, narrows further and widens again, so that the rows below
        // wrap and unwrap twice.
        for (const int width : {640, 900, 560, 900}) {
            SCOPED_TRACE(width);
            // Dragged there, a few pixels a frame.
            for (int w = view.width(); w != width;
                 w += (width > w ? std::min(7, width - w) : std::max(-7, width - w))) {
                // Steps of at most 7 pixels, the last one cut to what is left: from 900 to 640
                // that is 37 steps of 7 and one of 1. Events run in between, so that the view
                // paints at the intermediate widths too.
                view.resize(w, 640);
                QCoreApplication::processEvents();
            }
            // Needed after the loop, which stops as soon as it reaches the target width and so has
            // not resized to it.
            view.resize(width, 640);
            test::drainEvents();
            QImage held;
            QImage fresh;
            // Settled once a second look finds the window as it was.
            ASSERT_TRUE(test::processUntil([&] {
                test::drainEvents();
                const QImage before = held;
                // Reads what is on the screen now, without asking the view to paint. Two equal
                // grabs in a row count as settled; the first round has nothing to compare with and
                // always goes on to a second.
                held = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
                return !before.isNull() && before == held;
            }));
            // grab() has the view paint itself anew into a pixmap. Both images are converted to
            // the same format, so equal colours compare as equal values.
            fresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
            QDir().mkpath(dir);
            const QString name =
                QStringLiteral("/ended_video_%1_%2").arg(theme->isDark() ? "dark" : "light").arg(width);
            held.save(dir + name + QStringLiteral(".png"));
            // No tolerance: a single differing pixel fails. The fresh image is saved only then,
            // for comparison with the held one.
            const int stale = stalePixels(held, fresh);
            if (stale > 0) fresh.save(dir + name + QStringLiteral("_fresh.png"));
            EXPECT_EQ(stale, 0);
            // The player on its row's box, its bar painted: the play mark white on the bar.
            ASSERT_EQ(view.findChild<VideoPlayerFrame *>(QStringLiteral("video-player-clip")), frame);
            const QRect row = *view.keyRect(QStringLiteral("message-v1"));
            // This rectangle is in the view's coordinates, while the row's is in the viewport's,
            // which is why the row is shifted by the viewport's position before the two are
            // compared.
            const QRect placed(frame->mapTo(&view, QPoint(0, 0)), frame->size());
            // The player keeps its 320 by 180 at all four widths; only its place changes.
            EXPECT_EQ(placed.size(), QSize(320, 180));
            EXPECT_TRUE(row.translated(view.viewport()->pos()).contains(placed)) << row.y() << " " << placed.y();
            EXPECT_TRUE(frame->controlsShown());
            // A point 20 pixels in from the player's left edge and 18 above its bottom row, where
            // the play mark sits on the control bar. A light pixel there shows that the bar really
            // is on the screen, not merely reported as shown.
            const QColor mark = held.pixelColor(placed.left() + 20, placed.bottom() - 18);
            EXPECT_GT(mark.lightness(), 220) << mark.name().toStdString();
            tops << placed.top();
        }
        // The rows below did move the player, never while the list was painting.
        EXPECT_NE(tops[0], tops[1]);
        // The tops were taken at widths 640, 900, 560 and 900. Both narrow ones must differ from
        // the wide one, or the rows would not have moved the player and the comparison would prove
        // little.
        EXPECT_NE(tops[2], tops[1]);
        // Guards the next check, which would also pass if the player had not moved at all.
        EXPECT_GE(moves.changes, 3);
        // Moving a child widget while its parent paints can leave the old place unpainted, so the
        // moves have to happen outside painting.
        EXPECT_EQ(moves.duringPaint, 0);
        frame->removeEventFilter(&moves);
        test::drainEvents();
    }
}

// One's own photo still in the outbox paints its queued bytes (read once) with the uploading
// spinner, not only its blurhash; its queued video its poster read on the device.
TEST(PhotoTiles, OnesOwnPendingPhotoPaintsItsQueuedBytesAndAVideoItsPoster) {
    World world;
    auto queued = std::make_shared<OneQueuedPicture>();
    // A flat green in a lossless format, so the tile's middle can be compared with the exact
    // colour.
    queued->png = pngOf(QSize(1600, 1200), QColor(20, 160, 60), QColor(20, 160, 60));
    QHash<QString, FileInfo> known = world.rows;
    FileInfo sending = file(QStringLiteral("sending"), QStringLiteral("IMG_9.png"), QStringLiteral("image/png"), 1600,
                            1200, QStringLiteral("LKO2?U%2Tw=w]~RBVZRi};RPxuwH"));
    sending.status = FileStatus::pending;
    known.insert(sending.id, sending);
    FileInfo clip = file(QStringLiteral("clip"), QStringLiteral("VID_1.mp4"), QStringLiteral("video/mp4"), 640, 360);
    clip.status = FileStatus::pending;
    known.insert(clip.id, clip);
    std::unique_ptr<ProviderContainer> container = containerOver(
        known, world.repository,
        {queuedUploadProvider.overrideWith([queued](Ref &) -> std::shared_ptr<QueuedUploadSource> { return queued; })});
    // Held for the rest of the test, over the previews object that remembers the poster below.
    auto keepPreviews =
        container->listen<std::shared_ptr<LocalVideoPreviews>>(localVideoPreviewsProvider, [](const auto &) {});
    QImage poster(640, 360, QImage::Format_RGB32);
    poster.fill(QColor(230, 120, 20));
    LocalVideoPreview preview;
    preview.poster = fixtures::written(poster, "JPEG", 90);
    container->read(localVideoPreviewsProvider)->remember(QStringLiteral("clip"), preview);
    using timeline::test::msg;
    Message mine = msg("o1", timeline::test::kAnn, timeline::test::at(2026, 12, 19, 9, 0), "");
    // Both pending files sit in one message, so they become tiles 0 and 1 of the same set. Either
    // path, queued bytes or local poster, can then be checked in one view.
    mine.photos = {MessagePhoto{QStringLiteral("sending"), std::nullopt}, MessagePhoto{QStringLiteral("clip"), std::nullopt}};
    messages::ConversationViewState state;
    state.timeline = MessageTimeline::of({mine}, true, std::nullopt);
    auto media = std::make_shared<timeline::AppTimelineMedia>(container.get());
    timeline::TimelineView view;
    L10nScope::install(&view, ResolvedLocale{});
    view.setTheme(AppTheme::light());
    view.setFormats(timeline::test::english());
    view.setContext(timeline::test::context());
    view.setMedia(media);
    view.resize(560, 500);
    view.setState(state);
    view.show();
    // Gives an invalid colour when the key has no place yet. That equals no real colour, so the
    // polls below just go on.
    const auto colourAt = [&](const QString &key, QPoint offset) {
        const std::optional<QRect> r = view.keyRect(key);
        return r ? view.viewport()->grab().toImage().pixelColor(r->center() + offset) : QColor();
    };
    // Two signs are needed: the media says that it shows the queued bytes, and the green is really
    // on the viewport. Each poll asks for a repaint, so that a picture which has just arrived gets
    // drawn.
    ASSERT_TRUE(test::processUntil([&] {
        view.viewport()->update();
        return media->shownAs(QStringLiteral("sending")) == QLatin1String("queued") &&
               colourAt(QStringLiteral("photo-tile-o1-0"), QPoint(0, 0)) == QColor(20, 160, 60);
    }));
    // The tile was painted many times while polling, yet the outbox was read once.
    EXPECT_EQ(queued->reads, 1);
    // The spinner's dark badge in the picture's bottom end corner.
    const QRect tile = *view.keyRect(QStringLiteral("photo-tile-o1-0"));
    // The badge ends 6 pixels inside the tile, and the sample goes 11 further in to land on it, 17
    // from the right and bottom edges altogether.
    const QColor badge = view.viewport()->grab().toImage().pixelColor(tile.right() - 6 - 11, tile.bottom() - 6 - 11);
    EXPECT_LT(badge.lightness(), QColor(20, 160, 60).lightness());
    ASSERT_TRUE(test::processUntil([&] {
        view.viewport()->update();
        // 30 pixels right of the centre, clear of what is drawn in the middle of a video's tile.
        // The tolerance allows for the poster's JPEG compression.
        const QColor c = colourAt(QStringLiteral("photo-tile-o1-1"), QPoint(30, 0));
        return std::abs(c.red() - 230) < 20 && std::abs(c.green() - 120) < 20;
    }));
    view.viewport()->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/gallery/own_pending_photos.png"));
    test::drainEvents();
}

TEST(PhotoTiles, AnAltBadgeOutsideTheVeilAKindMarkAndABrokenPictureAskedOnce) {
    World world;
    // This file has a row but no bytes in the repository, so its lookup succeeds and its picture
    // then fails. That is a different path from "gone", which has no row at all.
    world.rows.insert(QStringLiteral("broken"), file(QStringLiteral("broken"), QStringLiteral("broken.png"),
                                                     QStringLiteral("image/png"), 1200, 900));
    // The world's container took its rows when it was made: this one knows the broken row too.
    QHash<QString, FileInfo> known = world.rows;
    auto repo = world.repository;
    std::unique_ptr<ProviderContainer> owned = containerOver(known, repo);
    ProviderContainer &container = *owned;
    // Held across both rounds, so that the picture and the failure found in the first are still
    // known in the second. The fetch count at the end depends on that.
    auto keep = container.listen<std::shared_ptr<FilePictures>>(filePicturesProvider, [](const auto &) {});
    auto media = std::make_shared<timeline::AppTimelineMedia>(&container);
    QImage canvas(700, 700, QImage::Format_RGB32);
    // The two layouts put the same files in different places: the described photo is tile 0 or
    // tile 3, and the broken one is tile 1 or tile 2. The indexes further down follow this.
    for (const bool veiled : {false, true}) {
        // Two photos side by side (the first with alt text), or five with the fourth tile veiled.
        QList<MessagePhoto> photos{MessagePhoto{QStringLiteral("grid0"), QStringLiteral("A red square")},
                                   MessagePhoto{QStringLiteral("broken"), std::nullopt}};
        if (veiled) {
            photos = {MessagePhoto{QStringLiteral("grid1"), std::nullopt}, MessagePhoto{QStringLiteral("pdf"), std::nullopt},
                      MessagePhoto{QStringLiteral("broken"), std::nullopt},
                      MessagePhoto{QStringLiteral("grid0"), QStringLiteral("A red square")},
                      MessagePhoto{QStringLiteral("grid3"), std::nullopt}};
        }
        PhotoSetStyle style;
        style.standIn = QColor(230, 230, 230);
        style.onStandIn = QColor(60, 60, 60);
        PhotoSetLayout layout(QStringLiteral("m"), photos, style, media);
        layout.layout(320);
        // Clears the canvas before each painting, since a translucent badge or veil painted again
        // over itself would grow darker with every poll.
        const auto paint = [&] {
            canvas.fill(Qt::white);
            QPainter p(&canvas);
            layout.paint(p, QPointF(0, 0));
        };
        // Painting is what makes the layout ask for its pictures, so each poll paints again. It
        // ends when the broken picture is known to have failed and the described one is shown as a
        // real picture.
        ASSERT_TRUE(test::processUntil([&] {
            paint();
            return media->pictureFailed(QStringLiteral("broken")) &&
                   media->shownAs(QStringLiteral("grid0")) == QLatin1String("picture");
        }));
        // A file with no row at all: the same broken mark, once the row is known to be missing.
        EXPECT_FALSE(media->pictureFailed(QStringLiteral("grid0")));
        // This id is in neither layout. Asking about it starts its lookup, so the first answers
        // may still be no.
        EXPECT_TRUE(test::processUntil([&] { return media->pictureFailed(QStringLiteral("gone")); }));
        paint();
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        canvas.copy(QRect(QPoint(0, 0), layout.size().toSize()))
            .save(QStringLiteral("%1/photo_tiles_%2.png").arg(dir, veiled ? "veiled" : "alt_broken"));
        const QRectF first = layout.tiles()[veiled ? 3 : 0].rect;
        // The badge's black at 54 % over the start of the tile's foot, or only the veil.
        const QColor badge = canvas.pixelColor(QPointF(first.left() + 6, first.bottom() - 6).toPoint());
        // A second sample at the same distance from the left edge but 40 pixels above the tile's
        // foot, out of the badge's reach, as the measure of the picture without it.
        const QColor above = canvas.pixelColor(QPointF(first.left() + 6, first.bottom() - 40).toPoint());
        if (veiled) {
            // The veil darkens both samples alike, so they must stay within 12 of each other; a
            // badge under it would pull the lower one down.
            EXPECT_NEAR(badge.value(), above.value(), 12) << "no badge under the veil";
        } else {
            // Black at 54 % leaves 46 % of the brightness: a value of 200 falls to about 92, far
            // more than the difference of 40 asked for.
            EXPECT_LT(badge.value() + 40, above.value()) << "the ALT badge";
        }
        // The broken photo: its stand-in with the glyph, not the blurhash or a picture.
        const QRectF broken = layout.tiles()[veiled ? 2 : 1].rect;
        EXPECT_EQ(canvas.pixelColor(QPointF(broken.left() + 4, broken.top() + 4).toPoint()), QColor(230, 230, 230));
        if (veiled) {
            // A PDF among the photos: the stand-in with the kind's mark in the middle.
            const QRect pdf = layout.tiles()[1].rect.toAlignedRect();
            EXPECT_EQ(canvas.pixelColor(pdf.topLeft() + QPoint(4, 4)), QColor(230, 230, 230));
            int marked = 0;
            for (int y = pdf.center().y() - 21; y < pdf.center().y() + 21; ++y) {
                for (int x = pdf.center().x() - 18; x < pdf.center().x() + 18; ++x) {
                    marked += canvas.pixelColor(x, y).lightness() < 150;
                }
            }
            EXPECT_GT(marked, 40) << "the kind's mark";
        }
    }
    // Asked once however often it is painted.
    EXPECT_EQ(repo->fetchesOf.value(QStringLiteral("broken")), 1);
}

// The organisation's file cache as the timeline's avatars see it: every picture kept, each a
// plain colour, its loads counted.
class PlainAvatarFiles final : public AvatarFiles {
public:
    // Counts the calls of load(), to show that a painted picture isn't loaded again.
    int loads = 0;
    // Every avatar counts as kept, so the picture can be had from here without an address from
    // elsewhere.
    bool keeps(const AvatarRef &) const override { return true; }
    QCoro::Task<QImage> load(AvatarRef) override {
        ++loads;
        QImage image(256, 256, QImage::Format_RGB32);
        // A strong purple that neither text nor initials should have, so that counting its pixels
        // measures the picture alone.
        image.fill(QColor(200, 0, 255));
        co_return image;
    }
};

int purplePixels(const QImage &shot) {
    // Counts the pixels within 11 of (200, 0, 255) on each channel. The tolerance keeps slightly
    // altered pixels, but those at the round's edge that blend with the background mostly drop
    // out.
    int n = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            n += std::abs(c.red() - 200) < 12 && c.green() < 12 && std::abs(c.blue() - 255) < 12;
        }
    }
    return n;
}

TEST(TimelineAvatars, AMembersPictureReplacesHerInitialsOnceLoaded) {
    auto files = std::make_shared<PlainAvatarFiles>();
    // The address cache and the avatar images are null, which leaves the counted files above as
    // the one source for a picture.
    ProviderContainer container(std::vector<ProviderOverride>{
        avatarFilesProvider.overrideWith([files](Ref &) -> std::shared_ptr<AvatarFiles> { return files; }),
        avatarUrlCacheProvider.overrideWith([](Ref &) { return std::shared_ptr<AvatarUrlCache>(); }),
        avatarImagesProvider.overrideWith([](Ref &) { return std::shared_ptr<AvatarImages>(); }),
        fileInfoMemoryProvider.overrideWith([](Ref &) { return std::make_shared<FileInfoMemory>(); }),
        currentOrgIdProvider.overrideWith([](Ref &) { return std::optional<QString>(QStringLiteral("org")); }),
    });
    timeline::TimelineView view;
    L10nScope::install(&view, ResolvedLocale{});
    view.setTheme(AppTheme::light());
    view.setFormats(timeline::test::english());
    MessageListContext context = timeline::test::context();
    // Only this member gets a picture key; the other sender has none, so a single round of purple
    // is expected.
    context.members[timeline::test::kBo].avatarKey = QStringLiteral("avatars/bo-1.png");
    view.setContext(context);
    view.setMedia(std::make_shared<timeline::AppTimelineMedia>(&container));
    view.resize(600, 400);
    using timeline::test::msg;
    QList<Message> list{msg("a1", timeline::test::kBo, timeline::test::at(2026, 12, 19, 9, 0), "Morning"),
                        msg("a2", timeline::test::kCy, timeline::test::at(2026, 12, 19, 9, 1), "Hi")};
    messages::ConversationViewState state;
    state.timeline = MessageTimeline::of(list, true, std::nullopt);
    view.setState(state);
    view.show();
    // Bo's picture (a 36 px round) once it is there; Cy has none and keeps her initials.
    ASSERT_TRUE(test::processUntil([&] { return purplePixels(view.viewport()->grab().toImage()) > 700; }));
    const int shown = purplePixels(view.viewport()->grab().toImage());
    // A circle 36 across covers about 1018 pixels (pi times 18 squared), and a full square 1296.
    // More than 700 and fewer than 1296 therefore means one avatar, cut to a round.
    EXPECT_LT(shown, 36 * 36);
    EXPECT_EQ(files->loads, 1);
    // Painted again from what was loaded, not asked again.
    view.viewport()->repaint();
    test::drainEvents();
    // Still one load after a forced repaint: the picture is kept once it has been loaded.
    EXPECT_EQ(files->loads, 1);
}

}  // namespace
}  // namespace vantery::files
