/*
 * Supplies the local store with what it needs at sign-out: a way to register a hook on the app's
 * sign-out hooks, and a set of callbacks that clean up data kept outside the database. Each
 * callback looks its service up in the provider container when it is called, not when the set is
 * built, and then awaits that service's own deletion, pruning, cancelling or saving.
 */
#include "vantery/main/sign_out_binding.h"

#include <QtCore/QPointer>

#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/file_cache/temp_copies.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/media/video_providers.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/local_db/wipe/sign_out_wipe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/files/application/file_saving_providers.h"
#include "vantery/features/outbox_video/video_temp_leftovers.h"

namespace vantery {

namespace {

// Adapts the hook registry to a plain function: calling it adds a hook and returns another
// function that removes that same hook by its id. Both share ownership of the registry, so removal
// still works after the provider has let go of it.
local_db::SignOutHookRegistrar signOutRegistrar(Ref &ref) {
    std::shared_ptr<SignOutHooks> hooks = ref.watch(signOutHooksProvider);
    return [hooks](std::function<QCoro::Task<void>()> hook) -> std::function<void()> {
        const SignOutHooks::HookId id = hooks->add(SignOutHook(std::move(hook)));
        return [hooks, id] { hooks->remove(id); };
    };
}

// The container is used only before the first suspension. From then on the coroutine's frame owns
// the cleaner, so the deletion can finish even if the provider drops it. The helpers below follow
// the same pattern.
QCoro::Task<void> deleteVideoLeftovers(ProviderContainer *container) {
    const std::shared_ptr<const VideoTempLeftovers> cleaner = container->read(videoTempLeftoversProvider);
    auto deleting = cleaner->deleteLeftovers();
    co_await std::move(deleting);
}

// Cached pictures and files that no row of the organisation refers to any more go.
QCoro::Task<void> pruneOrgFileCache(ProviderContainer *container, QString orgId) {
    std::shared_ptr<DbFileCache> cache = container->read(fileCacheProvider(orgId));
    // An organisation may have no file cache, and then there is nothing to prune.
    if (!cache) {
        co_return;
    }
    auto pruning = cache->pruneOrphans();
    co_await std::move(pruning);
}

QCoro::Task<void> deleteTempCopiesFor(ProviderContainer *container, QString userId, std::optional<QString> orgId) {
    std::shared_ptr<TempCopies> copies = container->read(tempCopiesProvider);
    auto deleting = copies->deleteFor(std::move(userId), std::move(orgId));
    co_await std::move(deleting);
}

QCoro::Task<void> deleteTempCopiesExcept(ProviderContainer *container, std::optional<QString> keepUserId) {
    std::shared_ptr<TempCopies> copies = container->read(tempCopiesProvider);
    auto deleting = copies->deleteAll(std::move(keepUserId));
    co_await std::move(deleting);
}

// A wipe first stops the user's running compressions (within 10 s): their files are the
// user's videos.
QCoro::Task<void> cancelVideoCompressionsFor(ProviderContainer *container, QString userId, std::optional<QString> orgId) {
    std::shared_ptr<VideoCompressions> compressions = container->read(videoCompressionsProvider);
    // cancelAll takes the organisation first and the user second, the reverse of this function's
    // own parameters and of deleteFor.
    auto canceling = compressions->cancelAll(std::move(orgId), std::move(userId));
    co_await std::move(canceling);
}

std::shared_ptr<const local_db::LocalDataCompanions> wipeCompanions(Ref &ref) {
    auto companions = std::make_shared<local_db::LocalDataCompanions>();
    // Most callbacks below keep this plain pointer, so they may be called only while the container
    // lives; writeTyped guards it instead.
    ProviderContainer *container = &ref.container();
    companions->deleteVideoTempLeftovers = [container] { return deleteVideoLeftovers(container); };
    companions->pruneFileCache = [container](QString orgId) { return pruneOrgFileCache(container, std::move(orgId)); };
    companions->deleteTempCopies = [container](QString userId, std::optional<QString> orgId) {
        return deleteTempCopiesFor(container, std::move(userId), std::move(orgId));
    };
    companions->cancelVideoCompressions = [container](QString userId, std::optional<QString> orgId) {
        return cancelVideoCompressionsFor(container, std::move(userId), std::move(orgId));
    };
    companions->deleteTempCopiesExcept = [container](std::optional<QString> keep) {
        return deleteTempCopiesExcept(container, std::move(keep));
    };
    companions->writeTyped = [guarded = QPointer<ProviderContainer>(container)]() -> QCoro::Task<void> {
        // With the container already destroyed, the task completes without writing. This lambda is
        // itself a coroutine, so its capture lives in the closure and not in the frame: guarded
        // must not be used after the co_await, when the closure may be gone.
        if (!guarded) co_return;
        // The copy goes as at an organisation switch: each editor's keep writes what it holds.
        auto keeping = guarded->read(unsavedEditsProvider)->keepAll(UnsavedExit::orgSwitch, kKeepUnsavedLimit);
        co_await std::move(keeping);
    };
    return companions;
}

}  // namespace

// Both functions are passed as the provider builders themselves, so they run when the container
// builds those providers, not here.
std::vector<ProviderOverride> signOutBindingOverrides() {
    return {
        local_db::localDataSignOutHooksProvider.overrideWith(signOutRegistrar),
        local_db::localDataCompanionsProvider.overrideWith(wipeCompanions),
    };
}

}  // namespace vantery
