#include "vantery/main/data_container.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/main/feature_binding.h"
#include "vantery/main/local_store_binding.h"
#include "vantery/main/sync_binding.h"

namespace vantery {

std::unique_ptr<ProviderContainer> createDataContainer(std::vector<ProviderOverride> overrides) {
    // A failed provider is never retried until it is invalidated or rebuilt.
    const std::vector<ProviderOverride> store = localStoreOverrides();
    overrides.insert(overrides.end(), store.begin(), store.end());
    const std::vector<ProviderOverride> sync = syncBindingOverrides();
    overrides.insert(overrides.end(), sync.begin(), sync.end());
    registerFeatureOutboxHandlers();
    auto container = std::make_unique<ProviderContainer>(std::move(overrides));
    startLocalStore(*container);
    return container;
}

}  // namespace vantery
