/*
 * Builds the cached files and the download service by listening to their providers, and leaves
 * both subscriptions with the container. The callbacks are empty because only the providers' being
 * alive matters here.
 */
#include "vantery/main/file_cache_binding.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_download.h"
#include "vantery/main/local_store_binding.h"

namespace vantery {

void startFileCache(ProviderContainer &container) {
    holdWhileContainerLives(
        container, container.listen<std::shared_ptr<CachedFiles>>(cachedFilesProvider, [](const auto &) {}));
    holdWhileContainerLives(container, container.listen<std::shared_ptr<FileDownloadService>>(
                                           fileDownloadServiceProvider, [](const auto &) {}));
}

}  // namespace vantery
