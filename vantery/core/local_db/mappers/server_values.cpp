#include "vantery/core/local_db/mappers/server_values.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vantery::local_db {

namespace {
constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();

// An integer literal: decimal, or hexadecimal after 0x; a sign and white space around it.
std::optional<qint64> parseIntLiteral(const QString &raw) {
    QString text = raw.trimmed();
    bool negative = false;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text.remove(0, 1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    qint64 value;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = text.mid(2);
        for (QChar c : digits) {
            if (!std::isxdigit(c.unicode()) || c.unicode() > 127) {
                return std::nullopt;
            }
        }
        value = digits.toLongLong(&ok, 16);
    } else {
        for (QChar c : text) {
            if (c.unicode() < '0' || c.unicode() > '9') {
                return std::nullopt;
            }
        }
        value = text.toLongLong(&ok, 10);
    }
    if (!ok) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The default text form of a non-text value.
QString textForm(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const qint64 whole = value.toInteger(kNotWhole);
            if (whole != kNotWhole) {
                return QString::number(whole);
            }
            return QString::number(value.toDouble(), 'g', 17);
        }
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        default:
            return {};
    }
}

nlohmann::ordered_json decodeJson(const QString &text) {
    try {
        return nlohmann::ordered_json::parse(text.toStdString());
    } catch (const nlohmann::json::exception &) {
        throw ServerValueFormatException(QStringLiteral("Unexpected character in JSON text"));
    }
}

QString jsonElementText(const nlohmann::ordered_json &e) {
    if (e.is_string()) {
        return QString::fromStdString(e.get<std::string>());
    }
    return QString::fromStdString(e.dump());
}

QStringList parseArrayText(const QString &raw) {
    const QString text = raw.trimmed();
    if (text.isEmpty()) {
        return {};
    }
    if (text.startsWith(QLatin1Char('['))) {
        const auto json = decodeJson(text);
        QStringList out;
        if (!json.is_array()) {
            return out;
        }
        for (const auto &e : json) {
            out << jsonElementText(e);
        }
        return out;
    }
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'))) {
        // The Postgres array text form: split at commas, quotes removed, nothing unescaped.
        const QString inner = text.mid(1, text.size() - 2).trimmed();
        if (inner.isEmpty()) {
            return {};
        }
        QStringList out;
        for (const QString &piece : inner.split(QLatin1Char(','))) {
            QString p = piece.trimmed();
            p.remove(QLatin1Char('"'));
            out << p;
        }
        return out;
    }
    return {text};
}

std::optional<double> parseDoubleText(const QString &text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}
}  // namespace

nlohmann::ordered_json toOrderedJson(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return nullptr;
        case QJsonValue::Bool:
            return value.toBool();
        case QJsonValue::Double: {
            const qint64 whole = value.toInteger(kNotWhole);
            if (whole != kNotWhole) {
                return whole;
            }
            return value.toDouble();
        }
        case QJsonValue::String:
            return value.toString().toStdString();
        case QJsonValue::Array: {
            auto out = nlohmann::ordered_json::array();
            for (const auto &e : value.toArray()) {
                out.push_back(toOrderedJson(e));
            }
            return out;
        }
        case QJsonValue::Object: {
            auto out = nlohmann::ordered_json::object();
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                out[it.key().toStdString()] = toOrderedJson(it.value());
            }
            return out;
        }
    }
    return nullptr;
}

QJsonValue toQtJson(const nlohmann::ordered_json &value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
            return QJsonValue(qint64(value.get<std::int64_t>()));
        case nlohmann::ordered_json::value_t::number_unsigned: {
            const std::uint64_t whole = value.get<std::uint64_t>();
            if (whole <= std::uint64_t(std::numeric_limits<qint64>::max())) {
                return QJsonValue(qint64(whole));
            }
            return double(whole);
        }
        case nlohmann::ordered_json::value_t::number_float:
            return value.get<double>();
        case nlohmann::ordered_json::value_t::string:
            return QString::fromStdString(value.get<std::string>());
        case nlohmann::ordered_json::value_t::array: {
            QJsonArray out;
            for (const auto &e : value) {
                out.append(toQtJson(e));
            }
            return out;
        }
        case nlohmann::ordered_json::value_t::object: {
            QJsonObject out;
            for (auto it = value.begin(); it != value.end(); ++it) {
                out.insert(QString::fromStdString(it.key()), toQtJson(it.value()));
            }
            return out;
        }
        default:
            return QJsonValue();
    }
}

QJsonValue toQtJson(const std::optional<nlohmann::ordered_json> &value) {
    return value ? toQtJson(*value) : QJsonValue();
}

std::optional<qint64> asMicros(const QJsonValue &value) { return timestampMicros(value); }

std::optional<qint64> asInt(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Double: {
            const qint64 whole = value.toInteger(kNotWhole);
            if (whole != kNotWhole) {
                return whole;
            }
            const double d = value.toDouble();
            if (!std::isfinite(d)) {
                return std::nullopt;
            }
            return qint64(std::trunc(d));
        }
        case QJsonValue::String:
            return parseIntLiteral(value.toString());
        default:
            return std::nullopt;
    }
}

std::optional<bool> asBool(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool();
        case QJsonValue::Double:
            return value.toDouble() != 0.0;
        case QJsonValue::String: {
            const QString text = value.toString();
            return text == QLatin1String("true") || text == QLatin1String("t");
        }
        default:
            return std::nullopt;
    }
}

std::optional<QString> asString(const QJsonValue &value) {
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    return textForm(value);
}

QStringList asStringList(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Array: {
            QStringList out;
            for (const auto &e : value.toArray()) {
                if (!e.isNull()) {
                    out << textForm(e);
                }
            }
            return out;
        }
        case QJsonValue::String:
            return parseArrayText(value.toString());
        default:
            return {};
    }
}

QList<qint64> asIntList(const QJsonValue &value) {
    QList<qint64> out;
    for (const QString &text : asStringList(value)) {
        if (const auto v = parseIntLiteral(text)) {
            out << *v;
        }
    }
    return out;
}

std::optional<JsonMap> asJsonMap(const QJsonValue &value) {
    if (value.isObject()) {
        return toOrderedJson(value);
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.startsWith(QLatin1Char('{'))) {
            auto json = decodeJson(text);
            if (json.is_object()) {
                return json;
            }
        }
    }
    return std::nullopt;
}

std::optional<JsonList> asJsonList(const QJsonValue &value) {
    if (value.isArray()) {
        return toOrderedJson(value);
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.startsWith(QLatin1Char('['))) {
            auto json = decodeJson(text);
            if (json.is_array()) {
                return json;
            }
        }
    }
    return std::nullopt;
}

std::optional<double> asDouble(const QJsonValue &value) {
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isString()) {
        return parseDoubleText(value.toString());
    }
    return std::nullopt;
}

std::optional<QList<double>> asDoubleList(const QJsonValue &value) {
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    QList<double> out;
    for (const QString &text : asStringList(value)) {
        if (const auto v = parseDoubleText(text)) {
            out << *v;
        }
    }
    return out;
}

std::optional<qint64> latestMicros(const ServerRow &row, const std::vector<const char *> &keys) {
    std::optional<qint64> latest;
    for (const char *key : keys) {
        const auto t = timestampMicros(row.value(QLatin1String(key)));
        if (t && (!latest || *t > *latest)) {
            latest = t;
        }
    }
    return latest;
}

}  // namespace vantery::local_db
