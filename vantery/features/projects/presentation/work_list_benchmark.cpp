// The List tab's painted view over a project of 10,000 items (varied titles, assignees and
// estimates, six status groups): the first layout and paint, a scroll frame, and the frame
// after a drop (the lines set anew with the moved row, then painted; the old lines are freed
// after the frame, outside the figure), a created item's row to its frame, and a search's answer
// to its frame. p50 and p99 per frame, and the load average.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <vector>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/models/work/work_sort.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work;
using vantery::projects::WorkListLine;
using vantery::projects::WorkListView;

constexpr int kItems = 10000;

QList<WorkListLine> projectLines(int movedFrom = -1) {
    static const char *words[] = {"release", "sign-in", "offline", "banner", "search", "scroll", "tray", "crash",
                                  "photo", "settings", "backup", "export", "keyboard", "onboarding", "draft"};
    static const char *statuses[] = {"s0", "s1", "s2", "s3", "s4", "s5"};
    QList<WorkListLine> out;
    QList<QList<WorkItemSummary>> groups(6);
    for (int i = 0; i < kItems; ++i) {
        WorkItemSummary s;
        s.id = QStringLiteral("i%1").arg(i);
        s.number = i + 1;
        s.title = QStringLiteral("%1 the %2 of %3 %4")
                      .arg(QString::fromLatin1(words[i % 15]), QString::fromLatin1(words[(i * 7) % 15]),
                           QString::fromLatin1(words[(i * 11) % 15]))
                      .arg(i);
        s.statusId = QString::fromLatin1(statuses[i % 6]);
        s.priority = WorkPriority(i % 5);
        if (i % 3) s.assigneeId = QStringLiteral("u%1").arg(i % 40);
        if (i % 4 == 0) s.estimate = double(i % 8);
        if (i % 9 == 0) s.dueDate = WorkDate{2027, 1 + i % 12, 1 + i % 28};
        s.version = 1;
        groups[i == movedFrom ? 1 : i % 6].append(s);
    }
    for (int g = 0; g < 6; ++g) {
        WorkListLine header;
        header.header = true;
        header.title = QStringLiteral("Status %1").arg(g);
        header.count = int(groups[g].size());
        header.dot = QColor(0x2563EB);
        header.group = g;
        out.append(header);
        for (const WorkItemSummary &s : groups[g]) {
            WorkListLine row;
            row.item = s;
            row.group = g;
            out.append(row);
        }
    }
    return out;
}

MemberMap members() {
    MemberMap out;
    for (int i = 0; i < 40; ++i) {
        MemberProfile m;
        m.displayName = QStringLiteral("Member %1").arg(i);
        out.insert(QStringLiteral("u%1").arg(i), m);
    }
    return out;
}

struct Host {
    QWidget window;
    WorkListView *view;
    QImage frame{900, 700, QImage::Format_ARGB32_Premultiplied};
    Host() {
        L10nScope::install(&window, ResolvedLocale{});
        view = new WorkListView(&window);
        window.resize(900, 700);
        view->resize(900, 700);
        view->setEstimateScale(EstimateScale::points);
    }
    void paint() {
        QPainter p(&frame);
        view->viewport()->render(&p);
    }
};

void BM_FirstLayoutAndPaint(benchmark::State &state) {
    const QList<WorkListLine> lines = projectLines();
    const MemberMap people = members();
    std::vector<double> micros;
    for (auto _ : state) {
        Host host;
        QElapsedTimer timer;
        timer.start();
        host.view->setLines(lines, QStringLiteral("ENG"), std::nullopt, people);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

void BM_ScrollFrame(benchmark::State &state) {
    Host host;
    host.view->setLines(projectLines(), QStringLiteral("ENG"), std::nullopt, members());
    host.paint();
    QScrollBar *bar = host.view->verticalScrollBar();
    int y = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        y = (y + 40) % std::max(1, bar->maximum());
        QElapsedTimer timer;
        timer.start();
        bar->setValue(y);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

void BM_DropToPendingFrame(benchmark::State &state) {
    Host host;
    const MemberMap people = members();
    host.view->setLines(projectLines(), QStringLiteral("ENG"), std::nullopt, people);
    host.paint();
    int n = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        // The lines with one row moved into another group, as the tab builds them for a pending move.
        QList<WorkListLine> lines = projectLines(6 * (n++ % 1000));
        QElapsedTimer timer;
        timer.start();
        host.view->setLines(std::move(lines), QStringLiteral("ENG"), std::nullopt, people);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // After the frame, as the app's event loop does: the old lines are freed then.
        QCoreApplication::processEvents();
    }
    test::reportPercentiles(state, micros);
}

// A created item to its painted frame, past the database: the lines with the new row (no
// number yet) at the end of its status group, set and painted.
void BM_CreatedRowToFrame(benchmark::State &state) {
    Host host;
    const MemberMap people = members();
    const QList<WorkListLine> base = projectLines();
    host.view->setLines(base, QStringLiteral("ENG"), std::nullopt, people);
    host.paint();
    int n = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        QList<WorkListLine> lines = base;
        WorkListLine row;
        row.item.id = QStringLiteral("new-%1").arg(n++);
        row.item.title = QStringLiteral("Written just now");
        row.item.statusId = QStringLiteral("s0");
        row.item.version = 1;
        row.group = 0;
        lines.insert(1 + kItems / 6, row);
        QElapsedTimer timer;
        timer.start();
        host.view->setLines(std::move(lines), QStringLiteral("ENG"), std::nullopt, people);
        host.view->selectItem(row.item.id);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        QCoreApplication::processEvents();
    }
    test::reportPercentiles(state, micros);
}

// A search's answer to its painted frame, past the query: the matching items (here filtered in
// memory) sorted, grouped by status and laid out as lines, then painted.
void BM_SearchAnswerToFrame(benchmark::State &state) {
    QList<WorkItemSummary> items;
    for (const WorkListLine &line : projectLines())
        if (!line.header) items.append(line.item);
    Host host;
    const MemberMap people = members();
    host.view->setLines(projectLines(), QStringLiteral("ENG"), std::nullopt, people);
    host.paint();
    static const char *needles[] = {"release", "offline", "backup", "draft", "tray"};
    int n = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const QString needle = QString::fromLatin1(needles[n++ % 5]);
        QList<WorkItemSummary> found;
        for (const WorkItemSummary &item : items)
            if (item.title.written().contains(needle, Qt::CaseInsensitive)) found.append(item);
        QElapsedTimer timer;
        timer.start();
        found = sortWorkItems(std::move(found), WorkSort::rank(), WorkSortContext::project(std::nullopt, people, {}, {}));
        const QList<WorkItemGroup> groups = groupWorkItems(found, QStringLiteral("status"), std::nullopt, QString(),
                                                           [](const QString &id) { return id; });
        QList<WorkListLine> lines;
        int g = 0;
        for (const WorkItemGroup &group : groups) {
            WorkListLine header;
            header.header = true;
            header.title = group.id();
            header.count = int(group.items.size());
            header.group = g;
            lines.append(header);
            for (const WorkItemSummary &item : group.items) {
                WorkListLine row;
                row.item = item;
                row.group = g;
                lines.append(row);
            }
            ++g;
        }
        host.view->setLines(std::move(lines), QStringLiteral("ENG"), std::nullopt, people);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        QCoreApplication::processEvents();
    }
    test::reportPercentiles(state, micros);
}

BENCHMARK(BM_FirstLayoutAndPaint)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAnswerToFrame)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollFrame)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DropToPendingFrame)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreatedRowToFrame)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
