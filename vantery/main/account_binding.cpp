#include "vantery/main/account_binding.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/account_hooks.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/signup/application/signup_controller.h"

namespace vantery {

std::vector<ProviderOverride> accountBindingOverrides() {
    return {
        accountOrgsProvider.overrideWith([](Ref &ref) { return ref.watch(myOrgsProvider)->state(); }),
        accountSignupProvider.overrideWith([](Ref &ref) { return ref.watch(signupAvailabilityProvider); }),
    };
}

}  // namespace vantery
