#pragma once

// A channel or direct conversation, the signed-in user's state of it, and the sectioned list
// every conversation screen reads. Times are microseconds since the epoch.

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantery::conversations {

enum class ConversationKind { channel, dm };
// "dm" gives dm; any other value, none included, gives channel.
ConversationKind parseConversationKind(const std::optional<QString> &text);

enum class NotifyLevel { all, mentions, none };
QString notifyLevelName(NotifyLevel level);
// "mentions" and "none" by name; anything else, none included, is all.
NotifyLevel parseNotifyLevel(const std::optional<QString> &text);

enum class PinPolicy { everyone, managers };
PinPolicy parsePinPolicy(const std::optional<QString> &text);

// A backend row value of the wrong type, or a time text that does not parse.
class ConversationRowError : public std::runtime_error {
public:
    explicit ConversationRowError(QString field_) : std::runtime_error("conversation row error"), field(std::move(field_)) {}
    QString field;
};

struct Conversation {
    QString id;
    QString orgId;
    ConversationKind kind = ConversationKind::channel;
    std::optional<QString> name;
    std::optional<QString> description;
    bool isPrivate = false;
    bool isOrgWide = false;
    bool isArchived = false;
    std::optional<qint64> lastMessageAt;
    std::optional<QString> createdBy;
    std::optional<qint64> createdAt;
    PinPolicy pinPolicy = PinPolicy::everyone;
    std::optional<QString> agentAppId;

    bool isDm() const { return kind == ConversationKind::dm; }
    // From a backend row; throws ConversationRowError naming the first bad field.
    static Conversation fromRow(const QJsonObject &row);
    friend bool operator==(const Conversation &, const Conversation &) = default;
};

struct ConversationSummary {
    Conversation conversation;
    qint64 unreadCount = 0;
    qint64 mentionCount = 0;
    qint64 threadUnreadCount = 0;
    qint64 threadMentionCount = 0;
    std::optional<qint64> lastReadAt;
    bool hasDraft = false;
    int pendingSends = 0;
    int failedSends = 0;
    NotifyLevel notifyLevel = NotifyLevel::all;
    std::optional<QString> pinRank;
    QStringList participantIds;

    const QString &id() const { return conversation.id; }
    bool isPinned() const { return pinRank.has_value(); }
    bool isMuted() const { return notifyLevel == NotifyLevel::none; }
    ConversationSummary withOutbox(int failed, int pending) const;
    // What "recent" sorts by: last message, else last read, else creation, else 0.
    qint64 activityAt() const;
    friend bool operator==(const ConversationSummary &, const ConversationSummary &) = default;
};

// The four lists, each already ordered. Shared so that an unchanged list is the same object.
struct ConversationListData {
    std::vector<ConversationSummary> channels;
    std::vector<ConversationSummary> dms;
    std::vector<Conversation> joinable;
    std::vector<Conversation> archived;
    // The organisation's first load has not ended yet: an empty list may only be waiting.
    bool firstLoadPending = false;

    bool isEmpty() const { return channels.empty() && dms.empty() && joinable.empty() && archived.empty(); }
    // A member conversation with that id (channels first); never a joinable or archived one.
    const ConversationSummary *byId(const QString &conversationId) const;
    friend bool operator==(const ConversationListData &, const ConversationListData &) = default;
};
using ConversationListPtr = std::shared_ptr<const ConversationListData>;

enum class ConversationSort { alphabetical, recent };

struct ConversationListOrder {
    ConversationSort channels = ConversationSort::alphabetical;
    ConversationSort dms = ConversationSort::recent;

    ConversationListOrder copyWith(std::optional<ConversationSort> channels_ = std::nullopt,
                                   std::optional<ConversationSort> dms_ = std::nullopt) const;
    QJsonObject toJson() const;
    // Accepts anything: a non-object is an empty object; unknown values take their defaults.
    static ConversationListOrder fromJson(const QJsonValue &json);
    friend bool operator==(const ConversationListOrder &, const ConversationListOrder &) = default;
};

QString listOrderPrefsKey(const QString &userId);
QString listOrderPendingPrefsKey(const QString &userId);

// Microseconds of an ISO 8601 date-time; none when it does not parse.
std::optional<qint64> isoToMicros(const QString &text);

}  // namespace vantery::conversations
