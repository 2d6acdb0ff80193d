/*
 * Answers cards against the organisation's local database. respond loads the message and splits
 * the work: polls not sent by an app are written as pending and queued in the outbox in one
 * transaction, while other cards go to the remote at once and their row is stored when it returns.
 * Answers in flight or failed sit in an in-memory overlay, which the own-answer watch prefers over
 * the database row. Every path therefore has to clear or replace the overlay entry, or a stale
 * answer would keep hiding the row.
 */
#include "vantery/features/cards/application/local_card_interaction.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/cards/message_card.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/cards/data/card_answers.h"

namespace vantery::cards {

namespace {

using local_db::SqlArgs;
using local_db::SqlValue;

// Anything but text, NULL included, gives none, so callers choose their own default.
std::optional<QString> textOf(const SqlValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) return *s;
    return std::nullopt;
}

std::optional<qint64> intOf(const SqlValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) return *i;
    // Fractions are cut off, not rounded: 2.9 becomes 2.
    if (const auto *d = std::get_if<double>(&v)) return qint64(*d);
    return std::nullopt;
}

// Gives null for a missing or malformed column. The text is wrapped in brackets so that a bare
// value parses as a document too: 5 is read as [5] and comes back as 5. Empty text gives an empty
// array and "1,2" gives two elements; both fail the size check and become null.
QJsonValue decode(const std::optional<QString> &text) {
    if (!text) return QJsonValue();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson((QStringLiteral("[") + *text + QStringLiteral("]")).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1) return QJsonValue();
    return doc.array().at(0);
}

}  // namespace

std::optional<MyCardAnswer> CardAnswerOverlay::of(const QString &messageId) const {
    if (const auto it = _answers.constFind(messageId); it != _answers.constEnd()) return *it;
    return std::nullopt;
}

// A value signals each time, even when equal to the old one; MyCardAnswerWatch::publish filters
// repeats. Removing signals only if there was an entry.
void CardAnswerOverlay::set(const QString &messageId, std::optional<MyCardAnswer> value) {
    if (value) {
        _answers.insert(messageId, std::move(*value));
        Q_EMIT changed(messageId);
    } else if (_answers.remove(messageId) > 0) {
        Q_EMIT changed(messageId);
    }
}

// Does not return: it records the failure for the card to show, then throws for the caller of
// respond. Code after a call to it can rely on the checked condition. The failed entry stays in
// the overlay until a later answer to the same message replaces or clears it.
void LocalCardInteraction::fail(const QString &messageId, const QJsonObject &answer, const QString &code) {
    MyCardAnswer failed;
    failed.answer = answer;
    failed.status = MyCardAnswerStatus::failed;
    failed.errorCode = code;
    failed.answeredAt = now();
    _overlay->set(messageId, std::move(failed));
    throw CardAnswerException(code);
}

// What respond has read of the message, passed by value so that each coroutine owns its copy
// across suspensions.
struct LocalCardInteraction::MessageFacts {
    QString id;
    std::optional<QString> orgId;
    QString conversationId;
    std::optional<QString> appId;
    MessageCard card;
    QJsonValue state;
};

struct LocalCardInteraction::MyRow {
    CardResponseSnapshot row;
};

LocalCardInteraction::LocalCardInteraction(std::shared_ptr<local_db::OrgDatabase> db,
                                           std::shared_ptr<outbox::Outbox> outbox,
                                           std::shared_ptr<CardAnswerRemote> remote, QString userId,
                                           std::function<bool()> online, NowFn clock)
    : _db(std::move(db)), _outbox(std::move(outbox)), _remote(std::move(remote)), _userId(std::move(userId)),
      _online(std::move(online)), _clock(std::move(clock)) {}

QDateTime LocalCardInteraction::now() const { return _clock ? _clock() : QDateTime::currentDateTimeUtc(); }

namespace {

// My answer row of a message, read in `session`.
QCoro::Task<std::optional<CardResponseSnapshot>> readMine(local_db::DatabaseSession &session, QString messageId,
                                                          QString userId) {
    // The session is the open transaction when voting and the plain database when answering
    // online. None means this user has not answered the message yet.
    SqlArgs args{messageId, userId};
    auto run = session.customSelect(
        QStringLiteral("SELECT id, answer, status, note, revision, created_at, updated_at, server_updated_at, "
                       "fetched_at, local_state FROM card_responses WHERE message_id = ? AND user_id = ?"),
        std::move(args));
    const local_db::SqlResultSet result = co_await std::move(run);
    std::optional<CardResponseSnapshot> mine;
    if (!result.rows.empty()) {
        const auto &r = result.rows.front();
        CardResponseSnapshot s;
        s.id = textOf(r[0]).value_or(QString());
        s.answer = decode(textOf(r[1])).toObject();
        // Missing columns fall back to an ordinary recorded answer at revision 1, so a stored row
        // is never mistaken for a first answer, which counts as revision 0.
        s.status = textOf(r[2]).value_or(QStringLiteral("recorded"));
        s.note = textOf(r[3]);
        s.revision = intOf(r[4]).value_or(1);
        s.createdAt = intOf(r[5]);
        s.updatedAt = intOf(r[6]);
        s.serverUpdatedAt = intOf(r[7]);
        s.fetchedAt = intOf(r[8]);
        s.localState = textOf(r[9]).value_or(QString());
        mine = s;
    }
    co_return mine;
}

}  // namespace

QCoro::Task<void> LocalCardInteraction::respond(QJsonObject answer, QString messageId, std::optional<int> revision) {
    // The coroutine frame holds just a raw this; self keeps the object alive if its provider drops
    // it while a query is awaited. vote and answerOnline do the same.
    const std::shared_ptr<LocalCardInteraction> self = shared_from_this();
    SqlArgs key{messageId};
    auto reading = _db->customSelect(
        QStringLiteral("SELECT org_id, conversation_id, app_id, card, card_state, deleted_at FROM messages WHERE id = ?"),
        std::move(key));
    const local_db::SqlResultSet found = co_await std::move(reading);
    if (found.rows.empty()) fail(messageId, answer, QStringLiteral("message_not_found"));
    const auto &r = found.rows.front();
    MessageFacts facts;
    facts.id = messageId;
    facts.orgId = textOf(r[0]);
    facts.conversationId = textOf(r[1]).value_or(QString());
    facts.appId = textOf(r[2]);
    facts.card = MessageCard::fromJson(decode(textOf(r[3])), facts.appId);
    facts.state = decode(textOf(r[4]));
    // Any value in deleted_at marks the message as deleted, whatever its type.
    const bool deleted = !std::holds_alternative<std::nullptr_t>(r[5]);
    // A deleted message or a card this client cannot read is reported with the same code as a
    // missing row.
    if (facts.card.kind() != MessageCard::Kind::supported || deleted) {
        fail(messageId, answer, QStringLiteral("message_not_found"));
    }
    // A poll sent by an app takes the online path, like the other cards; a member's own poll can
    // be voted on offline.
    if (facts.card.card()->source() == CardSource::poll && !facts.appId) {
        auto voting = vote(std::move(facts), std::move(answer), revision);
        co_await std::move(voting);
    } else {
        auto answering = answerOnline(std::move(facts), std::move(answer), revision);
        co_await std::move(answering);
    }
}

QCoro::Task<void> LocalCardInteraction::vote(MessageFacts message, QJsonObject answer, std::optional<int> revision) {
    const std::shared_ptr<LocalCardInteraction> self = shared_from_this();
    const QDateTime at = now();
    // Either sign of closing is enough: a recorded closing in the card state, or a closing time
    // that has passed on this clock. Both are checked before anything is written.
    if (const std::optional<CardState> state = CardState::fromJson(message.state); state && state->closedAt) {
        fail(message.id, answer, QStringLiteral("card_closed"));
    }
    // At exactly the closing time the poll counts as closed.
    if (const std::optional<QDateTime> closes = message.card.card()->responses().closesAt; closes && *closes <= at) {
        fail(message.id, answer, QStringLiteral("card_closed"));
    }
    // Drops a failed answer left from an earlier try. The overlay wins over the row, so it would
    // otherwise hide the new pending vote.
    _overlay->set(message.id, std::nullopt);
    // Columns hold microseconds since the epoch, though the clock is read to the millisecond: 1500
    // ms is stored as 1500000.
    const qint64 micros = at.toMSecsSinceEpoch() * 1000;
    // The read, the row and the outbox entry share this transaction, so a pending row is not
    // committed without the entry that will send it.
    auto tx = _db->transaction();
    auto reading = readMine(*tx, message.id, _userId);
    const std::optional<CardResponseSnapshot> mine = co_await std::move(reading);
    // A changed vote keeps the id of its row. The same id goes to the outbox as entity id, which
    // is how watchMyAnswer finds the error of a failed send.
    const QString answerId = mine ? mine->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString answerText = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    if (!mine) {
        SqlArgs args{answerId,
                     message.orgId ? SqlValue(*message.orgId) : SqlValue(nullptr),
                     message.conversationId,
                     message.id,
                     _userId,
                     answerText,
                     micros,
                     micros};
        auto inserting = tx->customUpdate(
            QStringLiteral("INSERT INTO card_responses (id, org_id, conversation_id, message_id, user_id, answer, "
                           "created_at, updated_at, local_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending')"),
            std::move(args));
        co_await std::move(inserting);
    } else {
        // Status and note belonged to the previous answer, so they are reset. The revision is left
        // alone, since it is the one the change is based on.
        SqlArgs args{answerText, micros, answerId};
        auto updating = tx->customUpdate(
            QStringLiteral("UPDATE card_responses SET answer = ?, status = 'recorded', note = NULL, updated_at = ?, "
                           "local_state = 'pending' WHERE id = ?"),
            std::move(args));
        co_await std::move(updating);
    }
    CardAnswerPayload payload;
    payload.messageId = message.id;
    payload.answer = answer;
    // A first answer is based on nothing; a change on the revision the caller saw, else the row's.
    payload.revision = !mine ? 0 : (revision ? qint64(*revision) : mine->revision);
    // mine was read before the write above, so the base describes the row as it was before this
    // vote, or none for a first vote.
    const local_db::JsonMap base = cardAnswerBase(mine);
    auto queued = _outbox->enqueue(outbox::OutboxOp::answerCard, answerId, QStringLiteral("card_responses"),
                                   payload.toJson(), base, message.conversationId, std::nullopt, tx.get());
    co_await std::move(queued);
    co_await tx->commit();
}

QCoro::Task<void> LocalCardInteraction::answerOnline(MessageFacts message, QJsonObject answer,
                                                     std::optional<int> revision) {
    const std::shared_ptr<LocalCardInteraction> self = shared_from_this();
    // Nothing is queued on this path, so being offline is a failure the user sees at once. Without
    // an online function the check is skipped.
    if (_online && !_online()) fail(message.id, answer, QStringLiteral("offline"));
    auto reading = readMine(*_db, message.id, _userId);
    const std::optional<CardResponseSnapshot> mine = co_await std::move(reading);
    MyCardAnswer pending;
    pending.answer = answer;
    pending.revision = mine ? mine->revision : 0;
    pending.answeredAt = now();
    // Shows the answer while the request runs. The table is not touched until the server has
    // replied, so a failure leaves the stored row as it was.
    _overlay->set(message.id, pending);
    const QString id = mine ? mine->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    // With no row, 0 is sent whatever the caller passed. With a row at revision 4, a caller that
    // saw 3 sends 3, and a caller without a revision sends 4.
    const std::optional<qint64> sent = !mine ? 0 : (revision ? qint64(*revision) : mine->revision);
    QJsonObject row;
    QString code;
    try {
        auto responding = _remote->respond(answer, id, message.id, sent);
        row = co_await std::move(responding);
    } catch (...) {
        code = cardAnswerCode(std::current_exception());
    }
    // Called after the handler has ended, so the new CardAnswerException is not thrown while the
    // remote's error is still being handled.
    if (!code.isEmpty()) fail(message.id, answer, code);
    QList<local_db::ServerRow> rows{row};
    auto storing = local_db::upsertRows(*_db, QStringLiteral("card_responses"), std::move(rows), now());
    co_await std::move(storing);
    // Comes after the row is stored. Cleared earlier, the card would fall back for a moment to the
    // old answer or to none.
    _overlay->set(message.id, std::nullopt);
}

namespace {

MyCardAnswer myAnswerOf(const std::vector<SqlValue> &r) {
    // answer, status, note, revision, created_at, updated_at, local_state, outbox_error
    MyCardAnswer mine;
    mine.answer = decode(textOf(r[0])).toObject();
    const QString status = textOf(r[1]).value_or(QString());
    const QString local = textOf(r[6]).value_or(QString());
    // The local state is judged before the server's status: a row that was accepted and then
    // changed shows as pending until the change is through. With status "accepted" and local state
    // "pending" the result is pending.
    if (local == QLatin1String("failed")) {
        mine.status = MyCardAnswerStatus::failed;
        // The code comes from the outbox; without one there, the failure still gets a code.
        mine.errorCode = textOf(r[7]).value_or(QStringLiteral("unexpected"));
    } else if (local == QLatin1String("pending")) {
        mine.status = MyCardAnswerStatus::pending;
    } else if (status == QLatin1String("accepted")) {
        mine.status = MyCardAnswerStatus::accepted;
    } else if (status == QLatin1String("rejected")) {
        mine.status = MyCardAnswerStatus::rejected;
    } else {
        mine.status = MyCardAnswerStatus::recorded;
    }
    mine.note = textOf(r[2]);
    mine.revision = intOf(r[3]).value_or(1);
    // Prefers the time of the last change over that of creation, and turns microseconds back into
    // milliseconds: 1500000 becomes 1500.
    if (const std::optional<qint64> at = intOf(r[5]) ? intOf(r[5]) : intOf(r[4])) {
        mine.answeredAt = QDateTime::fromMSecsSinceEpoch(*at / 1000, Qt::UTC);
    }
    return mine;
}

}  // namespace

std::unique_ptr<MyCardAnswerWatch> LocalCardInteraction::watchMyAnswer(const QString &messageId) {
    auto watch = std::make_unique<MyCardAnswerWatch>();
    // The inner query picks the newest outbox entry for the row by seq. Both tables are named as
    // sources because a failed send can change the error in the outbox as well as the answer row.
    std::unique_ptr<local_db::QueryWatch> query = _db->watch(
        QStringLiteral("SELECT c.answer, c.status, c.note, c.revision, c.created_at, c.updated_at, c.local_state, "
                       "(SELECT o.error_code FROM outbox o WHERE o.entity_table = 'card_responses' AND o.entity_id = "
                       "c.id ORDER BY o.seq DESC LIMIT 1) AS outbox_error FROM card_responses c WHERE c.message_id = ? "
                       "AND c.user_id = ?"),
        {messageId, _userId}, {QStringLiteral("card_responses"), QStringLiteral("outbox")});
    local_db::QueryWatch *raw = query.release();
    // Qt ownership takes over from the unique_ptr here: the query lives as long as the watch and
    // is deleted with it, which keeps the raw pointer in emitNow valid.
    raw->setParent(watch.get());
    MyCardAnswerWatch *target = watch.get();
    // Held weakly so that a watch outliving the interaction does not keep the overlay alive; it
    // then goes on with the database rows alone.
    std::weak_ptr<CardAnswerOverlay> overlay = _overlay;
    auto emitNow = [raw, target, overlay, messageId] {
        // Until the first query result nothing is published, not even an overlay answer, so
        // hasValue() stays false while loading.
        if (!raw->hasResult()) return;
        if (const auto o = overlay.lock()) {
            if (std::optional<MyCardAnswer> over = o->of(messageId)) {
                target->publish(std::move(over));
                return;
            }
        }
        if (raw->result().rows.empty()) {
            target->publish(std::nullopt);
        } else {
            target->publish(myAnswerOf(raw->result().rows.front()));
        }
    };
    QObject::connect(raw, &local_db::QueryWatch::resultChanged, target, emitNow);
    // The overlay signals for all messages, so others are filtered out. With target as context,
    // the connection ends when the watch is destroyed.
    QObject::connect(_overlay.get(), &CardAnswerOverlay::changed, target, [emitNow, messageId](const QString &id) {
        if (id == messageId) emitNow();
    });
    // Covers a query that already has its result and an overlay entry set before the connection;
    // with no result yet it does nothing.
    emitNow();
    return watch;
}

std::unique_ptr<SharedCardAnswersWatch> LocalCardInteraction::watchSharedAnswers(const QString &messageId) {
    auto watch = std::make_unique<SharedCardAnswersWatch>();
    std::unique_ptr<local_db::QueryWatch> message = _db->watch(
        QStringLiteral("SELECT app_id, card, deleted_at FROM messages WHERE id = ?"), {messageId},
        {QStringLiteral("messages")});
    // Ordering by user id as well keeps answers created at the same moment in a stable order, so
    // an unchanged set compares equal in publish.
    std::unique_ptr<local_db::QueryWatch> rows = _db->watch(
        QStringLiteral("SELECT user_id, answer, revision, created_at, updated_at, status FROM card_responses WHERE "
                       "message_id = ? ORDER BY created_at ASC, user_id ASC"),
        {messageId}, {QStringLiteral("card_responses")});
    local_db::QueryWatch *m = message.release();
    local_db::QueryWatch *a = rows.release();
    m->setParent(watch.get());
    a->setParent(watch.get());
    SharedCardAnswersWatch *target = watch.get();
    const QString me = _userId;
    auto emitNow = [m, a, target, me] {
        // Waits for both queries. Publishing after one would show an empty list that looks like
        // "nobody answered".
        if (!m->hasResult() || !a->hasResult()) return;
        QList<CardAnswerOf> out;
        if (!m->result().rows.empty()) {
            const auto &r = m->result().rows.front();
            const MessageCard card = MessageCard::fromJson(decode(textOf(r[1])), textOf(r[0]));
            const bool deleted = !std::holds_alternative<std::nullptr_t>(r[2]);
            // A missing or deleted message, or a card that does not share answers, still publishes
            // an empty list, so answers shown earlier disappear.
            if (!deleted && card.card() && card.card()->responses().visibility == CardVisibility::shared) {
                for (const auto &row : a->result().rows) {
                    CardAnswerOf one;
                    one.userId = textOf(row[0]).value_or(QString());
                    one.mine = one.userId == me;
                    // Rejected answers of other members are left out, while the user's own stays
                    // in the list even when rejected.
                    if (!one.mine && textOf(row[5]) == QStringLiteral("rejected")) continue;
                    one.answer = decode(textOf(row[1])).toObject();
                    one.revision = intOf(row[2]).value_or(1);
                    if (const std::optional<qint64> at = intOf(row[4]) ? intOf(row[4]) : intOf(row[3])) {
                        one.answeredAt = QDateTime::fromMSecsSinceEpoch(*at / 1000, Qt::UTC);
                    }
                    out.append(std::move(one));
                }
            }
        }
        // One change can rerun both queries; publish drops the second, equal list, so views are
        // told once.
        target->publish(std::move(out));
    };
    QObject::connect(m, &local_db::QueryWatch::resultChanged, target, emitNow);
    QObject::connect(a, &local_db::QueryWatch::resultChanged, target, emitNow);
    emitNow();
    return watch;
}

}  // namespace vantery::cards

namespace vantery {

const Provider<std::shared_ptr<CardInteraction>> localCardInteractionProvider(
    QStringLiteral("localCardInteractionProvider"), [](Ref &ref) -> std::shared_ptr<CardInteraction> {
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!orgId || !userId) return nullptr;
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(*orgId));
        std::shared_ptr<outbox::Outbox> queue = ref.watch(outbox::outboxProvider(*orgId));
        if (!db || !queue) return nullptr;
        // Connectivity is read at each answer and not watched, so going offline does not rebuild
        // the interaction. The pointer is raw: the container has to outlive any call to this
        // function.
        ProviderContainer *container = &ref.container();
        std::function<bool()> online = [container] {
            return container->read(connectivityProvider) == ConnectivityState::online;
        };
        return std::make_shared<cards::LocalCardInteraction>(std::move(db), std::move(queue),
                                                             ref.watch(cards::cardAnswerRemoteProvider), *userId,
                                                             std::move(online), ref.watch(clockProvider));
    });

}  // namespace vantery
