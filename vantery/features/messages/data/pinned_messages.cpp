/*
 * Builds the live values that show a conversation's pins. For the list, a follower listens to the
 * pins and keeps one watch on the local rows of the pinned messages; a change in either publishes
 * the list again, and ids without a row are requested in the background. For a single pin, the row
 * watch alone decides between live, deleted and unknown, with one fetch to settle the case where
 * no row exists. The returned value owns its sources, and the background work has to cope with
 * that value being gone when it resumes.
 */
#include "vantery/features/messages/data/pinned_messages.h"

#include <QtCore/QPointer>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/messages/data/local_message_repository.h"

namespace vantery::messages {

namespace {

QList<PinnedMessage> withoutMessages(const ConversationPins &pins) {
    QList<PinnedMessage> out;
    for (const MessagePin &p : pins.pins()) {
        out.append(PinnedMessage{p, std::nullopt});
    }
    return out;
}

// Runs detached, so it takes the store and the set by shared pointer. After an error the ids leave
// `asked` again and a later row change may request them; ids that the answer merely lacks stay
// marked and are not requested twice.
QCoro::Task<void> fetchMissing(std::shared_ptr<LocalMessageRepository> store, QStringList ids,
                               std::shared_ptr<QSet<QString>> asked) {
    try {
        co_await store->fetchByIds(ids);
    } catch (...) {
        for (const QString &id : ids) {
            asked->remove(id);
        }
        logSafe(QStringLiteral("pins: fetching pinned messages failed"), std::current_exception());
    }
}

QCoro::Task<void> fetchTarget(std::shared_ptr<LocalMessageRepository> store, QString id,
                              std::function<bool()> offline, QPointer<PinTargetValue> target) {
    try {
        QStringList ids{id};
        const QList<Message> found = co_await store->fetchByIds(std::move(ids));
        bool has = false;
        for (const Message &m : found) {
            has = has || m.id == id;
        }
        // Absence counts as deletion only while online, so the connection is tested again after
        // the wait. The target is a QPointer because its watcher may have been destroyed in the
        // meantime.
        if (!has && !(offline && offline()) && target) {
            target->publish(PinTarget::deleted);
        }
    } catch (...) {
        logSafe(QStringLiteral("pins: fetching a pinned message failed"), std::current_exception());
    }
}

// Follows the pins, and under them the local rows of the pinned messages.
class PinnedMessagesFollower : public QObject {
public:
    PinnedMessagesFollower(PinnedMessagesValue *target, ConversationPinsValue *pins,
                           std::shared_ptr<LocalMessageRepository> store, std::function<bool()> offline,
                           std::shared_ptr<QSet<QString>> asked)
        : _target(target), _pins(pins), _store(std::move(store)), _offline(std::move(offline)), _asked(std::move(asked)) {
        connect(pins, &LiveValueBase::valueChanged, this, [this] { onPins(); });
        if (pins->hasValue()) {
            onPins();
        }
    }

private:
    void onPins() {
        const ConversationPins &pins = _pins->value();
        // Dropping the old row watch first also ends its connection, so rows of an earlier pin set
        // can't reach onRows.
        _rows.reset();
        if (pins.count() == 0) {
            _target->publish({});
            return;
        }
        if (!_store) {
            _target->publish(withoutMessages(pins));
            return;
        }
        QSet<QString> ids;
        for (const MessagePin &p : pins.pins()) {
            ids.insert(p.messageId);
        }
        _rows = _store->watchByIds(ids);
        MessagesValue *rows = _rows.get();
        connect(rows, &LiveValueBase::valueChanged, this, [this, rows] { onRows(rows); });
        // A watch that already holds a value may not signal soon, so that value is used at once.
        if (rows->hasValue()) {
            onRows(rows);
        }
    }

    void onRows(MessagesValue *rows) {
        const ConversationPins &pins = _pins->value();
        QHash<QString, Message> found;
        for (const Message &m : rows->value()) {
            found.insert(m.id, m);
        }
        QStringList missing;
        for (const MessagePin &p : pins.pins()) {
            // With pins A, B and C, a row for A and B already in `asked`, only C is requested.
            if (!found.contains(p.messageId) && !_asked->contains(p.messageId)) {
                missing.append(p.messageId);
            }
        }
        if (!missing.isEmpty() && !(_offline && _offline())) {
            // Ids are marked before the fetch starts: a second row change during the fetch then
            // skips them, and a failure can still unmark them. Offline nothing is marked, so a
            // later change tries again.
            for (const QString &id : missing) {
                _asked->insert(id);
            }
            auto job = fetchMissing(_store, missing, _asked);
            Q_UNUSED(job);
        }
        QList<PinnedMessage> out;
        for (const MessagePin &p : pins.pins()) {
            const auto it = found.constFind(p.messageId);
            // The list keeps the order of the pins, and a pin without a row stays in it with an
            // empty message.
            out.append(PinnedMessage{p, it == found.constEnd() ? std::nullopt : std::optional<Message>(*it)});
        }
        _target->publish(std::move(out));
    }

    PinnedMessagesValue *_target;
    ConversationPinsValue *_pins;
    std::shared_ptr<LocalMessageRepository> _store;
    std::function<bool()> _offline;
    std::shared_ptr<QSet<QString>> _asked;
    std::unique_ptr<MessagesValue> _rows;
};

}  // namespace

std::unique_ptr<PinnedMessagesValue> watchPinnedMessages(std::unique_ptr<ConversationPinsValue> pins,
                                                         std::shared_ptr<LocalMessageRepository> store,
                                                         std::function<bool()> offline,
                                                         std::shared_ptr<QSet<QString>> asked) {
    auto value = std::make_unique<PinnedMessagesValue>();
    // Without a shared set, repeated requests are prevented only within this one list.
    if (!asked) {
        asked = std::make_shared<QSet<QString>>();
    }
    auto follower = std::make_unique<PinnedMessagesFollower>(value.get(), pins.get(), std::move(store),
                                                             std::move(offline), std::move(asked));
    // The follower works with raw pointers to the value and the pins, so both it and the pins are
    // handed to the value and live as long as it does.
    value->keep(std::move(follower));
    value->keep(std::move(pins));
    return value;
}

std::unique_ptr<PinTargetValue> watchPinTarget(QString messageId, std::shared_ptr<LocalMessageRepository> store,
                                               std::function<bool()> offline) {
    auto value = std::make_unique<PinTargetValue>();
    if (!store) {
        value->publish(PinTarget::unknown);
        return value;
    }
    std::unique_ptr<MessagesValue> rows = store->watchByIds({messageId});
    MessagesValue *raw = rows.get();
    QPointer<PinTargetValue> target(value.get());
    // The flag is shared so that the const lambda, and each copy of it, can record that the
    // request went out.
    auto requested = std::make_shared<bool>(false);
    const auto onRows = [raw, target, requested, store, offline, messageId] {
        if (!target) {
            return;
        }
        for (const Message &m : raw->value()) {
            if (m.id == messageId) {
                // A stored row with `deletedAt` set already proves deletion, so no fetch is
                // needed.
                target->publish(m.deletedAt ? PinTarget::deleted : PinTarget::live);
                return;
            }
        }
        // Listeners get unknown at once; the fetch below can turn it into deleted later.
        target->publish(PinTarget::unknown);
        if (!*requested && !(offline && offline())) {
            *requested = true;
            auto job = fetchTarget(store, messageId, offline, target);
            Q_UNUSED(job);
        }
    };
    QObject::connect(raw, &LiveValueBase::valueChanged, value.get(), onRows);
    value->keep(std::move(rows));
    return value;
}

}  // namespace vantery::messages
