/*
 * Wires up a complete device around a test organisation, so a store test can seed rows, call the
 * store and inspect the outbox. StoreDevice builds the queue, then the backend store, then the
 * local store that uses both, and takes the local store down before the queue. row and reaction
 * write straight to the tables, past the store and the outbox, and clock is the time the store
 * sees, which stands still until a test calls tick.
 */
#pragma once

// Bob's device for the message store's tests: his encrypted organisation database, an outbox
// queue that stays offline (entries wait, as on a device without network), the backend store
// over his signed-in client and a realtime feed in memory. Test code only.

#include <QtCore/QJsonArray>
#include <QtCore/QUuid>

#include "tests/support/fake_realtime_feed.h"
#include "tests/support/signed_in_org.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/messages/data/supabase_message_repository.h"

// gtest finds PrintTo through the namespace of the argument's type. QString is global, so this has
// to stay outside the vantery namespaces.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::messages::test_support {

using local_db::SqlArgs;
using vantery::test::await;

inline QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

struct StoreDevice {
    // The first member, so it is destroyed last, after everything built on its database and
    // client.
    vantery::test::SignedInOrg org{QStringLiteral("bob@example.test"), QStringLiteral("bob-pass-1"),
                                   vantery::test::kBobId};
    std::shared_ptr<vantery::test::FakeRealtimeFeed> feed = std::make_shared<vantery::test::FakeRealtimeFeed>();
    std::shared_ptr<outbox::OutboxQueue> queue;
    std::shared_ptr<SupabaseMessageRepository> remote;
    std::unique_ptr<LocalMessageRepository> store;
    qint64 clock = 0;

    StoreDevice() {
        queue = std::make_shared<outbox::OutboxQueue>(org.db, outbox::OutboxHandlerList{}, vantery::test::kOrgId,
                                                      org.time->nowFn(), nullptr, org.time);
        SupabaseClient *client = org.client.get();
        // The client is captured as a raw pointer that org owns, so org has to outlive remote.
        remote = std::make_shared<SupabaseMessageRepository>([client] { return client; }, feed);
        clock = local_db::toMicros(org.time->now());
        LocalMessageRepositoryConfig c;
        c.db = org.db;
        c.outbox = queue;
        c.orgId = vantery::test::kOrgId;
        c.userId = vantery::test::kBobId;
        c.remote = remote;
        // Reads the member at each call, so a tick takes effect at once; the captured this ties
        // the store to this very object.
        c.now = [this] { return local_db::fromMicros(clock); };
        store = std::make_unique<LocalMessageRepository>(std::move(c));
    }
    ~StoreDevice() {
        // The store goes first because it uses the queue. dispose is awaited while org, and with
        // it the database, is still alive.
        store.reset();
        await(queue->dispose());
    }

    // Moves the store's clock one millisecond on.
    qint64 tick() { return clock += 1000; }

    // A stored message row; `extra` columns as "col" -> value.
    void row(const QString &id, qint64 createdAt, const QString &kind = QStringLiteral("text"),
             const std::optional<QString> &parent = std::nullopt, const QString &conversation = vantery::test::kGeneralId,
             const QString &sender = vantery::test::kAliceId) {
        // Neither the parent's reply_count nor the outbox changes, unlike with a reply sent
        // through the store.
        org.exec(QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, parent_id, "
                                "created_at, local_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'synced')"),
                 {id, vantery::test::kOrgId, conversation, sender, kind, QStringLiteral("body ") + id,
                  parent ? local_db::SqlValue(*parent) : local_db::SqlValue(nullptr), createdAt});
    }
    void reaction(const QString &id, const QString &messageId, const QString &user, const QString &emoji,
                  qint64 createdAt) {
        org.exec(QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, conversation_id, created_at, "
                                "local_state) VALUES (?, ?, ?, ?, ?, ?, 'synced')"),
                 {id, messageId, user, emoji, vantery::test::kGeneralId, createdAt});
    }
    // Counts failed entries as well as waiting ones.
    qint64 outboxCount(const QString &op = {}) {
        return op.isEmpty() ? org.count(QStringLiteral("SELECT count(*) FROM outbox"))
                            : org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE op = ?"), {op});
    }
};

// Keeps the order, so comparisons check the sorting too.
inline QStringList idsOf(const QList<Message> &messages) {
    QStringList out;
    for (const Message &m : messages) {
        out.append(m.id);
    }
    return out;
}

}  // namespace vantery::messages::test_support
