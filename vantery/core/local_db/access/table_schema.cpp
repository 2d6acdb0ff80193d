/*
 * Builds the SQL that creates a table from its schema and finds columns by name. createStatement
 * turns each column into a definition, then appends the table-level keys, whose column indexes it
 * resolves to quoted names. A schema marked declaredInSql takes a shorter path: its columns bring
 * their own constraint text, and no key clauses are added.
 */
#include "vantery/core/local_db/access/table_schema.h"

#include <cstring>

#include <QtCore/QStringList>

namespace vantery::local_db {

namespace {
QString quoted(const char *name) { return QLatin1Char('"') + QString::fromUtf8(name) + QLatin1Char('"'); }

const char *typeName(SqlType type) {
    switch (type) {
        case SqlType::text:
            return "TEXT";
        // Both share INTEGER because a bool is bound as 0 or 1 (see sqlValue).
        case SqlType::integer:
        case SqlType::boolean:
            return "INTEGER";
        case SqlType::real:
            return "REAL";
        case SqlType::blob:
            return "BLOB";
    }
    return "TEXT";
}

// A NOT NULL boolean `done` with default 0 becomes: "done" INTEGER NOT NULL DEFAULT 0 CHECK
// ("done" IN (0, 1)).
QString columnDefinition(const ColumnSchema &c, bool declaredInSql) {
    QString out = quoted(c.name) + QLatin1Char(' ') + QLatin1String(typeName(c.type));
    if (declaredInSql) {
        if (c.declaredSql && *c.declaredSql) {
            out += QLatin1Char(' ') + QString::fromUtf8(c.declaredSql);
        }
        return out;
    }
    out += c.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL");
    if (c.defaultSql) {
        out += QStringLiteral(" DEFAULT ") + QString::fromUtf8(c.defaultSql);
    }
    if (c.check) {
        out += QStringLiteral(" CHECK(") + QString::fromUtf8(c.check) + QLatin1Char(')');
    }
    if (c.type == SqlType::boolean) {
        out += QStringLiteral(" CHECK (") + quoted(c.name) + QStringLiteral(" IN (0, 1))");
    }
    // SQLite accepts AUTOINCREMENT only directly after a column's own PRIMARY KEY, so this key
    // cannot move to the table-level clause.
    if (c.autoIncrement) {
        out += QStringLiteral(" PRIMARY KEY AUTOINCREMENT");
    }
    if (c.constraint) {
        out += QLatin1Char(' ') + QString::fromUtf8(c.constraint);
    }
    return out;
}
}  // namespace

QString TableSchema::createStatement() const {
    if (kind == EntityKind::virtualTable) {
        return QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS ") + quoted(name) + QStringLiteral(" USING ") +
               QString::fromUtf8(moduleAndArgs) + QLatin1Char(';');
    }
    QStringList parts;
    bool autoIncrementKey = false;
    for (const auto &c : columns) {
        parts << columnDefinition(c, declaredInSql);
        autoIncrementKey = autoIncrementKey || c.autoIncrement;
    }
    QString out = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(name) + QStringLiteral(" (") +
                  parts.join(QStringLiteral(", "));
    auto keyList = [&](const std::vector<int> &key) {
        QStringList names;
        for (int i : key) {
            names << quoted(columns[i].name);
        }
        return names.join(QStringLiteral(", "));
    };
    // An auto-increment column has already declared the key, and SQLite rejects a table with two
    // primary keys.
    if (!declaredInSql && !autoIncrementKey && !primaryKey.empty()) {
        out += QStringLiteral(", PRIMARY KEY (") + keyList(primaryKey) + QLatin1Char(')');
    }
    if (!declaredInSql) {
        for (const auto &unique : uniqueKeys) {
            out += QStringLiteral(", UNIQUE (") + keyList(unique) + QLatin1Char(')');
        }
    }
    return out + QStringLiteral(");");
}

// Case-sensitive linear search giving the position in declaration order, the index that primaryKey
// and uniqueKeys use, or -1 for an unknown name.
int TableSchema::indexOf(const QString &column) const {
    for (int i = 0; i < int(columns.size()); ++i) {
        if (column == QLatin1String(columns[i].name)) {
            return i;
        }
    }
    return -1;
}

int TableSchema::indexOf(const char *column) const {
    for (int i = 0; i < int(columns.size()); ++i) {
        // Most names differ in their first letter: compared whole only when it matches.
        if (columns[i].name[0] == column[0] && std::strcmp(column, columns[i].name) == 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace vantery::local_db
