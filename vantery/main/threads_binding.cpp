/*
 * Keeps the thread repository provider listened to for the container's lifetime; the callback is
 * empty because the subscription itself matters, not the values, and the overrides are passed
 * through unchanged.
 */
#include "vantery/main/threads_binding.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/threads/application/thread_providers.h"
#include "vantery/main/local_store_binding.h"

namespace vantery {

std::vector<ProviderOverride> threadsBindingOverridesForApp() { return threads::threadsBindingOverrides(); }

void startThreads(ProviderContainer &container) {
    holdWhileContainerLives(container, container.listen<std::shared_ptr<threads::ThreadRepository>>(
                                           threads::threadRepositoryProvider, [](const auto &) {}));
}

}  // namespace vantery
