#include "vantery/core/crash_reporting/crash_reporting.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

#include "vantery/core/crash_reporting/crash_report_client.h"
#include "vantery/core/crash_reporting/native_crash_handler.h"
#include "vantery/core/crash_reporting/scrubber.h"
#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/logging/log_safe.h"

#ifndef VANTERY_CRASH_REPORT_DSN
#define VANTERY_CRASH_REPORT_DSN ""
#endif
#ifndef VANTERY_CRASH_REPORT_ENVIRONMENT
#define VANTERY_CRASH_REPORT_ENVIRONMENT "prod"
#endif
#ifndef VANTERY_APP_VERSION
#define VANTERY_APP_VERSION "0.0.0+0"
#endif

namespace vantery {

namespace {

CrashReportClient *&runningClient() {
    static CrashReportClient *client = nullptr;
    return client;
}

QString platformTag() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString nativeCrashPath(const CrashReportingConfig &config) {
    return QDir(config.outboxDir).filePath(QStringLiteral("native-crash.txt"));
}

}  // namespace

CrashReportingConfig CrashReportingConfig::compiledIn() {
    CrashReportingConfig c;
    c.dsn = QStringLiteral(VANTERY_CRASH_REPORT_DSN);
    c.environment = QStringLiteral(VANTERY_CRASH_REPORT_ENVIRONMENT);
    c.appVersion = QStringLiteral(VANTERY_APP_VERSION);
    c.outboxDir =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/crash_reports");
    return c;
}

QString CrashReportingConfig::buildNumber() const {
    const qsizetype plus = appVersion.indexOf(QLatin1Char('+'));
    return plus < 0 ? QString() : appVersion.mid(plus + 1);
}

bool crashReportingWanted(const CrashReportingConfig &config) { return !config.dsn.trimmed().isEmpty(); }
bool crashReportingWanted() { return crashReportingWanted(CrashReportingConfig::compiledIn()); }

void configureCrashReporting(CrashReportOptions &options, const CrashReportingConfig &config) {
    options.dsn = config.dsn.trimmed();
    const QString env = config.environment.trimmed();
    options.environment = env.isEmpty() ? QStringLiteral("dev") : env;
    options.release = QStringLiteral("vantery@") + config.appVersion;
    options.dist = config.buildNumber();
    options.outboxDir = config.outboxDir;
    options.beforeSend = [](CrashEvent event) -> std::optional<CrashEvent> { return scrubEvent(std::move(event)); };
    options.beforeBreadcrumb = [](Breadcrumb b) { return scrubBreadcrumb(std::move(b)); };
}

CrashReportClient *crashReportClient() { return runningClient(); }

void setCrashReportUserId(std::optional<QString> userId) {
    if (CrashReportClient *client = runningClient()) {
        if (userId) {
            CrashUser user;
            user.id = std::move(userId);
            client->setUser(user);
        } else {
            client->setUser(std::nullopt);
        }
    }
}

QCoro::Task<void> startCrashReporting() { return startCrashReporting(CrashReportingConfig::compiledIn()); }

QCoro::Task<void> startCrashReporting(CrashReportingConfig config) {
    if (!crashReportingWanted(config) || runningClient()) {
        co_return;
    }
    try {
        CrashReportOptions options;
        configureCrashReporting(options, config);
        auto *client = new CrashReportClient(std::move(options), QCoreApplication::instance());
        runningClient() = client;

        // A fatal signal of the previous run left a report file: send it now.
        if (auto crash = takeNativeCrashReport(nativeCrashPath(config))) {
            client->captureNativeCrash(crash->signalNumber, crash->when, crash->release);
        }
        installNativeCrashHandler(nativeCrashPath(config), client->options().release);

        // In front of the crash-logging hooks: report, then pass the error on.
        UncaughtErrorHook previousUncaught = uncaughtErrorHook();
        setUncaughtErrorHook([client, previousUncaught](const std::exception_ptr &error, const QString &stack) {
            if (runningClient() == client) {
                const QString stored = client->captureException(error, false, QStringLiteral("fatal"));
                // std::terminate aborts next: that SIGABRT is this crash, already stored.
                if (!stored.isEmpty() && !client->options().outboxDir.isEmpty() && processTerminating()) {
                    markCrashReported();
                }
            }
            return previousUncaught ? previousUncaught(error, stack) : false;
        });
        FrameworkErrorHook previousFramework = frameworkErrorHook();
        setFrameworkErrorHook([client, previousFramework](const FrameworkErrorDetails &details) {
            if (runningClient() == client) {
                client->captureException(details.error, false);
            }
            if (previousFramework) {
                previousFramework(details);
            }
        });

        client->setTag(QStringLiteral("platform"), platformTag());
        client->setTag(QStringLiteral("app_version"), config.appVersion);

        setLogForwarder([client](const QString &line) {
            Breadcrumb b;
            b.timestamp = QDateTime::currentDateTimeUtc();
            b.category = QStringLiteral("log");
            b.level = QStringLiteral("warning");
            b.message = line;
            client->addBreadcrumb(std::move(b));
        });

        auto pending = client->sendPending();
        Q_UNUSED(pending);
    } catch (...) {
        logSafe(QStringLiteral("crash reporting: start"), std::current_exception());
    }
}

void stopCrashReportingForTest() {
    setLogForwarder(nullptr);
    setUncaughtErrorHook(nullptr);
    setFrameworkErrorHook(nullptr);
    delete runningClient();
    runningClient() = nullptr;
}

}  // namespace vantery
