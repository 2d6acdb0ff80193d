// Reads one local database of the app the way the app opens it: the encrypted file under the
// app's data folder with its key from the keychain. For end-to-end tests that look at what a
// running or finished app stored.
//
//   vantery_local_copy_probe DATA_ROOT USER_ID (ORG_ID | user) SQL...
//
// prints one JSON line {"file": <the file exists>, "key": <its key item exists>,
// "results": [<rows of each SQL, each row a list>]}; results are empty when the file or
// its key is missing. Exits 1 when a statement fails.

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cstdio>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/keychain/secure_values.h"
#include "vantery/core/local_db/access/background_executor.h"
#include "vantery/core/local_db/open/connection_setup.h"
#include "vantery/core/local_db/open/open_database_native.h"
#include "vantery/core/local_db/open/sqlite_steps.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"

using namespace vantery;
using namespace vantery::local_db;

namespace {

QJsonValue jsonOf(const SqlValue &value) {
    if (const auto *i = std::get_if<qint64>(&value)) return QJsonValue(double(*i));
    if (const auto *d = std::get_if<double>(&value)) return QJsonValue(*d);
    if (const auto *s = std::get_if<QString>(&value)) return QJsonValue(*s);
    if (const auto *b = std::get_if<QByteArray>(&value)) return QJsonValue(QString::fromLatin1(b->toHex()));
    return QJsonValue(QJsonValue::Null);
}

// The probe only reads: it never creates or migrates a schema in a file the app may be making.
QCoro::Task<void> leaveAsIs(QueryExecutor &, GeneratedDatabase &) { co_return; }

// The app's file opened with its key and nothing else: the app's own connection settings
// include pragmas that write (the vacuum mode is written on every open), and a write from here
// would take the database from under the running app's writes.
std::shared_ptr<QueryExecutor> openForReading(const QString &file, const QByteArray &key) {
    BackgroundConnectionOptions options;
    options.path = file;
    options.vfsName = encryptingVfsName();
    const QByteArray keyStatement = QByteArrayLiteral("PRAGMA key = \"x'") + key.toHex() + QByteArrayLiteral("'\"");
    options.setup = [keyStatement](sqlite3 *db) {
        execStep(db, "PRAGMA cipher = 'sqlcipher'");
        execStep(db, "PRAGMA legacy = 4");
        execStep(db, keyStatement.constData());
        execStep(db, "PRAGMA query_only = 1");
        configureConnection(db);
    };
    return createBackgroundExecutor(std::move(options));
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

    SecureKeyStore keys(NativeSecureValues::createSystem());
    const std::optional<QByteArray> key = test::await(keys.read(keyName));
    QJsonObject out{{QStringLiteral("file"), QFileInfo::exists(file)}, {QStringLiteral("key"), key.has_value()}};
    QJsonArray results;
    int rc = 0;
    if (key && QFileInfo::exists(file)) {
        std::shared_ptr<QueryExecutor> executor = openForReading(file, *key);
        std::unique_ptr<GeneratedDatabase> db;
        if (user) {
            db = std::make_unique<UserDatabase>(executor);
        } else {
            db = std::make_unique<OrgDatabase>(executor, userId);
        }
        db->setMigrationStrategy(leaveAsIs);
        try {
            test::await(db->ensureOpen());
            for (int i = 4; i < argc; ++i) {
                const SqlResultSet result = test::await(db->customSelect(QString::fromUtf8(argv[i])));
                QJsonArray rows;
                for (const auto &row : result.rows) {
                    QJsonArray values;
                    for (const SqlValue &v : row) values.append(jsonOf(v));
                    rows.append(values);
                }
                results.append(rows);
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "probe: %s\n", e.what());
            rc = 1;
        }
        db.reset();
        test::await(executor->close());
    }
    out.insert(QStringLiteral("results"), results);
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return rc;
}
