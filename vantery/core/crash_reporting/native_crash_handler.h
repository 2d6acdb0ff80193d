#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <optional>

namespace vantery {

// Catches SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL: the handler writes a small report
// file with async-signal-safe calls only, then lets the signal end the process.
// `reportPath` and `release` are formatted into fixed buffers now. Once per process.
void installNativeCrashHandler(const QString &reportPath, const QString &release);

// The crash in progress has been reported another way (a fatal event of std::terminate is
// stored): the fatal signal that follows writes no second report. Async-signal-safe.
void markCrashReported();

// The report a previous run left behind, read and removed.
struct NativeCrashReport {
    int signalNumber = 0;
    QDateTime when;
    QString release;
};
std::optional<NativeCrashReport> takeNativeCrashReport(const QString &reportPath);

// For tests: writes the report exactly as the signal handler does.
void writeNativeCrashReportForTest(int signalNumber);

}  // namespace vantery
