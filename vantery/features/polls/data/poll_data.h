#pragma once

// Closing a poll on the backend and copying its new state into the local message, and the
// local query of the card messages still waiting for the member's answer.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/messages/data/message_watch.h"
#include "vantery/features/polls/domain/awaiting_cards.h"
#include "vantery/features/polls/domain/poll_answers.h"
#include <QtCore/QHash>

namespace vantery {
class SupabaseClient;
}
namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::polls {

class PollRemote {
public:
    virtual ~PollRemote() = default;
    // The poll's new card state, none when the answer is not an object.
    virtual QCoro::Task<std::optional<QJsonObject>> close(QString messageId) = 0;
};

// close_card, bounded by the request limits (30 s, and the next connection loss).
class SupabasePollRemote final : public PollRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabasePollRemote(ClientReader client, RequestLimits limits);
    QCoro::Task<std::optional<QJsonObject>> close(QString messageId) override;

private:
    ClientReader _client;
    RequestLimits _limits;
};

// "offline" for network failures, "not_allowed" for a refusal by privilege or a poll that is gone,
// else the general mapping (which keeps the read-only organisation's own text).
AppException pollCloseException(const std::exception_ptr &error);

class PollActions {
public:
    PollActions(std::shared_ptr<PollRemote> remote, std::shared_ptr<local_db::OrgDatabase> db)
        : _remote(std::move(remote)), _db(std::move(db)) {}
    // Closes the poll; the returned state is written into the local row (a failed local write is
    // dropped: the backend closed it). Fails with pollCloseException's errors.
    QCoro::Task<void> close(QString messageId);

private:
    std::shared_ptr<PollRemote> _remote;
    std::shared_ptr<local_db::OrgDatabase> _db;
};

using AwaitingRowsValue = messages::LiveValue<QList<AwaitingRow>>;

// The open, top-level card messages without an answer of `userId` (a rejected answer does not
// count), oldest first. Re-read whenever messages, answers or conversations change.
std::unique_ptr<AwaitingRowsValue> watchAwaitingRows(local_db::OrgDatabase &db, const QString &userId);
// Its query (parameters: the kind "text", the user, the source "poll", the status "rejected"). It
// reads only the messages with a card, never the whole history, as it runs on every change.
QString awaitingRowsSql();

using MyPollAnswersValue = messages::LiveValue<QHash<QString, MyPollAnswer>>;

// The member's own answers by message id (a rejected answer is no answer; one still queued is
// pending), re-read whenever answers change. Timeline rows fill their poll cards from it.
std::unique_ptr<MyPollAnswersValue> watchMyPollAnswers(local_db::OrgDatabase &db, const QString &userId);

}  // namespace vantery::polls
