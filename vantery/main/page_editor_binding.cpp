/*
 * Connects the page editor to the rest of the app through provider overrides. The image resolver
 * is put together from small coroutines: one finds an image's content type, one reads its bytes
 * from the organisation's file cache, one fetches them from the repository and one stores them in
 * the cache. The cache steps exist only while an organisation with a cache is open; the resolver
 * is rebuilt when a provider it watches changes.
 */
#include "vantery/main/page_editor_binding.h"

#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/editor/editor_host.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"
#include "vantery/features/pages/presentation/page_linked_items.h"
#include "vantery/features/work_item/presentation/work_refs.h"
#ifdef VANTERY_HAVE_PAGE_EDITOR
#include "vantery/features/pages/presentation/editor/native_editor_host.h"
#endif

namespace vantery {

namespace {

// The loader wins when there is one, and the repository is not asked even if the loader finds
// nothing. With neither, or with an unknown id, the result is nullopt. Parameters are taken by
// value, here and below, because the coroutine can outlive its caller's arguments.
QCoro::Task<std::optional<QString>> pageImageType(std::shared_ptr<files::FileInfoLoader> loader,
                                                  std::shared_ptr<FileRepository> repository, QString id) {
    std::optional<FileInfo> info;
    if (loader) {
        auto loading = loader->load(id);
        info = co_await std::move(loading);
    } else if (repository) {
        auto fetching = repository->fetchInfo(QStringList{id});
        const QHash<QString, FileInfo> found = co_await std::move(fetching);
        if (found.contains(id)) info = found.value(id);
    }
    if (!info) co_return std::nullopt;
    QString type = info->contentType;
    co_return type;
}

QCoro::Task<std::optional<QByteArray>> pageImageOnDevice(std::shared_ptr<DbFileCache> cache, QString id) {
    auto reading = cache->read(id, FileVariant::full);
    std::optional<QByteArray> bytes = co_await std::move(reading);
    co_return bytes;
}

QCoro::Task<QByteArray> pageImageBytes(std::shared_ptr<FileRepository> repository, QString id) {
    // Thrown inside the coroutine, so the caller meets it when awaiting the task, not when calling
    // fetch.
    if (!repository) throw std::runtime_error("no file repository");
    auto fetching = repository->fetchBytes(id);
    QByteArray bytes = co_await std::move(fetching);
    co_return bytes;
}

QCoro::Task<void> keepPageImage(std::shared_ptr<DbFileCache> cache, QString id, QByteArray bytes) {
    // Nobody awaits this task, so an exception leaving it would go unnoticed; a failed write is
    // logged and the image is merely not kept.
    try {
        // Asks the cache first, by variant and size, so that bytes it would not keep are never
        // handed to write.
        if (cache->wouldKeep(FileVariant::full, bytes.size())) {
            auto writing = cache->write(id, FileVariant::full, bytes);
            co_await std::move(writing);
        }
    } catch (...) {
        logSafe(QStringLiteral("pages: a page image was not cached"), std::current_exception());
    }
}

}  // namespace

std::vector<ProviderOverride> pageEditorBindingOverrides() {
    std::vector<ProviderOverride> out;
#ifdef VANTERY_HAVE_PAGE_EDITOR
    out.push_back(pages::editorHostFactoryProvider.overrideWith(
        [](Ref &) -> pages::EditorHostFactory { return pages::createEditorHost; }));
#endif
    // Work references on pages open as in chat: the join question, "no access", or the item.
    out.push_back(pages::pageWorkRefOpenerProvider.overrideWith([](Ref &ref) -> pages::PageWorkRefOpener {
        // The opener runs long after this builder has returned, so it holds the container rather
        // than ref. It must not be called once the container is gone.
        ProviderContainer *container = &ref.container();
        return [container](QWidget *context, const work::WorkRef &workRef,
                           const std::optional<work::WorkRefTarget> &target) {
            work::openWorkRef(context, *container, workRef, target);
        };
    }));
    out.push_back(pages::pageImageResolverProvider.overrideWith([](Ref &ref) -> pages::PageImageResolver {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        std::shared_ptr<DbFileCache> cache = orgId ? ref.watch(fileCacheProvider(*orgId)) : nullptr;
        // Without a cache the loader stays null, which sends pageImageType to the repository
        // instead.
        std::shared_ptr<files::FileInfoLoader> loader = cache ? ref.watch(files::fileInfoLoaderProvider) : nullptr;
        std::shared_ptr<FileRepository> repository = ref.watch(fileRepositoryProvider);
        pages::PageImageSources sources;
        sources.contentType = [loader, repository](QString id) { return pageImageType(loader, repository, std::move(id)); };
        if (cache) {
            sources.cached = [cache](QString id) { return pageImageOnDevice(cache, std::move(id)); };
            sources.keep = [cache](QString id, QByteArray bytes) {
                auto keeping = keepPageImage(cache, std::move(id), std::move(bytes));
                // Dropping the task does not cancel it: a QCoro coroutine starts at once and runs
                // on by itself, its frame owning the cache pointer and the bytes. The caller
                // therefore never waits for the write.
                Q_UNUSED(keeping);
            };
        }
        sources.fetch = [repository](QString id) { return pageImageBytes(repository, std::move(id)); };
        return pages::makePageImageResolver(std::move(sources));
    }));
    return out;
}

}  // namespace vantery
