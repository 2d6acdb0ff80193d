#include "vantery/main/sign_out_binding.h"

#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/local_db/wipe/sign_out_wipe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/outbox_video/video_temp_leftovers.h"

namespace vantery {

namespace {

local_db::SignOutHookRegistrar signOutRegistrar(Ref &ref) {
    std::shared_ptr<SignOutHooks> hooks = ref.watch(signOutHooksProvider);
    return [hooks](std::function<QCoro::Task<void>()> hook) -> std::function<void()> {
        const SignOutHooks::HookId id = hooks->add(SignOutHook(std::move(hook)));
        return [hooks, id] { hooks->remove(id); };
    };
}

QCoro::Task<void> deleteVideoLeftovers() {
    auto deleting = VideoTempLeftovers::forThisRun().deleteLeftovers();
    co_await std::move(deleting);
}

std::shared_ptr<const local_db::LocalDataCompanions> wipeCompanions(Ref &) {
    auto companions = std::make_shared<local_db::LocalDataCompanions>();
    companions->deleteVideoTempLeftovers = deleteVideoLeftovers;
    return companions;
}

}  // namespace

std::vector<ProviderOverride> signOutBindingOverrides() {
    return {
        local_db::localDataSignOutHooksProvider.overrideWith(signOutRegistrar),
        local_db::localDataCompanionsProvider.overrideWith(wipeCompanions),
    };
}

}  // namespace vantery
