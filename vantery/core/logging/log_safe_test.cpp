/*
 * Pins down the exact text that errors, stacks, secrets and URLs take in the log. Two local error
 * classes stand for self-describing errors, and LogCapture collects entries in place of standard
 * error. Most tests call logSafe or the text functions directly and compare whole strings, so a
 * change of wording or punctuation in the log code shows up here. The last test runs in a child
 * process, because it checks what happens during exit.
 */
#include "vantery/core/logging/log_safe.h"

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/errors/sqlite_exception.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using namespace std::chrono_literals;

namespace vantery {

// Stand-ins with the safe-log shapes of the calls, remote-control and updater errors.
class VideoException : public std::runtime_error, public SelfDescribingError {
public:
    VideoException(QString kind_, QString source_, std::exception_ptr cause_)
        : std::runtime_error("video"), kind(std::move(kind_)), source(std::move(source_)), cause(std::move(cause_)) {}
    // describeCause adds the " <- " itself and returns an empty string for a null cause, so no
    // check is needed here.
    QString safeLogText(const CauseDescriber &describeCause) const override {
        return QStringLiteral("VideoException(") + kind + (source.isEmpty() ? QString() : QStringLiteral(", ") + source) +
               QStringLiteral(")") + describeCause(cause);
    }
    QString kind, source;
    std::exception_ptr cause;
};

class DesktopUpdateError : public std::runtime_error, public SelfDescribingError {
public:
    explicit DesktopUpdateError(QString m) : std::runtime_error("update"), message(std::move(m)) {}
    // Leaves the describer unused, as there is no cause to show, and limits its own length,
    // because describe returns this text as it is.
    QString safeLogText(const CauseDescriber &) const override {
        return QStringLiteral("DesktopUpdateError: ") + message.left(160);
    }
    QString message;
};

namespace {

// Captures log entries for as long as it lives. The sink holds `this`, so the object must stay
// where it was built, and the destructor removes the sink before `entries` goes away.
class LogCapture {
public:
    LogCapture() {
        setLogSink([this](const QString &e) { entries.append(e); });
    }
    ~LogCapture() { setLogSink(nullptr); }
    QStringList entries;
};

// Takes the error by its concrete type, since make_exception_ptr stores the static type and a base
// class parameter would slice it.
template <class E>
std::exception_ptr ptr(E e) {
    return std::make_exception_ptr(std::move(e));
}

// Builds the chain from the inside out: the first round makes the innermost error, c6 for six
// levels, with a null cause, and the last makes c1, which ends up outermost. Zero levels give a
// null pointer.
std::exception_ptr nestedApp(int levels) {
    std::exception_ptr e;
    for (int i = levels; i >= 1; --i) {
        e = ptr(AppException(ErrorTextKey::Generic, QStringLiteral("c") + QString::number(i), e));
    }
    return e;
}

TEST(SafeErrorText, DescribesTypesAndCodesNeverPayloads) {
    const QString long300(300, QLatin1Char('x'));
    // What clipLogText makes of the 300 characters: 160 of them plus the ellipsis.
    const QString clipped = QString(160, QLatin1Char('x')) + QChar(0x2026);
    struct Case {
        const char *name;
        // Any thrown type will do, even one that is not a class: the int row reaches the catch-all
        // handler and shows its type name.
        std::exception_ptr error;
        // Several inputs carry text that must not appear here, such as the mail address in the
        // postgrest message, the server text of an app error and the SQL statement. In the nested
        // row c1 to c4 have depths 0 to 3 and are described; the fifth error is past maxDepth and
        // shows its bare type, and the sixth does not appear.
        QString expected;
    } cases[] = {
        {"postgrest", ptr(PostgrestException(QStringLiteral("jwt for bob@x.io expired"), QStringLiteral("PGRST301"))),
         QStringLiteral("PostgrestException(PGRST301)")},
        {"app over auth",
         ptr(AppException(ErrorTextKey::RateLimited, QStringLiteral("rate_limited"),
                          ptr(AuthApiException(QStringLiteral("slow"), QStringLiteral("429"),
                                               QStringLiteral("over_request_rate_limit"))))),
         QStringLiteral("AppException(rate_limited) <- AuthApiException(over_request_rate_limit, 429)")},
        {"auth without code", ptr(AuthException(QStringLiteral("password=hunter2"))),
         QStringLiteral("AuthException(-, -)")},
        {"server app error shows no server text",
         ptr(AppException(QStringLiteral("row 'secret' rejected"), nullptr, true, QStringLiteral("22023"))),
         QStringLiteral("AppException(22023)")},
        {"app without code", ptr(AppException(ErrorTextKey::Generic, std::nullopt)), QStringLiteral("AppException(-)")},
        {"six nested app errors", nestedApp(6),
         QStringLiteral("AppException(c1) <- AppException(c2) <- AppException(c3) <- AppException(c4) <- AppException")},
        {"state error clipped", ptr(StateError(long300 + QStringLiteral("\nsecond line"))),
         QStringLiteral("StateError(") + clipped + QStringLiteral(")")},
        {"unsupported", ptr(UnsupportedError(QStringLiteral("no files here"))),
         QStringLiteral("UnsupportedError(no files here)")},
        {"timeout", ptr(TimeoutException(QStringLiteral("No answer"), 30000ms)), QStringLiteral("TimeoutException(30s)")},
        {"function", ptr(FunctionException(502, QJsonValue(QStringLiteral("token=abc")))),
         QStringLiteral("FunctionException(502)")},
        {"function fetch", ptr(FunctionFetchException(ptr(HttpClientException(QStringLiteral("https://h/?k=1"))))),
         QStringLiteral("FunctionFetchException(0) <- HttpClientException")},
        {"platform channel", ptr(PlatformException(QStringLiteral("bad_args"), QStringLiteral("path /Users/x"))),
         QStringLiteral("PlatformException(bad_args)")},
        {"sqlite", ptr(local_db::SqliteException(2067, QStringLiteral("UNIQUE constraint failed: t.name\nmore"),
                                                 QStringLiteral("INSERT INTO t VALUES ('secret')"))),
         QStringLiteral("SqliteException(2067): UNIQUE constraint failed: t.name")},
        {"self describing", ptr(VideoException(QStringLiteral("captureFailed"), QStringLiteral("camera"),
                                               ptr(PostgrestException(QStringLiteral("m"), QStringLiteral("1"))))),
         QStringLiteral("VideoException(captureFailed, camera) <- PostgrestException(1)")},
        {"self describing without cause", ptr(DesktopUpdateError(QStringLiteral("feed down"))),
         QStringLiteral("DesktopUpdateError: feed down")},
        {"argument", ptr(std::invalid_argument("bad count")), QStringLiteral("invalid_argument(bad count)")},
        {"cast", ptr(std::bad_cast()), QStringLiteral("bad_cast: std::bad_cast")},
        {"other std", ptr(std::runtime_error("secret payload")), QStringLiteral("runtime_error")},
        {"http client", ptr(HttpClientException(QStringLiteral("https://x/?token=1"))),
         QStringLiteral("HttpClientException")},
        {"non-std value", std::make_exception_ptr(42), QStringLiteral("int")},
    };
    // The row's name is printed on failure, since all rows share this one line.
    for (const Case &c : cases) {
        EXPECT_EQ(safeErrorText(c.error), c.expected) << c.name;
    }
}

TEST(LogSafe, WritesTheLineThenTheCutStack) {
    LogCapture log;
    logSafe(QStringLiteral("crash reporting: start"),
            ptr(PostgrestException(QStringLiteral("m"), QStringLiteral("PGRST301"))));
    // Without a stack there is a single entry.
    ASSERT_EQ(log.entries.size(), 1);
    EXPECT_EQ(log.entries[0], QStringLiteral("crash reporting: start: PostgrestException(PGRST301)"));

    QStringList frames;
    for (int i = 0; i < 40; ++i) {
        frames << QStringLiteral("#%1 frame").arg(i);
    }
    log.entries.clear();
    // The blank lines and spaces at the end must not be counted, or the rest below would be more
    // than 28.
    logSafe(QStringLiteral("sync: pull failed"), ptr(StateError(QStringLiteral("x"))), frames.join('\n') + "\n\n  ");
    ASSERT_EQ(log.entries.size(), 2);
    const QStringList written = log.entries[1].split('\n');
    // Twelve frames and the line with the count.
    ASSERT_EQ(written.size(), 13);
    EXPECT_EQ(written.mid(0, 12), frames.mid(0, 12));
    EXPECT_EQ(written[12], QString(QChar(0x2026)) + QStringLiteral(" 28 more frames"));

    log.entries.clear();
    // Exactly at the limit, so no count line is added.
    logSafe(QStringLiteral("a: b"), ptr(StateError(QStringLiteral("x"))), frames.mid(0, 12).join('\n'));
    EXPECT_EQ(log.entries[1], frames.mid(0, 12).join('\n')) << "12 lines are written whole";
}

TEST(LogSafe, ForwardsLinesButNotFrames) {
    LogCapture log;
    QStringList forwarded;
    setLogForwarder([&](const QString &line) { forwarded << line; });
    logSafe(QStringLiteral("outbox: replay failed"), ptr(TimeoutException()), QStringLiteral("#0 a\n#1 b"));
    setLogForwarder(nullptr);
    // Logged after the forwarder was removed, so it must be missing from the list below.
    logSafe(QStringLiteral("after: stop"));
    EXPECT_EQ(forwarded, QStringList{QStringLiteral("outbox: replay failed: TimeoutException(-)")});
}

TEST(LogSafe, ARegisteredPathSecretNeverReachesALine) {
    LogCapture log;
    // Stands in the middle of a URL path, where cutting the query would leave it in place.
    const QString key = QStringLiteral("Abc123Def456Ghi789Jkl012Mno345Pqr678Stu901Vwx234Yz0123456789abcd");
    addLogSecret(key);
    addLogSecret(QStringLiteral("short"));  // too short to be a secret: left alone
    const QString url = QStringLiteral("https://api.gifs.test/api/v1/") + key + QStringLiteral("/gifs/search?q=cat");
    logSafe(QStringLiteral("gifs: request failed ") + url, nullptr, QStringLiteral("#0 at ") + url);
    ASSERT_EQ(log.entries.size(), 2);
    // The query is still there: logSafe replaces secrets but does not cut URLs, which
    // withoutUrlQueries does for Qt messages.
    EXPECT_EQ(log.entries[0], QStringLiteral("gifs: request failed https://api.gifs.test/api/v1/<redacted>/gifs/search?q=cat"));
    // The stack is a separate entry and has its secrets replaced on its own.
    EXPECT_FALSE(log.entries[1].contains(key));
    // Both filters apply here, first the secret and then the query.
    EXPECT_EQ(withoutUrlQueries(url), QStringLiteral("https://api.gifs.test/api/v1/<redacted>/gifs/search"));
    EXPECT_EQ(withoutLogSecrets(QStringLiteral("short")), QStringLiteral("short"));
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// Runs as an exit handler and calls the filter directly, which uses the secrets mutex, the secret
// list and the URL pattern at that late moment.
void logWhileExiting() {
    std::fprintf(stderr, "%s\n", qUtf8Printable(withoutUrlQueries(QStringLiteral("lost https://host/path?token=1"))));
}

// Qt reports a lost X connection and then exits the process; what it says during the exit still
// goes through the log's filters, after the function-local objects of the process are gone.
TEST(LogSafeDeathTest, FiltersStillWorkWhileTheProcessExits) {
    // Exit handlers and the destructors of static objects run in reverse order of registration. In
    // a process forked from this one, objects made by earlier tests would be older than the
    // handler and still alive when it runs, so the test would prove nothing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing made before the exit hook
    // The handler is registered before the first use of the filters, so it runs after the
    // destructor of any static object they create. Objects that are destroyed at exit would be
    // gone by then; the heap objects are not. The pattern is matched against the child's standard
    // error, and an exit code other than 0 fails as well.
    EXPECT_EXIT(
        {
            alarm(20);  // a hang fails the test instead of holding it
            std::atexit(&logWhileExiting);
            addLogSecret(QStringLiteral("a-long-secret"));
            (void)withoutUrlQueries(QStringLiteral("https://host/?first=use"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "lost https://host/path\n");
}

}  // namespace
}  // namespace vantery
