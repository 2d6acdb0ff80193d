#include "vantery/core/local_db/mappers/service_text_limits.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <algorithm>
#include <cstring>
#include <utility>

#include "vantery/core/local_db/mappers/server_row_mapping.h"
#include "vantery/core/models/chat/message.h"

namespace vantery::local_db {

namespace {
struct FieldLimit {
    const char *table;  // the local table
    const char *key;    // the server row's key
    int limit;          // characters; 0: kept whole, cut by its reader with a note
};

// The service's own limits, where its checks name one. Any other text field takes
// kServiceFieldLimit.
constexpr FieldLimit kFieldLimits[] = {
    {"members", "display_name", 100},
    {"members", "email", 320},
    {"members", "time_zone", 64},
    {"org", "name", 100},
    {"conversations", "name", 100},
    {"conversations", "description", 1000},
    {"reactions", "emoji", 100},
    {"app_reactions", "emoji", 100},
    {"custom_emoji", "name", 100},
    {"files", "file_name", 255},
    {"messages", "body", 0},
    {"messages", "code", 0},
    {"messages", "agent_session_label", 100},
    {"work_items", "title", 255},
    {"work_items", "description", 0},
    {"pages", "title", 200},
    {"pages", "body", 0},
    {"apps", "name", 40},
    {"apps", "description", 300},
    {"board_columns", "name", 60},
    {"workflows", "name", 60},
    {"workflow_statuses", "name", 60},
    {"custom_field_defs", "name", 60},
    {"work_item_types", "name", 60},
    {"labels", "name", 60},
    {"sprints", "name", 80},
    {"sprints", "goal", 500},
    {"releases", "name", 80},
    {"initiatives", "name", 120},
    {"saved_filters", "name", 80},
    {"feedback_items", "reporter_name", 100},
    {"feedback_items", "org_name", 100},
    // Not mirrored: read from the status procedures as they are shown.
    {"user_statuses", "status_text", 100},
    {"user_statuses", "status_emoji", 100},
};

// The user's own draft holds a whole message.
constexpr FieldLimit kNestedLimits[] = {
    {"conversation_state", "draft", kServiceTextLimit},
};

template <size_t N>
const FieldLimit *find(const FieldLimit (&list)[N], const char *table, QStringView key) {
    for (const FieldLimit &f : list) {
        if (std::strcmp(f.table, table) == 0 && key == QLatin1String(f.key)) return &f;
    }
    return nullptr;
}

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
        if (text.size() <= limit) return false;
        const QString cut = cutToCharacters(text, limit);
        if (cut.size() == text.size()) return false;
        value = cut;
        return true;
    }
    if (value.isArray()) {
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
    if (text.size() <= limit) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject() && !doc.isArray()) return false;
    QJsonValue read = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    if (!cutNested(read, limit)) return false;
    value = read;
    return true;
}
}  // namespace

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

int serviceTextLimit(const char *table, QStringView key) {
    const FieldLimit *f = find(kFieldLimits, table, key);
    return f ? f->limit : kServiceFieldLimit;
}

int shortestServiceTextLimit() {
    int shortest = kServiceFieldLimit;
    for (const FieldLimit &f : kFieldLimits) {
        if (f.limit > 0) shortest = std::min(shortest, f.limit);
    }
    for (const FieldLimit &f : kNestedLimits) shortest = std::min(shortest, f.limit);
    return shortest;
}

std::optional<int> declaredTextLimit(const char *table, QStringView key) {
    const FieldLimit *f = find(kFieldLimits, table, key);
    return f ? std::optional<int>(f->limit) : std::nullopt;
}

const char *tableWithLimits(QStringView serviceTable) {
    // The service's names of the tables mirrored under another name.
    static constexpr std::pair<const char *, const char *> kAliases[] = {
        {"profiles", "members"},
        {"org_members", "members"},
        {"org_member_profiles", "members"},
        {"orgs", "org"},
        {"conversation_user_state", "conversation_state"},
        {"unread_counts", "conversation_state"},
    };
    for (const auto &[service, local] : kAliases) {
        if (serviceTable == QLatin1String(service)) return local;
    }
    for (const FieldLimit &f : kFieldLimits) {
        if (serviceTable == QLatin1String(f.table)) return f.table;
    }
    for (const FieldLimit &f : kNestedLimits) {
        if (serviceTable == QLatin1String(f.table)) return f.table;
    }
    return nullptr;
}

int serviceNestedLimit(const char *table, QStringView key) {
    const FieldLimit *f = find(kNestedLimits, table, key);
    return f ? f->limit : kServiceNestedLimit;
}

QString cutToCharacters(const QString &text, qsizetype limit) {
    // A character is one or two code units: a text of no more units than the limit is whole.
    if (text.size() <= limit) return text;
    qsizetype at = 0;
    for (qsizetype n = 0; n < limit && at < text.size(); ++n) {
        at += text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
    }
    return at >= text.size() ? text : text.left(at);
}

ServerRow cutToServiceLimits(const ServerRowMapping &mapping, const ServerRow &row) {
    const char *table = mapping.schema().name;
    const auto &byKey = mapping.resolved().byKey;
    ServerRow out = row;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString key = it.key();
        QJsonValue value = it.value();
        bool changed = false;
        if (value.isString()) {
            const auto fields = byKey.constFind(key);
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
        const auto &[index, value] = row.columns()[i];
        const QString *text = std::get_if<QString>(&value);
        if (!text) continue;
        if (at.jsonText[size_t(index)]) {
            if (!at.jsonChecked[size_t(index)]) continue;
            const QString column = QString::fromLatin1(mapping.schema().columns[size_t(index)].name);
            const qsizetype limit = serviceNestedLimit(table, column);
            if (text->size() <= limit) continue;
            QJsonValue json = *text;
            if (!cutJsonText(json, limit)) continue;
            const QJsonDocument doc = json.isArray() ? QJsonDocument(json.toArray()) : QJsonDocument(json.toObject());
            row.setAt(index, QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
        } else if (const int limit = at.textLimit[size_t(index)]; limit > 0 && text->size() > limit) {
            row.setAt(index, cutToCharacters(*text, limit));
        }
    }
}

}  // namespace vantery::local_db
