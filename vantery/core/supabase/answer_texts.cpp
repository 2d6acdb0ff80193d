#include "vantery/core/supabase/answer_texts.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <algorithm>

#include "vantery/core/models/text_limits/service_text_limits.h"

namespace vantery {

namespace {
struct KeyLimit {
    const char *key;
    int limit;
};

// Keys that mean one field wherever an answer holds them, at the service's limit for it; and
// the long texts and credentials, at theirs.
constexpr KeyLimit kKeyLimits[] = {
    {"display_name", 100},
    {"sender_name", 100},
    {"reporter_name", 100},
    {"channel_name", 100},
    {"conversation_name", 100},
    {"org_name", 100},
    {"email", 320},
    {"time_zone", 64},
    {"emoji", 100},
    {"status_text", 100},
    {"status_emoji", 100},
    {"file_name", 255},
    {"title", 255},
    {"body", kAnswerLongTextLimit},
    {"code", kAnswerLongTextLimit},
    {"description", kAnswerLongTextLimit},
    {"notes", kAnswerLongTextLimit},
    {"meeting_notes", kAnswerLongTextLimit},
    {"summary", kAnswerLongTextLimit},
    {"markdown", kAnswerLongTextLimit},
    {"content", kAnswerLongTextLimit},
    {"access_token", kAnswerTokenLimit},
    {"refresh_token", kAnswerTokenLimit},
    {"token", kAnswerTokenLimit},
    {"url", kAnswerTokenLimit},
    {"signed_url", kAnswerTokenLimit},
    {"signedURL", kAnswerTokenLimit},
    {"upload_url", kAnswerTokenLimit},
};

// Procedures whose answer is rows of one table (a row, a list of rows).
constexpr std::pair<const char *, const char *> kProcedureRows[] = {
    {"send_message", "messages"},        {"edit_message", "messages"},          {"create_poll", "messages"},
    {"forward_message", "messages"},     {"messages_around", "messages"},       {"join_channel", "conversations"},
    {"create_channel", "conversations"}, {"get_or_create_dm", "conversations"},
    {"create_app", "apps"},              {"update_app", "apps"},                {"set_app_scopes", "apps"},
    {"set_app_delivery", "apps"},        {"set_app_channel_policy", "apps"},    {"set_app_disabled", "apps"},
    {"resume_app", "apps"},
};

// No list names a shorter limit.
qsizetype shortestLimit() {
    static const qsizetype shortest = [] {
        int n = text_limits::shortestServiceTextLimit();
        for (const KeyLimit &k : kKeyLimits) n = std::min(n, k.limit);
        return qsizetype(n);
    }();
    return shortest;
}

int keyLimit(QStringView key) {
    for (const KeyLimit &k : kKeyLimits) {
        if (key == QLatin1String(k.key)) return k.limit;
    }
    return kAnswerTextLimit;
}

// Where a value sits: in a row of `table` (null: no table's row), under `key`; inside a field's
// JSON every text takes `nested` (0: not inside one).
struct Place {
    const char *table = nullptr;
    QStringView key;
    int nested = 0;
};

bool cutValue(QJsonValue &value, const Place &at);

// One object: each member by its own key. At a row, a member named by a table holds that
// table's rows, and one holding JSON is the field's JSON, its texts at the field's nested limit.
bool cutObject(QJsonObject &object, const Place &at) {
    bool changed = false;
    for (auto it = object.begin(); it != object.end();) {
        if (it.key().size() > kAnswerTextLimit) {
            it = object.erase(it);
            changed = true;
            continue;
        }
        const QString key = it.key();
        QJsonValue v = it.value();
        Place inner{at.table, key, at.nested};
        if (!at.nested && (v.isObject() || v.isArray())) {
            if (const char *embedded = text_limits::tableWithLimits(key)) {
                inner = Place{embedded, {}, 0};
            } else if (at.table) {
                inner.nested = text_limits::serviceNestedLimit(at.table, key);
            }
        }
        if (cutValue(v, inner)) {
            it.value() = v;
            changed = true;
        }
        ++it;
    }
    return changed;
}

bool cutArray(QJsonArray &array, const Place &at) {
    bool changed = false;
    for (qsizetype i = 0; i < array.size(); ++i) {
        QJsonValue v = array.at(i);
        if (cutValue(v, at)) {
            array.replace(i, v);
            changed = true;
        }
    }
    return changed;
}

// A JSON text past its limit is cut inside and written again, so that it still reads as JSON.
bool cutJsonText(QJsonValue &value, const Place &at) {
    const QString text = value.toString();
    const QStringView head = QStringView(text).trimmed();
    if (head.isEmpty() || (head.front() != u'{' && head.front() != u'[')) return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) return false;
    QJsonValue read = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    // Inside, as inside a field's JSON, every text takes the field's nested limit.
    Place inner = at;
    if (!inner.nested) inner.nested = at.table ? text_limits::serviceNestedLimit(at.table, at.key) : kAnswerTextLimit;
    cutValue(read, inner);
    value = QString::fromUtf8(read.isObject() ? QJsonDocument(read.toObject()).toJson(QJsonDocument::Compact)
                                              : QJsonDocument(read.toArray()).toJson(QJsonDocument::Compact));
    return true;
}

bool cutValue(QJsonValue &value, const Place &at) {
    if (value.isString()) {
        // Most texts are shorter than any limit: the lists are not looked at for them.
        const qsizetype size = value.toString().size();
        if (size <= shortestLimit()) return false;
        const int limit = at.nested         ? at.nested
                          : at.key.isNull() ? kAnswerTokenLimit
                                            : answerTextLimit(at.table, at.key);
        if (limit == 0 || size <= limit) return false;
        if (cutJsonText(value, at) && value.toString().size() <= kAnswerLongTextLimit) return true;
        const QString text = value.toString();
        const QString cut = text_limits::cutToCharacters(text, limit);
        if (cut.size() == text.size()) return false;
        value = cut;
        return true;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        if (!cutArray(array, at)) return false;
        value = array;
        return true;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        if (!cutObject(object, at)) return false;
        value = object;
        return true;
    }
    return false;
}

const char *tableOfProcedure(const QString &name) {
    for (const auto &[procedure, table] : kProcedureRows) {
        if (name == QLatin1String(procedure)) return table;
    }
    return nullptr;
}
}  // namespace

int answerTextLimit(const char *table, QStringView key) {
    if (table) {
        if (const std::optional<int> declared = text_limits::declaredTextLimit(table, key)) return *declared;
    }
    return keyLimit(key);
}

const char *answerRowsOf(AnswerOf of, const QString &name) {
    return of == AnswerOf::table       ? text_limits::tableWithLimits(name)
           : of == AnswerOf::procedure ? tableOfProcedure(name)
                                       : nullptr;
}

void cutAnswerTexts(QJsonValue &answer, AnswerOf of, const QString &name) {
    const char *table = answerRowsOf(of, name);
    // The answer itself is a row, a list of rows, or one bare value.
    cutValue(answer, Place{table, {}, 0});
}

}  // namespace vantery
