/*
 * Overrides customEmojiSourceProvider with a catalog-backed source and wires it to the autoplay
 * choice, the motion environment, the catalog and the players. Each is read once for its present
 * value and then listened to, so a change is pushed into the same source object instead of
 * building another. The listeners for autoplay and motion share one RuleInputs, which turns the
 * latest pair into the play rule of the current players.
 */
#include "vantery/main/custom_emoji_binding.h"

#include "vantery/features/emoji/presentation/catalog_emoji_source.h"

#include "vantery/core/media/motion_environment.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/emoji/application/custom_emoji_images.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"
#include "vantery/features/emoji/application/custom_emoji_state.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/main/local_store_binding.h"

namespace vantery {

namespace {

// The autoplay choice and the motion environment, as they apply to custom emoji.
void applyPlayRule(CustomEmojiPlayers &players, gifs::GifAutoplay autoplay, const MotionEnvironment &motion) {
    players.setPlayRule(gifs::gifPlaysByDefault(autoplay, animationsDisabled(), motion),
                        autoplay == gifs::GifAutoplay::automatic);
}

// Shared by the callbacks, so that a change of one input is applied together with the latest value
// of the other. Either pointer may stay null: with both null, the rule is the automatic choice
// under a default MotionEnvironment.
struct RuleInputs {
    std::shared_ptr<gifs::GifAutoplayController> autoplay;
    std::shared_ptr<MotionEnvironmentNotifier> motion;
    void apply(const std::shared_ptr<CustomEmojiPlayers> &players) const {
        if (!players) {
            return;
        }
        applyPlayRule(*players, autoplay ? autoplay->state() : gifs::GifAutoplay::automatic,
                      motion ? motion->state() : MotionEnvironment{});
    }
};

}  // namespace

std::vector<ProviderOverride> customEmojiBindingOverrides() {
    return {customEmojiSourceProvider.overrideWith([](Ref &ref) -> std::shared_ptr<const CustomEmojiSource> {
        auto source = std::make_shared<CatalogEmojiSource>();
        // The callbacks hold the source weakly: a strong copy would keep it alive for as long as a
        // callback is kept. Once the source is gone, a late call does nothing to it.
        std::weak_ptr<CatalogEmojiSource> weak = source;
        auto rule = std::make_shared<RuleInputs>();
        auto reapply = [weak, rule] {
            if (const auto s = weak.lock()) rule->apply(s->players());
        };
        // Each follows its provider: a changed choice and a rebuilt controller alike.
        try {
            rule->autoplay = ref.read(gifs::gifAutoplayProvider);
            ref.listen<std::shared_ptr<gifs::GifAutoplayController>>(
                gifs::gifAutoplayProvider, [rule, reapply](const std::shared_ptr<gifs::GifAutoplayController> &c) {
                    rule->autoplay = c;
                    reapply();
                });
        } catch (...) {
            // Without a signed-in user the default choice applies.
        }
        // A try of its own: a failure here leaves the autoplay controller stored above in use.
        try {
            rule->motion = ref.read(motionEnvironmentProvider);
            ref.listen<std::shared_ptr<MotionEnvironmentNotifier>>(
                motionEnvironmentProvider, [rule, reapply](const std::shared_ptr<MotionEnvironmentNotifier> &m) {
                    rule->motion = m;
                    reapply();
                });
        } catch (...) {
        }
        source->setCatalog(ref.read(customEmojiCatalogProvider));
        ref.listen<CustomEmojiCatalog>(customEmojiCatalogProvider, [weak](const CustomEmojiCatalog &catalog) {
            if (const auto s = weak.lock()) s->setCatalog(catalog);
        });
        // The rule goes in before the source gets the players, so new players do not start out
        // under another rule. The first read below comes after autoplay and motion are stored for
        // the same reason.
        auto usePlayers = [weak, rule](const std::shared_ptr<CustomEmojiPlayers> &players) {
            rule->apply(players);
            if (const auto s = weak.lock()) s->setPlayers(players);
        };
        usePlayers(ref.read(customEmojiPlayersProvider));
        ref.listen<std::shared_ptr<CustomEmojiPlayers>>(customEmojiPlayersProvider, usePlayers);
        return source;
    })};
}

void startCustomEmojiInBodies(ProviderContainer &container) {
    // The value is of no interest here; the subscription itself is what is held.
    auto ignore = [](const auto &) {};
    holdWhileContainerLives(
        container, container.listen<std::shared_ptr<const CustomEmojiSource>>(customEmojiSourceProvider, ignore));
}

}  // namespace vantery
