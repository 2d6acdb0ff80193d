// Reads one local database of the app the way the app opens it: the encrypted file under the
// app's data folder with its key from the keychain. For end-to-end tests that look at what a
// running or finished app stored.
//
//   vantery_local_copy_probe DATA_ROOT USER_ID (ORG_ID | user) SQL...
//
// prints one JSON line {"file": <the file exists>, "key": <its key item exists>,
// "results": [<rows of each SQL, each row a list>]}; results are empty when the file or
// its key is missing. Exits 1 when a statement fails.
//
// A running app has its databases to itself: the file layer refuses them to every other
// process. When an app holds DATA_ROOT's folder (or the file is refused), the probe asks that
// app through its test hooks instead, on the socket named by the environment variable
// VANTERY_TEST_HOOKS_SOCKET (the one the app was started with), and prints its answer, which
// is the same; without the variable it fails and says so.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QThread>
#include <QtNetwork/QLocalSocket>
#include <cstdio>

#include "tests/support/task_helpers.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/keychain/secure_values.h"
#include "vantery/core/local_db/open/local_copy_reading.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"

using namespace vantery;
using namespace vantery::local_db;

namespace {

void print(const QJsonObject &answer) {
    std::printf("%s\n", QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
}

// Whether a process holds the lock of the local data folder DATA_ROOT lies in, which a running
// app takes before it opens anything there. Read from the kernel's table of locks: taking the
// lock, even for a moment, would refuse the folder to an app starting meanwhile.
bool appHoldsTheData(const QString &dataRoot) {
    const QByteArray lockFile =
        QFile::encodeName(QFileInfo(dataRoot).absolutePath() + QStringLiteral("/instance.lock"));
    struct stat info {};
    if (::stat(lockFile.constData(), &info) != 0) {
        return false;
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray file = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(qulonglong(info.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields.at(1) == "FLOCK" && fields.at(5) == file) {
            return true;
        }
    }
    return false;
}

// The running app's reading of the database, through its test hooks.
int askTheApp(const QString &userId, const QString &which, const QStringList &statements) {
    const QString socketName = qEnvironmentVariable("VANTERY_TEST_HOOKS_SOCKET");
    if (socketName.isEmpty()) {
        std::fprintf(stderr,
                     "probe: a running app has the database open; set VANTERY_TEST_HOOKS_SOCKET to the socket of "
                     "that app's test hooks to read it through the app\n");
        return 1;
    }
    // The app listens once its shell runs, a little after it took its data.
    QLocalSocket socket;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        socket.connectToServer(socketName);
        if (socket.waitForConnected(5000)) {
            break;
        }
        if (waited.elapsed() > 30000) {
            std::fprintf(stderr,
                         "probe: a running app has the database open, and its test hooks at %s do not answer: %s\n",
                         qPrintable(socketName), qPrintable(socket.errorString()));
            return 1;
        }
        QThread::msleep(50);
    }
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("read")},
                              {QStringLiteral("user_id"), userId},
                              {QStringLiteral("db"), which},
                              {QStringLiteral("sql"), QJsonArray::fromStringList(statements)}};
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(60000)) {
            std::fprintf(stderr, "probe: the app's test hooks gave no answer: %s\n", qPrintable(socket.errorString()));
            return 1;
        }
    }
    QJsonObject answer = QJsonDocument::fromJson(socket.readLine()).object();
    if (answer.contains(QLatin1String("error"))) {
        std::fprintf(stderr, "probe: %s\n", qPrintable(answer.take(QStringLiteral("error")).toString()));
        if (answer.contains(QLatin1String("results"))) {
            print(answer);
        }
        return 1;
    }
    print(answer);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: vantery_local_copy_probe DATA_ROOT USER_ID (ORG_ID | user) SQL...\n");
        return 2;
    }
    const LocalDataPaths paths(QString::fromLocal8Bit(argv[1]));
    const QString userId = QString::fromLocal8Bit(argv[2]);
    const QString which = QString::fromLocal8Bit(argv[3]);
    const bool user = which == QLatin1String("user");
    const QString file = user ? paths.userDb(userId) : paths.orgDb(userId, which);
    const QString keyName = user ? LocalDbKeyNames::user(userId) : LocalDbKeyNames::org(userId, which);
    QStringList statements;
    for (int i = 4; i < argc; ++i) {
        statements.append(QString::fromUtf8(argv[i]));
    }

    // A running app's database is refused to this process (and opening it here could refuse
    // it to an app that is starting): the app reads it, with its key.
    if (appHoldsTheData(paths.root())) {
        return askTheApp(userId, which, statements);
    }
    SecureKeyStore keys(NativeSecureValues::createSystem());
    const std::optional<QByteArray> key = test::await(keys.read(keyName));
    const bool exists = QFileInfo::exists(file);
    if (!key || !exists) {
        print(localCopyAnswer(exists, key.has_value(), {}));
        return 0;
    }
    const LocalCopyReading reading = readLocalCopy(file, *key, statements);
    if (reading.heldElsewhere) {
        return askTheApp(userId, which, statements);
    }
    int rc = 0;
    if (!reading.error.isEmpty()) {
        std::fprintf(stderr, "probe: %s\n", qPrintable(reading.error));
        rc = 1;
    }
    print(localCopyAnswer(true, true, reading.results));
    return rc;
}
