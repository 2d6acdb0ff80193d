// The List tab over an encrypted organisation database of 50,000 items in five projects (the
// listed one holds 10,000 with varied titles, labels, estimates and assignees): from the tab's
// creation to its first painted rows, a scroll frame, a search's filter (past the debounce) to
// the repainted answer, and a drop to its pending row painted (in its group, and into another). p50 and p99 of each.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QCoroTimer>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/bench_work_items.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_item/presentation/item_preview_fakes.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work;
using vantery::projects::WorkListTab;

constexpr int kItems = 50000;
constexpr int kProjects = 5;

QCoro::Task<void> seedItems(local_db::OrgDatabase &db) {
    const QStringList sql{
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4) "
                       "INSERT INTO projects (id, org_id, channel_id, key, estimate_scale) "
                       "SELECT printf('p-%02d', i), 'org', printf('c-%02d', i), printf('P%d', i), 'points' FROM n"),
        QStringLiteral("INSERT INTO work_item_types (id, name) VALUES ('task', 'Task')"),
        QStringLiteral("INSERT INTO workflows (id, project_id) SELECT 'wf-' || id, id FROM projects"),
        QStringLiteral("INSERT INTO project_types (id, project_id, type_id, workflow_id) "
                       "SELECT 'pt-' || id, id, 'task', 'wf-' || id FROM projects"),
        QStringLiteral("INSERT INTO workflow_statuses (id, project_id, workflow_id, name, category, position, is_initial) "
                       "SELECT 's1', 'p-00', 'wf-p-00', 'To do', 'not_started', 0, 1"),
    };
    for (const QString &s : sql) {
        auto step = db.customStatement(s);
        co_await std::move(step);
    }
    auto items = test::seedBenchWorkItems(db, kItems, kProjects);
    co_await std::move(items);
}

test::BenchOrgDb &store() {
    static test::BenchOrgDb db(seedItems);
    return db;
}

// The device's repository whose rank writes the server answers on a later turn, as over the
// network; the answered ranks then land in the database (the stand-in of no remote refuses
// them at once, which would measure a refused drop's rebuild instead).
class AnsweredRanks final : public ForwardingItemRepository {
public:
    explicit AnsweredRanks(std::shared_ptr<WorkItemRepository> device) : _device(std::move(device)) {
        target = _device.get();
    }
    QCoro::Task<WorkRerankResult> rerankMany(QList<RankedItem> moves) override {
        auto answer = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await std::move(answer);
        for (const RankedItem &m : moves) {
            auto writing = store().db->customUpdate(QStringLiteral("UPDATE work_items SET rank = ? WHERE id = ?"),
                                                    local_db::SqlArgs{m.rank, m.id});
            co_await std::move(writing);
        }
        WorkRerankResult done;
        done.applied = moves;
        co_return done;
    }

private:
    std::shared_ptr<WorkItemRepository> _device;
};

std::vector<ProviderOverride> overrides() {
    std::vector<ProviderOverride> o = test::benchWorkOverrides(store());
    auto device = std::shared_ptr<WorkItemRepository>(test::benchItemRepository(store()));
    o.push_back(workItemRepositoryProvider.overrideWithValue(
        std::shared_ptr<WorkItemRepository>(std::make_shared<AnsweredRanks>(device))));
    return o;
}

struct Fixture {
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    WorkListTab *tab = nullptr;
    QImage frame{1200, 800, QImage::Format_ARGB32_Premultiplied};
    Fixture() : container(std::make_unique<ProviderContainer>(overrides())) {
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(1200, 800);
        window.show();
    }
    // The tab made and waited for until its rows are there.
    void open() {
        tab = new WorkListTab(*container, QStringLiteral("c-00"), QStringLiteral("p-00"), &window);
        tab->resize(window.size());
        tab->show();
        test::processUntil([this] { return tab->view()->lines().size() > 1000; }, std::chrono::seconds(30));
    }
    void paint() {
        QPainter p(&frame);
        tab->view()->viewport()->render(&p);
    }
    // One drop and its frame timed; the writes and answers it starts run untimed after it.
    void timeDrop(benchmark::State &state, std::vector<double> &micros, const QString &id, int beforeLine) {
        QElapsedTimer timer;
        timer.start();
        tab->dropItem(id, beforeLine);
        paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        state.PauseTiming();
        test::drainEvents();
        state.ResumeTiming();
    }
    std::shared_ptr<WorkViewController> viewState() const {
        return container->read(workViewStateProvider(WorkViewKey{QStringLiteral("p-00"), WorkViewKind::list, std::nullopt}));
    }
};

void BM_ListFirstPaint(benchmark::State &state) {
    Fixture f;
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        f.open();
        f.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        state.PauseTiming();
        delete f.tab;
        test::drainEvents();
        state.ResumeTiming();
    }
    test::reportPercentiles(state, micros);
}

void BM_ListScrollFrame(benchmark::State &state) {
    Fixture f;
    f.open();
    f.paint();
    QScrollBar *bar = f.tab->view()->verticalScrollBar();
    int y = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        y = (y + 120) % std::max(1, bar->maximum());
        QElapsedTimer timer;
        timer.start();
        bar->setValue(y);
        f.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

// The text reaches the filter as the debounce lets it go; the figure ends at the answer's frame.
void BM_SearchToRepaint(benchmark::State &state) {
    Fixture f;
    f.open();
    f.paint();
    static const char *needles[] = {"Item 12", "harbour", "Item 7", "board", "Item 345"};
    int n = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const QString needle = QString::fromLatin1(needles[n++ % 5]);
        const auto before = f.tab->view()->lines().size();
        QElapsedTimer timer;
        timer.start();
        f.viewState()->setText(needle);
        test::processUntil([&] { return f.tab->filter().text == needle && f.tab->view()->lines().size() != before; },
                           std::chrono::seconds(30));
        f.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        state.PauseTiming();
        f.viewState()->setText(QString());
        test::processUntil([&] { return f.tab->view()->lines().size() > 1000; }, std::chrono::seconds(30));
        state.ResumeTiming();
    }
    test::reportPercentiles(state, micros);
}

// A row dropped two places higher in its group: the pending rank shown and painted at once.
void BM_DropToPendingRow(benchmark::State &state) {
    Fixture f;
    f.open();
    f.paint();
    int n = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const QList<projects::WorkListLine> &lines = f.tab->view()->lines();
        const int line = 10 + (n++ % 40);
        f.timeDrop(state, micros, lines[line].item.id, line - 2);
    }
    test::reportPercentiles(state, micros);
}

// Grouped by priority, a row dropped just under another group's header: its new priority and
// its spot shown and painted at once (the local write and the database's answer come after).
void BM_DropIntoAnotherGroup(benchmark::State &state) {
    Fixture f;
    f.viewState()->setGroupBy(QStringLiteral("priority"));
    f.open();
    test::processUntil([&] { return !f.tab->view()->lines().isEmpty() && f.tab->view()->lines().first().header; },
                       std::chrono::seconds(30));
    f.paint();
    int n = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const QList<projects::WorkListLine> &lines = f.tab->view()->lines();
        // A row of the first group to just under the second group's header.
        int second = -1;
        for (int i = 1; i < lines.size() && second < 0; ++i)
            if (lines[i].header && lines[i].group != lines[0].group) second = i;
        f.timeDrop(state, micros, lines[1 + (n++ % 20)].item.id, second + 2);
    }
    test::reportPercentiles(state, micros);
}

BENCHMARK(BM_ListFirstPaint)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListScrollFrame)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchToRepaint)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropToPendingRow)->Iterations(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DropIntoAnotherGroup)->Iterations(40)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
