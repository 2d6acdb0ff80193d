/*
 * Orders a conversation's messages by time and id and wraps them in a timeline that is not changed
 * afterwards. Loose lists enter through of(), which filters, merges and sorts before handing over
 * to sorted(); lists already in order can go to sorted() directly. Copies of a timeline share one
 * data block, including the id index that the first lookup builds.
 */
#include "vantery/core/models/chat/message_timeline.h"

#include <algorithm>

#include "vantery/core/models/time/timestamp_text.h"

namespace vantery {

// The id decides only between equal times. Ids that differ just in case compare as 0 here although
// operator== tells them apart, so 0 does not mean equal cursors.
int MessageCursor::compareTo(const MessageCursor &other) const {
    if (createdAtMicros != other.createdAtMicros) {
        return createdAtMicros < other.createdAtMicros ? -1 : 1;
    }
    return QString::compare(id.toLower(), other.id.toLower(), Qt::CaseSensitive);
}

QString MessageCursor::toString() const {
    return QStringLiteral("MessageCursor(") + formatTimestampMicros(createdAtMicros) + QStringLiteral(", ") + id +
           QLatin1Char(')');
}

MessageTimeline MessageTimeline::of(const QList<Message> &messages, bool hasMore, const std::optional<QString> &rootId) {
    QHash<QString, qsizetype> at;
    QList<Message> merged;
    for (const Message &m : messages) {
        // With no `rootId` this keeps the messages without a parent; with one, the direct replies
        // to it.
        if (m.parentId != rootId) {
            continue;
        }
        const auto held = at.constFind(m.id);
        if (held == at.cend()) {
            at.insert(m.id, merged.size());
            merged.append(m);
        } else {
            // A later duplicate replaces the earlier record in its place, after taking over what
            // withKnownExtras() keeps from it.
            merged[*held] = m.withKnownExtras(merged[*held]);
        }
    }
    // Lower-cased ids are computed once per message, not once per comparison.
    QList<std::pair<MessageCursor, qsizetype>> keys;
    keys.reserve(merged.size());
    for (qsizetype i = 0; i < merged.size(); ++i) {
        keys.append({MessageCursor{merged[i].createdAtMicros, merged[i].id.toLower()}, i});
    }
    // Must order as compareTo() does; the ids are lower-cased already. The stable sort keeps input
    // order for ids that differ only in case.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
        if (a.first.createdAtMicros != b.first.createdAtMicros) {
            return a.first.createdAtMicros < b.first.createdAtMicros;
        }
        return a.first.id < b.first.id;
    });
    QList<Message> out;
    out.reserve(merged.size());
    for (const auto &k : keys) {
        out.append(merged[k.second]);
    }
    return sorted(std::move(out), hasMore, rootId);
}

// Does not sort or check. newest() and olderCursor() read the ends of the list, so a list in
// another order would give wrong answers.
MessageTimeline MessageTimeline::sorted(QList<Message> messages, bool hasMore, const std::optional<QString> &rootId) {
    MessageTimeline t;
    auto d = std::make_shared<Data>();
    d->messages = std::move(messages);
    d->hasMore = hasMore;
    d->rootId = rootId;
    t._d = std::move(d);
    return t;
}

const QHash<QString, qsizetype> &MessageTimeline::positions() const {
    // call_once lets threads that share this data look up at the same time: one fills the hash and
    // the others wait. Keys are exact ids, so lookups are case-sensitive.
    std::call_once(_d->indexed, [this] {
        _d->positions.reserve(_d->messages.size());
        for (qsizetype i = 0; i < _d->messages.size(); ++i) {
            _d->positions.insert(_d->messages[i].id, i);
        }
    });
    return _d->positions;
}

std::optional<Message> MessageTimeline::byId(const QString &id) const {
    const std::optional<qsizetype> i = indexOf(id);
    return i ? std::optional<Message>(_d->messages[*i]) : std::nullopt;
}

std::optional<qsizetype> MessageTimeline::indexOf(const QString &id) const {
    const auto &p = positions();
    const auto it = p.constFind(id);
    return it == p.cend() ? std::nullopt : std::optional<qsizetype>(*it);
}

std::optional<Message> MessageTimeline::newest() const {
    return _d->messages.isEmpty() ? std::nullopt : std::optional<Message>(_d->messages.last());
}

// The first message is the oldest one held. A cursor comes back even when hasMore() is false.
std::optional<MessageCursor> MessageTimeline::olderCursor() const {
    return _d->messages.isEmpty() ? std::nullopt : std::optional<MessageCursor>(MessageCursor::of(_d->messages.first()));
}

QString MessageReveal::toString() const {
    // Indexed by the enum's value, so the names must stay in the order of MessageRevealOutcome.
    static const char *names[] = {"shown", "inThread", "notFound", "needsConnection"};
    return QStringLiteral("MessageReveal(") + QLatin1String(names[int(outcome)]) + QStringLiteral(", thread: ") +
           (thread ? *thread : QStringLiteral("null")) + QLatin1Char(')');
}

}  // namespace vantery
