/*
 * Turns errors, stacks and Qt messages into short log entries and hands them to a sink or to
 * standard error. logSafe describes the error, replaces registered secrets, writes the line and
 * the cut stack under the log mutex, and then passes the line to the forwarder. Qt messages first
 * lose their URL queries and are clipped, then enter through the same call. One mutex guards the
 * sink and the forwarder, another the secret list, and logSafe is done with the second before it
 * takes the first.
 */
#include "vantery/core/logging/log_safe.h"

#include <QtCore/QRegularExpression>
#include <any>
#include <cstdio>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <variant>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/errors/sqlite_exception.h"

namespace vantery {

namespace {

constexpr int maxClip = 160;
constexpr int maxFrames = 12;
// Depth counts from 0 and the check is "greater than", so the first four errors of a chain are
// described and a fifth shows its type name alone.
constexpr int maxDepth = 3;

std::mutex &logMutex() {
    static auto *m = new std::mutex;  // never destroyed: messages come during exit too
    return *m;
}
LogSink &sink() {
    static auto *s = new LogSink;
    return *s;
}
LogForwarder &forwarder() {
    static auto *f = new LogForwarder;
    return *f;
}

// 30000 ms gives "30s", 1500 ms gives "1500ms", and a missing duration gives "-".
QString durationText(const std::optional<std::chrono::milliseconds> &d) {
    if (!d) {
        return QStringLiteral("-");
    }
    if (d->count() % 1000 == 0) {
        return QString::number(d->count() / 1000) + QLatin1Char('s');
    }
    return QString::number(d->count()) + QStringLiteral("ms");
}

QString orDash(const std::optional<QString> &v) { return v ? *v : QStringLiteral("-"); }
QString orDash(const QString &v) { return v.isEmpty() ? QStringLiteral("-") : v; }

QString describe(const std::exception_ptr &error, int depth);

QString causeText(const std::exception_ptr &cause, int depth) {
    return cause ? QStringLiteral(" <- ") + describe(cause, depth + 1) : QString();
}

QString describe(const std::exception_ptr &error, int depth) {
    const QString t = errorTypeName(error);
    // A null pointer must not get past this point, since rethrowing it is undefined behaviour.
    if (depth > maxDepth || !error) {
        return t;
    }
    const auto open = [&t](const QString &inner) { return t + QLatin1Char('(') + inner + QLatin1Char(')'); };
    // Rethrowing is how the type is found. The first matching handler wins, so a derived type has
    // to stand before its base. Handlers that build on `t` show the error's own type name even
    // when a base handler catches it, as with AuthApiException.
    try {
        std::rethrow_exception(error);
    } catch (const local_db::SqliteException &e) {
        return t + QLatin1Char('(') + QString::number(e.extendedCode) + QStringLiteral("): ") + clipLogText(e.message);
    } catch (const PostgrestException &e) {
        return open(e.code.value_or(QStringLiteral("null")));
    } catch (const AuthException &e) {
        return open(orDash(e.code) + QStringLiteral(", ") + orDash(e.statusCode));
    } catch (const FunctionFetchException &e) {
        return t + QStringLiteral("(0)") + causeText(e.inner, depth);
    } catch (const FunctionException &e) {
        return open(QString::number(e.status));
    } catch (const PlatformException &e) {
        return open(e.code);
    } catch (const AppException &e) {
        return QStringLiteral("AppException(") + orDash(e.code()) + QLatin1Char(')') + causeText(e.cause(), depth);
    } catch (const SelfDescribingError &e) {
        // Carrying the depth into the callback makes causes inside self-describing errors count
        // towards maxDepth too.
        const CauseDescriber describer = [depth](const std::exception_ptr &cause) { return causeText(cause, depth); };
        return e.safeLogText(describer);
    } catch (const TimeoutException &e) {
        return open(durationText(e.duration));
    } catch (const StateError &e) {
        return open(clipLogText(e.message));
    } catch (const UnsupportedError &e) {
        return open(clipLogText(e.message));
    } catch (const AsyncError &e) {
        return t + causeText(e.error, depth);
    } catch (const std::invalid_argument &e) {
        return open(orDash(clipLogText(QString::fromUtf8(e.what()))));
    } catch (const std::out_of_range &e) {
        return open(orDash(clipLogText(QString::fromUtf8(e.what()))));
    } catch (const std::length_error &e) {
        return open(orDash(clipLogText(QString::fromUtf8(e.what()))));
    } catch (const std::bad_cast &e) {
        return clipLogText(t + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (const std::bad_variant_access &e) {
        return clipLogText(t + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (const std::bad_optional_access &e) {
        return clipLogText(t + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
    }
    // Errors without a handler of their own, such as a plain std::runtime_error, end here, so
    // their what() text stays out of the log.
    return t;
}

void write(const QString &entry) {
    // Called with the log mutex held.
    if (sink()) {
        // The log mutex is not recursive, so a sink must not call logSafe or setLogSink.
        sink()(entry);
    } else {
        const QByteArray bytes = entry.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    }
}

}  // namespace

// A first line of exactly 160 characters stays whole; one of 300 becomes 160 plus the ellipsis,
// 161 in all.
QString clipLogText(const QString &text) {
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    const QString first = nl < 0 ? text : text.left(nl);
    if (first.size() > maxClip) {
        return first.left(maxClip) + QChar(0x2026);
    }
    return first;
}

QString trimStack(const QString &stack) {
    qsizetype end = stack.size();
    // Blank lines at the end would otherwise count as frames. Trimming the end alone keeps the
    // indentation of the first line.
    while (end > 0 && stack.at(end - 1).isSpace()) {
        --end;
    }
    QStringList lines = stack.left(end).split(QLatin1Char('\n'));
    if (lines.size() > maxFrames) {
        // 40 lines leave a rest of 28: the result is the first 12 lines and "… 28 more frames", 13
        // lines in all.
        const qsizetype rest = lines.size() - maxFrames;
        lines = lines.mid(0, maxFrames);
        lines.append(QChar(0x2026) + QStringLiteral(" ") + QString::number(rest) + QStringLiteral(" more frames"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString safeErrorText(const std::exception_ptr &error) {
    try {
        return describe(error, 0);
    } catch (...) {
        // An exception thrown inside one of describe's handlers, for example by safeLogText, is
        // not caught by the handlers beside it and arrives here.
        return QStringLiteral("unknown");
    }
}

namespace {
std::mutex &secretsMutex() {
    static auto *m = new std::mutex;  // never destroyed: messages come during exit too
    return *m;
}
QStringList &secrets() {
    static auto *list = new QStringList;
    return *list;
}
}  // namespace

void addLogSecret(const QString &secret) {
    // A short text would also match inside ordinary words and blot them out. Eight characters is
    // the shortest that is accepted.
    if (secret.size() < 8) {
        return;
    }
    std::lock_guard lock(secretsMutex());
    if (!secrets().contains(secret)) {
        secrets().append(secret);
    }
}

QString withoutLogSecrets(const QString &text) {
    QString out = text;
    std::lock_guard lock(secretsMutex());
    for (const QString &secret : secrets()) {
        out.replace(secret, QStringLiteral("<redacted>"));
    }
    return out;
}

QString withoutUrlQueries(const QString &text) {
    // Never destroyed: Qt reports messages while the process exits (a lost X connection), after
    // the function-local objects are gone.
    static const auto *url = new QRegularExpression(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^\\s?#]*)[?#][^\\s]*"));
    // Secrets go first: the pattern would cut a secret containing '?' or '#' in two, and the part
    // left over would no longer match.
    QString out = withoutLogSecrets(text);
    return out.replace(*url, QStringLiteral("\\1"));
}

namespace {
void routeQtMessage(QtMsgType type, const QMessageLogContext &, const QString &message) {
    const char *kind = "debug";
    switch (type) {
        case QtDebugMsg:
            kind = "debug";
            break;
        case QtInfoMsg:
            kind = "info";
            break;
        case QtWarningMsg:
            kind = "warning";
            break;
        case QtCriticalMsg:
            kind = "critical";
            break;
        case QtFatalMsg:
            kind = "fatal";
            break;
    }
    // Clipping comes last, because a cut through the middle of a secret would leave a piece that
    // the replacement cannot recognise. The limit applies to the message, not to the "qt (...)"
    // prefix.
    logSafe(QStringLiteral("qt (") + QLatin1String(kind) + QStringLiteral("): ") +
            clipLogText(withoutUrlQueries(message)));
}
}  // namespace

void installQtMessageRouting() { qInstallMessageHandler(&routeQtMessage); }

void setLogSink(LogSink s) {
    // Entries are written under this mutex, so once the setter returns the old sink is no longer
    // running and what it captured may be destroyed.
    std::lock_guard lock(logMutex());
    sink() = std::move(s);
}

void setLogForwarder(LogForwarder f) {
    std::lock_guard lock(logMutex());
    forwarder() = std::move(f);
}

void logSafe(const QString &message, std::exception_ptr error, const QString &stack) {
    try {
        QString line = message;
        if (error) {
            line += QStringLiteral(": ") + safeErrorText(error);
        }
        line = withoutLogSecrets(line);
        // A stack of nothing but whitespace counts as none and gives no second entry.
        const QString frames = stack.trimmed().isEmpty() ? QString() : withoutLogSecrets(trimStack(stack));
        LogForwarder forward;
        {
            // One lock for both entries keeps other threads from writing between a line and its
            // frames.
            std::lock_guard lock(logMutex());
            write(line);
            if (!frames.isEmpty()) {
                write(frames);
            }
            forward = forwarder();
        }
        // Called on a copy after the lock is released, so a slow forwarder does not hold up other
        // threads and may call the setters without deadlock. A forwarder that has just been
        // replaced may therefore still receive a line.
        if (forward) {
            forward(line);
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}

}  // namespace vantery
