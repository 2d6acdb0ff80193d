// One rebuild of the schedule's entries for a month view with six weeks each side: people in
// mixed zones, one block each, and holidays.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/time_zones/time_zones.h"
#include "vantery/features/schedule/domain/schedule_expansion.h"

namespace vantery::schedule {
namespace {

// Handed out in turn, so blocks share zones: 50 people make twelve ZoneOffsets per rebuild, each
// serving four or five blocks.
const char *const kZones[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo",  "Australia/Sydney",
                              "America/Sao_Paulo", "Asia/Kolkata", "Europe/London", "America/Los_Angeles",
                              "Africa/Nairobi", "UTC", "Asia/Almaty", "Pacific/Auckland"};

void BM_MonthRebuild(benchmark::State &state) {
    const int people = int(state.range(0));
    std::vector<WorkSchedule> schedules;
    for (int i = 0; i < people; ++i) {
        WorkSchedule s;
        s.id = QStringLiteral("s%1").arg(i);
        s.userId = QStringLiteral("u%1").arg(i);
        s.weekdays = i % 3 == 0 ? QSet<int>{1, 2, 3, 4} : QSet<int>{1, 2, 3, 4, 5};
        // Starts run from 07:00 to 10:30 and ends from 15:00 to 18:00, both by i % 4, so a block
        // lasts 7.5 or 8 hours and its end stays after its start.
        s.start = WallTime{7 + i % 4, (i % 2) * 30};
        s.end = WallTime{15 + i % 4, 0};
        s.timeZone = QString::fromLatin1(kZones[i % std::size(kZones)]);
        s.effectiveFrom = QDate(2025, 1, 1);
        schedules.push_back(s);
    }
    std::vector<Holiday> holidays;
    // One holiday a week from Monday 6 January 2025, one to four days long. Every fifth is
    // organisation-wide; the others are spread over the people.
    for (int i = 0; i < 50; ++i) {
        const QDate first = QDate(2025, 1, 6).addDays(i * 7);
        holidays.push_back(
            Holiday{QStringLiteral("h%1").arg(i),
                    i % 5 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("u%1").arg(i * 3 % people)),
                    MemberText(QStringLiteral("Off")), first, first.addDays(i % 4)});
    }
    // March 2025 (a clock change in most of these zones) with 42 days each side.
    const QDateTime from = QDateTime(QDate(2025, 3, 1), QTime(0, 0), QTimeZone::utc()).addDays(-42);
    const QDateTime until = QDateTime(QDate(2025, 4, 1), QTime(0, 0), QTimeZone::utc()).addDays(42);
    const auto visible = [](const QString &) { return true; };
    // Called ahead of the loop so that its cost stays out of the samples.
    TimeZones::ensureLoaded();
    std::vector<double> ms;
    size_t shifts = 0;
    for (auto _ : state) {
        // Timed by hand because percentiles need each iteration's own duration. The clock stops
        // before entries is destroyed, so freeing the result is not in these samples.
        const auto started = std::chrono::steady_clock::now();
        ScheduleEntries entries = buildEntries(from, holidays, visible, schedules, until);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        shifts = entries.shifts.size();
        benchmark::DoNotOptimize(entries);
    }
    std::vector<double> micros;
    // Copied in the order of the runs, before ms is sorted for its own percentiles.
    for (double m : ms) micros.push_back(m * 1000.0);
    test::reportPercentiles(state, micros);
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = vantery::test::percentileOf(ms, 50);
    state.counters["p99_ms"] = vantery::test::percentileOf(ms, 99);
    state.counters["shifts"] = double(shifts);
}
// The argument is the number of people; each size runs for at least two seconds.
BENCHMARK(BM_MonthRebuild)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vantery::schedule

// Written out so that a QCoreApplication exists while the benchmarks run.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
