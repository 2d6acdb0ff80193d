// Work references painted, over an encrypted organisation database of 50,000 items and 100,000
// messages: a timeline of 5,000 rows, 1,000 of them with a work key drawn as a chip and a card
// under it (both from the shared reference lookup), scrolled from the bottom to the top with
// every frame painted; and an item's thread of 1,000 comments from its creation to its first
// painted rows. p50 and p99.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_work_items.h"
#include "tests/support/load_average.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/sync/history/history_loader.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/data/supabase_message_repository.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/messages/presentation/timeline/timeline_test_data.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/features/work_item/presentation/item_thread_view.h"
#include "vantery/features/work_item/presentation/work_refs.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work;

constexpr int kItems = 50000;
constexpr int kRows = 5000;
constexpr int kComments = 1000;
// rows() pairs item index n with an id of n in eight digits and the key number n + 1, so this is
// ENG-13. The seed hangs the comments on this id and the thread run opens it.
const QString kThreadItem = QStringLiteral("w-00000012");

QCoro::Task<void> seed(local_db::OrgDatabase &db) {
    auto messages = test::seedBenchMessages(db, 100000);
    co_await std::move(messages);
    auto project = test::seedBenchEngProject(db, kItems);
    co_await std::move(project);
    // The item's comments: replies to it in its project's channel.
    auto comments = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO messages (id, conversation_id, sender_id, body, created_at, local_state, fetched_at, "
                       "parent_id) SELECT printf('c-%06d', i), 'c-00', CASE i % 3 WHEN 0 THEN 'me' ELSE 'other' END, "
                       "printf('Comment %d: the restore path works on the staging host, see ENG-%d', i, 1 + i % 900), "
                       "? + i * 1000, 'synced', 1, ? FROM n"),
        {qint64(kComments - 1), qint64(test::kBenchBase), kThreadItem});
    co_await std::move(comments);
}

test::BenchOrgDb &store() {
    static test::BenchOrgDb db(seed);
    return db;
}

std::unique_ptr<ProviderContainer> makeContainer();

// One container for both figures, kept until the process ends (its watches end with it).
ProviderContainer &benchContainer() {
    // release() gives up ownership, so no destructor runs at exit and the container can't be torn
    // down in the wrong order against the static database.
    static ProviderContainer *shared = nullptr;
    if (!shared) shared = makeContainer().release();
    return *shared;
}

std::unique_ptr<ProviderContainer> makeContainer() {
    test::BenchOrgDb &f = store();
    std::vector<ProviderOverride> o = test::benchWorkOverrides(f);
    messages::LocalMessageRepositoryConfig c;
    c.db = f.db;
    c.outbox = f.queue;
    c.orgId = QStringLiteral("org");
    c.userId = QStringLiteral("me");
    c.remote = std::make_shared<messages::SupabaseMessageRepository>(nullptr, nullptr);
    // No server here: the thread's page fetch finds the loader offline and the device's rows stand.
    sync::HistoryLoaderConfig h;
    h.db = f.db;
    h.policy = [] { return local_db::StoragePolicy{}; };
    h.connectivity = [] { return ConnectivityState::offline; };
    c.history = std::make_shared<sync::HistoryLoader>(std::move(h));
    auto repo = std::make_shared<messages::LocalMessageRepository>(std::move(c));
    o.push_back(messages::localMessageRepositoryProvider.overrideWith([repo](Ref &) { return repo; }));
    return std::make_unique<ProviderContainer>(std::move(o));
}

QList<Message> rows() {
    QList<Message> list;
    // Rows are a minute apart and end just before now: row 0 is 5,000 minutes back, row 4999 one
    // minute back.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-qint64(kRows) * 60);
    const QString senders[] = {timeline::test::kAnn, timeline::test::kBo, timeline::test::kCy};
    for (int i = 0; i < kRows; ++i) {
        QString body = QStringLiteral("Message %1: the build on the main host is green again").arg(i);
        // (i / 3) % 3 gives runs of three rows from one sender: rows 0 to 2, 3 to 5, 6 to 8, then
        // the first sender again at row 9.
        Message m = timeline::test::msg(QStringLiteral("r%1").arg(i, 5, 10, QLatin1Char('0')), senders[(i / 3) % 3],
                                        start.addSecs(qint64(i) * 60), body);
        if (i % 5 == 0) {
            // Row 10 gives item 70, key ENG-71 and id w-00000070. The largest is row 4995 with
            // item 34965, below kItems, so the modulus doesn't wrap and each of the 1,000 rows
            // names a different item.
            const int item = (i * 7) % kItems;
            const qint64 number = item + 1;
            m.body = QStringLiteral("Please look at ENG-%1 before the release, it blocks the rest").arg(number);
            m.workRefs = QList<WorkRef>{WorkRef{QStringLiteral("ENG"), number,
                                                QStringLiteral("w-%1").arg(item, 8, 10, QLatin1Char('0')),
                                                WorkRefKind::item}};
        }
        list << m;
    }
    return list;
}

void BM_TimelineWithRefsScroll(benchmark::State &state) {
    ProviderContainer &container = benchContainer();
    auto chips = std::make_shared<LookupChipSource>(container);
    auto cards = std::make_shared<WorkRefCardsSource>(container, chips);
    for (auto _ : state) {
        timeline::TimelineView view;
        L10nScope::install(&view, ResolvedLocale{});
        view.setTheme(AppTheme::light());
        view.setFormats(timeline::test::english());
        view.setContext(timeline::test::context());
        view.setWorkRefs(chips);
        view.setRowContents({cards});
        view.resize(900, 800);
        view.show();
        messages::ConversationViewState s;
        s.timeline = MessageTimeline::of(rows(), false, std::nullopt);
        view.setState(s);
        view.viewport()->repaint();
        // The lookup answers the rows on screen first; the scroll starts once they show as live.
        test::processUntil([&] {
            view.viewport()->repaint();
            // 4995 is the last row with a reference, four above the bottom. The probe rebuilds
            // that reference by the formula in rows(), here ENG-34966, so the two must change
            // together or the wait looks for a key that no row shows.
            const WorkRef probe{QStringLiteral("ENG"), qint64((4995 * 7) % kItems + 1),
                                QStringLiteral("w-%1").arg((4995 * 7) % kItems, 8, 10, QLatin1Char('0')), WorkRefKind::item};
            const std::optional<WorkRefChipLook> look = chips->look(probe);
            return look && look->access == WorkRefAccess::live;
        }, std::chrono::seconds(30));
        std::vector<double> frames;
        QElapsedTimer timer;
        while (view.scrollValue() > 0) {
            // The timer covers the scroll step and the paint only. repaint() paints at once, where
            // update() would defer and merge. Events are handled after the reading, so lookup work
            // between frames is not counted.
            timer.start();
            view.setScrollValue(view.scrollValue() - 120);
            view.viewport()->repaint();
            frames.push_back(double(timer.nsecsElapsed()) / 1000.0);
            // The lookup's answers for newly shown rows arrive between frames, as in the app.
            QCoreApplication::processEvents();
            // A stop in case the scroll position never reaches zero.
            if (frames.size() > 100000) break;
        }
        state.counters["frames"] = double(frames.size());
        test::reportPercentiles(state, frames);
    }
    state.counters["load1"] = test::loadAverage();
}

void BM_ItemThreadOpenPaint(benchmark::State &state) {
    // Fetched before the timed loop, so seeding the database on first use is not measured. The
    // window is kept across runs and only the thread view is new each time.
    ProviderContainer &container = benchContainer();
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1000, 800);
    window.show();
    std::vector<double> micros;
    for (auto _ : state) {
        ItemThreadInputs in;
        in.itemId = kThreadItem;
        in.conversationId = QStringLiteral("c-00");
        in.myId = QStringLiteral("me");
        QElapsedTimer timer;
        timer.start();
        auto *thread = new ItemThreadView(container, in, &window);
        thread->resize(window.size());
        thread->show();
        test::processUntil([thread] { return !thread->list()->view()->visibleRowIds().isEmpty(); },
                           std::chrono::seconds(30));
        // grab() renders the whole window into a pixmap, so painting is finished when the clock is
        // read.
        benchmark::DoNotOptimize(window.grab());
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        state.PauseTiming();
        // Teardown stays out of the benchmark's time, and its events are drained so that they
        // don't run inside the next sample.
        delete thread;
        test::drainEvents();
        state.ResumeTiming();
    }
    test::reportPercentiles(state, micros);
}

// The fixed count gives 20 samples, so p99 lies at or near the slowest one.
BENCHMARK(BM_ItemThreadOpenPaint)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineWithRefsScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // QApplication picks its platform plugin when it is constructed, so this must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
