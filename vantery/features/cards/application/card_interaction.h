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
#include "vantery/features/cards/domain/my_card_answer.h"
#include <QtCore/QObject>
#include <QtCore/QList>

class QWidget;

namespace vantery {
class ProviderContainer;
}

namespace vantery {

struct Message;

// The error of answering a card, with its short code.
class CardAnswerException : public std::runtime_error {
public:
    explicit CardAnswerException(QString code_) : std::runtime_error("card answer error"), code(std::move(code_)) {}
    QString code;
};

// The latest own answer of one message: nothing until the first value, then a value or none.
class MyCardAnswerWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool hasValue() const { return _has; }
    const std::optional<MyCardAnswer> &value() const { return _value; }
    // Signals only when the value differs from the last one.
    void publish(std::optional<MyCardAnswer> value);
Q_SIGNALS:
    void changed();

private:
    bool _has = false;
    std::optional<MyCardAnswer> _value;
};

// Every member's answer of one message, for cards that share answers; empty otherwise.
class SharedCardAnswersWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool hasValue() const { return _has; }
    const QList<CardAnswerOf> &value() const { return _value; }
    void publish(QList<CardAnswerOf> value);
Q_SIGNALS:
    void changed();

private:
    bool _has = false;
    QList<CardAnswerOf> _value;
};

// How card views answer cards. The local, outbox-backed implementation comes with the
// cards feature; until then the stand-ins below answer.
class CardInteraction {
public:
    virtual ~CardInteraction() = default;
    // Completes when the answer is stored; fails with CardAnswerException (or a state
    // error when answering is not wired up at all).
    virtual QCoro::Task<void> respond(QJsonObject answer, QString messageId, std::optional<int> revision) = 0;
    // The signed-in member's own answer of the message; the stand-ins give one value: none.
    virtual std::unique_ptr<MyCardAnswerWatch> watchMyAnswer(const QString &messageId);
    // Every member's answer; the stand-ins give one empty list.
    virtual std::unique_ptr<SharedCardAnswersWatch> watchSharedAnswers(const QString &messageId);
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

// The own answer of one message through the interaction in force (myCardAnswerProvider): none
// while there is no interaction.
std::unique_ptr<MyCardAnswerWatch> watchMyCardAnswer(ProviderContainer &container, const QString &messageId);
std::unique_ptr<SharedCardAnswersWatch> watchSharedCardAnswers(ProviderContainer &container, const QString &messageId);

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
