#pragma once

// Answering cards for the current organisation and user. A vote on a member's poll is written to
// the local answer row as pending and queued in the outbox in one transaction (it shows at once,
// offline too); other cards are answered online and stored when the backend has them.

#include <QtCore/QHash>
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

// The in-memory answers of online answers on their way or failed, by message id; never stored.
class CardAnswerOverlay final : public QObject {
    Q_OBJECT
public:
    std::optional<MyCardAnswer> of(const QString &messageId) const;
    void set(const QString &messageId, std::optional<MyCardAnswer> value);
Q_SIGNALS:
    void changed(const QString &messageId);

private:
    QHash<QString, MyCardAnswer> _answers;
};

// Held by shared pointer: an answer on its way keeps it (an organisation switch rebuilds it meanwhile).
class LocalCardInteraction final : public CardInteraction, public std::enable_shared_from_this<LocalCardInteraction> {
public:
    LocalCardInteraction(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<outbox::Outbox> outbox,
                         std::shared_ptr<CardAnswerRemote> remote, QString userId, std::function<bool()> online,
                         NowFn clock);
    QCoro::Task<void> respond(QJsonObject answer, QString messageId, std::optional<int> revision) override;
    // The stored row merged with its latest outbox error, with the overlay in front.
    std::unique_ptr<MyCardAnswerWatch> watchMyAnswer(const QString &messageId) override;
    // The rows of a shared card in answer order (others' rejected answers left out); empty for
    // private and anonymous cards.
    std::unique_ptr<SharedCardAnswersWatch> watchSharedAnswers(const QString &messageId) override;

private:
    struct MessageFacts;
    struct MyRow;
    QCoro::Task<void> vote(MessageFacts message, QJsonObject answer, std::optional<int> revision);
    QCoro::Task<void> answerOnline(MessageFacts message, QJsonObject answer, std::optional<int> revision);
    QDateTime now() const;
    [[noreturn]] void fail(const QString &messageId, const QJsonObject &answer, const QString &code);

    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<outbox::Outbox> _outbox;
    std::shared_ptr<CardAnswerRemote> _remote;
    QString _userId;
    std::function<bool()> _online;
    NowFn _clock;
    std::shared_ptr<CardAnswerOverlay> _overlay = std::make_shared<CardAnswerOverlay>();
};

}  // namespace vantery::cards
