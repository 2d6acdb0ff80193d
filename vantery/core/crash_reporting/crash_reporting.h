#pragma once

#include <QtCore/QString>

#include <QCoroTask>

#include <optional>

namespace vantery {

class CrashReportClient;
struct CrashReportOptions;

// The compiled-in settings of crash reporting.
struct CrashReportingConfig {
    QString dsn;          // empty: reporting is off
    QString environment;  // "prod" by default; "dev" when empty
    QString appVersion;   // "1.0.0+187"
    QString outboxDir;    // where reports wait to be sent (also the native crash file)

    // The build's own settings.
    static CrashReportingConfig compiledIn();
    QString buildNumber() const;
};

// True when a crash-report address is configured.
bool crashReportingWanted();
bool crashReportingWanted(const CrashReportingConfig &config);

// Starts crash reporting when an address is configured: sends reports left from earlier
// runs, catches uncaught errors and fatal signals, tags every event and turns every log
// line into a breadcrumb. Never fails: a failure is logged as "crash reporting: start".
QCoro::Task<void> startCrashReporting();
QCoro::Task<void> startCrashReporting(CrashReportingConfig config);

// Fills the client's options from `config`.
void configureCrashReporting(CrashReportOptions &options, const CrashReportingConfig &config);

// The running client, or null when reporting is off.
CrashReportClient *crashReportClient();
// Reports carry only this id of the signed-in user (none when signed out).
void setCrashReportUserId(std::optional<QString> userId);

// For tests: stops the running client and takes its hooks and log forwarder away.
void stopCrashReportingForTest();

}  // namespace vantery
