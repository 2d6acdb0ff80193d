#include "vantery/core/crash_reporting/crash_reporting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <csignal>
#include <stdexcept>

#include "tests/support/task_helpers.h"
#include "vantery/core/crash_reporting/crash_report_client.h"
#include "vantery/core/crash_reporting/crash_report_dsn.h"
#include "vantery/core/crash_reporting/native_crash_handler.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery {
namespace {

// A loopback stand-in for the crash-report service: reads each HTTP request whole and
// answers 200.
class StandInService {
public:
    struct Request {
        QByteArray requestLine;
        QMap<QByteArray, QByteArray> headers;  // lower-case names
        QByteArray body;
    };

    StandInService() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    Request r;
                    const QList<QByteArray> lines = buffer->left(end).split('\n');
                    r.requestLine = lines.value(0).trimmed();
                    for (qsizetype i = 1; i < lines.size(); ++i) {
                        const qsizetype colon = lines[i].indexOf(':');
                        if (colon > 0) {
                            r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                             lines[i].mid(colon + 1).trimmed());
                        }
                    }
                    const qsizetype length = r.headers.value("content-length").toLongLong();
                    if (buffer->size() - end - 4 < length) {
                        return;
                    }
                    r.body = buffer->mid(end + 4, length);
                    requests.push_back(r);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString dsn() const {
        return QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:%1/42").arg(server.serverPort());
    }

    // The event payload of an envelope (its third line).
    static QJsonObject eventOf(const Request &r) {
        const QList<QByteArray> parts = r.body.split('\n');
        return QJsonDocument::fromJson(parts.value(2)).object();
    }

    QTcpServer server;
    std::vector<Request> requests;
};

// Secrets planted in the scenarios; none may reach a log line or a report.
const QString accessToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEifQ.c2lnbmF0dXJlLXNlY3JldA");
const QString refreshToken = QStringLiteral("rt9f8e7d6c5b4a39281706f5e4d3c2b1a0");
const QString password = QStringLiteral("Hunter2-Correct-Horse");
const QString databaseKey = QStringLiteral("x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'");

class CrashReportingTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogSink([this](const QString &e) { logEntries << e; });
        installCrashLogging();
        config.dsn = QStringLiteral("  ") + service.dsn() + QStringLiteral("\n");
        config.environment = QStringLiteral(" ");
        config.appVersion = QStringLiteral("1.2.3+187");
        config.outboxDir = outbox.path();
    }
    void TearDown() override {
        stopCrashReportingForTest();
        setLogSink(nullptr);
    }

    bool waitForRequests(size_t n) {
        return test::processUntil([&] { return service.requests.size() >= n; });
    }

    // Every byte that left through the log or the service.
    QString everythingWritten() const {
        QString all = logEntries.join('\n');
        for (const auto &r : service.requests) {
            all += QString::fromUtf8(r.body);
        }
        return all;
    }

    StandInService service;
    QTemporaryDir outbox;
    CrashReportingConfig config;
    QStringList logEntries;
};

TEST_F(CrashReportingTest, SendsScrubbedEnvelopesWithReleaseDistTagsAndUserIdOnly) {
    test::await(startCrashReporting(config));
    ASSERT_NE(crashReportClient(), nullptr);
    EXPECT_EQ(crashReportClient()->options().environment, QStringLiteral("dev"));

    CrashUser user;
    user.id = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    user.email = QStringLiteral("ann@example.com");
    user.username = QStringLiteral("ann");
    crashReportClient()->setUser(user);

    logSafe(QStringLiteral("auth: refresh failed"),
            std::make_exception_ptr(AuthApiException(QStringLiteral("refresh_token=") + refreshToken,
                                                     QStringLiteral("400"), QStringLiteral("bad_jwt"))));
    const auto error = std::make_exception_ptr(AppException(
        QStringLiteral("password ") + password + QStringLiteral(" rejected"), nullptr, true, QStringLiteral("22023"),
        std::make_exception_ptr(PostgrestException(QStringLiteral("Bearer ") + accessToken, QStringLiteral("22023")))));
    reportUncaughtError(error, QStringLiteral("#0 main"));

    ASSERT_TRUE(waitForRequests(1));
    const auto &request = service.requests.front();
    EXPECT_EQ(request.requestLine, QByteArray("POST /api/42/envelope/ HTTP/1.1"));
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/x-sentry-envelope"));
    EXPECT_TRUE(request.headers.value("x-sentry-auth").contains("sentry_key=0123456789abcdef0123456789abcdef"));

    const QList<QByteArray> lines = request.body.split('\n');
    ASSERT_GE(lines.size(), 3);
    const QJsonObject header = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject item = QJsonDocument::fromJson(lines[1]).object();
    const QJsonObject event = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(header.value(QLatin1String("event_id")), event.value(QLatin1String("event_id")));
    EXPECT_EQ(item.value(QLatin1String("type")).toString(), QStringLiteral("event"));
    EXPECT_EQ(item.value(QLatin1String("length")).toInt(), lines[2].size());

    EXPECT_EQ(event.value(QLatin1String("release")).toString(), QStringLiteral("vantery@1.2.3+187"));
    EXPECT_EQ(event.value(QLatin1String("dist")).toString(), QStringLiteral("187"));
    EXPECT_EQ(event.value(QLatin1String("environment")).toString(), QStringLiteral("dev"));
    EXPECT_FALSE(event.contains(QLatin1String("server_name")));
    EXPECT_FALSE(event.contains(QLatin1String("request")));
    const QJsonObject idOnly{{QStringLiteral("id"), QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301")}};
    EXPECT_EQ(event.value(QLatin1String("user")).toObject(), idOnly);
    const QJsonObject tags = event.value(QLatin1String("tags")).toObject();
    EXPECT_EQ(tags.value(QLatin1String("app_version")).toString(), QStringLiteral("1.2.3+187"));
    EXPECT_EQ(tags.value(QLatin1String("platform")).toString(), QStringLiteral("linux"));

    const QJsonObject exception =
        event.value(QLatin1String("exception")).toObject().value(QLatin1String("values")).toArray().at(0).toObject();
    const QString expectedValue = QStringLiteral("AppException(22023) <- PostgrestException(22023)");
    EXPECT_EQ(exception.value(QLatin1String("value")).toString(), expectedValue);
    const QJsonArray crumbs =
        event.value(QLatin1String("breadcrumbs")).toObject().value(QLatin1String("values")).toArray();
    ASSERT_GE(crumbs.size(), 1);
    EXPECT_EQ(crumbs.at(0).toObject().value(QLatin1String("message")).toString(),
              QStringLiteral("auth: refresh failed: AuthApiException(bad_jwt, 400)"));
    EXPECT_EQ(crumbs.at(0).toObject().value(QLatin1String("category")).toString(), QStringLiteral("log"));
    EXPECT_EQ(crumbs.at(0).toObject().value(QLatin1String("level")).toString(), QStringLiteral("warning"));

    // The uncaught error was also passed on to the crash-logging hook.
    EXPECT_TRUE(logEntries.contains(QStringLiteral("uncaught: ") + expectedValue));

    test::processUntil([&] { return QDir(outbox.path()).entryList(QDir::Files).isEmpty(); });
    EXPECT_TRUE(QDir(outbox.path()).entryList(QDir::Files).isEmpty()) << "a delivered envelope is removed";

    const QString written = everythingWritten();
    for (const QString &secret :
         {accessToken, refreshToken, password, databaseKey, QStringLiteral("ann@example.com")}) {
        EXPECT_FALSE(written.contains(secret)) << secret.toStdString();
    }
}

TEST_F(CrashReportingTest, WithoutAnAddressNothingStartsAndNothingIsSent) {
    config.dsn = QStringLiteral("   ");
    EXPECT_FALSE(crashReportingWanted(config));
    test::await(startCrashReporting(config));
    EXPECT_EQ(crashReportClient(), nullptr);
    logSafe(QStringLiteral("a: b"), std::make_exception_ptr(TimeoutException()));
    reportUncaughtError(std::make_exception_ptr(TimeoutException()));
    test::processUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(service.requests.empty());
    EXPECT_TRUE(QDir(outbox.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(CrashReportingTest, AMalformedAddressIsLoggedAndStartUpGoesOn) {
    config.dsn = QStringLiteral("https://not-a-key@h.io/x?secret=") + password;
    test::await(startCrashReporting(config));
    EXPECT_EQ(crashReportClient(), nullptr);
    const QString expected = QStringLiteral("crash reporting: start: invalid_argument(malformed crash-report address)");
    EXPECT_EQ(logEntries, QStringList{expected});
    logEntries.clear();
    logSafe(QStringLiteral("later: line"));
    EXPECT_EQ(logEntries.size(), 1) << "no forwarder was set";
}

TEST_F(CrashReportingTest, UnreachableServiceKeepsTheReportForTheNextStart) {
    StandInService later;
    config.dsn = QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:1/42");
    test::await(startCrashReporting(config));
    crashReportClient()->captureException(std::make_exception_ptr(TimeoutException()), true);
    test::processUntil([&] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(QDir(outbox.path()).entryList({QStringLiteral("*.envelope")}, QDir::Files).size(), 1);
    stopCrashReportingForTest();

    config.dsn = later.dsn();
    test::await(startCrashReporting(config));
    ASSERT_TRUE(test::processUntil([&] { return !later.requests.empty(); }));
    const QJsonObject event = StandInService::eventOf(later.requests.front());
    EXPECT_EQ(event.value(QLatin1String("exception"))
                  .toObject()
                  .value(QLatin1String("values"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QLatin1String("value"))
                  .toString(),
              QStringLiteral("TimeoutException(-)"));
}

// A folder a death test's child can share with its parent: the child re-runs the test
// from the start, so it cannot be a fresh temporary one.
QDir freshSharedDir(const QString &name) {
    QDir shared(QDir::temp().filePath(name));
    shared.removeRecursively();
    shared.mkpath(QStringLiteral("."));
    return shared;
}

int modeOf(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The real signal path runs in a child process that dies of the signal.
TEST_F(CrashReportingTest, AFatalSignalLeavesAReportThatIsSentAtTheNextStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QDir shared = freshSharedDir(QStringLiteral("vantery-native-crash-test"));
    config.outboxDir = shared.path();
    const QString path = shared.filePath(QStringLiteral("native-crash.txt"));
    EXPECT_EXIT(
        {
            outbox.remove();  // the child dies before its fixture could remove it
            installNativeCrashHandler(path, QStringLiteral("vantery@1.2.2+180"));
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(modeOf(path), 0600);

    test::await(startCrashReporting(config));
    ASSERT_TRUE(waitForRequests(1));
    const QJsonObject event = StandInService::eventOf(service.requests.front());
    EXPECT_EQ(event.value(QLatin1String("level")).toString(), QStringLiteral("fatal"));
    EXPECT_EQ(event.value(QLatin1String("release")).toString(), QStringLiteral("vantery@1.2.2+180"));
    const QJsonObject exception =
        event.value(QLatin1String("exception")).toObject().value(QLatin1String("values")).toArray().at(0).toObject();
    EXPECT_EQ(exception.value(QLatin1String("type")).toString(), QStringLiteral("SIGSEGV"));
    EXPECT_FALSE(QFile::exists(path)) << "a report is sent once";
    test::processUntil([&] { return shared.entryList(QDir::Files).isEmpty(); });
    shared.removeRecursively();
}

// std::terminate stores a fatal event, then aborts: the SIGABRT adds no second report.
TEST_F(CrashReportingTest, TerminateIsOneCrashWithOneReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QDir shared = freshSharedDir(QStringLiteral("vantery-terminate-crash-test"));
    config.outboxDir = shared.path();
    EXPECT_EXIT(
        {
            outbox.remove();
            test::await(startCrashReporting(config));
            try {
                throw std::runtime_error("boom");
            } catch (...) {
                std::terminate();
            }
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(shared.entryList({QStringLiteral("*.envelope")}, QDir::Files).size(), 1) << "the fatal event";
    EXPECT_FALSE(QFile::exists(shared.filePath(QStringLiteral("native-crash.txt")))) << "no second report";
    shared.removeRecursively();
}

TEST_F(CrashReportingTest, StoredReportsAreReadableByTheirOwnerOnly) {
    // A folder an earlier build left open to others is closed too.
    const QString dir = outbox.filePath(QStringLiteral("reports"));
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    config.outboxDir = dir;
    test::await(startCrashReporting(config));
    ASSERT_NE(crashReportClient(), nullptr);
    const QString id = crashReportClient()->captureException(std::make_exception_ptr(std::runtime_error("x")), true);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(modeOf(dir), 0700);
    EXPECT_EQ(modeOf(QDir(dir).filePath(id + QStringLiteral(".envelope"))), 0600);
}

// Errors as they arrive from the backend, the database and the network, each carrying
// planted secrets in the places a careless log would print.
std::vector<std::exception_ptr> errorsCarryingSecrets() {
    const QJsonObject body{
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("bad_input")},
                                              {QStringLiteral("message"), QStringLiteral("token ") + accessToken}}}};
    return {
        std::make_exception_ptr(PostgrestException(QStringLiteral("password ") + password, QStringLiteral("22023"),
                                                   QJsonValue(databaseKey), QJsonValue(refreshToken), 400)),
        std::make_exception_ptr(
            AuthApiException(QStringLiteral("refresh_token ") + refreshToken + QStringLiteral(" invalid"),
                             QStringLiteral("400"), QStringLiteral("refresh_token_not_found"))),
        std::make_exception_ptr(FunctionException(400, body)),
        std::make_exception_ptr(FunctionFetchException(std::make_exception_ptr(HttpClientException(
            QStringLiteral("reset"), QStringLiteral("https://h.io/functions/v1/x?access_token=") + accessToken)))),
        std::make_exception_ptr(
            local_db::SqliteException(26, QStringLiteral("file is not a database"),
                                      QStringLiteral("PRAGMA key = \"") + databaseKey + QStringLiteral("\""))),
        std::make_exception_ptr(AppException(QStringLiteral("Wrong password ") + password, nullptr, true,
                                             QStringLiteral("invalid_credentials"))),
        std::make_exception_ptr(TimeoutException(QStringLiteral("No answer from https://h.io/?apikey=") + databaseKey)),
    };
}

TEST_F(CrashReportingTest, PlantedSecretsNeverReachALogLineOrAReport) {
    test::await(startCrashReporting(config));
    CrashUser user;
    user.id = QStringLiteral("u-1");
    user.email = QStringLiteral("ann@example.com");
    crashReportClient()->setUser(user);

    const auto errors = errorsCarryingSecrets();
    for (const auto &error : errors) {
        logSafe(QStringLiteral("sync: pull failed"), error, QStringLiteral("#0 pull\n#1 run"));
    }
    for (const auto &error : errors) {
        reportUncaughtError(error);
        reportFrameworkError({QStringLiteral("qt event"), error, {}});
    }
    ASSERT_TRUE(waitForRequests(2 * errors.size()));
    EXPECT_GE(logEntries.size(), int(3 * errors.size()));

    const QString written = everythingWritten();
    for (const QString &secret :
         {accessToken, refreshToken, password, databaseKey, QStringLiteral("ann@example.com")}) {
        EXPECT_FALSE(written.contains(secret)) << secret.toStdString();
    }
}

TEST(CrashReportDsn, ParsesTheAddressForm) {
    const auto dsn =
        CrashReportDsn::parse(QStringLiteral(" https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4507 "));
    EXPECT_EQ(dsn.envelopeUrl().toString(), QStringLiteral("https://o1.ingest.example.io/api/4507/envelope/"));
    for (const char *bad :
         {"https://0123456789ABCDEF0123456789abcdef@h.io/1", "https://0123@h.io/1",
          "https://0123456789abcdef0123456789abcdef@h.io/abc", "ftp://0123456789abcdef0123456789abcdef@h.io/1"}) {
        EXPECT_THROW(CrashReportDsn::parse(QString::fromLatin1(bad)), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace vantery
