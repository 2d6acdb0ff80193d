#pragma once

// An agent's questions to its owner in one app card (1 to 4, each a choice with a free text
// beside it): recognising the card, when a question counts as answered, and the answer sent.

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <optional>

#include "vantery/core/models/cards/interactive_card.h"

namespace vantery {

struct AgentQuestion {
    int index = 0;
    QString text;
    CardInput choice;  // "q" + (index + 1)
    CardInput other;   // the choice id + "_other"
    QString id() const { return choice.id; }
    // The options the value picks, in option order.
    QList<CardChoiceOption> chosen(const QJsonValue &value) const;
};

// Draft values by input id.
using AgentQuestionValues = QHash<QString, QJsonValue>;

struct AgentQuestionSet {
    QList<AgentQuestion> questions;

    static std::optional<AgentQuestionSet> of(const InteractiveCard &card);
    static bool blank(const QJsonValue &value);
    static bool answers(const AgentQuestion &question, const AgentQuestionValues &values);
    bool complete(const AgentQuestionValues &values) const;
    // {"inputs": {...}} with the answered inputs in question order.
    QJsonObject answer(const AgentQuestionValues &values) const;
    // The same keys in the order sent (QJsonObject sorts its keys).
    QStringList answerOrder(const AgentQuestionValues &values) const;
};

}  // namespace vantery
