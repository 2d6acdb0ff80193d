/*
 * Sends errors down both paths of the installed hooks and compares the captured log entries in
 * order. The sink and the chaining hook capture locals by reference, so both are cleared before
 * the test ends.
 */
#include "vantery/core/logging/crash_logging.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/logging/log_safe.h"

#include <gtest/gtest.h>

namespace vantery {
namespace {

TEST(CrashLogging, RoutesFrameworkAndUncaughtErrorsIntoTheLog) {
    QStringList entries;
    setLogSink([&](const QString &e) { entries << e; });
    installCrashLogging();

    EXPECT_TRUE(reportUncaughtError(std::make_exception_ptr(PostgrestException(QStringLiteral("m"), QStringLiteral("1")))));
    const bool handled = deliverReportingErrors([]() -> bool { throw FunctionException(500); });
    EXPECT_FALSE(handled);

    // A later hook in front passes errors on to ours.
    int seen = 0;
    // Fetched before the replacement: reading the hook inside the lambda would return the lambda
    // itself and recurse.
    auto ours = uncaughtErrorHook();
    setUncaughtErrorHook([&, ours](const std::exception_ptr &e, const QString &s) {
        ++seen;
        return ours(e, s);
    });
    // This one error gives two entries, the line and then its stack; without a duration the
    // exception shows a dash.
    reportUncaughtError(std::make_exception_ptr(TimeoutException()), QStringLiteral("#0 main"));
    setLogSink(nullptr);
    setUncaughtErrorHook(nullptr);
    setFrameworkErrorHook(nullptr);

    EXPECT_EQ(seen, 1);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("uncaught: PostgrestException(1)"),
                                    QStringLiteral("native (qt event): FunctionException(500)"),
                                    QStringLiteral("uncaught: TimeoutException(-)"), QStringLiteral("#0 main")}));
}

}  // namespace
}  // namespace vantery
