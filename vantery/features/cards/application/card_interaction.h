#pragma once

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery {

struct Message;

// The error of answering a card, with its short code.
class CardAnswerException : public std::runtime_error {
public:
    explicit CardAnswerException(QString code_) : std::runtime_error("card answer error"), code(std::move(code_)) {}
    QString code;
};

// How card views answer cards. The local, outbox-backed implementation comes with the
// cards feature; until then the stand-ins below answer.
class CardInteraction {
public:
    virtual ~CardInteraction() = default;
    // Completes when the answer is stored; fails with CardAnswerException (or a state
    // error when answering is not wired up at all).
    virtual QCoro::Task<void> respond(QJsonObject answer, QString messageId, std::optional<int> revision) = 0;
};

// Stands in until start-up installs the real service: fails with the state error
// "Card answers are not available yet.".
class NoCardInteraction final : public CardInteraction {
public:
    QCoro::Task<void> respond(QJsonObject answer, QString messageId, std::optional<int> revision) override;
};

// Stands in while no organisation or user is selected: fails with code "unexpected".
class UnavailableCardInteraction final : public CardInteraction {
public:
    QCoro::Task<void> respond(QJsonObject answer, QString messageId, std::optional<int> revision) override;
};

// The local card interaction of the current organisation and user, or none.
extern const Provider<std::shared_ptr<CardInteraction>> localCardInteractionProvider;
// The interaction card views answer through; defaults to NoCardInteraction.
extern const Provider<std::shared_ptr<CardInteraction>> cardInteractionProvider;
// Start-up's override builder: the local interaction, else UnavailableCardInteraction.
std::shared_ptr<CardInteraction> cardInteractionOf(Ref &ref);

// One extra control in a card's footer: a stable key and how to build its widget.
struct CardFooterAction {
    QString key;
    std::function<QWidget *(QWidget *parent)> build;
};
// The extra footer controls of one message's card.
using CardFooterActions = std::function<std::vector<CardFooterAction>(const Message &message)>;
// Defaults to no footer actions; start-up overrides it with the poll footer actions.
extern const Provider<CardFooterActions> cardFooterActionsProvider;

}  // namespace vantery
