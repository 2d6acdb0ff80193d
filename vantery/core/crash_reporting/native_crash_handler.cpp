/*
 * A crash in one run becomes a small key=value text file that a later run can read back.
 * Installation copies the path and the release line into static buffers and only then registers
 * the signal handler, so the handler has nothing left to allocate. The handler writes signal, time
 * and release, restores the earlier action for that signal and raises it again. Reading removes
 * the file before parsing it, so a malformed report is not kept either.
 */
#include "vantery/core/crash_reporting/native_crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <cstring>
#include <ctime>

namespace vantery {

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Everything the handler touches is prepared before any signal can arrive.
char reportPathBuffer[4096];
char releaseLine[512];
size_t releaseLineLength = 0;
struct sigaction previousActions[sizeof(fatalSignals) / sizeof(fatalSignals[0])];
bool installed = false;
char alternateStack[64 * 1024];
volatile sig_atomic_t crashReported = 0;

// Writes the decimal digits of `value` into `out` (no allocation); returns the length.
size_t formatNumber(long long value, char *out) {
    char digits[24];
    size_t n = 0;
    bool negative = value < 0;
    // Subtracting from 0 in unsigned arithmetic gives the magnitude even for the smallest long
    // long, whose plain negation would overflow.
    unsigned long long v =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // For 134 the digits arrive as 4, 3, 1 and are copied out backwards below; the do-while makes
    // 0 come out as "0".
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < sizeof(digits));
    size_t len = 0;
    if (negative) {
        out[len++] = '-';
    }
    while (n > 0) {
        out[len++] = digits[--n];
    }
    return len;
}

void writeAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t w = ::write(fd, data, length);
        if (w <= 0) {
            return;
        }
        data += w;
        length -= size_t(w);
    }
}

void writeReport(int sig) {
    const int fd = ::open(reportPathBuffer, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return;
    }
    char line[64];
    std::memcpy(line, "signal=", 7);
    // For signal 11 this is 7 bytes of key, 2 digits and a newline, 10 bytes in all; the longest
    // number, 20 characters, still fits in the 64.
    size_t len = 7 + formatNumber(sig, line + 7);
    line[len++] = '\n';
    writeAll(fd, line, len);
    std::memcpy(line, "time=", 5);
    len = 5 + formatNumber(static_cast<long long>(::time(nullptr)), line + 5);
    line[len++] = '\n';
    writeAll(fd, line, len);
    writeAll(fd, releaseLine, releaseLineLength);
    ::close(fd);
}

// The signal stays blocked while its handler runs, so the raise at the end takes effect, under the
// restored action, once this function returns.
void onFatalSignal(int sig) {
    if (!crashReported) {
        writeReport(sig);
    }
    // Hand the signal back to what was there before (normally the default: end the process).
    for (size_t i = 0; i < sizeof(fatalSignals) / sizeof(fatalSignals[0]); ++i) {
        if (fatalSignals[i] == sig) {
            ::sigaction(sig, &previousActions[i], nullptr);
        }
    }
    ::raise(sig);
}

}  // namespace

void installNativeCrashHandler(const QString &reportPath, const QString &release) {
    if (installed) {
        return;
    }
    const QByteArray path = QFile::encodeName(reportPath);
    if (path.isEmpty() || size_t(path.size()) >= sizeof(reportPathBuffer)) {
        return;
    }
    std::memcpy(reportPathBuffer, path.constData(), size_t(path.size()));
    reportPathBuffer[path.size()] = '\0';
    // At most 8 + 400 + 1 = 409 bytes, within the 512 of releaseLine; the cut counts UTF-8 bytes,
    // not characters.
    const QByteArray rel = QByteArrayLiteral("release=") + release.toUtf8().left(400) + '\n';
    std::memcpy(releaseLine, rel.constData(), size_t(rel.size()));
    releaseLineLength = size_t(rel.size());

    // A stack overflow leaves no stack to run the handler on: give it its own.
    stack_t ss{};
    ss.ss_sp = alternateStack;
    ss.ss_size = sizeof(alternateStack);
    ::sigaltstack(&ss, nullptr);

    struct sigaction action {};
    action.sa_handler = &onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (size_t i = 0; i < sizeof(fatalSignals) / sizeof(fatalSignals[0]); ++i) {
        ::sigaction(fatalSignals[i], &action, &previousActions[i]);
    }
    // Reached only past the path checks, so a call rejected for an empty or overlong path can be
    // repeated with another one.
    installed = true;
}

void markCrashReported() { crashReported = 1; }

void writeNativeCrashReportForTest(int signalNumber) { writeReport(signalNumber); }

std::optional<NativeCrashReport> takeNativeCrashReport(const QString &reportPath) {
    QFile file(reportPath);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    QFile::remove(reportPath);
    NativeCrashReport report;
    for (const QByteArray &line : lines) {
        // Only the first '=' splits, so a release may contain more of them; the empty piece after
        // the final newline has none and is skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            continue;
        }
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "signal") {
            report.signalNumber = value.toInt();
        } else if (key == "time") {
            report.when = QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC);
        } else if (key == "release") {
            report.release = QString::fromUtf8(value);
        }
    }
    // toInt gives 0 for text that is not a number, so a file without a usable signal line counts
    // as no report.
    if (report.signalNumber <= 0) {
        return std::nullopt;
    }
    return report;
}

}  // namespace vantery
