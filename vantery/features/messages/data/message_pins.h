#pragma once

// Pinned messages: who may pin, which messages can be pinned, the pins of a conversation as
// the local database holds them, and the pin calls. Pin writes are never queued: they go to
// the backend while the user waits, and the local copy follows the backend's answer.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/messages/data/message_watch.h"

namespace vantery {
class SupabaseClient;
}
namespace vantery::local_db {
class OrgDatabase;
}
namespace vantery::sync {
class SyncEngine;
}

namespace vantery::messages {

enum class PinPolicy { everyone, managers };
// "managers" gives managers; anything else, or nothing, gives everyone.
PinPolicy parsePinPolicy(const std::optional<QString> &value);
QString pinPolicyName(PinPolicy policy);

enum class ChannelRole { member, manager };

// The parts of a conversation that decide who may pin in it.
struct PinPlace {
    bool direct = false;
    bool archived = false;
    PinPolicy policy = PinPolicy::everyone;
};

// `role` is none when the user is not a member of the conversation.
bool canPinIn(std::optional<ChannelRole> role, const PinPlace &place, OrgRole orgRole);
bool isPinnableMessage(const Message &message);

enum class PinTarget { live, deleted, unknown };

struct MessagePin {
    QString messageId;
    QString conversationId;
    std::optional<QString> pinnedBy;
    std::optional<QString> pinnedByApp;
    QDateTime pinnedAt;
    bool operator==(const MessagePin &) const = default;
};

class ConversationPins {
public:
    ConversationPins() = default;
    ConversationPins(QList<MessagePin> pins, std::optional<QDateTime> seenAt);
    static ConversationPins empty() { return {}; }

    const QList<MessagePin> &pins() const { return _pins; }  // newest first
    const std::optional<QDateTime> &seenAt() const { return _seenAt; }
    int count() const { return int(_pins.size()); }
    // Own pins are never new; others are new when pinned strictly after `since` (the seen time by
    // default), or when there is no such time.
    bool isNew(const MessagePin &pin, const QString &currentUserId,
               std::optional<std::optional<QDateTime>> since = std::nullopt) const;
    int newCount(const QString &currentUserId) const;
    bool hasNew(const QString &currentUserId) const;
    const MessagePin *of(const QString &messageId) const;

    bool operator==(const ConversationPins &other) const {
        return _seenAt == other._seenAt && _pins == other._pins;
    }

private:
    QList<MessagePin> _pins;
    std::optional<QDateTime> _seenAt;
    QHash<QString, qsizetype> _index;
};

size_t qHash(const MessagePin &pin, size_t seed = 0);
size_t qHash(const ConversationPins &pins, size_t seed = 0);

struct PinnedMessage {
    MessagePin pin;
    std::optional<Message> message;  // absent while not stored on this device
    bool operator==(const PinnedMessage &) const = default;
};

struct PinResult {
    bool pinned = false;
    std::optional<QDateTime> pinnedAt;
    std::optional<QString> pinnedBy;
    // False when the answer was not an object: it says nothing about the pin, so the local copy
    // is left as it is.
    bool answered = true;
    // An answer that is not an object reads as an empty one.
    static PinResult fromJson(const QJsonValue &answer);
};

using ConversationPinsValue = LiveValue<ConversationPins>;

class MessagePinSource {
public:
    virtual ~MessagePinSource() = default;
    virtual std::unique_ptr<ConversationPinsValue> watch(QString conversationId) = 0;
};

// The pins of one conversation and the user's pins-seen time, re-read when pins, the
// conversation's state or messages change. Pins of locally deleted messages are left out; pins
// of messages not stored here stay.
class LocalMessagePinSource final : public MessagePinSource {
public:
    explicit LocalMessagePinSource(std::shared_ptr<local_db::OrgDatabase> db) : _db(std::move(db)) {}
    std::unique_ptr<ConversationPinsValue> watch(QString conversationId) override;

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
};

class MessagePinRepository {
public:
    virtual ~MessagePinRepository() = default;
    virtual QCoro::Task<PinResult> setPinned(QString conversationId, QString messageId, bool pinned) = 0;
    virtual QCoro::Task<void> setPolicy(QString conversationId, PinPolicy policy) = 0;
    // The new pins-seen time, none when the answer holds no time.
    virtual QCoro::Task<std::optional<QDateTime>> markSeen(QString conversationId) = 0;
};

// The three pin procedures, each bounded by the request limits.
class SupabaseMessagePinRepository final : public MessagePinRepository {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseMessagePinRepository(ClientReader client, RequestLimits limits);

    QCoro::Task<PinResult> setPinned(QString conversationId, QString messageId, bool pinned) override;
    QCoro::Task<void> setPolicy(QString conversationId, PinPolicy policy) override;
    QCoro::Task<std::optional<QDateTime>> markSeen(QString conversationId) override;

private:
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject params);
    ClientReader _client;
    RequestLimits _limits;
};

struct OnlineMessagePinConfig {
    std::shared_ptr<MessagePinRepository> remote;
    std::function<ConnectivityState()> connectivity;
    std::shared_ptr<local_db::OrgDatabase> db;  // none without an open organisation
    std::optional<QString> orgId;
    // The organisation's engine at the moment of use; may give null.
    std::function<std::shared_ptr<sync::SyncEngine>()> syncEngine;
    std::function<QDateTime()> now;
};

// What the app uses: refuses at once while offline, brings the local copy up to date after the
// backend agreed, then asks for a pull.
class OnlineMessagePinRepository final : public MessagePinRepository {
public:
    explicit OnlineMessagePinRepository(OnlineMessagePinConfig config) : _c(std::move(config)) {}

    QCoro::Task<PinResult> setPinned(QString conversationId, QString messageId, bool pinned) override;
    QCoro::Task<void> setPolicy(QString conversationId, PinPolicy policy) override;
    QCoro::Task<std::optional<QDateTime>> markSeen(QString conversationId) override;

    // Ends when the pull after a change has ended (tests).
    QCoro::Task<void> refresh();

private:
    void requireOnline() const;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    OnlineMessagePinConfig _c;
};

// The "needs_connection" refusal of online-only calls.
AppException needsConnectionError();

// Writes a pin the backend confirmed as a local row (an existing row is kept), or removes the
// message's pin rows when it says not pinned.
QCoro::Task<void> applyPinResult(local_db::OrgDatabase &db, PinResult result, QString conversationId,
                                 QDateTime fetchedAt, QString messageId, std::optional<QString> orgId);

AppException mapPinError(const std::exception_ptr &error);

constexpr int kPinLimit = 100;

}  // namespace vantery::messages
