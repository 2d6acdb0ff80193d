/*
 * Decides whether a message's JSON value becomes a card, a fallback or nothing. fromJson settles
 * the kind, and for a rejected value the reason, from the first error validateCard returns;
 * display later maps that stored result without reading the JSON again. Equality and hashing work
 * on the stored JSON, so what fromJson keeps sets their cost.
 */
#include "vantery/core/models/cards/message_card.h"

#include <QtCore/QJsonObject>

#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/json/json_bounds.h"

namespace vantery {

namespace {
constexpr qsizetype kKeptCardBytes = 64 * 1024;
}

QString toString(CardUnsupportedReason reason) {
    switch (reason) {
        case CardUnsupportedReason::malformed:
            return QStringLiteral("CardUnsupportedReason.malformed");
        case CardUnsupportedReason::newerVersion:
            return QStringLiteral("CardUnsupportedReason.newerVersion");
        case CardUnsupportedReason::unknownElement:
            return QStringLiteral("CardUnsupportedReason.unknownElement");
    }
    return {};
}

MessageCard MessageCard::fromJson(const QJsonValue &value, const std::optional<QString> &appId,
                                  std::optional<qsizetype> knownBytes) {
    MessageCard card;
    if (value.isNull() || value.isUndefined()) {
        return card;
    }
    card.json_ = value;
    const QList<CardError> errors = validateCard(value, knownBytes);
    if (errors.isEmpty()) {
        card.kind_ = Kind::supported;
        card.card_ =
            std::make_shared<const InteractiveCard>(InteractiveCard::build(value.toObject(), appId.has_value()));
        return card;
    }
    card.kind_ = Kind::unsupported;
    // A value far over the limits is not kept: it would be hashed and compared on every rebuild,
    // and those walks recurse.
    const QString &first = errors.first().message;
    // The tests below match the wording of validateCard's message, so the two must change
    // together. An empty path marks an error about the whole card.
    const bool whole = errors.first().path.isEmpty();
    if ((whole && first.startsWith(QLatin1String("the card is nested"))) ||
        (whole && first.startsWith(QLatin1String("the card is over")) &&
         knownBytes.value_or(compactJsonBytes(value.toObject())) > kKeptCardBytes) ||
        (!value.isObject() && !jsonWithin(value, kMaxJsonDepth))) {
        // The kind stays unsupported, so a dropped value still differs from no card.
        card.json_ = QJsonValue();
    }
    const CardErrorKind kind = errors.first().kind;
    // Read from value because json_ may be cleared by now. With a version error, a v of 2 gives
    // newerVersion, while 0 or the string "2" gives malformed.
    const QJsonValue v = value.toObject().value(QLatin1String("v"));
    if (kind == CardErrorKind::version && value.isObject() && v.isDouble() && v.toDouble() > 1) {
        card.reason_ = CardUnsupportedReason::newerVersion;
    } else if (kind == CardErrorKind::unknownType) {
        card.reason_ = CardUnsupportedReason::unknownElement;
    } else {
        card.reason_ = CardUnsupportedReason::malformed;
    }
    return card;
}

std::optional<CardDisplay> MessageCard::display(const std::optional<CardState> &state) const {
    switch (kind_) {
        case Kind::supported:
            return CardShown{card_, state};
        case Kind::unsupported:
            return CardFallback{reason_ == CardUnsupportedReason::newerVersion ||
                                reason_ == CardUnsupportedReason::unknownElement};
        case Kind::none:
            break;
    }
    return std::nullopt;
}

// The reason and the source take no part: one document read with and without an app id compares
// equal if both reads give the same kind.
bool MessageCard::operator==(const MessageCard &other) const {
    return kind_ == other.kind_ && jsonEquals(json_, other.json_);
}

// Leaving out the kind keeps equal cards at equal hashes and merely lets some unequal ones
// collide.
size_t qHash(const MessageCard &card, size_t seed) { return jsonHash(card.json(), seed); }

}  // namespace vantery
