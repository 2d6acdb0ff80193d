#pragma once

#include "vantery/core/crash_reporting/crash_event.h"
#include "vantery/core/crash_reporting/crash_report_dsn.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

class QNetworkAccessManager;

namespace vantery {

// What the client is configured with; configureCrashReporting fills it.
struct CrashReportOptions {
    QString dsn;
    QString environment;
    QString release;
    QString dist;
    int maxBreadcrumbs = 100;
    // Where events wait until the service has taken them (also across restarts).
    QString outboxDir;
    // Every event passes here before it is stored or sent; none drops it.
    std::function<std::optional<CrashEvent>(CrashEvent)> beforeSend;
    // Every breadcrumb passes here before it is kept; none drops it.
    std::function<std::optional<Breadcrumb>(Breadcrumb)> beforeBreadcrumb;
};

// A small client of the crash-report service's envelope protocol. Events are scrubbed,
// written to the outbox directory, then posted; a stored event is removed once the
// service has answered. Nothing else is collected: no transactions, no request data.
class CrashReportClient : public QObject {
    Q_OBJECT
public:
    // Throws std::invalid_argument when the address is malformed.
    explicit CrashReportClient(CrashReportOptions options, QObject *parent = nullptr);
    ~CrashReportClient() override;

    const CrashReportOptions &options() const { return _options; }

    void setTag(const QString &key, const QString &value);
    void setUser(std::optional<CrashUser> user);
    // Thread-safe.
    void addBreadcrumb(Breadcrumb breadcrumb);

    // Builds an event for `error`, stores it and sends it; thread-safe. Returns its id, or
    // an empty text when beforeSend dropped it.
    QString captureException(const std::exception_ptr &error, bool handled, const QString &level = QStringLiteral("error"));
    // Builds the event of a fatal signal recorded by the previous run.
    QString captureNativeCrash(int signalNumber, const QDateTime &when, const QString &release);

    // Posts every stored envelope, oldest first.
    QCoro::Task<void> sendPending();

Q_SIGNALS:
    // An envelope was accepted (2xx) or refused for good by the service.
    void delivered(const QString &eventId, int httpStatus);

private:
    // `release` overrides the running build's (a crash of an earlier build).
    QString store(CrashEvent event, const QString &release = {});
    void scheduleSend();
    QByteArray envelopeFor(const CrashEvent &event) const;

    CrashReportOptions _options;
    CrashReportDsn _dsn;
    QNetworkAccessManager *_network = nullptr;
    mutable std::mutex _mutex;
    std::deque<Breadcrumb> _breadcrumbs;
    QMap<QString, QString> _tags;
    std::optional<CrashUser> _user;
    bool _sending = false;
    bool _sendAgain = false;
};

// The current stack as frames (module names, functions and addresses; no paths).
StackTrace captureStackTrace(int skip = 0);

}  // namespace vantery
