#pragma once

#include "vantery/core/local_db/access/record_support.h"
#include "vantery/core/local_db/access/table_schema.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

namespace vantery::local_db {

class GeneratedDatabase;

// A write refused by the check of its columns; no statement ran.
class InvalidDataException : public std::runtime_error {
public:
    struct Failure {
        QString field;   // the record field name (`conversationId`)
        QString reason;
    };
    InvalidDataException(QString message_, std::vector<Failure> failures_)
        : std::runtime_error("invalid data"), message(std::move(message_)), failures(std::move(failures_)) {}
    QString message;
    std::vector<Failure> failures;
};

// One result row seen through its result set's column names.
struct SqlRowView {
    const QStringList &columns;
    const std::vector<SqlValue> &values;
};

// Notes a JSON map or list value whose JSON type is not the column's; an absent or null
// slot is not examined.
void noteJsonShape(std::vector<InvalidDataException::Failure> &failures, const char *field, const char *column,
                   const char *shape, bool accepted, const nlohmann::ordered_json &value);

inline const nlohmann::ordered_json *presentJson(const nlohmann::ordered_json &v) { return &v; }
template <class T>
const nlohmann::ordered_json *presentJson(const std::optional<T> &v) {
    return v ? presentJson(*v) : nullptr;
}
template <class T>
const nlohmann::ordered_json *presentJson(const Value<T> &v) {
    return v.present() ? presentJson(v.value()) : nullptr;
}

template <class Converter, class Slot>
void checkJsonShape(std::vector<InvalidDataException::Failure> &failures, const char *field, const char *column,
                    const Slot &slot) {
    if (const nlohmann::ordered_json *json = presentJson(slot)) {
        noteJsonShape(failures, field, column, Converter::shape, Converter::accepts(*json), *json);
    }
}

class GeneratedTable;

// A column of a table object, qualified with the table's alias when it has one.
struct Column {
    const GeneratedTable *table;
    int index;
    QString name() const;
    QString qualifiedName() const;
};

// What every generated table class shares: its declaration, the database object it belongs
// to, an optional alias, the insert check and the statement texts the access layer runs.
class GeneratedTable : public SchemaEntity {
public:
    GeneratedTable(const TableSchema &schema, const GeneratedDatabase *database, QString alias)
        : schema_(&schema), database_(database), alias_(std::move(alias)) {}

    const TableSchema &schema() const { return *schema_; }
    QString actualTableName() const { return QString::fromUtf8(schema_->name); }
    QString aliasedName() const { return alias_.isEmpty() ? actualTableName() : alias_; }
    const GeneratedDatabase *attachedDatabase() const { return database_; }
    std::vector<Column> columns() const;
    std::vector<Column> primaryKey() const;
    std::vector<std::vector<Column>> uniqueKeys() const;

    EntityKind entityKind() const override { return schema_->kind; }
    QString entityName() const override { return actualTableName(); }
    QString createStatement() const override { return schema_->createStatement(); }

    // The insert check: every failing column at once, named by its record field.
    // `describe` gives the rejected value's text; it runs only when the check fails.
    // `failures` holds what the caller found already (JSON values of the wrong type).
    void checkColumns(const ColumnValues &values, bool isInserting, const std::function<QString()> &describe,
                      std::vector<InvalidDataException::Failure> failures = {}) const;

    // Positions of this table's columns in a result, read under `prefix.` when a prefix is given;
    // -1 for a column the result lacks.
    std::vector<int> resultIndexes(const QStringList &resultColumns, const QString &prefix = {}) const;
    static const SqlValue &valueAt(const std::vector<SqlValue> &values, int index);

    // Statement texts for a set of columns; cached per set. With `rows` > 1 one statement
    // writes that many rows of the same columns, their values bound row after row.
    QString insertSql(const ColumnValues &values, int rows = 1) const;
    QString upsertSql(const ColumnValues &values, int rows = 1) const;
    QString updateSql(const ColumnValues &values, const QString &where) const;
    // "key1" = ? AND "key2" = ?, for the primary key; the values in key order, taken from `values`.
    QString keyCondition(const ColumnValues &values, SqlArgs &keyArgs) const;

    // Same class, same alias, same database object.
    bool sameTable(const GeneratedTable &other) const;

private:
    quint64 maskOf(const ColumnValues &values) const;

    const TableSchema *schema_;
    const GeneratedDatabase *database_;
    QString alias_;
    mutable QHash<quint64, QString> insertCache_;
    mutable QHash<quint64, QString> upsertCache_;
    // The last statement of many rows per column set: pages of rows usually repeat a count.
    struct BulkText {
        int rows = 0;
        QString sql;
    };
    mutable QHash<quint64, BulkText> bulkInsertCache_;
    mutable QHash<quint64, BulkText> bulkUpsertCache_;
};

}  // namespace vantery::local_db
