// The stateful stand-in backend as a program, so that tests can run app processes against
// one backend and kill them: `vantery_stand_in_server <seed.json>` listens on a free
// loopback port, prints one JSON line {"url","port","anon_key","service_key"} and serves
// until SIGTERM or SIGINT, then prints "stopped" and exits 0.
// A seed's "anon_key" (text) is accepted as an anonymous key besides the printed one.
// With VANTERY_STAND_IN_REQUEST_LOG set to a file, each request is appended to it as it
// arrives: "<ms since the epoch> <method> <path>[?<query>]", one line each (no headers, no body).

#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "tests/support/stand_in_backend/world_backend.h"

namespace {
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char c = 's';
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &c, 1);
}
}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantery_stand_in_server <seed.json>\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "stand-in: the seed file cannot be read\n");
        return 2;
    }
    QJsonParseError error{};
    const QJsonDocument seed = QJsonDocument::fromJson(file.readAll(), &error);
    if (!seed.isObject()) {
        std::fprintf(stderr, "stand-in: the seed file is not a JSON object: %s\n", qPrintable(error.errorString()));
        return 2;
    }
    if (::pipe(stopPipe) != 0) {
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    QSocketNotifier notifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(stopPipe[0], &c, 1);
        app.quit();
    });

    int rc = 0;
    {
        vantery::test::WorldBackend backend(seed.object());
        const QString extraAnon = seed.object().value(QLatin1String("anon_key")).toString();
        if (!extraAnon.isEmpty()) {
            backend.auth().acceptAnonKey(extraAnon);
        }
        const QJsonObject ready{{QStringLiteral("url"), backend.url().toString()},
                                {QStringLiteral("port"), backend.url().port()},
                                {QStringLiteral("anon_key"), backend.anonKey()},
                                {QStringLiteral("service_key"), backend.serviceKey()}};
        QFile requestLog(qEnvironmentVariable("VANTERY_STAND_IN_REQUEST_LOG"));
        if (!requestLog.fileName().isEmpty() && requestLog.open(QIODevice::WriteOnly | QIODevice::Append)) {
            QObject::connect(&backend.transport(), &vantery::test::StandInBackend::requestReceived, &app, [&] {
                const vantery::test::StandInRequest &r = backend.transport().requests().last();
                QByteArray line = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + r.method + ' ' +
                                  r.path.toUtf8();
                if (!r.rawQuery.isEmpty()) {
                    line += '?' + r.rawQuery;
                }
                requestLog.write(line + '\n');
                requestLog.flush();
            });
        }
        std::printf("%s\n", QJsonDocument(ready).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        rc = app.exec();
    }
    std::printf("stopped\n");
    std::fflush(stdout);
    return rc;
}
