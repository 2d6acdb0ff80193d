#include "vantery/features/files/application/cache_prefetcher.h"

#include <QtCore/QtDebug>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/cached_files.h"

namespace vantery {

namespace {
using local_db::SqlResultSet;
using local_db::SqlValue;

QString textAt(const std::vector<SqlValue> &row, int column) {
    const auto &value = row.at(column);
    if (const auto *text = std::get_if<QString>(&value)) return *text;
    return {};
}
}  // namespace

CachePrefetcher::CachePrefetcher(QString orgId, std::shared_ptr<local_db::OrgDatabase> db,
                                 std::shared_ptr<CachedFiles> files, std::shared_ptr<TimerFactory> timers,
                                 std::chrono::milliseconds debounce, int thumbnailLimit)
    : _orgId(std::move(orgId)),
      _db(std::move(db)),
      _files(std::move(files)),
      _timers(std::move(timers)),
      _debounce(debounce),
      _limit(thumbnailLimit) {}

CachePrefetcher::~CachePrefetcher() { dispose(); }

void CachePrefetcher::start() {
    if (_disposed || _subscription) return;
    std::weak_ptr<CachePrefetcher> weak = weak_from_this();
    _subscription = QObject::connect(_db.get(), &local_db::GeneratedDatabase::tablesUpdated, _db.get(),
                                     [weak](const local_db::TableUpdateSet &updates) {
                                         const auto self = weak.lock();
                                         if (!self) return;
                                         for (const auto &update : updates) {
                                             if (update.table == u"files" || update.table == u"members" ||
                                                 update.table == u"conversations" || update.table == u"org") {
                                                 self->schedule();
                                                 return;
                                             }
                                         }
                                     });
    runNow();
}

void CachePrefetcher::schedule() {
    if (_disposed) return;
    std::weak_ptr<CachePrefetcher> weak = weak_from_this();
    _timer = _timers->oneShot(_debounce, [weak] {
        if (const auto self = weak.lock()) self->runNow();
    });
}

QCoro::Task<void> CachePrefetcher::runNow() {
    if (_disposed) co_return;
    const auto self = shared_from_this();
    if (running()) {
        _again = true;
    } else {
        _loop = SharedTask<bool>::start(loop());
    }
    SharedTask<bool> current = _loop;
    co_await current.wait();
}

QCoro::Task<bool> CachePrefetcher::loop() {
    const auto self = shared_from_this();
    do {
        _again = false;
        try {
            auto passing = pass();
            co_await std::move(passing);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (_disposed || outbox::isClosedDatabaseError(error)) break;
            qDebug().noquote() << QStringLiteral("files: prefetch pass failed (") + errorTypeName(error) + u')';
        }
    } while (_again && !_disposed);
    co_return true;
}

QCoro::Task<void> CachePrefetcher::pass() {
    const auto self = shared_from_this();
    ++_passes;
    auto selecting = _db->customSelect(
        QStringLiteral("SELECT id FROM files WHERE has_thumbnail = 1 AND status = 'ready' ORDER BY created_at DESC "
                       "LIMIT ?"),
        {static_cast<qint64>(_limit)});
    const SqlResultSet rows = co_await std::move(selecting);
    if (_disposed) co_return;
    QStringList ids;
    for (const auto &row : rows.rows) ids.append(textAt(row, 0));
    if (!ids.isEmpty()) {
        auto fetching = _files->prefetchThumbnails(ids);
        co_await std::move(fetching);
    }
    if (_disposed) co_return;
    auto collecting = avatarRefs();
    const QList<AvatarRef> refs = co_await std::move(collecting);
    if (_disposed) co_return;
    if (!refs.isEmpty()) {
        auto fetching = _files->prefetchAvatars(refs);
        co_await std::move(fetching);
    }
}

QCoro::Task<QList<AvatarRef>> CachePrefetcher::avatarRefs() {
    const auto self = shared_from_this();
    QList<AvatarRef> refs;
    auto members = _db->customSelect(QStringLiteral("SELECT user_id, avatar_key FROM members WHERE avatar_key IS NOT NULL"));
    const SqlResultSet memberRows = co_await std::move(members);
    for (const auto &row : memberRows.rows) {
        refs.append(AvatarRef{QStringLiteral("orgMember"), _orgId, textAt(row, 0), textAt(row, 1)});
    }
    auto conversations =
        _db->customSelect(QStringLiteral("SELECT id, avatar_key FROM conversations WHERE avatar_key IS NOT NULL"));
    const SqlResultSet conversationRows = co_await std::move(conversations);
    for (const auto &row : conversationRows.rows) {
        refs.append(AvatarRef{QStringLiteral("conversation"), textAt(row, 0), QString(), textAt(row, 1)});
    }
    auto orgs = _db->customSelect(QStringLiteral("SELECT id, avatar_key FROM org WHERE avatar_key IS NOT NULL"));
    const SqlResultSet orgRows = co_await std::move(orgs);
    for (const auto &row : orgRows.rows) {
        refs.append(AvatarRef{QStringLiteral("org"), textAt(row, 0), QString(), textAt(row, 1)});
    }
    auto apps = _db->customSelect(QStringLiteral("SELECT id, avatar_key FROM apps WHERE avatar_key IS NOT NULL"));
    const SqlResultSet appRows = co_await std::move(apps);
    for (const auto &row : appRows.rows) {
        refs.append(AvatarRef{QStringLiteral("app"), textAt(row, 0), QString(), textAt(row, 1)});
    }
    co_return refs;
}

void CachePrefetcher::dispose() {
    _disposed = true;
    _timer.reset();
    if (_subscription) {
        QObject::disconnect(*_subscription);
        _subscription.reset();
    }
}

const ProviderFamily<std::shared_ptr<CachePrefetcher>, QString> fileCachePrefetchProvider(
    QStringLiteral("fileCachePrefetchProvider"),
    [](Ref &ref, const QString &orgId) -> std::shared_ptr<CachePrefetcher> {
        if (ref.watch(connectivityProvider) != ConnectivityState::online) return nullptr;
        std::shared_ptr<CachedFiles> files = ref.watch(cachedFilesForOrgProvider(orgId));
        if (!files) return nullptr;
        files->retryAvatars();
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        if (!db) return nullptr;
        auto prefetcher = std::make_shared<CachePrefetcher>(orgId, db, files, ref.read(timerFactoryProvider));
        prefetcher->start();
        ref.onDispose([prefetcher] { prefetcher->dispose(); });
        return prefetcher;
    });

}  // namespace vantery
