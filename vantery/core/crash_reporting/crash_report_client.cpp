/*
 * Builds crash reports, keeps them as envelope files in an outbox folder and posts them one by
 * one. The capture methods fill an event; store adds the shared details, lets beforeSend change or
 * drop it, writes the file and queues scheduleSend. sendPending works from the folder alone, so
 * reports left by an earlier run go out too, and deletes a file only after a final answer. The
 * mutex guards tags, user and breadcrumbs. The sending flags have no lock, so scheduleSend and
 * sendPending must run on the client's own thread.
 */
#include "vantery/core/crash_reporting/crash_report_client.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/stat.h>

#include <QCoroNetworkReply>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtCore/QSysInfo>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <csignal>
#include <cstdlib>

#include "vantery/core/errors/error_checks.h"

namespace vantery {

namespace {

// The reports folder is the user's alone, also when an earlier build made it open to others.
void makePrivateDirectory(const QString &path) {
    // An existing folder is no error for mkpath, so the chmod applies to new and old folders
    // alike.
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), S_IRWXU);
}

constexpr int maxStoredEnvelopes = 30;
const QString envelopeSuffix = QStringLiteral(".envelope");

// Id128 gives 32 hex digits without braces or dashes, as eventId requires; the id also becomes the
// file name.
QString newEventId() { return QUuid::createUuid().toString(QUuid::Id128); }

QString signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return QStringLiteral("SIGSEGV");
        case SIGABRT:
            return QStringLiteral("SIGABRT");
        case SIGBUS:
            return QStringLiteral("SIGBUS");
        case SIGFPE:
            return QStringLiteral("SIGFPE");
        case SIGILL:
            return QStringLiteral("SIGILL");
        default:
            return QStringLiteral("signal ") + QString::number(sig);
    }
}

QString osName() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#else
    return QStringLiteral("Linux");
#endif
}

}  // namespace

// Records at most 64 addresses. Entry 0 is this function, so `skip` counts the callers to leave
// out beyond it: with 10 addresses and a skip of 1, entries 9 down to 2 are kept. A stack too
// short for that gives an empty trace.
StackTrace captureStackTrace(int skip) {
    StackTrace trace;
    void *addresses[64];
    const int n = backtrace(addresses, 64);
    // Null when memory runs out; the frames then carry only their addresses.
    char **symbols = backtrace_symbols(addresses, n);
    for (int i = n - 1; i >= skip + 1; --i) {  // the service wants the innermost frame last
        StackFrame frame;
        frame.instructionAddr = QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(addresses[i]), 16);
        if (symbols && symbols[i]) {
            // "module(symbol+0x1f) [0x...]"
            const QString line = QString::fromLocal8Bit(symbols[i]);
            const qsizetype open = line.indexOf(QLatin1Char('('));
            const QString module = open < 0 ? line.section(QLatin1Char(' '), 0, 0) : line.left(open);
            // Only the file name is kept, so the folder it was loaded from stays out of the
            // report.
            frame.package = QFileInfo(module).fileName();
            if (open >= 0) {
                const qsizetype plus = line.indexOf(QLatin1Char('+'), open);
                const qsizetype close = line.indexOf(QLatin1Char(')'), open);
                // The name ends at the offset if there is one, otherwise at the bracket.
                // "app(main+0x1f)" has them at 3, 8 and 13, which gives the 4 characters "main";
                // "app(+0x1f)" gives an empty name, and the function stays unset.
                const qsizetype end = plus >= 0 && plus < close ? plus : close;
                const QByteArray mangled = line.mid(open + 1, end - open - 1).toLatin1();
                if (!mangled.isEmpty()) {
                    int status = 0;
                    // Fails for a plain C name such as main, which is then used as it stands. The
                    // result is allocated with malloc, hence the free below, which also accepts
                    // null.
                    char *demangled = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
                    frame.function =
                        status == 0 && demangled ? QString::fromLatin1(demangled) : QString::fromLatin1(mangled);
                    std::free(demangled);
                }
            }
        }
        trace.frames.push_back(std::move(frame));
    }
    // The strings lie in one block with the array, so they must not be freed singly.
    std::free(symbols);
    return trace;
}

CrashReportClient::CrashReportClient(CrashReportOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options)), _dsn(CrashReportDsn::parse(_options.dsn)) {
    _network = new QNetworkAccessManager(this);
    // The crash-report service is reached directly; never follow a redirect elsewhere.
    _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // An empty folder path turns off both storing and sending.
    if (!_options.outboxDir.isEmpty()) {
        makePrivateDirectory(_options.outboxDir);
    }
}

CrashReportClient::~CrashReportClient() = default;

// store copies the tags into the event, so a change reaches later reports only. The same holds for
// the user and the breadcrumbs.
void CrashReportClient::setTag(const QString &key, const QString &value) {
    std::lock_guard lock(_mutex);
    _tags.insert(key, value);
}

void CrashReportClient::setUser(std::optional<CrashUser> user) {
    std::lock_guard lock(_mutex);
    _user = std::move(user);
}

void CrashReportClient::addBreadcrumb(Breadcrumb breadcrumb) {
    std::optional<Breadcrumb> kept = std::move(breadcrumb);
    // Runs before the lock is taken, so a slow callback holds up no other thread. Returning
    // nothing drops the breadcrumb.
    if (_options.beforeBreadcrumb) {
        kept = _options.beforeBreadcrumb(std::move(*kept));
    }
    if (!kept) {
        return;
    }
    std::lock_guard lock(_mutex);
    _breadcrumbs.push_back(std::move(*kept));
    // With a limit of 2, adding a third breadcrumb drops the first.
    while (int(_breadcrumbs.size()) > _options.maxBreadcrumbs) {
        _breadcrumbs.pop_front();
    }
}

QString CrashReportClient::captureException(const std::exception_ptr &error, bool handled, const QString &level) {
    CrashEvent event;
    event.eventId = newEventId();
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.level = level;
    ExceptionValue value;
    value.type = errorTypeName(error);
    value.error = error;
    value.handled = handled;
    value.mechanism = handled ? QStringLiteral("generic") : QStringLiteral("uncaught");
    // Leaves out this method too, so the innermost frame is its caller. The trace shows where the
    // error was reported, not where it was thrown.
    value.stackTrace = captureStackTrace(1);
    event.exceptions.push_back(std::move(value));
    return store(std::move(event));
}

// Reports a crash known only by its signal, without a stack. It locks, allocates and writes files,
// so it must not be called from inside a signal handler. A given `release` replaces the current
// one, and an invalid `when` becomes the present time.
QString CrashReportClient::captureNativeCrash(int signalNumber, const QDateTime &when, const QString &release) {
    CrashEvent event;
    event.eventId = newEventId();
    event.timestamp = when.isValid() ? when.toUTC() : QDateTime::currentDateTimeUtc();
    event.level = QStringLiteral("fatal");
    ExceptionValue value;
    value.type = signalName(signalNumber);
    value.value = QStringLiteral("fatal signal ") + QString::number(signalNumber);
    value.mechanism = QStringLiteral("signalhandler");
    value.handled = false;
    event.exceptions.push_back(std::move(value));
    return store(std::move(event), release);
}

// Returns the event's id, or an empty string when beforeSend drops the event.
QString CrashReportClient::store(CrashEvent event, const QString &release) {
    {
        // Held only while the shared state is copied; the callback and the file work below run
        // without it.
        std::lock_guard lock(_mutex);
        event.release = release.isEmpty() ? _options.release : release;
        event.dist = _options.dist;
        event.environment = _options.environment;
        event.tags = _tags;
        event.user = _user;
        event.breadcrumbs.assign(_breadcrumbs.begin(), _breadcrumbs.end());
    }
    event.contexts.insert(QStringLiteral("os"), QJsonObject{{QStringLiteral("name"), osName()},
                                                            {QStringLiteral("version"), QSysInfo::productVersion()}});
    event.contexts.insert(QStringLiteral("device"),
                          QJsonObject{{QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()}});
    event.contexts.insert(QStringLiteral("runtime"),
                          QJsonObject{{QStringLiteral("name"), QStringLiteral("Qt")},
                                      {QStringLiteral("version"), QString::fromLatin1(qVersion())}});

    std::optional<CrashEvent> scrubbed = std::move(event);
    // Called after all details are filled in, so it sees everything that would be sent, including
    // the user and breadcrumbs.
    if (_options.beforeSend) {
        scrubbed = _options.beforeSend(std::move(*scrubbed));
    }
    if (!scrubbed) {
        return {};
    }
    const QString id = scrubbed->eventId;
    if (!_options.outboxDir.isEmpty()) {
        QDir dir(_options.outboxDir);
        const QStringList stored = dir.entryList({QStringLiteral("*") + envelopeSuffix}, QDir::Files, QDir::Time);
        // The list is newest first and one place is kept for the new file. With 32 stored, entries
        // 29, 30 and 31 go, which leaves 29 and makes 30 with this one.
        for (qsizetype i = maxStoredEnvelopes - 1; i < stored.size(); ++i) {
            dir.remove(stored.at(i));  // the oldest go first when the service stays out of reach
        }
        const QString path = dir.filePath(id + envelopeSuffix);
        // Writes to a temporary file and renames it on commit, so the sender cannot pick up half
        // an envelope.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(envelopeFor(*scrubbed));
            // Scrubbed, but still about this user: the owner alone reads it (the folder is
            // the owner's alone, so nobody sees the file before this).
            if (file.commit()) {
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            }
        }
    }
    // A capture may come from another thread, while the network manager must be used on the
    // client's own. Qt drops the queued call if the client is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { scheduleSend(); }, Qt::QueuedConnection);
    return id;
}

// Three lines: envelope header, item header, payload. The JSON must be compact because a line
// break ends each header. The length counts the payload's bytes without the final line break.
QByteArray CrashReportClient::envelopeFor(const CrashEvent &event) const {
    const QByteArray payload = QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact);
    const QJsonObject header{{QStringLiteral("event_id"), event.eventId},
                             {QStringLiteral("sent_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    const QJsonObject item{{QStringLiteral("type"), QStringLiteral("event")},
                           {QStringLiteral("length"), payload.size()},
                           {QStringLiteral("content_type"), QStringLiteral("application/json")}};
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' +
           QJsonDocument(item).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
}

void CrashReportClient::scheduleSend() {
    if (_sending) {
        // The running pass may have listed the folder before the new file was there, so it is told
        // to look again.
        _sendAgain = true;
        return;
    }
    auto task = sendPending();
    Q_UNUSED(task);
}

QCoro::Task<void> CrashReportClient::sendPending() {
    if (_options.outboxDir.isEmpty() || _sending) {
        co_return;
    }
    _sending = true;
    // The client goes with the application, while a report may be on its way.
    QPointer<CrashReportClient> self(this);
    do {
        // Cleared before the folder is listed: a report stored from here on sets it again and gets
        // another pass.
        _sendAgain = false;
        QDir dir(_options.outboxDir);
        // Reversed time order sends the oldest report first.
        const QStringList stored =
            dir.entryList({QStringLiteral("*") + envelopeSuffix}, QDir::Files, QDir::Time | QDir::Reversed);
        for (const QString &name : stored) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                // An unreadable file is passed over so that it does not hold up the others.
                continue;
            }
            const QByteArray body = file.readAll();
            file.close();
            QNetworkRequest request(_dsn.envelopeUrl());
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
            request.setRawHeader(QByteArrayLiteral("X-Sentry-Auth"), _dsn.authHeader());
            // Without a limit, a stalled transfer would keep _sending set and block later reports.
            request.setTransferTimeout(30000);
            // The reply belongs to the network manager and goes with it, so it may be gone after
            // the wait.
            QPointer<QNetworkReply> reply = _network->post(request, body);
            co_await qCoro(reply.data()).waitForFinished();
            // Must come first after the wait: `self` lives in the coroutine frame, but no member
            // may be touched once the client is gone.
            if (!self) co_return;  // the report stays for the next start
            if (!reply) break;
            // Zero when no HTTP response arrived, as the attribute is then unset.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
            // A 503 on the second of three files leaves two in the folder, while a 400 removes its
            // file and the loop goes on.
            if (status == 0 || status == 429 || status >= 500) {
                break;  // out of reach or busy: the rest waits for the next start
            }
            // Accepted, or refused for good: either way it never goes again.
            QFile::remove(dir.filePath(name));
            // Also emitted for a refused report, so listeners must look at the status. Cutting off
            // the suffix gives back the event id.
            Q_EMIT delivered(name.chopped(envelopeSuffix.size()), status);
        }
    } while (_sendAgain);
    _sending = false;
}

}  // namespace vantery
