/*
 * Builds the SQL text for one table from its schema, checks column values before a write and finds
 * the table's columns in a result. The statement builders name columns in the order of the given
 * entries and put one placeholder per value, so the caller must bind arguments in that same order.
 * Insert and upsert texts are cached in the table object under a bit mask of the columns used;
 * upsertSql builds on insertSql. Refused values are reported by throwing InvalidDataException. A
 * Column holds a plain pointer to its table, so it must not outlive the table object.
 */
#include "vantery/core/local_db/access/generated_table.h"

#include <typeinfo>

namespace vantery::local_db {

namespace {
// The name goes between the quotes as it stands, so a schema name must hold no double quote of its
// own.
QString quotedName(const char *name) { return QLatin1Char('"') + QString::fromUtf8(name) + QLatin1Char('"'); }
}  // namespace

QString Column::name() const { return QString::fromUtf8(table->schema().columns[index].name); }

QString Column::qualifiedName() const {
    // An alias "m" and a column "id" give "m"."id"; without an alias the table's own name comes
    // first.
    return QLatin1Char('"') + table->aliasedName() + QStringLiteral("\".") + quotedName(table->schema().columns[index].name);
}

std::vector<Column> GeneratedTable::columns() const {
    std::vector<Column> out;
    for (int i = 0; i < int(schema_->columns.size()); ++i) {
        out.push_back(Column{this, i});
    }
    return out;
}

std::vector<Column> GeneratedTable::primaryKey() const {
    std::vector<Column> out;
    // Follows the order in which the schema lists the key, which may differ from column order.
    for (int i : schema_->primaryKey) {
        out.push_back(Column{this, i});
    }
    return out;
}

std::vector<std::vector<Column>> GeneratedTable::uniqueKeys() const {
    std::vector<std::vector<Column>> out;
    for (const auto &key : schema_->uniqueKeys) {
        std::vector<Column> cols;
        for (int i : key) {
            cols.push_back(Column{this, i});
        }
        out.push_back(cols);
    }
    return out;
}

// Only appends and never throws, so a caller can gather all shape failures and hand them to
// checkColumns, which reports them with its own.
void noteJsonShape(std::vector<InvalidDataException::Failure> &failures, const char *field, const char *column,
                   const char *shape, bool accepted, const nlohmann::ordered_json &value) {
    if (accepted) {
        return;
    }
    failures.push_back({QString::fromUtf8(field),
                        QStringLiteral("the column %1 stores %2; a JSON %3 cannot be written")
                            .arg(QLatin1String(column), QLatin1String(shape), QLatin1String(value.type_name()))});
}

// Failures passed in come first, then those found here in column order. An absent column fails
// only on insert, since an update may leave columns out, while an explicit null in a non-nullable
// column fails on both.
void GeneratedTable::checkColumns(const ColumnValues &values, bool isInserting,
                                  const std::function<QString()> &describe,
                                  std::vector<InvalidDataException::Failure> failures) const {
    // One slot per column, pointing into `values`; a null pointer means the column was not given.
    // Column indexes must stay below 64, the same limit the mask in maskOf has.
    const SqlValue *given[64] = {};
    for (const auto &[index, value] : values) {
        given[index] = &value;
    }
    for (size_t i = 0; i < schema_->columns.size(); ++i) {
        const ColumnSchema &c = schema_->columns[i];
        // A converted column skips both the null check and the required check.
        if (c.converted) {
            continue;
        }
        if (given[i]) {
            if (!c.nullable && isNull(*given[i])) {
                failures.push_back({QString::fromUtf8(c.field), QStringLiteral("the column allows no NULL and has no default, so a null "
                                                          "value cannot be written")});
            }
        } else if (isInserting && c.requiredOnInsert) {
            failures.push_back({QString::fromUtf8(c.field), QStringLiteral("the value is required but not present")});
        }
    }
    if (failures.empty()) {
        return;
    }
    QString message = QStringLiteral("Invalid data: ") + describe();
    for (const auto &f : failures) {
        message += QLatin1Char('\n') + f.field + QStringLiteral(": ") + f.reason;
    }
    throw InvalidDataException(message, std::move(failures));
}

std::vector<int> GeneratedTable::resultIndexes(const QStringList &resultColumns, const QString &prefix) const {
    std::vector<int> out;
    out.reserve(schema_->columns.size());
    for (const auto &c : schema_->columns) {
        const QString name =
            prefix.isEmpty() ? QString::fromUtf8(c.name) : prefix + QLatin1Char('.') + QString::fromUtf8(c.name);
        // With prefix "m" the column "id" is looked up as "m.id". The match is case-sensitive, and
        // the first of several equal names wins.
        out.push_back(int(resultColumns.indexOf(name)));
    }
    return out;
}

// An index of -1 from resultIndexes reads as NULL, so a column the result lacks looks the same as
// one that stored NULL. The reference is into `values` or to the shared null, so it must not be
// kept longer than `values`.
const SqlValue &GeneratedTable::valueAt(const std::vector<SqlValue> &values, int index) {
    static const SqlValue null = nullptr;
    return index < 0 || index >= int(values.size()) ? null : values[index];
}

// Sets one bit per column index: columns 0 and 2 give 1 + 4 = 5. The mask does not record order,
// so the same set of columns must come in the same order each time, or a cached text would no
// longer match the bound values.
quint64 GeneratedTable::maskOf(const ColumnValues &values) const {
    quint64 mask = 0;
    for (const auto &entry : values) {
        mask |= quint64(1) << entry.first;
    }
    return mask;
}

QString GeneratedTable::insertSql(const ColumnValues &values, int rows) const {
    const quint64 mask = maskOf(values);
    if (rows == 1) {
        auto it = insertCache_.constFind(mask);
        if (it != insertCache_.constEnd()) {
            // Single-row texts stay cached per column set. For many rows only the latest count is
            // kept: after pages of 100, 100 and 37 rows the second reuses the text and the third
            // replaces it.
            return it.value();
        }
    } else if (auto it = bulkInsertCache_.constFind(mask); it != bulkInsertCache_.constEnd() && it->rows == rows) {
        return it->sql;
    }
    QString sql = QStringLiteral("INSERT INTO ") + quotedName(schema_->name);
    if (values.empty()) {
        // DEFAULT VALUES has no list of rows to repeat, so an empty column set can write just one
        // row.
        if (rows != 1) {
            throw std::invalid_argument("DEFAULT VALUES writes one row");
        }
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList names;
        QString row = QStringLiteral("(?");
        for (const auto &entry : values) {
            names << quotedName(schema_->columns[entry.first].name);
        }
        for (size_t i = 1; i < values.size(); ++i) {
            row += QStringLiteral(", ?");
        }
        row += QLatin1Char(')');
        sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES ");
        // Room for each row's text and its ", ": three rows of "(?, ?)" reserve 3 * (6 + 2) = 24
        // characters, of which 22 are used.
        sql.reserve(sql.size() + rows * (row.size() + 2));
        for (int r = 0; r < rows; ++r) {
            if (r > 0) {
                sql += QStringLiteral(", ");
            }
            sql += row;
        }
    }
    if (rows == 1) {
        insertCache_.insert(mask, sql);
    } else {
        bulkInsertCache_.insert(mask, {rows, sql});
    }
    return sql;
}

// Takes the same arguments as insertSql, because the update part reads the new values from
// "excluded" and adds no placeholders. With key "id" and values for "id" and "title" the text ends
// in ON CONFLICT ("id") DO UPDATE SET "title" = "excluded"."title".
QString GeneratedTable::upsertSql(const ColumnValues &values, int rows) const {
    const quint64 mask = maskOf(values);
    if (rows == 1) {
        auto it = upsertCache_.constFind(mask);
        if (it != upsertCache_.constEnd()) {
            return it.value();
        }
    } else if (auto it = bulkUpsertCache_.constFind(mask); it != bulkUpsertCache_.constEnd() && it->rows == rows) {
        return it->sql;
    }
    if (schema_->primaryKey.empty()) {
        throw InvalidDataException(QStringLiteral("Invalid data: %1 has no primary key to upsert on")
                                       .arg(QString::fromUtf8(schema_->name)),
                                   {});
    }
    QStringList keys;
    for (int k : schema_->primaryKey) {
        keys << quotedName(schema_->columns[k].name);
    }
    QStringList sets;
    for (const auto &entry : values) {
        if (std::find(schema_->primaryKey.begin(), schema_->primaryKey.end(), entry.first) !=
            schema_->primaryKey.end()) {
            // The key columns already match in a conflicting row, so they are not set again.
            continue;
        }
        const QString name = quotedName(schema_->columns[entry.first].name);
        sets << name + QStringLiteral(" = \"excluded\".") + name;
    }
    QString sql = insertSql(values, rows) + QStringLiteral(" ON CONFLICT (") + keys.join(QStringLiteral(", ")) +
                  QStringLiteral(") DO ");
    // When the values are all key columns nothing is left to set, and an existing row stays as it
    // is.
    sql += sets.isEmpty() ? QStringLiteral("NOTHING") : QStringLiteral("UPDATE SET ") + sets.join(QStringLiteral(", "));
    if (rows == 1) {
        upsertCache_.insert(mask, sql);
    } else {
        bulkUpsertCache_.insert(mask, {rows, sql});
    }
    return sql;
}

// The SET values are bound first, then the arguments of `where`. An empty `where` leaves the
// condition out, so the update reaches every row of the table. This text is not cached.
QString GeneratedTable::updateSql(const ColumnValues &values, const QString &where) const {
    QStringList sets;
    for (const auto &entry : values) {
        sets << quotedName(schema_->columns[entry.first].name) + QStringLiteral(" = ?");
    }
    QString sql = QStringLiteral("UPDATE ") + quotedName(schema_->name) + QStringLiteral(" SET ") +
                  sets.join(QStringLiteral(", "));
    if (!where.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where;
    }
    return sql;
}

// Appends to `keyArgs` without clearing it, so the SET values of an update can already be in
// there. All missing key columns are gathered before the throw; by then the keys that were found
// have been appended.
QString GeneratedTable::keyCondition(const ColumnValues &values, SqlArgs &keyArgs) const {
    if (schema_->primaryKey.empty()) {
        throw InvalidDataException(
            QStringLiteral("Invalid data: %1 has no primary key").arg(QString::fromUtf8(schema_->name)), {});
    }
    QStringList parts;
    std::vector<InvalidDataException::Failure> missing;
    for (int k : schema_->primaryKey) {
        auto it = std::find_if(values.begin(), values.end(), [k](const auto &e) { return e.first == k; });
        if (it == values.end()) {
            missing.push_back({QString::fromUtf8(schema_->columns[k].field),
                               QStringLiteral("the key is needed to find the row but not present")});
            continue;
        }
        parts << quotedName(schema_->columns[k].name) + QStringLiteral(" = ?");
        keyArgs.push_back(it->second);
    }
    if (!missing.empty()) {
        QString message = QStringLiteral("Invalid data: no key for ") + QString::fromUtf8(schema_->name);
        for (const auto &f : missing) {
            message += QLatin1Char('\n') + f.field + QStringLiteral(": ") + f.reason;
        }
        throw InvalidDataException(message, std::move(missing));
    }
    return parts.join(QStringLiteral(" AND "));
}

// Compares the runtime class, so two separate objects of one class can match. An alias equal to
// the table's own name counts the same as no alias.
bool GeneratedTable::sameTable(const GeneratedTable &other) const {
    return typeid(*this) == typeid(other) && aliasedName() == other.aliasedName() && database_ == other.database_;
}

}  // namespace vantery::local_db
