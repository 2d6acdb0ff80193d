/*
 * Builds the temporary copies service and ties its cleaning to the life of the app: once when
 * built, again on each resume, and a last time as the app quits. The file saver depends on that
 * service only so that asking for a saver also starts the cleaning.
 */
#include "vantery/features/files/application/file_saving_providers.h"

#include <QtCore/QCoreApplication>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/file_cache/temp_copies.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/app_lifecycle.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/files/data/file_saver.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

namespace {
// The locked pointer keeps the copies alive across the wait. Failures are dropped because nobody
// awaits this task; the next resume tries again.
QCoro::Task<void> deleteOpenedQuietly(std::weak_ptr<TempCopies> weak) {
    const std::shared_ptr<TempCopies> copies = weak.lock();
    if (!copies) co_return;
    try {
        auto deleting = copies->deleteOpened();
        co_await std::move(deleting);
    } catch (...) {
    }
}
}  // namespace

const Provider<std::shared_ptr<TempCopies>> tempCopiesProvider(
    QStringLiteral("tempCopiesProvider"),
    [](Ref &ref) -> std::shared_ptr<TempCopies> {
        ProviderContainer *container = &ref.container();
        const NowFn clock = ref.read(clockProvider);
        // Owner is looked up on each call, so a change of user or organisation is seen without
        // rebuilding the copies.
        auto owner = [container]() -> TempCopies::Owner {
            return {container->read(currentOrgIdProvider), container->read(currentUserIdProvider)};
        };
        auto now = [clock] { return (clock ? clock() : QDateTime::currentDateTime()).toMSecsSinceEpoch(); };
        auto copies = std::make_shared<TempCopies>(owner, now);
        copies->cleanAtLaunch();
        // A weak pointer lets the listeners run without prolonging the life of the copies.
        std::weak_ptr<TempCopies> weak = copies;
        std::function<void()> stop = appLifecycleSource().listen([weak](AppLifecycleState state) {
            if (state == AppLifecycleState::resumed) deleteOpenedQuietly(weak);
        });
        // No plain copy outlives the run.
        QMetaObject::Connection quitting;
        if (QCoreApplication *app = QCoreApplication::instance()) {
            quitting = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [weak] {
                if (const std::shared_ptr<TempCopies> copies = weak.lock()) copies->deleteThisRun();
            });
        }
        // Without an application object the connection stays default-constructed, and
        // disconnecting it does nothing.
        ref.onDispose([stop, quitting] {
            stop();
            QObject::disconnect(quitting);
        });
        return copies;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<FileSaver>> fileSaverProvider(
    QStringLiteral("fileSaverProvider"), [](Ref &ref) -> std::shared_ptr<FileSaver> {
        // Watched for its side effect; the value itself is not used.
        ref.watch(tempCopiesProvider);
        return std::make_shared<DesktopFileSaver>();
    });

}  // namespace vantery
