/*
 * Runs a list of read-only SQL statements against an existing encrypted database file and returns
 * their rows as JSON. The connection is opened, given its key, barred from writing and set up
 * before the first statement runs. Each statement is then compiled, checked and stepped to its
 * end, its rows forming one array in the results. The first failure stops the list and leaves its
 * reason in the error text, while results of earlier statements are kept.
 */
#include "vantery/core/local_db/open/local_copy_reading.h"

#include <sqlite3.h>

#include <QtCore/QJsonValue>

#include "vantery/core/local_db/open/connection_setup.h"
#include "vantery/core/local_db/open/open_database_native.h"
#include "vantery/core/local_db/open/sqlite_steps.h"
#include "vantery/core/local_db/sqlite_start/sqlite_start.h"

namespace vantery::local_db {

namespace {

QJsonValue valueOf(sqlite3_stmt *stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            // JSON numbers are doubles, so integers are exact only up to 2^53: 9007199254740993
            // comes out as 9007199254740992.
            return QJsonValue(double(sqlite3_column_int64(stmt, column)));
        case SQLITE_FLOAT:
            return QJsonValue(sqlite3_column_double(stmt, column));
        case SQLITE_TEXT: {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
            // The length is asked for after the text, since fetching the text may convert the
            // value and change its byte count.
            return QJsonValue(QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)));
        }
        case SQLITE_BLOB: {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, column));
            // JSON has no binary type, so bytes 01 AB become the string "01ab"; an empty blob
            // gives an empty string.
            return QJsonValue(QString::fromLatin1(QByteArray(bytes, sqlite3_column_bytes(stmt, column)).toHex()));
        }
        default:
            return QJsonValue(QJsonValue::Null);
    }
}

// Null counts as blank. A comment does not, so "SELECT 1; -- x" is refused as a second statement.
bool blank(const char *text) {
    for (; text && *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != ';') {
            return false;
        }
    }
    return true;
}

// The rows of one statement, or the reason it was not run to its end.
QString runOne(sqlite3 *db, const QByteArray &sql, QJsonArray &rows) {
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), 0, &stmt, &tail) != SQLITE_OK) {
        return QString::fromUtf8(sqlite3_errmsg(db));
    }
    QString error;
    // SQLite reports success with a null statement for empty or comment-only text. An error set in
    // this chain skips the stepping loop but still reaches the finalize, which accepts null.
    if (!stmt) {
        error = QStringLiteral("no statement");
    } else if (!blank(tail)) {
        error = QStringLiteral("only one statement is allowed here");
    } else if (!sqlite3_stmt_readonly(stmt)) {
        // query_only refuses a write too, but only as it runs: this refuses it unread.
        error = QStringLiteral("the statement would write");
    }
    while (error.isEmpty()) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_ROW) {
            // Copied at once, because later calls on the connection may overwrite the message.
            // Rows read so far stay in `rows`; the caller drops them.
            error = QString::fromUtf8(sqlite3_errmsg(db));
            break;
        }
        QJsonArray row;
        for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
            row.append(valueOf(stmt, column));
        }
        rows.append(row);
    }
    sqlite3_finalize(stmt);
    return error;
}

}  // namespace

LocalCopyReading readLocalCopy(const QString &file, const QByteArray &key, const QStringList &statements) {
    startSqlite();
    LocalCopyReading out;
    const QByteArray vfs = encryptingVfsName();
    if (vfs.isEmpty()) {
        out.error = QStringLiteral("this build cannot open an encrypted database");
        return out;
    }
    sqlite3 *db = nullptr;
    // Never created here: the file is the app's to make.
    const int rc =
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs.constData());
    if (rc != SQLITE_OK) {
        // The low byte holds the primary code, so an extended one such as SQLITE_BUSY_RECOVERY
        // (261) also matches SQLITE_BUSY (5).
        out.heldElsewhere = (rc & 0xff) == SQLITE_BUSY;
        out.error = out.heldElsewhere ? QStringLiteral("the database is open in another process")
                                      : QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // A failed open usually still hands back a connection that must be closed; null is
        // accepted too.
        sqlite3_close_v2(db);
        return out;
    }
    sqlite3_extended_result_codes(db, 1);
    // A moment's wait where the app's checkpoint or a recovery of the log has the index.
    sqlite3_busy_timeout(db, 2000);
    try {
        // The key comes first, as no page of the file can be read without it.
        applyEncryptionKey(db, key.toHex());
        execStep(db, "PRAGMA query_only = 1");
        configureConnection(db);
        for (const QString &statement : statements) {
            QJsonArray rows;
            out.error = runOne(db, statement.toUtf8(), rows);
            if (!out.error.isEmpty()) {
                break;
            }
            out.results.append(rows);
        }
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what());
    }
    sqlite3_close_v2(db);
    return out;
}

QJsonObject localCopyAnswer(bool file, bool key, const QJsonArray &results) {
    return QJsonObject{
        {QStringLiteral("file"), file}, {QStringLiteral("key"), key}, {QStringLiteral("results"), results}};
}

}  // namespace vantery::local_db
