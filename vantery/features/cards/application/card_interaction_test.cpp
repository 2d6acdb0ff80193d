/*
 * Checks which interaction a container hands out and how its respond ends: the default with a
 * state error, the start-up override with code "unexpected" when there is no local interaction,
 * and with a local one by passing the answer through. The answers run through real tasks, so
 * errors are seen where the task is awaited.
 */
#include "vantery/features/cards/application/card_interaction.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {
namespace {

// A local interaction that records what it answered.
class RecordingInteraction final : public CardInteraction {
public:
    QCoro::Task<void> respond(QJsonObject, QString messageId, std::optional<int>) override {
        answered << messageId;
        // Needed although nothing is awaited: it makes this a coroutine, which finishes once the
        // id is recorded.
        co_return;
    }
    QStringList answered;
};

// Hands back the task of respond unchanged, so an error inside it reaches the test's await.
QCoro::Task<void> answer(CardInteraction &i) { return i.respond(QJsonObject{{"choice", 1}}, QStringLiteral("m1"), 3); }

TEST(CardInteraction, DefaultFailsWithTheNotAvailableStateError) {
    ProviderContainer container;
    auto interaction = container.read(cardInteractionProvider);
    try {
        test::await(answer(*interaction));
        FAIL() << "expected a state error";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, "Card answers are not available yet.");
    }
}

TEST(CardInteraction, OverrideFollowsTheLocalInteraction) {
    auto local = std::make_shared<RecordingInteraction>();
    ProviderContainer container({cardInteractionProvider.overrideWith(&cardInteractionOf)});
    ProviderSubscription keep = container.listen(
        cardInteractionProvider,
        std::function<void(const std::shared_ptr<CardInteraction> &)>([](const std::shared_ptr<CardInteraction> &) {}));

    // Without a local interaction: the unavailable stand-in.
    try {
        // This container leaves localCardInteractionProvider to its own builder, which gives null
        // without an organisation and a user.
        test::await(answer(*container.read(cardInteractionProvider)));
        FAIL() << "expected a card answer error";
    } catch (const CardAnswerException &e) {
        EXPECT_EQ(e.code, "unexpected");
    }

    ProviderContainer withLocal({cardInteractionProvider.overrideWith(&cardInteractionOf),
                                 localCardInteractionProvider.overrideWithValue(local)});
    test::await(answer(*withLocal.read(cardInteractionProvider)));
    EXPECT_EQ(local->answered, QStringList{"m1"});
}

}  // namespace
}  // namespace vantery
