#pragma once

// Answering cards for the current organisation and user. A vote on a member's poll is written to
// the local answer row as pending and queued in the outbox in one transaction (it shows at once,
// offline too); other cards are answered online and stored when the backend has them.

#include <QtCore/QObject>
#include <memory>

#include "vantery/core/clock/app_clock.h"
#include "vantery/features/cards/application/card_interaction.h"

namespace vantery::local_db {
class OrgDatabase;
}
namespace vantery::outbox {
class Outbox;
}

namespace vantery::cards {

class CardAnswerRemote;

class LocalCardInteraction final : public CardInteraction {
public:
    LocalCardInteraction(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<outbox::Outbox> outbox,
                         std::shared_ptr<CardAnswerRemote> remote, QString userId, std::function<bool()> online,
                         NowFn clock);
    QCoro::Task<void> respond(QJsonObject answer, QString messageId, std::optional<int> revision) override;

private:
    struct MessageFacts;
    struct MyRow;
    QCoro::Task<void> vote(MessageFacts message, QJsonObject answer, std::optional<int> revision);
    QCoro::Task<void> answerOnline(MessageFacts message, QJsonObject answer, std::optional<int> revision);
    QDateTime now() const;

    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<outbox::Outbox> _outbox;
    std::shared_ptr<CardAnswerRemote> _remote;
    QString _userId;
    std::function<bool()> _online;
    NowFn _clock;
};

}  // namespace vantery::cards
