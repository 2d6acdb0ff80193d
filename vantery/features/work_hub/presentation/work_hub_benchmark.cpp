// My work with 5,000 items over 50 projects: grouped and painted (a frame as the list shows it
// after a change), and the work inbox's painted list of 10,000 entries: its first frame and a
// scroll frame. p50 and p99 per frame.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <vector>

#include "vantery/features/work_hub/presentation/my_work_screen.h"
#include "vantery/features/work_hub/presentation/work_inbox_screen.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work_hub;
using vantery::work::WorkDate;
using vantery::work::WorkItemSummary;

const WorkDate kToday{2026, 12, 16};

QList<WorkItemSummary> myItems() {
    QList<WorkItemSummary> out;
    for (int i = 0; i < 5000; ++i) {
        WorkItemSummary s;
        s.id = QStringLiteral("i%1").arg(i);
        s.projectId = QStringLiteral("p%1").arg(i % 50);
        s.number = i / 50 + 1;
        s.title = QStringLiteral("Item %1 of the plan for the quarter").arg(i);
        s.statusCategory = static_cast<work::WorkStatusCategory>(i % 4);
        if (i % 3) s.dueDate = kToday.addDays(i % 40 - 10);
        s.priority = static_cast<work::WorkPriority>(i % 5);
        s.version = 1;
        out.push_back(s);
    }
    return out;
}

QHash<QString, QString> projectKeys() {
    QHash<QString, QString> out;
    for (int i = 0; i < 50; ++i) out.insert(QStringLiteral("p%1").arg(i), QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')));
    return out;
}

QList<work::InboxEntry> inboxEntries() {
    QList<work::InboxEntry> out;
    for (int i = 0; i < 10000; ++i) {
        work::InboxEntry e;
        e.id = QStringLiteral("e%1").arg(i);
        e.event = i % 7 == 0 ? work::InboxEvent::bulkChanged : work::InboxEvent::assigned;
        e.actorId = QStringLiteral("u%1").arg(i % 40);
        e.workItemId = QStringLiteral("i%1").arg(i % 5000);
        e.createdAt = 1797000000000000 - qint64(i) * 60000000;
        if (i % 3) e.readAt = 1;
        if (e.event == work::InboxEvent::bulkChanged) e.detail = work::Json::parse(R"({"count": 4, "items": [{"id": "a", "key": "ENG-1"}]})");
        out.push_back(e);
    }
    return out;
}

void report(benchmark::State &state, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) return;
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, size_t(double(micros.size()) * 0.99))];
}

template <class View>
struct Host {
    QWidget window;
    View *view;
    QImage frame{900, 700, QImage::Format_ARGB32_Premultiplied};
    Host() {
        L10nScope::install(&window, ResolvedLocale{});
        view = new View(&window);
        window.resize(900, 700);
        view->resize(900, 700);
    }
    void paint() {
        QPainter p(&frame);
        view->viewport()->render(&p);
    }
};

void BM_MyWorkGroupedAndPainted(benchmark::State &state) {
    const QList<WorkItemSummary> items = myItems();
    const QHash<QString, QString> keys = projectKeys();
    Host<MyWorkListView> host;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        // A change of one item (its version) regroups the whole list, as a database change does.
        QList<WorkItemSummary> changed = items;
        changed[n % 5000].version = n + 2;
        ++n;
        QElapsedTimer timer;
        timer.start();
        host.view->setLines(myWorkLines(changed, kToday, true), keys, kToday, false);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

void BM_InboxFirstFrame(benchmark::State &state) {
    const QList<work::InboxEntry> entries = inboxEntries();
    std::vector<double> micros;
    for (auto _ : state) {
        Host<WorkInboxListView> host;
        QElapsedTimer timer;
        timer.start();
        host.view->setEntries(entries);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

void BM_InboxAfterOneReadMark(benchmark::State &state) {
    QList<work::InboxEntry> entries = inboxEntries();
    Host<WorkInboxListView> host;
    host.view->setEntries(entries);
    host.paint();
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        // The list read again after one entry became read: set anew, then painted.
        entries[n % 20].readAt = n + 1;
        ++n;
        QElapsedTimer timer;
        timer.start();
        host.view->setEntries(entries);
        host.paint();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    report(state, micros);
}

void BM_InboxScrollFrame(benchmark::State &state) {
    Host<WorkInboxListView> host;
    host.view->setEntries(inboxEntries());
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
    report(state, micros);
}

BENCHMARK(BM_MyWorkGroupedAndPainted)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxFirstFrame)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxAfterOneReadMark)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxScrollFrame)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
