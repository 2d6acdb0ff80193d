#include "vantery/core/local_db/access/connection_worker.h"
#include "vantery/core/local_db/sqlite_start/sqlite_start.h"
#include "vantery/core/logging/log_safe.h"

#include <sqlite3.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QStringEncoder>

#include <algorithm>
#include <cstring>

namespace vantery::local_db {

namespace {
constexpr int kStatementCacheLimit = 256;
// What the kept statements may hold in all: a statement's program grows with its text (an IN
// list, many rows of values) and with the triggers it fires, so a busy store that never pauses
// kept megabytes of programs by count alone. One larger than a quarter of it is not kept.
constexpr size_t kStatementCacheBytes = size_t(2) << 20;
constexpr size_t kKeptStatementLargest = kStatementCacheBytes / 4;
// How long the worker watches for the next job before it sleeps. A caller awaiting statement
// after statement posts the next one within tens of microseconds; putting the thread to sleep
// and waking it again for each costs about as much as running the statement.
constexpr std::chrono::microseconds kPostWait{100};
// How long the worker has had no job before the connection gives back what only a busy one
// needs: longer than the pauses within a burst of work (a page of a sync, a scroll's reads).
constexpr std::chrono::milliseconds kIdleAfter{1500};
// A store that never pauses for that long (a long burst on a busy machine) gives back the same
// at least this often, between two jobs and outside any transaction: else what it holds
// followed the machine's load rather than its work.
constexpr std::chrono::seconds kReleaseWhileBusy{4};
// Bulk statements are large (one row of values per row written): only a few are kept, and
// no more than this in all.
constexpr size_t kBulkStatementLimit = 4;
constexpr size_t kBulkStatementBytes = size_t(1) << 20;

// A statement that steps through more rows than this of a table it walks whole is told once.
// Run on every change (a live list, a count), such a walk of the whole history is what kept a
// burst's pages and buffers: the app's own reads stay far below it.
constexpr int kWholeTableWalk = 2000;
constexpr qsizetype kToldWalksLimit = 64;

size_t statementBytes(sqlite3_stmt *stmt) {
    return size_t(std::max(0, sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_MEMUSED, 0)));
}

bool isSchemaTable(const char *table) {
    for (const char *name : {"sqlite_master", "sqlite_temp_master", "sqlite_schema", "sqlite_temp_schema"}) {
        if (sqlite3_stricmp(table, name) == 0) {
            return true;
        }
    }
    return false;
}

// Changes the update hook remembers per transaction level to skip repeats.
constexpr size_t kRecordedChanges = 8;

// A bind buffer up to this size is kept for the next statement however small its texts.
constexpr qsizetype kKeptBindBuffer = 1 << 20;

// Writes the UTF-8 of `text` at `out` (room for three bytes per UTF-16 unit) and gives its end.
char *utf8Into(QStringEncoder &encoder, char *out, const QString &text) {
    char *const end = encoder.appendToBuffer(out, text);
    if (!encoder.hasError()) {
        return end;
    }
    // A lone surrogate: written the way toUtf8 writes it.
    encoder.resetState();
    const QByteArray utf8 = text.toUtf8();
    std::memcpy(out, utf8.constData(), size_t(utf8.size()));
    return out + utf8.size();
}

bool isBlank(const QString &s) {
    for (QChar c : s) {
        if (!c.isSpace()) {
            return false;
        }
    }
    return true;
}
}  // namespace

SqliteException transactionEndedError() {
    return SqliteException(SQLITE_MISUSE, QStringLiteral("the transaction has already ended"));
}

Connection::Connection(BackgroundConnectionOptions options) : options_(std::move(options)), pending_(1) {}

Connection::~Connection() { close(); }

void Connection::openIfNeeded() {
    if (db_) {
        return;
    }
    startSqlite();
    const QByteArray path = options_.path.isEmpty() ? QByteArray(":memory:") : options_.path.toUtf8();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.constData(), &db, flags,
                                   options_.vfsName.isEmpty() ? nullptr : options_.vfsName.constData());
    if (rc != SQLITE_OK) {
        QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        if ((rc & 0xff) == SQLITE_BUSY) {
            // The encrypting file layer refuses a database that another process has open.
            message = QStringLiteral("the database is open in another process");
        }
        throw SqliteException(code, message);
    }
    sqlite3_extended_result_codes(db, 1);
    db_ = db;
    try {
        if (options_.setup) {
            options_.setup(db_);
        }
    } catch (...) {
        close();
        throw;
    }
    sqlite3_update_hook(db_, &Connection::onUpdate, this);
    sqlite3_commit_hook(db_, &Connection::onCommit, this);
    sqlite3_set_authorizer(db_, &Connection::onAuthorize, this);
}

void Connection::close() {
    if (!db_) {
        return;
    }
    clearCache();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    pending_.assign(1, {});
    lastLevel_ = 0;
}

void Connection::idle() {
    if (!db_ || !options_.idle) {
        return;
    }
    // The kept statements go with the pause, before the idle step gives back what they freed:
    // a burst of writes leaves hundreds (their triggers' programs with them, megabytes in all)
    // that the next work mostly never runs, and those it does run are prepared again in well
    // under a millisecond each.
    if (sqlite3_get_autocommit(db_)) {
        clearCache();
    }
    options_.idle(db_);
}

void Connection::clearCache() {
    for (sqlite3_stmt *stmt : std::as_const(cache_)) {
        sqlite3_finalize(stmt);
    }
    cache_.clear();
    cacheBytes_ = 0;
    for (const auto &entry : bulk_) {
        sqlite3_finalize(entry.second);
    }
    bulk_.clear();
}

sqlite3_stmt *Connection::takeBulk(const QString &sql) {
    for (auto it = bulk_.begin(); it != bulk_.end(); ++it) {
        if (it->first == sql) {
            sqlite3_stmt *stmt = it->second;
            bulk_.erase(it);
            return stmt;
        }
    }
    return prepareOwned(sql, SQLITE_PREPARE_PERSISTENT);
}

sqlite3_stmt *Connection::prepareOwned(const QString &sql, unsigned flags) {
    dropping_ = QByteArray();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), flags, &stmt, nullptr) != SQLITE_OK) {
        fail(sql);
    }
    return stmt;
}

void Connection::keepBulk(const QString &sql, sqlite3_stmt *stmt) {
    if (!stmt) {
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (statementBytes(stmt) > kBulkStatementBytes) {
        sqlite3_finalize(stmt);
        return;
    }
    bulk_.emplace_front(sql, stmt);
    size_t bytes = 0;
    for (const auto &entry : bulk_) {
        bytes += statementBytes(entry.second);
    }
    while (bulk_.size() > kBulkStatementLimit || bytes > kBulkStatementBytes) {
        bytes -= std::min(bytes, statementBytes(bulk_.back().second));
        sqlite3_finalize(bulk_.back().second);
        bulk_.pop_back();
    }
}

void Connection::fail(const QString &sql) {
    throw SqliteException(sqlite3_extended_errcode(db_), QString::fromUtf8(sqlite3_errmsg(db_)), sql);
}

sqlite3_stmt *Connection::prepare(const QString &sql, bool &cached, QString *tail) {
    openIfNeeded();
    if (!tail) {
        auto it = cache_.constFind(sql);
        if (it != cache_.constEnd()) {
            cached = true;
            return it.value();
        }
    }
    dropping_ = QByteArray();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    const char *rest = nullptr;
    if (sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &rest) !=
        SQLITE_OK) {
        fail(sql);
    }
    const QString remaining = rest ? QString::fromUtf8(rest) : QString();
    if (tail) {
        *tail = remaining;
        cached = false;
        return stmt;
    }
    if (!isBlank(remaining)) {
        sqlite3_finalize(stmt);
        throw SqliteException(SQLITE_MISUSE, QStringLiteral("only one statement is allowed here"), sql);
    }
    if (!stmt) {
        cached = true;  // only blanks or a comment: nothing to finalize
        return stmt;
    }
    const size_t bytes = statementBytes(stmt);
    if (bytes > kKeptStatementLargest) {
        cached = false;
        return stmt;
    }
    // Within a batch the statements it prepared are in use: room is made before it instead.
    if (!inBatch_ && (cache_.size() >= kStatementCacheLimit || cacheBytes_ + bytes > kStatementCacheBytes)) {
        clearCache();
    }
    cache_.insert(sql, stmt);
    cacheBytes_ += bytes;
    cached = true;
    return stmt;
}

void Connection::bind(sqlite3_stmt *stmt, const SqlArgs &args, const QString &sql) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != int(args.size())) {
        throw SqliteException(SQLITE_RANGE,
                              QStringLiteral("statement takes %1 arguments, %2 given").arg(expected).arg(args.size()),
                              sql);
    }
    // Bound without a copy: the texts' UTF-8 stays in boundTexts_, and `args` outlives the
    // statement's run in every caller. All texts are encoded into one buffer sized for the
    // longest UTF-8 they can take, so it never moves while they are bound.
    qsizetype room = 0;
    for (const SqlValue &v : args) {
        if (v.index() == 3) {
            room += std::get<QString>(v).size() * 3 + 1;
        }
    }
    if (boundTexts_.size() < room || boundTexts_.size() > std::max<qsizetype>(room * 4, kKeptBindBuffer)) {
        boundTexts_ = QByteArray(std::max<qsizetype>(room, 64), Qt::Uninitialized);
    }
    char *next = boundTexts_.data();
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    for (int i = 0; i < int(args.size()); ++i) {
        const int index = i + 1;
        int rc = SQLITE_OK;
        const SqlValue &v = args[i];
        switch (v.index()) {
            case 0:
                rc = sqlite3_bind_null(stmt, index);
                break;
            case 1:
                rc = sqlite3_bind_int64(stmt, index, std::get<qint64>(v));
                break;
            case 2:
                rc = sqlite3_bind_double(stmt, index, std::get<double>(v));
                break;
            case 3: {
                const QString &text = std::get<QString>(v);
                char *const start = next;
                next = utf8Into(encoder, next, text);
                *next++ = '\0';
                rc = sqlite3_bind_text(stmt, index, start, int(next - start - 1), SQLITE_STATIC);
                break;
            }
            case 4: {
                const QByteArray &bytes = std::get<QByteArray>(v);
                rc = sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
                break;
            }
        }
        if (rc != SQLITE_OK) {
            fail(sql);
        }
    }
}

namespace {
// Short texts that repeat down a column (kinds, states, the organisation id, a sender) are
// decoded once per result and shared by every row that holds them. A column whose texts rarely
// repeat (ids, titles, bodies) stops being looked at after a few rows.
class ColumnTexts {
public:
    QString take(const char *bytes, int size) {
        if (size > kLongest || off_) {
            return QString::fromUtf8(bytes, size);
        }
        for (int i = 0; i < used_; ++i) {
            Seen &seen = seen_[i];
            if (seen.size == size && std::memcmp(seen.bytes, bytes, size_t(size)) == 0) {
                ++hits_;
                return seen.text;
            }
        }
        if (++misses_ == kTrial && hits_ < kTrial) {
            off_ = true;  // fewer than half of the first looks found a repeat
        }
        Seen &slot = seen_[next_];
        next_ = (next_ + 1) % kSlots;
        used_ = std::max(used_, next_ == 0 ? kSlots : next_);
        slot.size = size;
        std::memcpy(slot.bytes, bytes, size_t(size));
        slot.text = QString::fromUtf8(bytes, size);
        return slot.text;
    }

private:
    static constexpr int kLongest = 40;
    static constexpr int kSlots = 8;
    static constexpr int kTrial = 16;
    struct Seen {
        int size = 0;
        char bytes[kLongest];
        QString text;
    };
    Seen seen_[kSlots];
    int used_ = 0;
    int next_ = 0;
    int hits_ = 0;
    int misses_ = 0;
    bool off_ = false;
};

// The current row of a statement, its texts decoded through one cache per column.
class StatementRow final : public SqlCursorRow {
public:
    StatementRow(sqlite3_stmt *stmt, int count) : stmt_(stmt), count_(count) {}

    // Called before each row is read.
    void advance() { ++rows_; }

    int size() const override { return count_; }
    Kind kind(int i) const override {
        if (i < 0 || i >= count_) {
            return Kind::null;
        }
        // A reader asks for the kind and then the value: the type is looked up once per cell.
        if (typed_.empty()) {
            typed_.assign(size_t(count_), {0, Kind::null});
        }
        auto &[row, kind] = typed_[size_t(i)];
        if (row != rows_) {
            row = rows_;
            kind = kindAt(i);
        }
        return kind;
    }
    qint64 integer(int i) const override { return kind(i) == Kind::integer ? sqlite3_column_int64(stmt_, i) : 0; }
    double real(int i) const override { return kind(i) == Kind::real ? sqlite3_column_double(stmt_, i) : 0.0; }
    QString text(int i) const override { return kind(i) == Kind::text ? textAt(i) : QString(); }
    QByteArray blob(int i) const override { return kind(i) == Kind::blob ? blobAt(i) : QByteArray(); }
    void appendKey(int i, QByteArray &out) const override {
        if (kind(i) != Kind::text) {
            SqlCursorRow::appendKey(i, out);
            return;
        }
        out.append(char('0' + int(Kind::text)));
        // The text first, then its size (the order the library asks for).
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, i));
        const int size = sqlite3_column_bytes(stmt_, i);
        appendSized(QByteArrayView(text, size), out);
    }

    SqlValue valueAt(int i) const {
        switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER:
                return qint64(sqlite3_column_int64(stmt_, i));
            case SQLITE_FLOAT:
                return sqlite3_column_double(stmt_, i);
            case SQLITE_TEXT:
                return textAt(i);
            case SQLITE_BLOB:
                return blobAt(i);
            default:
                return nullptr;
        }
    }

private:
    Kind kindAt(int i) const {
        switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER:
                return Kind::integer;
            case SQLITE_FLOAT:
                return Kind::real;
            case SQLITE_TEXT:
                return Kind::text;
            case SQLITE_BLOB:
                return Kind::blob;
            default:
                return Kind::null;
        }
    }

    QString textAt(int i) const {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, i));
        const int size = sqlite3_column_bytes(stmt_, i);
        if (rows_ < 2) {
            return QString::fromUtf8(text, size);  // a one-row read has nothing to share
        }
        if (texts_.empty()) {
            texts_.resize(size_t(count_));
        }
        return texts_[size_t(i)].take(text, size);
    }
    QByteArray blobAt(int i) const {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt_, i));
        return QByteArray(data, sqlite3_column_bytes(stmt_, i));
    }

    sqlite3_stmt *stmt_;
    int count_;
    int rows_ = 0;
    // Per column: the row its type was looked up for, and the type.
    mutable std::vector<std::pair<int, Kind>> typed_;
    mutable std::vector<ColumnTexts> texts_;
};

// Tells of a statement that walked a whole large table as it ran. Only a digest of its
// text is written: a statement's text can hold values.
void noteWholeTableWalk(sqlite3_stmt *stmt, QSet<QByteArray> &told) {
    const int rows = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    if (rows <= kWholeTableWalk || told.size() >= kToldWalksLimit) return;
    const char *text = sqlite3_sql(stmt);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(text ? text : ""), QCryptographicHash::Sha1).toHex().left(12);
    if (told.contains(digest)) return;
    told.insert(digest);
    logSafe(QStringLiteral("local data: a statement walked a whole table in %1 steps (statement %2)")
                .arg(rows)
                .arg(QString::fromLatin1(digest)));
}

// Resets a cached statement on every way out, so it never holds a read lock.
struct StatementReset {
    sqlite3_stmt *stmt;
    bool finalize;
    QSet<QByteArray> *toldWalks;
    ~StatementReset() {
        if (!stmt) {
            return;
        }
        noteWholeTableWalk(stmt, *toldWalks);
        if (finalize) {
            sqlite3_finalize(stmt);
        } else {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
};

// The names of a prepared statement's result columns.
QStringList columnNames(sqlite3_stmt *stmt) {
    const int count = sqlite3_column_count(stmt);
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        names.append(QString::fromUtf8(sqlite3_column_name(stmt, i)));
    }
    return names;
}

// Steps a bound statement through its rows; false when a step fails.
template <typename OnRow>
bool stepRows(sqlite3_stmt *stmt, int count, OnRow &&onRow) {
    StatementRow current(stmt, count);
    while (true) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            return true;
        }
        if (rc != SQLITE_ROW) {
            return false;
        }
        current.advance();
        onRow(current);
    }
}
}  // namespace

SqlResultSet Connection::select(const QString &sql, const SqlArgs &args) {
    bool cached = false;
    sqlite3_stmt *stmt = prepare(sql, cached);
    StatementReset guard{stmt, !cached, &toldWalks_};
    SqlResultSet result;
    if (!stmt) {
        return result;
    }
    bind(stmt, args, sql);
    result.columns = columnNames(stmt);
    const int count = int(result.columns.size());
    const bool done = stepRows(stmt, count, [&](const StatementRow &current) {
        std::vector<SqlValue> row;
        row.reserve(count);
        for (int i = 0; i < count; ++i) {
            row.push_back(current.valueAt(i));
        }
        result.rows.push_back(std::move(row));
    });
    if (!done) {
        fail(sql);
    }
    return result;
}

void Connection::selectInto(const QString &sql, const SqlArgs &args, SqlRowReader &reader) {
    bool cached = false;
    sqlite3_stmt *stmt = prepare(sql, cached);
    StatementReset guard{stmt, !cached, &toldWalks_};
    if (!stmt) {
        reader.columns({});
        reader.finish();
        return;
    }
    bind(stmt, args, sql);
    const QStringList columns = columnNames(stmt);
    reader.columns(columns);
    if (!stepRows(stmt, int(columns.size()), [&](const StatementRow &current) { reader.row(current); })) {
        fail(sql);
    }
    reader.finish();
}

int Connection::execute(const QString &sql, const SqlArgs &args) {
    bool cached = false;
    sqlite3_stmt *stmt = prepare(sql, cached);
    StatementReset guard{stmt, !cached, &toldWalks_};
    if (!stmt) {
        return 0;
    }
    bind(stmt, args, sql);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        fail(sql);
    }
    return sqlite3_changes(db_);
}

void Connection::executeScript(const QString &sql, const SqlArgs &args) {
    QString rest = sql;
    bool first = true;
    while (!isBlank(rest)) {
        QString tail;
        bool cached = false;
        sqlite3_stmt *stmt = prepare(rest, cached, &tail);
        StatementReset guard{stmt, true, &toldWalks_};
        if (stmt) {
            if (first) {
                bind(stmt, args, sql);
            } else if (sqlite3_bind_parameter_count(stmt) > 0) {
                throw SqliteException(SQLITE_RANGE, QStringLiteral("arguments given for several statements"), sql);
            }
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) {
                fail(sql);
            }
        }
        first = false;
        rest = tail;
    }
}

qint64 Connection::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

void Connection::runBatch(const BatchedStatements &batch) {
    openIfNeeded();
    const bool outer = sqlite3_get_autocommit(db_) != 0;
    TransactionLevel level;
    level.depth = outer ? 0 : 1000;  // a savepoint of its own inside an open transaction
    begin(level);
    // Each distinct statement is prepared once for the whole batch, through the statement
    // cache when the batch fits in it (made room for first, so nothing in use is evicted).
    // Bulk statements come from (and go back to) a small cache of their own.
    const bool useCache = batch.statements.size() < kStatementCacheLimit;
    if (useCache && (cache_.size() + batch.statements.size() >= kStatementCacheLimit ||
                     cacheBytes_ >= kStatementCacheBytes)) {
        clearCache();
    }
    auto bulk = [&](int index) { return size_t(index) < batch.bulk.size() && batch.bulk[size_t(index)]; };
    std::vector<sqlite3_stmt *> prepared(batch.statements.size(), nullptr);
    // Statements the cache would not keep (too large): the batch finalizes them.
    std::vector<char> owned(batch.statements.size(), 0);
    // Every way out of the batch goes through finalizeAll, which ends this.
    inBatch_ = true;
    auto finalizeAll = [&] {
        inBatch_ = false;
        for (int i = 0; i < int(prepared.size()); ++i) {
            sqlite3_stmt *stmt = prepared[size_t(i)];
            if (bulk(i)) {
                keepBulk(batch.statements.at(i), stmt);
            } else if (!useCache || owned[size_t(i)]) {
                sqlite3_finalize(stmt);
            } else if (stmt) {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
            }
        }
        if (cacheBytes_ > kStatementCacheBytes) {
            clearCache();
        }
    };
    try {
        for (const auto &run : batch.runs) {
            if (run.statementIndex < 0 || run.statementIndex >= batch.statements.size()) {
                throw SqliteException(SQLITE_RANGE, QStringLiteral("batch names no such statement"));
            }
            const QString &sql = batch.statements.at(run.statementIndex);
            sqlite3_stmt *&stmt = prepared[size_t(run.statementIndex)];
            if (!stmt && bulk(run.statementIndex)) {
                stmt = takeBulk(sql);
            } else if (!stmt && useCache) {
                bool cached = false;
                stmt = prepare(sql, cached);
                owned[size_t(run.statementIndex)] = cached ? 0 : 1;
            } else if (!stmt) {
                stmt = prepareOwned(sql, 0);
            }
            if (!stmt) {
                continue;  // only blanks or a comment
            }
            bind(stmt, run.args, sql);
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            sqlite3_reset(stmt);
            if (rc != SQLITE_DONE) {
                fail(sql);
            }
        }
    } catch (...) {
        finalizeAll();
        rollbackQuietly(level);
        throw;
    }
    finalizeAll();
    commit(level);
}

bool Connection::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

void Connection::checkLive(TransactionLevel &level) {
    TransactionLevel &root = level.root();
    if (root.begun && !root.ended && !inTransaction()) {
        root.ended = true;
        root.lost = true;
    }
    if (level.over()) {
        if (root.lost) {
            throw SqliteException(SQLITE_ABORT_ROLLBACK,
                                  QStringLiteral("the transaction was rolled back after an earlier error"));
        }
        throw transactionEndedError();
    }
}

void Connection::rollbackQuietly(TransactionLevel &level) noexcept {
    try {
        rollback(level);
    } catch (...) {
        level.ended = true;
    }
}

void Connection::begin(TransactionLevel &level) {
    checkLive(level);
    if (level.begun) {
        return;
    }
    if (level.parent) {
        begin(*level.parent);
    }
    openIfNeeded();
    const QString sql = level.depth == 0
                            ? (level.exclusive ? QStringLiteral("BEGIN EXCLUSIVE") : QStringLiteral("BEGIN"))
                            : QStringLiteral("SAVEPOINT vty_sp%1").arg(level.depth);
    execute(sql, {});
    if (level.depth > 0) {
        pending_.emplace_back();
        lastLevel_ = 0;
    }
    level.begun = true;
}

void Connection::commit(TransactionLevel &level) {
    checkLive(level);
    level.ended = true;
    if (!level.begun) {
        return;
    }
    if (level.depth == 0) {
        try {
            execute(QStringLiteral("COMMIT"), {});
        } catch (...) {
            // A transaction left open by a failed COMMIT would take in the statements of
            // every later caller: end it, and report the COMMIT's error.
            if (inTransaction()) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            }
            pending_.assign(1, {});
            lastLevel_ = 0;
            throw;
        }
        return;
    }
    execute(QStringLiteral("RELEASE vty_sp%1").arg(level.depth), {});
    if (pending_.size() > 1) {
        TableUpdateSet top = std::move(pending_.back());
        pending_.pop_back();
        lastLevel_ = 0;
        pending_.back().unite(top);
    }
}

void Connection::rollback(TransactionLevel &level) {
    // A level whose transaction is already over (committed, rolled back, or ended by SQLite
    // under it) has nothing left to undo.
    const bool over = level.over();
    level.ended = true;
    if (!level.begun || !db_ || (over && level.depth > 0)) {
        return;
    }
    if (level.depth == 0 || !inTransaction()) {
        if (inTransaction()) {
            execute(QStringLiteral("ROLLBACK"), {});
        }
        pending_.assign(1, {});
        lastLevel_ = 0;
        return;
    }
    const QString name = QStringLiteral("vty_sp%1").arg(level.depth);
    execute(QStringLiteral("ROLLBACK TO ") + name, {});
    execute(QStringLiteral("RELEASE ") + name, {});
    if (pending_.size() > 1) {
        pending_.pop_back();
        lastLevel_ = 0;
    }
}

TableUpdateSet Connection::takeCommittedUpdates() {
    if (db_ && sqlite3_get_autocommit(db_) == 0) {
        return {};
    }
    // Whatever is still pending outside a transaction was rolled back.
    pending_.assign(1, {});
    lastLevel_ = 0;
    return std::exchange(committed_, {});
}

void Connection::onUpdate(void *self, int op, const char *, const char *table, long long) {
    auto *c = static_cast<Connection *>(self);
    const TableUpdateKind kind = op == SQLITE_INSERT   ? TableUpdateKind::insert
                                 : op == SQLITE_DELETE ? TableUpdateKind::remove
                                                       : TableUpdateKind::update;
    // Runs once per changed row, and a row written through triggers changes several tables in
    // turn: skip the set for a change this level has already recorded.
    if (c->lastLevel_ != c->pending_.size()) {
        c->recorded_.clear();
        c->lastLevel_ = c->pending_.size();
    }
    for (const auto &[name, recordedKind] : c->recorded_) {
        if (recordedKind == kind && std::strcmp(name.constData(), table) == 0) {
            return;
        }
    }
    if (c->recorded_.size() < kRecordedChanges) {
        c->recorded_.emplace_back(QByteArray(table), kind);
    }
    c->pending_.back().insert(TableUpdate{QString::fromUtf8(table), kind});
}

int Connection::onAuthorize(void *self, int action, const char *arg1, const char *, const char *, const char *) {
    // Ignoring the DELETE check of a table keeps a row delete but turns off the truncate
    // shortcut, which would skip the update hook and leave watchers of the table stale. DROP
    // statements make DELETE checks too (of the schema table, and of a dropped table, view or virtual table
    // right after its DROP check): ignoring those cancels the drop without an error.
    auto *c = static_cast<Connection *>(self);
    switch (action) {
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_VTABLE:
            c->dropping_ = QByteArray(arg1);
            return SQLITE_OK;
        case SQLITE_DELETE:
            if (!arg1 || isSchemaTable(arg1)) {
                return SQLITE_OK;
            }
            if (!c->dropping_.isNull() && c->dropping_ == arg1) {
                c->dropping_ = QByteArray();
                return SQLITE_OK;
            }
            return SQLITE_IGNORE;
        default:
            return SQLITE_OK;
    }
}

int Connection::onCommit(void *self) {
    auto *c = static_cast<Connection *>(self);
    for (const auto &level : c->pending_) {
        c->committed_.unite(level);
    }
    c->pending_.assign(1, {});
    c->lastLevel_ = 0;
    return 0;
}

ConnectionWorker::ConnectionWorker(BackgroundConnectionOptions options)
    : connection_(std::move(options)), thread_([this] { loop(); }) {}

ConnectionWorker::~ConnectionWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        posts_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    thread_.join();
}

void ConnectionWorker::post(Job job) {
    bool asleep = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        posts_.fetch_add(1, std::memory_order_release);
        asleep = sleeping_;
    }
    if (asleep) {
        wake_.notify_one();
    }
}

bool ConnectionWorker::awaitPost(quint64 seen) const {
    return watchFor(kPostWait, [&] { return posts_.load(std::memory_order_acquire) != seen; });
}

void ConnectionWorker::loop() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            auto next = queue_.end();
            const auto ready = [&] {
                if (activeOwner_ == 0) {
                    next = queue_.begin();
                } else {
                    next = std::find_if(queue_.begin(), queue_.end(),
                                        [&](const Job &j) { return j.owner == activeOwner_; });
                }
                return next != queue_.end() || stopping_;
            };
            while (!ready()) {
                const quint64 seen = posts_.load(std::memory_order_relaxed);
                lock.unlock();
                const bool posted = awaitPost(seen);
                lock.lock();
                if (!posted && !ready()) {
                    sleeping_ = true;
                    if (!idleDue_) {
                        wake_.wait(lock, ready);
                    } else if (!wake_.wait_for(lock, kIdleAfter, ready)) {
                        idleDue_ = false;
                        // Posts made meanwhile wait in the queue; the loop looks again after.
                        sleeping_ = false;
                        lock.unlock();
                        connection_.idle();
                        lock.lock();
                        continue;
                    }
                    sleeping_ = false;
                }
            }
            if (next == queue_.end()) {
                break;
            }
            job = std::move(*next);
            queue_.erase(next);
        }
        if (!idleDue_) {
            busySince_ = std::chrono::steady_clock::now();
        }
        idleDue_ = true;
        try {
            job.run(connection_);
        } catch (...) {
            // Jobs deliver their own errors; nothing may end the worker.
        }
        if (job.owner != 0) {
            // A transaction keeps the worker only while SQLite holds it open: one that ended
            // (committed, rolled back by SQLite, or a savepoint left over after its
            // transaction) must not block every other caller.
            std::lock_guard lock(mutex_);
            activeOwner_ = job.endsOwner || !connection_.inTransaction() ? 0 : job.owner;
        }
        // Never inside a transaction, whether or not it is held across jobs.
        if (!connection_.inTransaction() &&
            std::chrono::steady_clock::now() - busySince_ >= kReleaseWhileBusy) {
            connection_.idle();
            busySince_ = std::chrono::steady_clock::now();
        }
    }
    connection_.close();
}

}  // namespace vantery::local_db
