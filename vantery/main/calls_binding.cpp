#include "vantery/main/calls_binding.h"

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/room_video_provider.h"
#include "vantery/features/calls/application/share_border.h"
#include "vantery/features/calls/presentation/share_border_frame.h"

namespace vantery {

std::vector<ProviderOverride> callsBindingOverrides() {
    using namespace calls;
    return {
        videoProviderProvider.overrideWith([](Ref &ref) -> std::shared_ptr<VideoProvider> {
            SupabaseClient *client = ref.watch(supabaseClientProvider);
            auto repository = ref.watch(callRepositoryProvider);
            auto events = ref.watch(callEventHubProvider);
            auto timers = ref.watch(timerFactoryProvider);
            auto signals = ref.watch(callSignalsProvider);
            NowFn now = ref.watch(clockProvider);
            ProviderContainer *container = &ref.container();
            RoomVideoProviderOptions o;
            o.client = [client] { return client; };
            o.now = [now] { return now().toUTC(); };
            o.installationId = [container] { return container->read(installationIdProvider); };
            o.engine = []() -> rtc::Engine & { return rtc::appEngine(); };
            o.timers = systemTimerFactory();
            o.presence = [repository, events, now](const VideoJoinRequest &request) {
                return std::make_shared<CallMediaPresence>(request.callId, request.participantId(), events,
                                                           [now] { return now().toUTC(); }, repository,
                                                           systemTimerFactory(), &SupabaseCallSignaling::isValidState);
            };
            o.hangUp = [signals](const QString &callId) { signals->hangUp(callId); };
            Q_UNUSED(timers);
            auto provider = std::make_shared<RoomVideoProvider>(std::move(o));
            ref.onDispose([provider] {
                auto leaving = provider->dispose();
                Q_UNUSED(leaving);
            });
            return provider;
        }),
        shareBorderChannelProvider.overrideWith(
            [](Ref &) -> std::shared_ptr<ShareBorderChannel> { return createDesktopShareBorderChannel(); }),
    };
}

}  // namespace vantery
