#include "vantery/core/local_db/migrations/local_migration.h"

#include <QtCore/QSet>
#include <map>
#include <optional>
#include <vector>

namespace vantery::local_db {

QString toString(LocalDbRebuild cause) {
    const char *name = "schemaChanged";
    switch (cause) {
        case LocalDbRebuild::schemaChanged:
            name = "schemaChanged";
            break;
        case LocalDbRebuild::missingStep:
            name = "missingStep";
            break;
        case LocalDbRebuild::downgrade:
            name = "downgrade";
            break;
    }
    return QStringLiteral("LocalDbRebuild.") + QLatin1String(name);
}

LocalDbResetReason resetReasonOf(LocalDbRebuild cause) {
    switch (cause) {
        case LocalDbRebuild::missingStep:
            return LocalDbResetReason::missingStep;
        case LocalDbRebuild::downgrade:
            return LocalDbResetReason::downgrade;
        case LocalDbRebuild::schemaChanged:
            break;
    }
    return LocalDbResetReason::schemaChanged;
}

namespace {

const QString kOutbox = QStringLiteral("outbox");
const QString kOutboxBlobs = QStringLiteral("outbox_blobs");
const QString kKeepPrefix = QStringLiteral("vty_keep_");

QString quoted(QString name) {
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

QString textOf(const SqlValue &value) {
    const auto *text = std::get_if<QString>(&value);
    return text ? *text : QString();
}

std::optional<QString> optionalTextOf(const SqlValue &value) {
    if (const auto *text = std::get_if<QString>(&value)) {
        return *text;
    }
    return std::nullopt;
}

qint64 integerOf(const SqlValue &value) {
    const auto *n = std::get_if<qint64>(&value);
    return n ? *n : 0;
}

// One entry of sqlite_master.
struct SchemaEntry {
    QString type;
    QString name;
    QString table;
    std::optional<QString> sql;
};

struct ColumnInfo {
    QString name;
    bool required = false;  // NOT NULL, no default, and not a rowid alias SQLite fills itself
};

// Everything one migration runs on: the statements of one transaction.
class Migration {
public:
    Migration(QueryExecutor &tx, const GeneratedDatabase &database) : _tx(tx), _database(database) {}

    QCoro::Task<std::vector<SchemaEntry>> entries() {
        const QString sql =
            QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
        auto listing = _tx.runSelect(sql, {});
        const SqlResultSet rs = co_await std::move(listing);
        std::vector<SchemaEntry> out;
        out.reserve(rs.rows.size());
        for (const auto &row : rs.rows) {
            out.push_back({textOf(row[0]), textOf(row[1]), textOf(row[2]), optionalTextOf(row[3])});
        }
        co_return out;
    }

    QCoro::Task<void> run(QString sql, SqlArgs args = SqlArgs()) {
        auto running = _tx.runCustom(sql, args);
        co_await std::move(running);
    }

    QCoro::Task<SqlResultSet> select(QString sql, SqlArgs args = SqlArgs()) {
        auto selecting = _tx.runSelect(sql, args);
        co_return co_await std::move(selecting);
    }

    QCoro::Task<bool> tableExists(QString name) {
        SqlArgs args{name};
        const SqlResultSet rs =
            co_await select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), args);
        co_return !rs.rows.empty();
    }

    QCoro::Task<std::optional<qint64>> sequence(QString table) {
        if (!co_await tableExists(QStringLiteral("sqlite_sequence"))) {
            co_return std::nullopt;
        }
        SqlArgs args{table};
        const SqlResultSet rs = co_await select(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), args);
        if (rs.rows.empty()) {
            co_return std::nullopt;
        }
        co_return integerOf(rs.rows[0][0]);
    }

    // Keeps an AUTOINCREMENT counter from going back: new rows never reuse an old key.
    QCoro::Task<void> raiseSequence(QString table, qint64 value) {
        if (!co_await tableExists(QStringLiteral("sqlite_sequence"))) {
            co_return;
        }
        const std::optional<qint64> current = co_await sequence(table);
        if (!current) {
            SqlArgs args{table, value};
            co_await run(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"), args);
        } else if (*current < value) {
            SqlArgs args{value, table};
            co_await run(QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = ?"), args);
        }
    }

    QCoro::Task<std::vector<ColumnInfo>> columns(QString table) {
        const SqlResultSet rs =
            co_await select(QStringLiteral("PRAGMA table_info(") + quoted(table) + QLatin1Char(')'));
        const int nameAt = rs.columns.indexOf(QStringLiteral("name"));
        const int typeAt = rs.columns.indexOf(QStringLiteral("type"));
        const int notNullAt = rs.columns.indexOf(QStringLiteral("notnull"));
        const int defaultAt = rs.columns.indexOf(QStringLiteral("dflt_value"));
        const int pkAt = rs.columns.indexOf(QStringLiteral("pk"));
        std::vector<ColumnInfo> out;
        for (const auto &row : rs.rows) {
            const bool rowidAlias =
                integerOf(row[pkAt]) == 1 && textOf(row[typeAt]).toUpper() == QStringLiteral("INTEGER");
            const bool required =
                integerOf(row[notNullAt]) == 1 && std::holds_alternative<std::nullptr_t>(row[defaultAt]) && !rowidAlias;
            out.push_back({textOf(row[nameAt]), required});
        }
        co_return out;
    }

    // Empties the file and creates the current schema (with its version and hash), carrying
    // the rows of the `keep` tables across where the new table can take them, and the
    // AUTOINCREMENT counters of every `counters` table. Gives the rows that could not be
    // carried, by table.
    QCoro::Task<std::map<QString, SqlResultSet>> rebuild(QSet<QString> keep, QSet<QString> counters) {
        std::vector<SchemaEntry> listed = co_await entries();
        for (const SchemaEntry &e : listed) {
            if (e.type == QStringLiteral("trigger")) {
                co_await run(QStringLiteral("DROP TRIGGER IF EXISTS ") + quoted(e.name));
            } else if (e.type == QStringLiteral("view")) {
                co_await run(QStringLiteral("DROP VIEW IF EXISTS ") + quoted(e.name));
            }
        }

        std::map<QString, qint64> oldCounters;
        for (const SchemaEntry &e : listed) {
            if (e.type == QStringLiteral("table") && counters.contains(e.name)) {
                oldCounters[e.name] = (co_await sequence(e.name)).value_or(0);
            }
        }

        QStringList kept;
        for (const SchemaEntry &e : listed) {
            if (e.type == QStringLiteral("table") && keep.contains(e.name)) {
                kept << e.name;
            }
        }
        for (const QString &t : kept) {
            for (const SchemaEntry &index : listed) {
                if (index.type == QStringLiteral("index") && index.table == t && index.sql) {
                    co_await run(QStringLiteral("DROP INDEX IF EXISTS ") + quoted(index.name));
                }
            }
            co_await run(QStringLiteral("ALTER TABLE ") + quoted(t) + QStringLiteral(" RENAME TO ") +
                         quoted(kKeepPrefix + t));
        }

        // Virtual tables first: dropping one drops its internal tables with it.
        listed = co_await entries();
        for (const SchemaEntry &e : listed) {
            if (e.type == QStringLiteral("table") && !e.name.startsWith(kKeepPrefix) &&
                e.sql.value_or(QString()).toUpper().startsWith(QStringLiteral("CREATE VIRTUAL"))) {
                co_await run(QStringLiteral("DROP TABLE IF EXISTS ") + quoted(e.name));
            }
        }
        listed = co_await entries();
        for (const SchemaEntry &e : listed) {
            if (e.type == QStringLiteral("table") && !e.name.startsWith(kKeepPrefix)) {
                co_await run(QStringLiteral("DROP TABLE IF EXISTS ") + quoted(e.name));
            }
        }

        // A drop that did nothing would leave old tables under the new schema's triggers: fail
        // (and roll back) rather than build on them.
        listed = co_await entries();
        for (const SchemaEntry &e : listed) {
            if (!e.name.startsWith(kKeepPrefix)) {
                throw SqliteException(1, QStringLiteral("the rebuild could not drop ") + e.name);
            }
        }

        // A savepoint inside this transaction: creates every entity and stamps version and hash.
        auto creating = GeneratedDatabase::createSchema(_tx, _database);
        co_await std::move(creating);

        std::map<QString, SqlResultSet> uncopied;
        for (const QString &t : kept) {
            const QString keepName = kKeepPrefix + t;
            const std::vector<ColumnInfo> before = co_await columns(keepName);
            const std::vector<ColumnInfo> after = co_await columns(t);
            QSet<QString> oldNames;
            for (const ColumnInfo &c : before) {
                oldNames.insert(c.name);
            }
            QStringList common;
            bool requiredMissing = false;
            for (const ColumnInfo &c : after) {
                if (oldNames.contains(c.name)) {
                    common << quoted(c.name);
                } else if (c.required) {
                    requiredMissing = true;
                }
            }
            // A table that shares no column with its old form cannot be copied either.
            if (!common.isEmpty() && !requiredMissing) {
                const QString list = common.join(QStringLiteral(", "));
                co_await run(QStringLiteral("INSERT INTO ") + quoted(t) + QStringLiteral(" (") + list +
                             QStringLiteral(") SELECT ") + list + QStringLiteral(" FROM ") + quoted(keepName));
            } else {
                uncopied[t] = co_await select(QStringLiteral("SELECT * FROM ") + quoted(keepName));
            }
            co_await run(QStringLiteral("DROP TABLE ") + quoted(keepName));
        }

        for (const auto &[table, value] : oldCounters) {
            if (value > 0 && co_await tableExists(table)) {
                co_await raiseSequence(table, value);
            }
        }
        // Chunks of outbox entries that did not survive would otherwise be read by new
        // entries that take the same seq.
        if (uncopied.contains(kOutbox) && co_await tableExists(kOutbox) && co_await tableExists(kOutboxBlobs)) {
            co_await run(QStringLiteral("DELETE FROM ") + quoted(kOutboxBlobs) +
                         QStringLiteral(" WHERE seq NOT IN (SELECT seq FROM ") + quoted(kOutbox) + QLatin1Char(')'));
        }
        co_return uncopied;
    }

private:
    QueryExecutor &_tx;
    const GeneratedDatabase &_database;
};

QCoro::Task<qint64> pragmaValue(QueryExecutor &executor, QString sql) {
    auto reading = executor.runSelect(sql, {});
    const SqlResultSet rs = co_await std::move(reading);
    co_return rs.rows.empty() || rs.rows[0].empty() ? 0 : integerOf(rs.rows[0][0]);
}

// Creates or rebuilds the file in one transaction. `cause` is none for a new file.
QCoro::Task<void> migrateInOneTransaction(QueryExecutor &executor, GeneratedDatabase &database,
                                          LocalMigrationHooks &hooks, std::optional<LocalDbRebuild> cause) {
    const std::shared_ptr<TransactionExecutor> tx = executor.beginTransaction();
    Migration migration(*tx, database);
    const QSet<QString> classKeep = database.tablesKeptAcrossRebuild();
    QSet<QString> keep = classKeep;
    if (cause == LocalDbRebuild::downgrade) {
        // A newer build's outbox may mean something else: hand every entry over first.
        if (keep.contains(kOutbox) && co_await migration.tableExists(kOutbox)) {
            SqlResultSet rows = co_await migration.select(QStringLiteral("SELECT * FROM outbox ORDER BY seq"));
            if (!rows.rows.empty()) {
                auto exporting = hooks.exportOutbox(std::move(rows));
                co_await std::move(exporting);
            }
        }
        keep.remove(kOutbox);
        keep.remove(kOutboxBlobs);
    }
    std::map<QString, SqlResultSet> uncopied = co_await migration.rebuild(keep, classKeep);
    if (auto it = uncopied.find(kOutbox); it != uncopied.end() && !it->second.rows.empty()) {
        // Stored elsewhere before the rows disappear with this commit.
        auto exporting = hooks.exportOutbox(std::move(it->second));
        co_await std::move(exporting);
    }
    auto committing = tx->send();
    co_await std::move(committing);
    if (cause) {
        hooks.rebuilt(*cause);
    }
}

// Applies the class's upgrades from version `from` on, in one transaction, when they reach the
// current version from exactly this file's hash. False, changing nothing, when they do not.
QCoro::Task<bool> upgradeInOneTransaction(QueryExecutor &executor, GeneratedDatabase &database, int from) {
    const quint32 hash = co_await readSchemaHash(executor);
    std::vector<const SchemaEntity *> added;
    int version = from;
    bool first = true;
    for (const GeneratedDatabase::SchemaUpgrade &upgrade : database.schemaUpgrades()) {
        if (upgrade.fromVersion != version) {
            continue;
        }
        if (first && upgrade.fromHash != hash) {
            co_return false;
        }
        first = false;
        added.insert(added.end(), upgrade.added.begin(), upgrade.added.end());
        ++version;
    }
    if (version != database.schemaVersion()) {
        co_return false;
    }
    const std::shared_ptr<TransactionExecutor> tx = executor.beginTransaction();
    for (const SchemaEntity *entity : added) {
        const QString sql = entity->createStatement();
        auto creating = tx->runCustom(sql, {});
        co_await std::move(creating);
    }
    const QString stamp = GeneratedDatabase::versionStamp(database);
    auto stamping = tx->runCustom(stamp, {});
    co_await std::move(stamping);
    auto committing = tx->send();
    co_await std::move(committing);
    co_return true;
}

// await-safe: its one caller, beforeOpen, awaits it at once; the open holds the executor and the database
QCoro::Task<void> migrate(std::shared_ptr<LocalMigrationHooks> hooks, QueryExecutor &executor,
                          GeneratedDatabase &database) {  // await-safe: held by the open, as `executor` above
    const qint64 before = co_await pragmaValue(executor, QStringLiteral("PRAGMA user_version"));
    const int version = database.schemaVersion();
    std::optional<LocalDbRebuild> cause;
    if (before == 0) {
        // A new file (or one whose creation never committed).
    } else if (before > version) {
        cause = LocalDbRebuild::downgrade;
    } else if (before < version) {
        if (co_await upgradeInOneTransaction(executor, database, int(before))) {
            co_return;
        }
        // No chain of upgrades reaches the current version: the file is started afresh.
        cause = LocalDbRebuild::missingStep;
    } else {
        const quint32 stored = co_await readSchemaHash(executor);
        if (stored == database.schemaHash()) {
            co_return;
        }
        cause = LocalDbRebuild::schemaChanged;
    }
    co_await migrateInOneTransaction(executor, database, *hooks, cause);
}

}  // namespace

QCoro::Task<quint32> readSchemaHash(QueryExecutor &executor) {
    const qint64 value = co_await pragmaValue(executor, QStringLiteral("PRAGMA application_id"));
    co_return quint32(value);
}

GeneratedDatabase::MigrationStrategy localMigrationStrategy(std::shared_ptr<LocalMigrationHooks> hooks) {
    return [hooks = std::move(hooks)](QueryExecutor &executor, GeneratedDatabase &database) {
        return migrate(hooks, executor, database);
    };
}

}  // namespace vantery::local_db
