/*
 * Hands navigation and dialog starting to features as provider overrides: two route a location
 * through navigatorGoProvider, and the third wraps the channel and direct-message flows in
 * callbacks that receive their widget on each call.
 */
#include "vantery/main/channel_binding.h"

#include <QtCore/QPointer>

#include "vantery/app/app_router.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/presentation/step_up.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/presentation/start_dialogs.h"
#include "vantery/features/conversations/presentation/conversations_screen.h"

namespace vantery {

std::vector<ProviderOverride> channelBindingOverrides() {
    return {
        channels::channelGoProvider.overrideWith([](Ref &ref) -> std::function<void(QString)> {
            std::function<void(QString)> go = ref.watch(navigatorGoProvider);
            return [go](QString location) {
                // With no navigator function set, the location is dropped; calling an empty
                // std::function would throw std::bad_function_call.
                if (go) go(location);
            };
        }),
        // The step-up's set-up offer leads to the two-factor settings.
        stepUpGoProvider.overrideWith([](Ref &ref) -> std::function<void(QString)> {
            std::function<void(QString)> go = ref.watch(navigatorGoProvider);
            return [go](QString location) {
                if (go) go(location);
            };
        }),
        conversations::conversationStartersProvider.overrideWith([](Ref &ref) {
            // The callbacks outlive this lambda, so they copy a pointer to the container, not the
            // ref. It owns nothing: the container must still exist whenever a starter runs.
            ProviderContainer *c = &ref.container();
            conversations::ConversationStarters starters;
            starters.createChannel = [c](QWidget *context) { channels::createChannelFlow(context, *c); };
            starters.newDm = [c](QWidget *context) { channels::newDmFlow(context, *c); };
            return starters;
        }),
    };
}

}  // namespace vantery
