/*
 * Opens a background executor whose setup hook registers two SQL function names on the SQLite
 * connection, both served by one lower-casing callback, so statements that call them can run in
 * tests.
 */
#include "vantery/core/local_db/schema/test_support.h"

#include "vantery/core/local_db/access/background_executor.h"

#include <sqlite3.h>

namespace vantery::local_db::fixtures {

namespace {
// Lower-cases its argument; enough for tests of the tables, not the real folding.
void foldStandIn(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    // A NULL argument folds to an empty string, not to NULL.
    const QByteArray folded = QString::fromUtf8(text ? text : "").toLower().toUtf8();
    // SQLITE_TRANSIENT has SQLite copy the bytes, because `folded` is destroyed when this callback
    // returns.
    sqlite3_result_text(ctx, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
}
}  // namespace

std::shared_ptr<QueryExecutor> makeExecutor(const QString &path) {
    BackgroundConnectionOptions options;
    options.path = path;
    options.setup = [](sqlite3 *db) {
        for (const char *name : {"vty_fold", "vty_fold_markdown"}) {
            sqlite3_create_function_v2(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &foldStandIn,
                                       nullptr, nullptr, nullptr);
        }
    };
    return createBackgroundExecutor(options);
}

}  // namespace vantery::local_db::fixtures
