/*
 * Reads a channel event from JSON, writes it back, and compares and hashes it. One name table
 * serves both directions, with a name's position being its enum value. Reading is lenient: only a
 * value that is no object or has no text type gives no event, and other fields of the wrong type
 * count as absent.
 */
#include "vantery/core/models/chat/channel_event.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace vantery {

namespace {
// The order must follow ChannelEventType, as an index is cast straight to the enum.
constexpr const char *kNames[] = {
    "joined",
    "added",
    "left",
    "removed",
    "renamed",
    "description_changed",
    "made_private",
    "made_public",
    "made_org_wide",
    "not_org_wide",
    "archived",
    "unarchived",
    "app_added",
    "app_removed",
    "app_access_requested",
    "app_access_allowed",
    "app_access_denied",
    "message_pinned",
    "pin_policy_changed",
    "agent_thread_handed",
    "agent_item_waiting",
    "agent_item_picked_up",
    "agent_item_handed_off",
    "agent_item_handed_back",
    "agent_item_handoff_expired",
    "notes_started",
    "notes_stopped",
    "notes_failed",
};
constexpr int kNamed = int(sizeof(kNames) / sizeof(kNames[0]));
// Catches a name or enum value added on one side only, but not two entries in the wrong order.
static_assert(kNamed == int(ChannelEventType::unknown));

std::optional<QString> textOf(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    // A missing key, null and a number all give none, while an empty string stays a present value.
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

nlohmann::ordered_json jsonOf(const std::optional<QString> &v) {
    return v ? nlohmann::ordered_json(v->toStdString()) : nlohmann::ordered_json(nullptr);
}
}  // namespace

ChannelEventType parseChannelEventType(const std::optional<QString> &text) {
    if (text) {
        for (int i = 0; i < kNamed; ++i) {
            if (*text == QLatin1String(kNames[i])) {
                return ChannelEventType(i);
            }
        }
    }
    return ChannelEventType::unknown;
}

QString storedName(ChannelEventType type) {
    const int i = int(type);
    // The value unknown equals kNamed, one past the table, so it must not be used as an index.
    return i < kNamed ? QString::fromLatin1(kNames[i]) : QStringLiteral("unknown");
}

std::optional<ChannelEvent> ChannelEvent::fromJson(const QJsonValue &value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    const std::optional<QString> type = textOf(o, "type");
    if (!type) {
        return std::nullopt;
    }
    ChannelEvent e;
    // An unfamiliar type still gives an event, but its text is not kept: toJson() then writes
    // "unknown".
    e.type = parseChannelEventType(type);
    e.actor = textOf(o, "actor");
    e.from = textOf(o, "from");
    e.to = textOf(o, "to");
    e.app = textOf(o, "app");
    e.message = textOf(o, "message");
    e.thread = textOf(o, "thread");
    e.reason = textOf(o, "reason");
    // toArray() gives an empty array for a missing or wrong value, so the loop simply does not
    // run.
    for (const QJsonValue &t : o.value(QLatin1String("targets")).toArray()) {
        if (t.isString()) {
            e.targets.append(t.toString());
        }
    }
    for (const QJsonValue &t : o.value(QLatin1String("needs")).toArray()) {
        // Empty texts are dropped here but kept in targets.
        if (t.isString() && !t.toString().isEmpty()) {
            e.needs.append(t.toString());
        }
    }
    return e;
}

nlohmann::ordered_json ChannelEvent::toJson() const {
    // An ordered_json keeps keys in the order they are added, so moving these lines changes the
    // written text.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["v"] = 1;
    j["type"] = storedName(type).toStdString();
    // An absent actor, from or to is written as null, whereas the fields from app on are left out
    // when absent.
    j["actor"] = jsonOf(actor);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString &t : targets) {
        list.push_back(t.toStdString());
    }
    j["targets"] = list;
    j["from"] = jsonOf(from);
    j["to"] = jsonOf(to);
    if (app) {
        j["app"] = app->toStdString();
    }
    if (message) {
        j["message"] = message->toStdString();
    }
    if (thread) {
        j["thread"] = thread->toStdString();
    }
    if (!needs.isEmpty()) {
        nlohmann::ordered_json n = nlohmann::ordered_json::array();
        for (const QString &t : needs) {
            n.push_back(t.toStdString());
        }
        j["needs"] = n;
    }
    if (reason) {
        j["reason"] = reason->toStdString();
    }
    return j;
}

// needs is compared as joined text, and qHash joins it the same way; change both together so that
// equal events keep equal hashes.
bool ChannelEvent::operator==(const ChannelEvent &o) const {
    return type == o.type && actor == o.actor && targets == o.targets && from == o.from && to == o.to &&
           app == o.app && message == o.message && thread == o.thread &&
           needs.join(QLatin1Char(',')) == o.needs.join(QLatin1Char(',')) && reason == o.reason;
}

size_t qHash(const ChannelEvent &e, size_t seed) {
    // Only the number of targets enters the hash. Events that differ just in target texts share a
    // hash and are told apart by the comparison.
    auto h = [](const std::optional<QString> &v) { return v ? qHash(*v) : size_t(0x9e37); };
    return qHashMulti(seed, int(e.type), h(e.actor), h(e.from), h(e.to), h(e.app), h(e.message), h(e.thread),
                      e.needs.join(QLatin1Char(',')), h(e.reason), e.targets.size());
}

}  // namespace vantery
