#pragma once

// Who made a card and how it takes answers: the answer settings with their defaults.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>

namespace vantery {

enum class CardSource { app, poll, feedback, agentPlan, agentApproval, agentHandoff };
enum class CardResponseMode { once, changeable };
// Declared in this order on purpose: consumers compare by order.
enum class CardVisibility { shared, private_, anonymous };
// Declared in this order on purpose: live before onClose before hidden.
enum class CardResults { live, onClose, hidden };

// "CardSource.agentPlan" and so on.
QString toString(CardSource source);
QString toString(CardResponseMode mode);
QString toString(CardVisibility visibility);
QString toString(CardResults results);

// The source a member's message may claim: poll for "poll", else app.
CardSource parseCardSource(const QJsonValue &value);

// The answer settings of a card.
struct CardResponses {
    CardVisibility visibility = CardVisibility::shared;
    CardResults results = CardResults::live;
    std::optional<QDateTime> closesAt;  // UTC
    CardResponseMode mode = CardResponseMode::once;
    bool guests = true;    // false: guest members cannot answer
    bool confirm = false;  // the sending app replies to each answer before it counts

    // The settings of a card's "responses" object (empty when the card has none), with the defaults of
    // its source and of whether it has inputs.
    static CardResponses from(const QJsonObject &responses, CardSource source, bool hasInputs);

    bool operator==(const CardResponses &) const = default;
};

}  // namespace vantery
