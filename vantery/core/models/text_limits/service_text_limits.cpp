#include "vantery/core/models/text_limits/service_text_limits.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "vantery/core/models/chat/message.h"

namespace vantery::text_limits {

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

}  // namespace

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

}  // namespace vantery::text_limits
