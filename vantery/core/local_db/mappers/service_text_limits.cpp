/*
 * Cuts the texts of a server row to the service's limits in two passes. The first works on the row
 * by server key, before any reader sees it, and reaches into nested lists and maps. The second
 * works on the mapped columns, where a reader or hook may have made a longer text out of several
 * values. Both use the same recursive cutters, which report whether they changed anything, so that
 * an untouched value keeps its form and is not written back.
 */
#include "vantery/core/local_db/mappers/service_text_limits.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <algorithm>
#include <cstring>
#include <utility>

#include "vantery/core/local_db/mappers/server_row_mapping.h"

namespace vantery::local_db {

namespace {
// Declared ahead because the list and map cutters call it for their elements and it calls them in
// turn.
bool cutNested(QJsonValue &value, qsizetype limit);

bool cutNested(QJsonArray &array, qsizetype limit) {
    bool changed = false;
    for (qsizetype i = 0; i < array.size(); ++i) {
        QJsonValue v = array.at(i);
        if (cutNested(v, limit)) {
            array.replace(i, v);
            changed = true;
        }
    }
    return changed;
}

bool cutNested(QJsonObject &object, qsizetype limit) {
    bool changed = false;
    for (auto it = object.begin(); it != object.end();) {
        // A key over the limit removes its whole entry; keys are not shortened. erase gives the
        // next entry, so the loop must continue without stepping, or it would skip one.
        if (it.key().size() > limit) {
            it = object.erase(it);
            changed = true;
            continue;
        }
        QJsonValue v = it.value();
        if (cutNested(v, limit)) {
            it.value() = v;
            changed = true;
        }
        ++it;
    }
    return changed;
}

bool cutNested(QJsonValue &value, qsizetype limit) {
    if (value.isString()) {
        const QString text = value.toString();
        // The size counts UTF-16 units. The size test after the cut makes a text that came back
        // whole count as unchanged.
        if (text.size() <= limit) return false;
        const QString cut = cutToCharacters(text, limit);
        if (cut.size() == text.size()) return false;
        value = cut;
        return true;
    }
    if (value.isArray()) {
        // toArray gives a separate list, so the cut one has to be assigned back to the value.
        QJsonArray array = value.toArray();
        if (!cutNested(array, limit)) return false;
        value = array;
        return true;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        if (!cutNested(object, limit)) return false;
        value = object;
        return true;
    }
    return false;
}

// A JSON field held as JSON text: read, cut and held as JSON again. Text that is no JSON is left
// to the field's reader, which refuses it or reads it as null.
bool cutJsonText(QJsonValue &value, qsizetype limit) {
    const QString text = value.toString();
    // No string or key inside can be longer than the text that holds it, so a short text needs no
    // parsing.
    if (text.size() <= limit) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject() && !doc.isArray()) return false;
    QJsonValue read = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    if (!cutNested(read, limit)) return false;
    // The value is now a list or a map, no longer text, and a caller that needs text must write it
    // out again. When nothing was cut, the original text stays, its key order included.
    value = read;
    return true;
}
}  // namespace

// Lists count as JSON too. A new ServerRead value falls under the default and counts as JSON until
// it is named above.
bool readsJson(ServerRead read) {
    switch (read) {
        case ServerRead::string:
        case ServerRead::integer:
        case ServerRead::boolean:
        case ServerRead::micros:
        case ServerRead::real:
        case ServerRead::messageId:
            return false;
        default:
            return true;
    }
}

ServerRow cutToServiceLimits(const ServerRowMapping &mapping, const ServerRow &row) {
    const char *table = mapping.schema().name;
    const auto &byKey = mapping.resolved().byKey;
    // Changes go into a copy while the loop walks the original, so an insert cannot disturb the
    // iteration.
    ServerRow out = row;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString key = it.key();
        QJsonValue value = it.value();
        bool changed = false;
        if (value.isString()) {
            const auto fields = byKey.constFind(key);
            // When several fields read one key, the first decides how its text is treated. A key
            // that no field reads is handled as plain text.
            const bool json = fields != byKey.constEnd() && !fields->empty() &&
                              readsJson(mapping.fields[fields->front()].read);
            if (json) {
                changed = cutJsonText(value, serviceNestedLimit(table, key));
            } else if (const int limit = serviceTextLimit(table, key); limit > 0) {
                changed = cutNested(value, limit);
            }
        } else if (value.isArray() || value.isObject()) {
            changed = cutNested(value, serviceNestedLimit(table, key));
        }
        if (changed) out.insert(key, value);
    }
    return out;
}

void cutToServiceLimits(const ServerRowMapping &mapping, MappedRow &row) {
    const ServerRowMapping::Resolved &at = mapping.resolved();
    const char *table = mapping.schema().name;
    for (size_t i = 0; i < row.columns().size(); ++i) {
        // index, value and text refer into the row's own columns, so setAt is the last step for a
        // column and none of them may be used after it.
        const auto &[index, value] = row.columns()[i];
        const QString *text = std::get_if<QString>(&value);
        if (!text) continue;
        if (at.jsonText[size_t(index)]) {
            // JSON read whole was already cut inside the server row; only columns marked for it
            // are looked at again.
            if (!at.jsonChecked[size_t(index)]) continue;
            const QString column = QString::fromLatin1(mapping.schema().columns[size_t(index)].name);
            const qsizetype limit = serviceNestedLimit(table, column);
            if (text->size() <= limit) continue;
            QJsonValue json = *text;
            if (!cutJsonText(json, limit)) continue;
            // cutJsonText returned true, so json is now a list or a map, and the column needs it
            // as text again.
            const QJsonDocument doc = json.isArray() ? QJsonDocument(json.toArray()) : QJsonDocument(json.toObject());
            row.setAt(index, QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
        } else if (const int limit = at.textLimit[size_t(index)]; limit > 0 && text->size() > limit) {
            row.setAt(index, cutToCharacters(*text, limit));
        }
    }
}

}  // namespace vantery::local_db
