#pragma once

// The order of a conversation's messages and the list the timeline shows.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <memory>
#include <mutex>
#include <optional>

#include "vantery/core/models/chat/message.h"

namespace vantery {

struct MessageCursor {
    qint64 createdAtMicros = 0;
    QString id;

    static MessageCursor of(const Message &message) { return {message.createdAtMicros, message.id}; }
    // By time, then by the ids lower-cased, code unit by code unit.
    int compareTo(const MessageCursor &other) const;
    bool isBefore(const MessageCursor &other) const { return compareTo(other) < 0; }
    // "MessageCursor(<time>, <id>)".
    QString toString() const;

    // Exact: ids that differ only in case are different cursors.
    friend bool operator==(const MessageCursor &, const MessageCursor &) = default;
};

// Immutable: ascending by cursor, one record per id.
class MessageTimeline {
public:
    // Merges `messages` (any order, duplicates allowed) into an empty timeline.
    static MessageTimeline of(const QList<Message> &messages, bool hasMore, const std::optional<QString> &rootId);
    // Wraps a list already sorted and de-duplicated by the caller.
    static MessageTimeline sorted(QList<Message> messages, bool hasMore, const std::optional<QString> &rootId);

    const QList<Message> &messages() const { return _d->messages; }
    bool hasMore() const { return _d->hasMore; }
    const std::optional<QString> &rootId() const { return _d->rootId; }

    std::optional<Message> byId(const QString &id) const;
    std::optional<qsizetype> indexOf(const QString &id) const;
    std::optional<Message> newest() const;
    std::optional<MessageCursor> olderCursor() const;

private:
    struct Data {
        QList<Message> messages;
        bool hasMore = false;
        std::optional<QString> rootId;
        mutable std::once_flag indexed;
        mutable QHash<QString, qsizetype> positions;  // built on the first lookup
    };
    std::shared_ptr<const Data> _d;
    const QHash<QString, qsizetype> &positions() const;
};

enum class MessageRevealOutcome { shown, inThread, notFound, needsConnection };

struct MessageReveal {
    MessageRevealOutcome outcome = MessageRevealOutcome::notFound;
    std::optional<QString> thread;  // only with inThread

    static MessageReveal shown() { return {MessageRevealOutcome::shown, std::nullopt}; }
    static MessageReveal notFound() { return {MessageRevealOutcome::notFound, std::nullopt}; }
    static MessageReveal needsConnection() { return {MessageRevealOutcome::needsConnection, std::nullopt}; }
    static MessageReveal inThread(const QString &root) { return {MessageRevealOutcome::inThread, root}; }
    QString toString() const;

    friend bool operator==(const MessageReveal &, const MessageReveal &) = default;
};

}  // namespace vantery
