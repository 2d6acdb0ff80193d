#include "vantery/core/sync/pull/search_merge.h"

#include <QtCore/QTimer>
#include <algorithm>
#include <variant>
#include <vector>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery::sync {

namespace {

// Where FTS5 keeps an index's structure record in its data table.
constexpr int kStructureRowId = 10;

QString quotedName(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// SQLite's variable-length integer: up to eight bytes of seven bits, then one of eight.
int readVarint(const QByteArray &data, int at, quint64 &value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at + i >= data.size()) {
            return 0;
        }
        const auto byte = quint8(data[at + i]);
        if (i == 8) {
            value = (value << 8) | byte;
            return 9;
        }
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) {
            return i + 1;
        }
    }
    return 0;
}

// One level of an index: the segments of a merge under way (0 for none), and its segments.
struct Level {
    quint64 merging = 0;
    quint64 segments = 0;
};

// The structure record: a four-byte cookie, the level and segment counts, the write counter,
// then per level its merge state and segment count followed by each segment's three numbers.
// False when the record ends early (`levels` then holds the levels read whole).
bool levelsOf(const QByteArray &record, quint64 &levelCount, quint64 &segments, std::vector<Level> &levels) {
    int at = 4;
    quint64 counter = 0;
    for (quint64 *field : {&levelCount, &segments, &counter}) {
        const int used = readVarint(record, at, *field);
        if (used == 0) {
            levelCount = 0;
            segments = 0;
            return false;
        }
        at += used;
    }
    for (quint64 level = 0; level < levelCount; ++level) {
        Level read;
        for (quint64 *field : {&read.merging, &read.segments}) {
            const int used = readVarint(record, at, *field);
            if (used == 0) {
                return false;
            }
            at += used;
        }
        levels.push_back(read);
        for (quint64 s = 0; s < read.segments * 3; ++s) {
            quint64 ignored = 0;
            const int used = readVarint(record, at, ignored);
            if (used == 0) {
                return false;
            }
            at += used;
        }
    }
    return true;
}

FullTextShape shapeOf(const QByteArray &record) {
    FullTextShape shape;
    quint64 levelCount = 0;
    quint64 segments = 0;
    std::vector<Level> levels;
    levelsOf(record, levelCount, segments, levels);
    shape.levels = int(levelCount);
    shape.segments = int(segments);
    for (const Level &level : levels) {
        shape.fullestLevel = std::max(shape.fullestLevel, int(level.segments));
    }
    return shape;
}

// The default of FTS5's 'usermerge': the segments a level needs before 'merge' merges it.
constexpr int kUsermerge = 4;

// The structure record of one table, as a column (null for an index never written).
QString structureColumn(const QString &table) {
    return QStringLiteral("(SELECT block FROM ") + quotedName(table + QStringLiteral("_data")) +
           QStringLiteral(" WHERE id = %1)").arg(kStructureRowId);
}

// One row: each table's structure record.
QString structuresSql() {
    QStringList columns;
    for (const QString &table : mergedFullTextTables()) {
        columns << structureColumn(table);
    }
    return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "));
}

// One row: per table its structure record and its 'usermerge' setting (null when unset).
QString dueSql() {
    QStringList columns;
    for (const QString &table : mergedFullTextTables()) {
        columns << structureColumn(table)
                << QStringLiteral("(SELECT v FROM ") + quotedName(table + QStringLiteral("_config")) +
                       QStringLiteral(" WHERE k = 'usermerge')");
    }
    return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "));
}

}  // namespace

// Would FTS5's 'merge' command merge anything in this index? It takes the first level with a
// merge under way or, before it, the level with the most segments, and merges it when that
// is a merge under way or at least `fewest` segments. A record it cannot read: yes.
bool fullTextMergeDue(const QByteArray &record, int fewest) {
    quint64 levelCount = 0;
    quint64 segments = 0;
    std::vector<Level> levels;
    if (!levelsOf(record, levelCount, segments, levels)) {
        return true;
    }
    quint64 best = 0;
    size_t bestLevel = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i].merging) {
            if (levels[i].merging > best) {
                best = levels[i].merging;
                bestLevel = i;
            }
            break;
        }
        if (levels[i].segments > best) {
            best = levels[i].segments;
            bestLevel = i;
        }
    }
    return !levels.empty() && (best >= quint64(fewest) || levels[bestLevel].merging != 0);
}

const QStringList &mergedFullTextTables() {
    static const QStringList tables{QStringLiteral("messages_fts"), QStringLiteral("pages_fts"),
                                    QStringLiteral("work_items_fts")};
    return tables;
}

QCoro::Task<FullTextShape> fullTextShape(local_db::OrgDatabase &db, QString table) {
    if (!mergedFullTextTables().contains(table)) {
        throw std::invalid_argument("not a merged full-text table");
    }
    auto reading = db.customSelect(QStringLiteral("SELECT ") + structureColumn(table));
    const local_db::SqlResultSet result = co_await std::move(reading);
    if (result.rows.empty() || !std::holds_alternative<QByteArray>(result.rows.front().front())) {
        co_return FullTextShape{};
    }
    co_return shapeOf(std::get<QByteArray>(result.rows.front().front()));
}

SearchIndexMerger::SearchIndexMerger(std::shared_ptr<local_db::OrgDatabase> db, int stepPages, QObject *parent)
    : QObject(parent), _db(std::move(db)), _stepPages(std::max(1, stepPages)) {}

SearchIndexMerger::~SearchIndexMerger() { *_alive = false; }

void SearchIndexMerger::start() {
    if (_started || _stopped) {
        return;
    }
    _started = true;
    connect(_db.get(), &local_db::GeneratedDatabase::tablesUpdated, this,
            [this](const local_db::TableUpdateSet &updates) {
                const QStringList &tables = mergedFullTextTables();
                const bool wroteIndex = std::any_of(updates.begin(), updates.end(), [&](const auto &update) {
                    return tables.contains(update.table);
                });
                if (wroteIndex) {
                    schedule();
                }
            });
    schedule();
}

void SearchIndexMerger::stop() {
    _stopped = true;
    _pending = false;
}

void SearchIndexMerger::schedule() {
    if (_stopped) {
        return;
    }
    _pending = true;
    if (_running) {
        return;  // the running chain takes another step
    }
    _running = true;
    // Started from the event loop: whatever the committing caller queues next goes first.
    QTimer::singleShot(0, this, [this] { chain(this, _alive); });
}

// await-safe: `merger` is read after each wait only once `*alive` says it lives
QCoro::Task<void> SearchIndexMerger::chain(SearchIndexMerger *merger, std::shared_ptr<bool> alive) {
    // The merger may go while a step waits on the database: its members are touched only
    // while `alive` holds, and the step works on copies.
    const std::shared_ptr<local_db::OrgDatabase> db = merger->_db;
    const int pages = merger->_stepPages;
    while (*alive && !merger->_stopped && merger->_pending) {
        merger->_pending = false;
        const bool configure = !merger->_configured;
        bool merged = false;
        std::exception_ptr failure;
        try {
            auto stepping = mergeStep(db, pages, configure);
            merged = co_await std::move(stepping);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive) {
            co_return;
        }
        if (failure) {
            // The next write that fills an index starts the chain again.
            logSafe(QStringLiteral("search: index merge step failed"), failure);
            break;
        }
        merger->_configured = true;
        ++merger->_steps;
        if (merged) {
            merger->_pending = true;
        }
    }
    merger->_running = false;
    merger->_pending = false;
    Q_EMIT merger->settled();
}

QCoro::Task<void> SearchIndexMerger::configure(std::shared_ptr<local_db::OrgDatabase> db) {
    QStringList columns;
    for (const QString &table : mergedFullTextTables()) {
        columns << QStringLiteral("(SELECT v FROM ") + quotedName(table + QStringLiteral("_config")) +
                       QStringLiteral(" WHERE k = 'automerge')");
    }
    auto reading = db->customSelect(QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")));
    const local_db::SqlResultSet result = co_await std::move(reading);
    local_db::Batch batch;
    for (qsizetype i = 0; i < mergedFullTextTables().size(); ++i) {
        const local_db::SqlValue &value = result.rows.front()[size_t(i)];
        if (std::holds_alternative<qint64>(value) && std::get<qint64>(value) == 0) {
            continue;
        }
        const QString name = quotedName(mergedFullTextTables()[i]);
        batch.customStatement(QStringLiteral("INSERT INTO ") + name + QLatin1Char('(') + name +
                              QStringLiteral(", rank) VALUES ('automerge', 0)"));
    }
    if (!batch.isEmpty()) {
        auto writing = db->runBatch(std::move(batch));
        co_await std::move(writing);
    }
}

QCoro::Task<bool> SearchIndexMerger::mergeStep(std::shared_ptr<local_db::OrgDatabase> db, int pages,
                                               bool configureFirst) {
    if (configureFirst) {
        auto configuring = configure(db);
        co_await std::move(configuring);
    }
    // Most commits leave no level with enough segments: that is read first, without taking
    // the write lock, and only the indexes with a merge due get a transaction.
    auto checking = db->customSelect(dueSql());
    const local_db::SqlResultSet due = co_await std::move(checking);
    QStringList dueTables;
    for (qsizetype i = 0; i < mergedFullTextTables().size(); ++i) {
        const local_db::SqlValue &record = due.rows.front()[size_t(2 * i)];
        const local_db::SqlValue &usermerge = due.rows.front()[size_t(2 * i + 1)];
        const int fewest = std::holds_alternative<qint64>(usermerge) ? int(std::get<qint64>(usermerge)) : kUsermerge;
        if (std::holds_alternative<QByteArray>(record) && fullTextMergeDue(std::get<QByteArray>(record), fewest)) {
            dueTables << mergedFullTextTables()[i];
        }
    }
    if (dueTables.isEmpty()) {
        co_return false;
    }
    // A merge that finds no level with enough segments writes nothing, its structure record
    // included: an unchanged record means there was nothing to do.
    const QString structures = structuresSql();
    auto tx = db->transaction();
    auto before = tx->customSelect(structures);
    const local_db::SqlResultSet was = co_await std::move(before);
    local_db::Batch batch;
    for (const QString &table : std::as_const(dueTables)) {
        const QString name = quotedName(table);
        batch.customStatement(QStringLiteral("INSERT INTO ") + name + QLatin1Char('(') + name +
                              QStringLiteral(", rank) VALUES ('merge', %1)").arg(pages));
    }
    auto merging = tx->runBatch(std::move(batch));
    co_await std::move(merging);
    auto after = tx->customSelect(structures);
    const local_db::SqlResultSet now = co_await std::move(after);
    co_await tx->commit();
    co_return was.rows != now.rows;
}

QCoro::Task<bool> SearchIndexMerger::step() {
    const std::shared_ptr<bool> alive = _alive;
    auto stepping = mergeStep(_db, _stepPages, !_configured);
    const bool merged = co_await std::move(stepping);
    if (*alive) {
        _configured = true;
        ++_steps;
    }
    co_return merged;
}

QCoro::Task<int> SearchIndexMerger::mergeUntilSettled() {
    int steps = 0;
    for (;;) {
        auto stepping = step();
        const bool merged = co_await std::move(stepping);
        if (!merged) {
            co_return steps;
        }
        ++steps;
    }
}

}  // namespace vantery::sync
