#include "vantery/features/cards/application/card_interaction.h"

#include "vantery/core/errors/common_errors.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

QCoro::Task<void> NoCardInteraction::respond(QJsonObject, QString, std::optional<int>) {
    throw StateError(QStringLiteral("Card answers are not available yet."));
    co_return;
}

QCoro::Task<void> UnavailableCardInteraction::respond(QJsonObject, QString, std::optional<int>) {
    throw CardAnswerException(QStringLiteral("unexpected"));
    co_return;
}

const Provider<std::shared_ptr<CardInteraction>> cardInteractionProvider(
    QStringLiteral("cardInteractionProvider"),
    [](Ref &) -> std::shared_ptr<CardInteraction> { return std::make_shared<NoCardInteraction>(); });

std::shared_ptr<CardInteraction> cardInteractionOf(Ref &ref) {
    if (auto local = ref.watch(localCardInteractionProvider)) {
        return local;
    }
    return std::make_shared<UnavailableCardInteraction>();
}

const Provider<CardFooterActions> cardFooterActionsProvider(QStringLiteral("cardFooterActionsProvider"), [](Ref &) {
    return CardFooterActions([](const Message &) { return std::vector<CardFooterAction>(); });
});

}  // namespace vantery
