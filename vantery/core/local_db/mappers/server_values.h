#pragma once

// Lenient readers of the loosely typed values of a server row. An unexpected type gives null
// (or an empty list); only malformed time text and malformed JSON text raise
// ServerValueFormatException.

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <initializer_list>
#include <optional>
#include <vector>

#include "vantery/core/local_db/access/column_converters.h"
#include "vantery/core/models/time/timestamps.h"

namespace vantery::local_db {

// One row as the backend's JSON decodes it.
using ServerRow = QJsonObject;

std::optional<qint64> asMicros(const QJsonValue &value);
std::optional<qint64> asInt(const QJsonValue &value);
std::optional<bool> asBool(const QJsonValue &value);
std::optional<QString> asString(const QJsonValue &value);
QStringList asStringList(const QJsonValue &value);
QList<qint64> asIntList(const QJsonValue &value);
std::optional<JsonMap> asJsonMap(const QJsonValue &value);
std::optional<JsonList> asJsonList(const QJsonValue &value);
std::optional<double> asDouble(const QJsonValue &value);
std::optional<QList<double>> asDoubleList(const QJsonValue &value);

// A message row's reply count as the service counts its reply rows (the aggregate embed
// "replies:messages!parent_id(count)"), when the row holds a usable one; else its "reply_count"
// column, which an older service let a member write; none when the row holds neither.
// `countedByService` says which one was read.
std::optional<qint64> serviceReplyCount(const ServerRow &row, bool *countedByService = nullptr);

// The greatest non-null time under `keys` (a missing key reads as null), or null.
std::optional<qint64> latestMicros(const ServerRow &row, const std::vector<const char *> &keys);
inline std::optional<qint64> latestMicros(const ServerRow &row, std::initializer_list<const char *> keys) {
    return latestMicros(row, std::vector<const char *>(keys));
}

// A JSON value of the server as the stored JSON form (ordered as the value holds it).
nlohmann::ordered_json toOrderedJson(const QJsonValue &value);
// The stored JSON form as Qt's JSON (objects then sort their keys); no value gives null.
QJsonValue toQtJson(const nlohmann::ordered_json &value);
QJsonValue toQtJson(const std::optional<nlohmann::ordered_json> &value);

}  // namespace vantery::local_db
