#pragma once

// Fills the current organisation's file cache in the background while online: the thumbnails
// of the 2,000 newest ready files that have one, then every avatar the organisation names. One
// pass at start and one 2 s after the last change of the tables naming files or avatars; a
// change during a pass asks for exactly one more.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <QtCore/QString>
#include <chrono>
#include <memory>
#include <optional>

#include "vantery/core/async/shared_task.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/models/profiles/avatar_ref.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class CachedFiles;
namespace local_db {
class OrgDatabase;
}

class CachePrefetcher : public std::enable_shared_from_this<CachePrefetcher> {
public:
    static constexpr std::chrono::milliseconds kDebounce{2000};
    static constexpr int kThumbnailLimit = 2000;

    CachePrefetcher(QString orgId, std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<CachedFiles> files,
                    std::shared_ptr<TimerFactory> timers = systemTimerFactory(),
                    std::chrono::milliseconds debounce = kDebounce, int thumbnailLimit = kThumbnailLimit);
    ~CachePrefetcher();
    CachePrefetcher(const CachePrefetcher &) = delete;
    CachePrefetcher &operator=(const CachePrefetcher &) = delete;

    // Listens for changes and runs a pass at once; only the first call does anything.
    void start();
    // Starts the pass loop, or asks the running one for one more pass.
    QCoro::Task<void> runNow();
    void dispose();

    // For tests: passes begun so far, and whether a loop is running.
    int passes() const { return _passes; }
    bool running() const { return bool(_loop) && !_loop.isDone(); }

private:
    QCoro::Task<bool> loop();
    QCoro::Task<void> pass();
    QCoro::Task<QList<AvatarRef>> avatarRefs();
    void schedule();

    QString _orgId;
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<CachedFiles> _files;
    std::shared_ptr<TimerFactory> _timers;
    std::chrono::milliseconds _debounce;
    int _limit;
    std::optional<QMetaObject::Connection> _subscription;
    std::unique_ptr<Timer> _timer;
    SharedTask<bool> _loop;
    bool _again = false;
    bool _disposed = false;
    int _passes = 0;
};

// The background prefetch of an organisation; none while offline. It exists for its effect.
extern const ProviderFamily<std::shared_ptr<CachePrefetcher>, QString> fileCachePrefetchProvider;

}  // namespace vantery
