// The message row painter over 200 messages with their pictures already in the app's picture
// cache: single photos of varied shapes, grids of two to seven, file tiles, text rows. Each row
// is laid out and painted on its own; the median and the 99th percentile of a row are reported,
// with the load average.
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <algorithm>

#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/presentation/attachment_view.h"
#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/features/messages/presentation/timeline/attachment_row_contents.h"
#include "vantery/features/messages/presentation/timeline/timeline_media.h"
#include "vantery/features/files/tests/picture_repository.h"
#include "vantery/features/messages/presentation/timeline/message_tile.h"
#include "vantery/features/messages/presentation/timeline/timeline_test_data.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::files {
namespace {

// Each row is timed on its own inside paintAll, so the figures describe single rows and not a
// whole pass. The setup builds the messages and their file facts first, then paints twice to fill
// the picture cache, and only then enters the measured loop. All state is local, so every run of
// the function starts with an empty cache.
void BM_PaintRowsWithPictures(benchmark::State &state) {
    auto repository = std::make_shared<PictureRepository>();
    QHash<QString, FileInfo> rows;
    QList<Message> messages;
    const QSize shapes[] = {{4000, 3000}, {1000, 2000}, {1920, 1080}, {800, 800}, {3000, 1000}};
    int picture = 0;
    // Each call makes a new id, so no two photos share a picture. The hue steps by 37 modulo 360,
    // which repeats only after 360 pictures; the 200 messages use 258. A 4000x3000 shape is stored
    // as 640x480 and a 3000x1000 one as 640x213, while the file facts keep the full claimed size.
    auto addPicture = [&](QSize shape) {
        const QString id = QStringLiteral("p%1").arg(picture++);
        rows.insert(id, file(id, id + QStringLiteral(".png"), QStringLiteral("image/png"), shape.width(),
                             shape.height(), QStringLiteral("LKO2?U%2Tw=w]~RBVZRi};RPxuwH")));
        // Stored smaller than they claim: the cache decodes at the shown size either way.
        repository->bytes.insert(id, pngOf(shape.scaled(640, 640, Qt::KeepAspectRatio),
                                           QColor::fromHsv((picture * 37) % 360, 160, 200), Qt::white));
        return id;
    };
    // Senders alternate and times are a minute apart. Every third message carries text, and since
    // 3 and 5 share no factor, each kind of row below occurs both with and without it.
    for (int i = 0; i < 200; ++i) {
        Message m = timeline::test::msg(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')),
                                        i % 2 ? timeline::test::kBo : timeline::test::kAnn,
                                        timeline::test::at(2026, 12, 19, 9, 0).addSecs(i * 60),
                                        i % 3 ? QString() : QStringLiteral("From the offsite, day %1").arg(i));
        switch (i % 5) {
            case 0:
            // Case 0 walks through all five shapes (message 0 takes the first, 5 the second, 25
            // the first again), while case 1 keeps to 1920x1080.
            case 1: m.photos = {MessagePhoto{addPicture(shapes[i % 5 == 0 ? (i / 5) % 5 : 2]), std::nullopt}}; break;
            case 2:
                // The count runs from two to seven: message 12 gets 2 pictures, message 2 gets 4,
                // message 17 gets 7. Beyond five, k % 5 starts the shapes over.
                for (int k = 0; k < 2 + i % 6; ++k) m.photos << MessagePhoto{addPicture(shapes[k % 5]), std::nullopt};
                break;
            case 3: {
                const QString id = QStringLiteral("f%1").arg(i);
                rows.insert(id, file(id, QStringLiteral("Report %1.pdf").arg(i), QStringLiteral("application/pdf")));
                m.fileId = id;
                break;
            }
            default: break;  // text only
        }
        messages << m;
    }
    // The file facts are copied into their override, so rows must be complete before this point.
    // The repository is shared instead, which lets its fetch count be read after the run. An id
    // that is not in rows gets a controller with no info set.
    ProviderContainer container(std::vector<ProviderOverride>{
        fileInfoProvider.overrideWith([rows](Ref &, const QString &id) {
            auto c = std::make_shared<FileInfoController>();
            if (rows.contains(id)) c->setInfo(rows.value(id));
            return c;
        }),
        fileRepositoryProvider.overrideWith([repository](Ref &) -> std::shared_ptr<FileRepository> { return repository; }),
        cachedFilesProvider.overrideWith([](Ref &) { return std::shared_ptr<CachedFiles>(); }),
        fileInfoMemoryProvider.overrideWith([](Ref &) { return std::make_shared<FileInfoMemory>(); }),
        currentOrgIdProvider.overrideWith([](Ref &) { return std::optional<QString>(QStringLiteral("org")); }),
    });
    // Held to the end of the function so that the passes that fill the picture cache and the timed
    // ones work with the same FilePictures. Being declared after the container, it is released
    // before it.
    ProviderSubscription keep = container.listen<std::shared_ptr<FilePictures>>(filePicturesProvider, [](const auto &) {});
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    const ThemePtr theme = AppTheme::light();
    const AppFormats formats = timeline::test::english();
    const MessageListContext context = timeline::test::context();
    auto media = std::make_shared<timeline::AppTimelineMedia>(&container);
    const timeline::RowContentSources contents{std::make_shared<timeline::AttachmentRowContents>(&container)};
    // The environment keeps plain pointers to the theme, formats, context and contents, so those
    // locals have to outlive every tile built from it.
    timeline::TileEnv env;
    env.theme = theme.get();
    env.formats = &formats;
    env.context = &context;
    env.media = media;
    env.contents = &contents;
    env.width = 900;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    env.font = font;
    // One canvas serves all rows, which keeps its allocation out of the timings. It is not cleared
    // between rows, and anything below 700 pixels is clipped.
    QImage canvas(900, 700, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(1);
    auto paintAll = [&](std::vector<double> *times) {
        for (int i = 0; i < messages.size(); ++i) {
            // The time covers building the tile, which includes its layout, as well as painting
            // it. The painter is ended before the clock is read, so work done at its end counts
            // too.
            QElapsedTimer timer;
            timer.start();
            timeline::TileInput in;
            in.facts.message = messages[i];
            if (i > 0) in.previous = messages[i - 1];
            timeline::MessageTile tile(in, env);
            QPainter p(&canvas);
            tile.paint(p, QPointF(0, 0), timeline::TilePaintState{});
            p.end();
            if (times) times->push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    };
    // Fill the cache: every picture asked for at its shown size, then decoded.
    paintAll(nullptr);
    std::shared_ptr<FilePictures> pictures = container.read(filePicturesProvider);
    // Decoding finishes outside paintAll, so events are processed until nothing is pending, for at
    // most 60 seconds. The second pass and wait pick up any picture that is asked for only once
    // the first ones are there.
    test::processUntil([&] { return pictures->busy() == 0; }, std::chrono::seconds(60));
    paintAll(nullptr);
    test::processUntil([&] { return pictures->busy() == 0; }, std::chrono::seconds(60));
    std::vector<double> times;
    // Five iterations over 200 rows leave 1000 samples in one list, in milliseconds.
    for (auto _ : state) paintAll(&times);
    std::sort(times.begin(), times.end());
    state.counters["rows"] = double(times.size());
    // The list is sorted, so a percentile is a plain index: with 1000 samples the median is entry
    // 500 and the 99th percentile entry 990. The min() keeps that index within the list.
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    state.counters["max_ms"] = times.back();
    // A total that includes the two passes before timing, as nothing resets it.
    state.counters["fetches"] = double(repository->fetches);
    std::vector<double> micros;
    micros.reserve(times.size());
    for (double ms : times) micros.push_back(ms * 1e3);
    vantery::test::reportPercentiles(state, micros);
}
// The benchmark's own time is for one iteration, a pass over all 200 rows, while the counters set
// above are for one row.
BENCHMARK(BM_PaintRowsWithPictures)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::files

int main(int argc, char **argv) {
    // Qt picks its platform plugin when the QApplication is constructed, so this has to come
    // first. With no DISPLAY it also replaces a QT_QPA_PLATFORM that was already set.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
