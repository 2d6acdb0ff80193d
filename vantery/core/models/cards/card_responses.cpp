/*
 * Turns a card's raw "responses" object into complete answer settings and names the related enums
 * as text. Reading is lenient: a missing, mistyped or unknown setting is replaced by a default
 * rather than reported. Those defaults depend on whether the card is a poll and, for results, on
 * whether it has inputs, so the caller must know the source before calling CardResponses::from.
 */
#include "vantery/core/models/cards/card_responses.h"

#include "vantery/core/models/cards/card_validation.h"

namespace vantery {

QString toString(CardSource source) {
    switch (source) {
        case CardSource::app:
            return QStringLiteral("CardSource.app");
        case CardSource::poll:
            return QStringLiteral("CardSource.poll");
        case CardSource::feedback:
            return QStringLiteral("CardSource.feedback");
        case CardSource::agentPlan:
            return QStringLiteral("CardSource.agentPlan");
        case CardSource::agentApproval:
            return QStringLiteral("CardSource.agentApproval");
        case CardSource::agentHandoff:
            return QStringLiteral("CardSource.agentHandoff");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks switches can point out a newly added one.
    return {};
}

QString toString(CardResponseMode mode) {
    return mode == CardResponseMode::once ? QStringLiteral("CardResponseMode.once")
                                          : QStringLiteral("CardResponseMode.changeable");
}

QString toString(CardVisibility visibility) {
    switch (visibility) {
        case CardVisibility::shared:
            return QStringLiteral("CardVisibility.shared");
        case CardVisibility::private_:
            // The text drops the underscore, which the enumerator carries because private is a C++
            // keyword.
            return QStringLiteral("CardVisibility.private");
        case CardVisibility::anonymous:
            return QStringLiteral("CardVisibility.anonymous");
    }
    return {};
}

QString toString(CardResults results) {
    switch (results) {
        case CardResults::live:
            return QStringLiteral("CardResults.live");
        case CardResults::onClose:
            return QStringLiteral("CardResults.onClose");
        case CardResults::hidden:
            return QStringLiteral("CardResults.hidden");
    }
    return {};
}

CardSource parseCardSource(const QJsonValue &value) {
    // Just the exact string "poll" is accepted; "feedback" or an agent kind in the message comes
    // out as app.
    return value == QJsonValue(QStringLiteral("poll")) ? CardSource::poll : CardSource::app;
}

CardResponses CardResponses::from(const QJsonObject &responses, CardSource source, bool hasInputs) {
    const bool poll = source == CardSource::poll;
    // toString() gives empty text for a missing or non-string value, which matches none of the
    // names below and so ends at the default.
    const QString mode = responses.value(QLatin1String("mode")).toString();
    const QString visibility = responses.value(QLatin1String("visibility")).toString();
    const QString results = responses.value(QLatin1String("results")).toString();
    const QJsonValue closesAt = responses.value(QLatin1String("closes_at"));

    // Each field is assigned below, so the member defaults in the struct do not show through. With
    // an empty object a poll gets changeable, shared and live; an app card without inputs gets
    // once, private and onClose.
    CardResponses settings;
    settings.mode = mode == QLatin1String("once")         ? CardResponseMode::once
                    : mode == QLatin1String("changeable") ? CardResponseMode::changeable
                    : poll                                ? CardResponseMode::changeable
                                                          : CardResponseMode::once;
    settings.visibility = visibility == QLatin1String("shared")      ? CardVisibility::shared
                          : visibility == QLatin1String("private")   ? CardVisibility::private_
                          : visibility == QLatin1String("anonymous") ? CardVisibility::anonymous
                          : poll                                     ? CardVisibility::shared
                                                                     : CardVisibility::private_;
    // Inputs make live the default for other sources as well; a card that is neither a poll nor
    // has inputs waits until it closes.
    settings.results = results == QLatin1String("on_close") ? CardResults::onClose
                       : results == QLatin1String("live")   ? CardResults::live
                       : results == QLatin1String("hidden") ? CardResults::hidden
                       : poll || hasInputs                  ? CardResults::live
                                                            : CardResults::onClose;
    // Without a string here there is no closing time, so the card does not close by time.
    settings.closesAt = closesAt.isString() ? parseCardTime(closesAt.toString()) : std::nullopt;
    // Only a literal false shuts guests out: a missing value, null, 0 or the string "false" leaves
    // them allowed. The next line is the mirror image, where only a literal true turns
    // confirmation on.
    settings.guests = responses.value(QLatin1String("guests")) != QJsonValue(false);
    settings.confirm = responses.value(QLatin1String("confirm")) == QJsonValue(true);
    return settings;
}

}  // namespace vantery
