/*
 * Builds one outbox file store per organisation for the signed-in user, and hands it a callback
 * that asks the local database location for the folder each time the callback runs.
 */
#include "vantery/core/outbox/blobs/outbox_files_provider.h"

#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::outbox {

namespace {
// Takes its arguments by value because the coroutine can outlive the callback that started it, so
// the copies must live in its own frame.
QCoro::Task<std::optional<QString>> folderOf(std::shared_ptr<local_db::LocalDbLocation> location, QString userId,
                                             QString orgId) {
    auto resolving = location->outboxFilesDir(std::move(userId), std::move(orgId));
    co_return co_await std::move(resolving);
}
}  // namespace

const ProviderFamily<std::shared_ptr<OutboxFiles>, QString> outboxFilesProvider(
    QStringLiteral("outboxFilesProvider"),
    [](Ref &ref, const QString &orgId) -> std::shared_ptr<OutboxFiles> {
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        // Watched before the sign-in check, so both inputs are watched even when the result is
        // null.
        auto location = ref.watch(local_db::localDbLocationProvider);
        if (!userId) {
            return nullptr;
        }
        const QString user = *userId;
        return std::make_shared<OutboxFiles>([location, user, orgId] { return folderOf(location, user, orgId); });
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::outbox
