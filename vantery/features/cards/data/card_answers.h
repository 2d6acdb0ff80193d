#pragma once

// Answers to cards on the backend and their replay from the outbox: the remote (card_respond and
// the user's own stored answer), the queued payload and its base, the short answer codes, and the
// replay handler of "answerCard" that keeps the local answer row right.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class AppLocalizations;
class SupabaseClient;
}  // namespace vantery
namespace vantery::local_db {
class OrgDatabase;
}
namespace vantery::outbox {
struct OutboxNotice;
}

namespace vantery::cards {

// The payload of an "answerCard" entry; keys written in the order message_id, answer, revision.
struct CardAnswerPayload {
    QString messageId;
    QJsonObject answer;
    std::optional<qint64> revision;

    // Fails with a format error "card answer payload" without a text message_id and an object answer.
    static CardAnswerPayload fromJson(const local_db::JsonMap &map);
    local_db::JsonMap toJson() const;
};

// The local answer row as an entry's base: {"row": null} for no row or one the server never
// confirmed, else its answer, status, note, revision and times.
struct CardResponseSnapshot {
    QString id;
    QJsonObject answer;
    QString status;
    std::optional<QString> note;
    qint64 revision = 1;
    std::optional<qint64> createdAt, updatedAt, serverUpdatedAt, fetchedAt;
    QString localState;
};
local_db::JsonMap cardAnswerBase(const std::optional<CardResponseSnapshot> &row);

// One short code for any failure of an answer ("card_closed", "offline", "unexpected", ...).
QString cardAnswerCode(const std::exception_ptr &error);

class CardAnswerRemote {
public:
    virtual ~CardAnswerRemote() = default;
    // The stored server answer row.
    virtual QCoro::Task<QJsonObject> respond(QJsonObject answer, QString id, QString messageId,
                                             std::optional<qint64> revision) = 0;
    // The signed-in user's server answer row of the message, or none.
    virtual QCoro::Task<std::optional<QJsonObject>> fetchMine(QString messageId) = 0;
};

class SupabaseCardAnswerRemote final : public CardAnswerRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseCardAnswerRemote(ClientReader client, RequestLimits limits);
    QCoro::Task<QJsonObject> respond(QJsonObject answer, QString id, QString messageId,
                                     std::optional<qint64> revision) override;
    QCoro::Task<std::optional<QJsonObject>> fetchMine(QString messageId) override;

private:
    ClientReader _client;
    RequestLimits _limits;
};

extern const Provider<std::shared_ptr<CardAnswerRemote>> cardAnswerRemoteProvider;

// Replays "answerCard": records the answer, writes the server's row back, undoes a refused one.
class CardAnswerHandler final : public outbox::OutboxHandler, public outbox::OutboxDiscardHook {
public:
    CardAnswerHandler(std::shared_ptr<CardAnswerRemote> remote, std::shared_ptr<local_db::OrgDatabase> db, NowFn clock);
    outbox::OutboxOp op() const override { return outbox::OutboxOp::answerCard; }
    QCoro::Task<outbox::OutboxResult> replay(outbox::OutboxEntry entry) override;
    QCoro::Task<void> discarded(outbox::OutboxEntry entry, local_db::Transaction &transaction) override;

private:
    QCoro::Task<void> writeBack(outbox::OutboxEntry entry, QJsonObject row);
    QCoro::Task<void> undo(outbox::OutboxEntry entry, QString messageId);
    QDateTime now() const;

    std::shared_ptr<CardAnswerRemote> _remote;
    std::shared_ptr<local_db::OrgDatabase> _db;
    NowFn _clock;
};

// Puts the answer base back into the row of the entry (or deletes the row when there was none).
QCoro::Task<void> restoreCardAnswerBase(local_db::DatabaseSession &session, const outbox::OutboxEntry &entry);

// Registers the card answer handler with every organisation's outbox (once, at start-up).
void registerCardOutboxHandlers();

// "This poll closed before your vote arrived." for a vote dropped because its poll closed.
std::optional<QString> cardOutboxNoticeText(const AppLocalizations &texts, const outbox::OutboxNotice &notice);

}  // namespace vantery::cards
