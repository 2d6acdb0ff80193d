#pragma once

// The card a message carries and how it shows with the state of its answers.

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <variant>

#include "vantery/core/models/cards/card_responses.h"
#include "vantery/core/models/cards/card_state.h"

namespace vantery {

class InteractiveCard;

enum class CardUnsupportedReason { malformed, newerVersion, unknownElement };

QString toString(CardUnsupportedReason reason);

// A card the message shows as a card view.
struct CardShown {
    std::shared_ptr<const InteractiveCard> card;
    std::optional<CardState> state;
};

// A card the message shows as its fallback text; needsUpdate asks the user to update the app.
struct CardFallback {
    bool needsUpdate = false;
};

using CardDisplay = std::variant<CardShown, CardFallback>;

// A message's card: none, a supported card holding its interactive card, or an unsupported one.
class MessageCard {
public:
    enum class Kind { none, supported, unsupported };

    // Never fails: null gives none; a value that does not validate gives an unsupported card. With an app id
    // the card is read as sent by that app (only apps send agent and feedback cards; only members send polls).
    // `knownBytes`: the value's size as compact JSON, when it was measured as it was stored.
    static MessageCard fromJson(const QJsonValue &value, const std::optional<QString> &appId = std::nullopt,
                                std::optional<qsizetype> knownBytes = std::nullopt);

    Kind kind() const { return kind_; }
    // The interactive card of a supported card, else null.
    const InteractiveCard *card() const { return card_.get(); }
    // Why an unsupported card is one; none for the other kinds.
    std::optional<CardUnsupportedReason> reason() const { return reason_; }
    // The value the card was made from, exactly as it came; null for none and for one over 64 KiB.
    const QJsonValue &json() const { return json_; }

    // None when there is no card.
    std::optional<CardDisplay> display(const std::optional<CardState> &state) const;

    // The same kind and equal documents.
    bool operator==(const MessageCard &other) const;

private:
    Kind kind_ = Kind::none;
    std::shared_ptr<const InteractiveCard> card_;
    std::optional<CardUnsupportedReason> reason_;
    QJsonValue json_;
};

size_t qHash(const MessageCard &card, size_t seed = 0);

}  // namespace vantery
