/*
 * Turns one server row into column values for a local table, as its ServerRowMapping describes.
 * mapServerRow cuts the row to the service's text limits, settles the server time, reads each
 * known key through readServerValue, lets the mapping's derive hook add to the result, and cuts
 * once more. Column names are resolved to indexes once per mapping and shared by later calls.
 * Throughout, a column left out of the result differs from one set to null.
 */
#include "vantery/core/local_db/mappers/server_row_mapping.h"

#include <algorithm>
#include <stdexcept>

#include "vantery/core/local_db/mappers/service_text_limits.h"

namespace vantery::local_db {

namespace {
template <class T>
SqlValue orNull(const std::optional<T> &v) {
    if (!v) {
        return nullptr;
    }
    return sqlValue(*v);
}

SqlValue jsonText(const nlohmann::ordered_json &json) { return JsonMapConverter::toSql(json); }

// The result and set answer two questions: set says whether server_updated_at is to be written at
// all, the result what to write. With set true and no result the column becomes null; with set
// false it is left out.
std::optional<qint64> serverTime(ServerTimeRule rule, const std::vector<const char *> &keys, const ServerRow &row,
                                 bool &set) {
    set = false;
    auto holdsAny = [&row, &keys]() {
        return std::any_of(keys.begin(), keys.end(), [&row](const char *k) { return row.contains(QLatin1String(k)); });
    };
    switch (rule) {
        case ServerTimeRule::firstHeld:
            // The first key present decides, even when its value gives no time: with keys a and b,
            // a null a yields null although b holds a time.
            for (const char *key : keys) {
                if (row.contains(QLatin1String(key))) {
                    set = true;
                    return asMicros(row.value(QLatin1String(key)));
                }
            }
            return std::nullopt;
        case ServerTimeRule::latest: {
            const auto t = latestMicros(row, keys);
            set = t.has_value();
            return t;
        }
        case ServerTimeRule::message:
        case ServerTimeRule::work: {
            // updated_at wins whenever the key is present, null included; the other keys count
            // only without it.
            if (row.contains(QLatin1String("updated_at"))) {
                set = true;
                return asMicros(row.value(QLatin1String("updated_at")));
            }
            const auto t = latestMicros(row, keys);
            // The two rules differ when no time is found: message leaves the column out, while
            // work writes null if the row holds at least one of the keys.
            set = rule == ServerTimeRule::message ? t.has_value() : holdsAny();
            return t;
        }
    }
    return std::nullopt;
}
}  // namespace

// An unknown column gives nullptr here, where set() throws. nullptr means the column was not set;
// a column set to null gives a pointer to a null value. Don't keep the pointer across a later
// set(), which may move the entries.
const SqlValue *MappedRow::value(const char *column) const { return valueAt(table_->indexOf(column)); }

const SqlValue *MappedRow::valueAt(int index) const {
    for (const auto &[i, v] : columns_) {
        if (i == index) {
            return &v;
        }
    }
    return nullptr;
}

// Gives none alike for a column that is not set, is null or holds something other than text.
std::optional<QString> MappedRow::text(const char *column) const {
    const SqlValue *v = value(column);
    if (!v || !std::holds_alternative<QString>(*v)) {
        return std::nullopt;
    }
    return std::get<QString>(*v);
}

namespace {
// A name the table lacks is a mistake in the mapping, not in the server's data, hence logic_error.
int columnIndex(const TableSchema &table, const char *column) {
    const int index = table.indexOf(column);
    if (index < 0) {
        throw std::logic_error(std::string("no column ") + column + " in " + table.name);
    }
    return index;
}
}  // namespace

void MappedRow::set(const char *column, SqlValue value) { setAt(columnIndex(*table_, column), std::move(value)); }

// Keeps the entries sorted by column index with one entry per column, which the binary search
// relies on. With columns 2 and 5 set, setting 3 inserts between them, and setting 5 again
// replaces its value, so the last write wins.
void MappedRow::setAt(int index, SqlValue value) {
    auto at = std::lower_bound(columns_.begin(), columns_.end(), index,
                               [](const auto &entry, int i) { return entry.first < i; });
    if (at != columns_.end() && at->first == index) {
        at->second = std::move(value);
    } else {
        columns_.insert(at, {index, std::move(value)});
    }
}

SqlValue readServerValue(ServerRead read, const QJsonValue &value) {
    switch (read) {
        case ServerRead::string:
            return orNull(asString(value));
        case ServerRead::integer:
            return orNull(asInt(value));
        case ServerRead::boolean:
            return orNull(asBool(value));
        case ServerRead::micros:
            return orNull(asMicros(value));
        case ServerRead::stringList:
            return StringListConverter::toSql(asStringList(value));
        case ServerRead::intList:
            return IntListConverter::toSql(asIntList(value));
        case ServerRead::jsonMap: {
            const auto map = asJsonMap(value);
            return map ? jsonText(*map) : SqlValue(nullptr);
        }
        case ServerRead::jsonList: {
            const auto list = asJsonList(value);
            return list ? jsonText(*list) : SqlValue(nullptr);
        }
        case ServerRead::real:
            return orNull(asDouble(value));
        case ServerRead::realList: {
            const auto list = asDoubleList(value);
            return list ? DoubleListConverter::toSql(*list) : SqlValue(nullptr);
        }
        // Reads like the plain map or list, but a value of the wrong shape is stored as null
        // instead of failing the whole row. Other exceptions still pass through.
        case ServerRead::extraMap:
        case ServerRead::extraList:
            try {
                return readServerValue(read == ServerRead::extraMap ? ServerRead::jsonMap : ServerRead::jsonList, value);
            } catch (const ServerValueFormatException &) {
                return nullptr;
            }
        // A value that reads as no map is stored as an empty object, so the column never gets null
        // from here; the list variant below does the same with [].
        case ServerRead::jsonMapOrEmpty:
            return jsonText(asJsonMap(value).value_or(nlohmann::ordered_json::object()));
        case ServerRead::jsonListOrEmpty:
            return jsonText(asJsonList(value).value_or(nlohmann::ordered_json::array()));
        case ServerRead::stringListOrNull:
            // Null has to be caught before the conversion, since the plain stringList read goes
            // straight to the list converter and has no null case.
            if (value.isNull()) {
                return nullptr;
            }
            return StringListConverter::toSql(asStringList(value));
        // Ids are brought to lower case so that the same id written in different case is stored as
        // one text: "AB1" becomes "ab1".
        case ServerRead::messageId: {
            std::optional<QString> id = asString(value);
            if (id) {
                *id = id->toLower();
            }
            return orNull(id);
        }
    }
    return nullptr;
}

// Runs on first use and only once, even when several threads ask together. A wrong column name in
// the mapping shows up here, at its first use, as a logic_error.
const ServerRowMapping::Resolved &ServerRowMapping::resolved() const {
    std::call_once(once_, [this] {
        const TableSchema &table = schema();
        resolved_.fetchedAt = columnIndex(table, "fetched_at");
        resolved_.serverUpdatedAt = columnIndex(table, "server_updated_at");
        for (size_t i = 0; i < fields.size(); ++i) {
            resolved_.fields.push_back(columnIndex(table, fields[i].column));
            // Holds positions in fields, and a list of them, because one server key may fill
            // several columns.
            resolved_.byKey[QString::fromLatin1(fields[i].key)].push_back(i);
        }
        // These three lists run parallel to the table's columns, one entry each, so a column index
        // can be used on them directly. A limit of 0 stands for columns that are not text.
        for (const ColumnSchema &column : table.columns) {
            resolved_.textLimit.push_back(column.type == SqlType::text
                                              ? serviceTextLimit(table.name, QString::fromLatin1(column.name))
                                              : 0);
            resolved_.jsonText.push_back(column.converted);
            resolved_.jsonChecked.push_back(column.converted);
        }
        // Must follow the loop above, which gives the lists their size and defaults. The field's
        // read then overrides the default: a converted column read as a JSON map stays jsonText
        // but loses jsonChecked, which is kept for string, integer and real lists.
        for (size_t i = 0; i < fields.size(); ++i) {
            const size_t column = size_t(resolved_.fields[i]);
            const ServerRead read = fields[i].read;
            if (readsJson(read)) resolved_.jsonText[column] = true;
            resolved_.jsonChecked[column] = readsJson(read) && (read == ServerRead::stringList ||
                                                                read == ServerRead::stringListOrNull ||
                                                                read == ServerRead::intList || read == ServerRead::realList);
        }
    });
    return resolved_;
}

MappedRow mapServerRow(const ServerRowMapping &mapping, const ServerRow &whole, qint64 fetchedAt) {
    const ServerRowMapping::Resolved &at = mapping.resolved();
    // Cut before anything is read, so the fields and the derive hook both work on the shortened
    // row.
    const ServerRow row = cutToServiceLimits(mapping, whole);
    MappedRow out(mapping.schema());
    // Two more than the fields, for fetched_at and server_updated_at.
    out.reserve(mapping.fields.size() + 2);
    out.setAt(at.fetchedAt, fetchedAt);
    bool timeSet = false;
    const auto time = serverTime(mapping.timeRule, mapping.timeKeys, row, timeSet);
    if (timeSet) {
        out.setAt(at.serverUpdatedAt, time ? SqlValue(*time) : SqlValue(nullptr));
    }
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const auto found = at.byKey.constFind(it.key());
        // A key the mapping doesn't know is skipped, so extra server fields do no harm.
        if (found == at.byKey.constEnd()) {
            continue;
        }
        const QJsonValue value = it.value();
        for (size_t i : *found) {
            const ServerField &field = mapping.fields[i];
            SqlValue read = readServerValue(field.read, value);
            // A required field that reads as null is left out of the result and not set to null;
            // other fields store the null.
            if (field.rule == ServerRule::required && isNull(read)) {
                continue;
            }
            out.setAt(at.fields[i], std::move(read));
        }
    }
    // Runs after the fields, so the hook can see what they set and replace it.
    if (mapping.derive) {
        mapping.derive(row, out);
    }
    // What the hooks made of several keys, and lists read from JSON, meet the limits too.
    cutToServiceLimits(mapping, out);
    return out;
}

}  // namespace vantery::local_db
