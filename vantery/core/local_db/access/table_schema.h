#pragma once

#include <QtCore/QString>

#include <vector>

namespace vantery::local_db {

enum class SqlType { text, integer, boolean, real, blob };

// One column as declared. Texts are the stored SQL, never built from outside input.
struct ColumnSchema {
    const char *name;          // SQL name, snake case
    const char *field;         // record field, lower camel case
    SqlType type;
    bool nullable;
    bool requiredOnInsert;     // NOT NULL, no default, no automatic key value
    const char *defaultSql;    // SQL literal or nullptr
    const char *check;         // CHECK expression or nullptr
    const char *constraint;    // fixed constraint text or nullptr
    bool autoIncrement;
    bool converted;            // stored through a converter (never examined by the insert check)
    const char *declaredSql;   // tables declared in SQL: the column's own constraint text
};

enum class EntityKind { table, virtualTable, index, trigger };

struct TableSchema {
    const char *name;
    EntityKind kind;
    bool declaredInSql;
    std::vector<ColumnSchema> columns;
    std::vector<int> primaryKey;               // column indexes
    std::vector<std::vector<int>> uniqueKeys;  // column indexes
    const char *moduleAndArgs;                 // FTS5 tables
    bool hasRowidSlot;                         // the companion ends with `rowid`

    // The statement that creates the table (CREATE TABLE / CREATE VIRTUAL TABLE).
    QString createStatement() const;
    int indexOf(const QString &column) const;
    // The same for a declared (ASCII) name, without making a string of it.
    int indexOf(const char *column) const;
};

// A table, index or trigger of a database, in the order in which it is created.
class SchemaEntity {
public:
    virtual ~SchemaEntity() = default;
    virtual EntityKind entityKind() const = 0;
    virtual QString entityName() const = 0;
    virtual QString createStatement() const = 0;
};

// An index or trigger: its stored statement, run exactly as written.
class StoredStatementEntity final : public SchemaEntity {
public:
    StoredStatementEntity(EntityKind kind, QString name, QString sql)
        : kind_(kind), name_(std::move(name)), sql_(std::move(sql)) {}
    EntityKind entityKind() const override { return kind_; }
    QString entityName() const override { return name_; }
    QString createStatement() const override { return sql_; }
    const QString &sql() const { return sql_; }

private:
    EntityKind kind_;
    QString name_;
    QString sql_;
};

}  // namespace vantery::local_db
