/*
 * Starts the services behind uploads, downloads and pictures by listening to their providers and
 * leaving the subscriptions with the container. What is held is the subscription and not the
 * service object, so a provider that rebuilds can replace its object without a stale one being
 * kept alive from here. Apart from the video compressions, whose listener sets up notices, the
 * values are ignored.
 */
#include "vantery/main/file_transfer_binding.h"

#include "vantery/core/files/signed_download.h"
#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/media/video_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/local_video_previews.h"
#include "vantery/features/files/presentation/video/pending_video.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/application/upload_progress.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/main/local_store_binding.h"

namespace vantery {

void startFileTransfers(ProviderContainer &container) {
    // The template argument names the provider's value type, here a shared_ptr to the client, and
    // has to change together with the provider.
    holdWhileContainerLives(
        container, container.listen<std::shared_ptr<SignedLinkClient>>(r2HttpClientProvider, [](const auto &) {}));
    holdWhileContainerLives(
        container, container.listen<std::shared_ptr<FileRepository>>(fileRepositoryProvider, [](const auto &) {}));
    // Held here so that the downloads do not depend on a screen that happens to be watching them.
    holdWhileContainerLives(
        container, container.listen<std::shared_ptr<FileDownloads>>(fileDownloadsProvider, [](const auto &) {}));
    // The loader and the memory below are separate providers with a subscription each, so neither
    // relies on the other to stay built.
    holdWhileContainerLives(container, container.listen<std::shared_ptr<files::FileInfoLoader>>(
                                           files::fileInfoLoaderProvider, [](const auto &) {}));
    holdWhileContainerLives(container, container.listen<std::shared_ptr<files::FileInfoMemory>>(
                                           files::fileInfoMemoryProvider, [](const auto &) {}));
    // Progress outlives the view that shows it: closing that view leaves this subscription in
    // place.
    holdWhileContainerLives(container, container.listen<std::shared_ptr<files::UploadProgress>>(
                                           files::uploadProgressProvider, [](const auto &) {}));
    // One picture cache for the app's life (the open organisation's cached files are kept by
    // the file cache binding).
    holdWhileContainerLives(container, container.listen<std::shared_ptr<files::FilePictures>>(
                                           files::filePicturesProvider, [](const auto &) {}));
    // What the sender learnt of its queued videos, and the toast when one goes uncompressed.
    holdWhileContainerLives(container, container.listen<std::shared_ptr<files::LocalVideoPreviews>>(
                                           files::localVideoPreviewsProvider, [](const auto &) {}));
    // The one listener here that uses its value. It is handed the compressions object itself, so
    // an object made by a rebuild is passed on to the notices too.
    holdWhileContainerLives(container, container.listen<std::shared_ptr<VideoCompressions>>(
                                           videoCompressionsProvider, [](const std::shared_ptr<VideoCompressions> &c) {
                                               files::showVideoCompressionNotices(c);
                                           },
                                           true));
}

}  // namespace vantery
