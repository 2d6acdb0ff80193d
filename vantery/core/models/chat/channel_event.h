#pragma once

// The structured event a system message carries.

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace vantery {

enum class ChannelEventType {
    joined,
    added,
    left,
    removed,
    renamed,
    descriptionChanged,
    madePrivate,
    madePublic,
    madeOrgWide,
    notOrgWide,
    archived,
    unarchived,
    appAdded,
    appRemoved,
    appAccessRequested,
    appAccessAllowed,
    appAccessDenied,
    messagePinned,
    pinPolicyChanged,
    agentThreadHanded,
    agentItemWaiting,
    agentItemPickedUp,
    agentItemHandedOff,
    agentItemHandedBack,
    agentItemHandoffExpired,
    notesStarted,
    notesStopped,
    notesFailed,
    unknown,
};

// Exact match of a stored name; unknown for anything else (also none).
ChannelEventType parseChannelEventType(const std::optional<QString> &text);
// The stored name ("description_changed", ...); "unknown" for unknown.
QString storedName(ChannelEventType type);

struct ChannelEvent {
    ChannelEventType type = ChannelEventType::unknown;
    std::optional<QString> actor;
    QStringList targets;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QString> app;
    std::optional<QString> message;
    std::optional<QString> thread;
    QStringList needs;
    std::optional<QString> reason;

    // None unless an object with a text "type"; values of the wrong type read as absent.
    static std::optional<ChannelEvent> fromJson(const QJsonValue &value);
    // Keys in the stored order: v, type, actor, targets, from, to, then app, message, thread,
    // needs and reason only when set.
    nlohmann::ordered_json toJson() const;

    bool operator==(const ChannelEvent &other) const;
};

size_t qHash(const ChannelEvent &event, size_t seed = 0);

}  // namespace vantery
