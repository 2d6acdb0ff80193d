#pragma once

// One mechanism maps a server row onto the columns of its local table: each table declares
// its columns (server key, reader, reading rule), its server-time rule and, where a column is
// derived from several keys, a small hook. The result is the row's present columns in their
// stored form, in column order, ready for the insert check and the upsert.

#include <QtCore/QHash>
#include <mutex>
#include <vector>

#include "vantery/core/local_db/access/record_support.h"
#include "vantery/core/local_db/access/table_schema.h"
#include "vantery/core/local_db/mappers/server_values.h"

namespace vantery::local_db {

// How a column's value is read from its key.
enum class ServerRead {
    string,            // asString
    integer,           // asInt
    boolean,           // asBool
    micros,            // asMicros
    stringList,        // asStringList (null gives an empty list)
    intList,           // asIntList (null gives an empty list)
    jsonMap,           // asJsonMap
    jsonList,          // asJsonList
    real,              // asDouble
    realList,          // asDoubleList (null stays null)
    jsonMapOrEmpty,    // asJsonMap, an empty map for null
    jsonListOrEmpty,   // asJsonList, an empty list for null
    stringListOrNull,  // null stays null, else asStringList
    messageId,         // asString lower-cased: SQL orders ids byte-wise, the timeline case-insensitively
    // What a row carries beside its own text (a card, its previews): JSON text that does not
    // parse reads as null, so the row shows by its text instead of not at all.
    extraMap,          // asJsonMap
    extraList,         // asJsonList
};

// required: set only when the key is held and the reader gives a value (a NOT NULL column is
// never cleared by a server row). optional: set whenever the key is held, null included.
enum class ServerRule { required, optional };

struct ServerField {
    const char *column;
    const char *key;
    ServerRead read;
    ServerRule rule;
};

inline ServerField required(const char *column, ServerRead read) {
    return {column, column, read, ServerRule::required};
}
inline ServerField optional(const char *column, ServerRead read) {
    return {column, column, read, ServerRule::optional};
}

// Which keys give server_updated_at.
enum class ServerTimeRule {
    firstHeld,  // the first key the row holds decides (its null writes NULL); none held: unset
    latest,     // the latest non-null time of the keys; unset when there is none
    message,    // updated_at when held, else the latest of the keys; unset when there is none
    work,       // updated_at when held, else the latest of the keys when one is held (NULL when
                // all are null), else unset
};

// A server row mapped onto one local table.
class MappedRow {
public:
    explicit MappedRow(const TableSchema &table) : table_(&table) {}

    const TableSchema &table() const { return *table_; }
    // The present columns, in column order.
    const ColumnValues &columns() const { return columns_; }
    ColumnValues takeColumns() { return std::move(columns_); }

    // The value of a column, or nullptr when it is absent.
    const SqlValue *value(const char *column) const;
    const SqlValue *valueAt(int index) const;
    bool has(const char *column) const { return value(column) != nullptr; }
    // The column's value when it is text, else null.
    std::optional<QString> text(const char *column) const;

    // Sets (or replaces) a column; an unknown column is a declaration fault.
    void set(const char *column, SqlValue value);
    void setAt(int index, SqlValue value);
    // Room for this many columns before the list grows.
    void reserve(size_t columns) { columns_.reserve(columns); }

private:
    const TableSchema *table_;
    ColumnValues columns_;
};

struct ServerRowMapping {
    const TableSchema &(*schema)();
    ServerTimeRule timeRule;
    std::vector<const char *> timeKeys;
    std::vector<ServerField> fields;
    // Columns derived from several keys; runs after the declared fields.
    void (*derive)(const ServerRow &row, MappedRow &out) = nullptr;

    // The column index of each field, and of fetched_at and server_updated_at; resolved once.
    struct Resolved {
        std::vector<int> fields;
        int fetchedAt = -1;
        int serverUpdatedAt = -1;
        // The fields read from each server key (a row holds far fewer keys than a table has columns).
        QHash<QString, std::vector<size_t>> byKey;
        // Per column of the table: the longest text it keeps (0: no limit here), and whether its
        // text is JSON (a converted column, or one read from JSON), and whether that JSON's texts
        // are to be looked at once mapped (a list of texts can make one of an object; a map or a
        // list read whole was cut before it was read).
        std::vector<int> textLimit;
        std::vector<bool> jsonText;
        std::vector<bool> jsonChecked;
    };
    const Resolved &resolved() const;

    // The cache behind resolved(); declarations leave it alone.
    mutable std::once_flag once_{};
    mutable Resolved resolved_{};
};

// Maps one row: fetched_at always, server_updated_at by the time rule, then the declared
// fields and the hook, every text cut to its service limit first (service_text_limits.h).
// local_state and the row id are never set.
MappedRow mapServerRow(const ServerRowMapping &mapping, const ServerRow &row, qint64 fetchedAt);

// The value a reader gives for one value, in stored form (NULL when the reader gives null).
SqlValue readServerValue(ServerRead read, const QJsonValue &value);

}  // namespace vantery::local_db
