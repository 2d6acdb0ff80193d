/*
 * Supplies the fallback side of answering cards: interactions whose respond fails, watches that
 * hold a single empty value, and default providers that start-up can override. The free watch
 * functions take the interaction from the container and delegate to it, so a view always gets a
 * watch, even when the provider holds null.
 */
#include "vantery/features/cards/application/card_interaction.h"

#include "vantery/core/errors/common_errors.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

QCoro::Task<void> NoCardInteraction::respond(QJsonObject, QString, std::optional<int>) {
    throw StateError(QStringLiteral("Card answers are not available yet."));
    // Never reached, but it makes the function a coroutine: the error is kept in the task and
    // surfaces when the caller awaits it, not at the call itself.
    co_return;
}

QCoro::Task<void> UnavailableCardInteraction::respond(QJsonObject, QString, std::optional<int>) {
    throw CardAnswerException(QStringLiteral("unexpected"));
    co_return;
}

void MyCardAnswerWatch::publish(std::optional<MyCardAnswer> value) {
    // The first publish must signal even for none, which equals the initial _value; _has tells "no
    // value yet" from "known to be none".
    if (_has && _value == value) return;
    _has = true;
    _value = std::move(value);
    Q_EMIT changed();
}

void SharedCardAnswersWatch::publish(QList<CardAnswerOf> value) {
    if (_has && _value == value) return;
    _has = true;
    _value = std::move(value);
    Q_EMIT changed();
}

std::unique_ptr<MyCardAnswerWatch> CardInteraction::watchMyAnswer(const QString &) {
    auto watch = std::make_unique<MyCardAnswerWatch>();
    // Published before the caller can connect to changed, so the caller has to look at hasValue()
    // and value() first and not wait for a signal.
    watch->publish(std::nullopt);
    return watch;
}

std::unique_ptr<SharedCardAnswersWatch> CardInteraction::watchSharedAnswers(const QString &) {
    auto watch = std::make_unique<SharedCardAnswersWatch>();
    watch->publish({});
    return watch;
}

std::unique_ptr<MyCardAnswerWatch> watchMyCardAnswer(ProviderContainer &container, const QString &messageId) {
    // Reads once: the watch stays with the interaction found now and does not move to a later one.
    if (const std::shared_ptr<CardInteraction> interaction = container.read(cardInteractionProvider)) {
        return interaction->watchMyAnswer(messageId);
    }
    auto watch = std::make_unique<MyCardAnswerWatch>();
    watch->publish(std::nullopt);
    return watch;
}

std::unique_ptr<SharedCardAnswersWatch> watchSharedCardAnswers(ProviderContainer &container, const QString &messageId) {
    if (const std::shared_ptr<CardInteraction> interaction = container.read(cardInteractionProvider)) {
        return interaction->watchSharedAnswers(messageId);
    }
    auto watch = std::make_unique<SharedCardAnswersWatch>();
    watch->publish({});
    return watch;
}

const Provider<std::shared_ptr<CardInteraction>> cardInteractionProvider(
    QStringLiteral("cardInteractionProvider"),
    [](Ref &) -> std::shared_ptr<CardInteraction> { return std::make_shared<NoCardInteraction>(); });

std::shared_ptr<CardInteraction> cardInteractionOf(Ref &ref) {
    // Watching makes the override follow the local interaction as it comes and goes with the
    // organisation and user.
    if (auto local = ref.watch(localCardInteractionProvider)) {
        return local;
    }
    return std::make_shared<UnavailableCardInteraction>();
}

const Provider<CardFooterActions> cardFooterActionsProvider(QStringLiteral("cardFooterActionsProvider"), [](Ref &) {
    return CardFooterActions([](const Message &) { return std::vector<CardFooterAction>(); });
});

}  // namespace vantery
