/*
 * Reads single fields out of a QJsonObject with strict types: a value of the wrong type goes
 * through fail and throws instead of being converted, and the opt readers treat a missing key and
 * an explicit null alike as absent.
 */
#include "vantery/features/calls/transport/broker_json.h"

#include <cmath>

namespace vantery::calls::broker::json {

// The text has to end in a space, since the quoted key follows it directly: "Missing required
// field " with the key sdp gives Missing required field "sdp".
void fail(const char *text, const QString &key) {
    throw BrokerFormatError(QString::fromUtf8(text) + u'"' + key + QStringLiteral("\"."));
}

QJsonObject object(const QJsonValue &value, const QString &key) {
    if (!value.isObject()) fail("Expected a JSON object for ", key);
    return value.toObject();
}

std::optional<QString> optString(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) fail("Expected a string for ", key);
    return v.toString();
}

// An empty string counts as present and is returned as it is.
QString reqString(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) fail("Missing required field ", key);
    if (!v.isString()) fail("Expected a string for ", key);
    return v.toString();
}

std::optional<bool> optBool(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isBool()) fail("Expected a boolean for ", key);
    return v.toBool();
}

std::optional<int> optInt(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    const double d = v.toDouble(std::nan(""));
    // Integral values only, and only those an int holds: 4.0 reads as 4, 4.5 and 1e300 fail.
    if (!v.isDouble() || !std::isfinite(d) || std::trunc(d) != d || d < -2147483648.0 || d > 2147483647.0) {
        fail("Expected an integer for ", key);
    }
    // The checks above must stay ahead of this cast: converting a double outside int's range is
    // undefined behaviour.
    return static_cast<int>(d);
}

}  // namespace vantery::calls::broker::json
