/*
 * Answers what is known about files by combining the organisation database's stored rows with the
 * backend, and publishes it per file through controllers that follow the row. A file's provider
 * watches its row; a missing row, or one that cannot be shown as it stands, goes through the
 * shared loader, whose bulk call reads the database again and asks the repository for the ids
 * still not ready. Answers seen by watchFileInfo are copied into a bounded memory, which fills the
 * gap while a later provider is loading. Without a database the loader goes straight to the
 * repository and priming does nothing.
 */
#include "vantery/features/files/application/file_info_loader.h"

#include <QtCore/QPointer>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::files {

namespace {

// Integers pass through and reals are cut toward zero, so 2.9 gives 2; NULL and text give nullopt,
// which keeps an unknown width apart from 0.
std::optional<qint64> sqlNumber(const local_db::SqlValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) return *i;
    if (const auto *d = std::get_if<double>(&v)) return qint64(*d);
    return std::nullopt;
}

QString sqlText(const local_db::SqlValue &v) {
    const auto *s = std::get_if<QString>(&v);
    return s ? *s : QString();
}

}  // namespace

// Ids without a row are simply absent from the result, and a row that is not ready is returned
// like any other; judging readiness is left to loadFileInfo.
QCoro::Task<QHash<QString, FileInfo>> storedFileInfo(std::shared_ptr<local_db::OrgDatabase> db, QStringList ids) {
    QHash<QString, FileInfo> out;
    if (!db || ids.isEmpty()) {
        co_return out;
    }
    QString marks;
    local_db::SqlArgs args;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // Placeholders count from 1 while the loop counts from 0: three ids give ?1, ?2, ?3, in
        // the order of args. Only the markers enter the SQL text; the ids are bound.
        marks += (i ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(i + 1);
        args.emplace_back(ids.at(i));
    }
    auto reading = db->customSelect(QStringLiteral("SELECT id, file_name, content_type, size_bytes, status, width, "
                                                   "height, blurhash, duration_ms FROM files WHERE id IN (") +
                                        marks + QLatin1Char(')'),
                                    std::move(args));
    const local_db::SqlResultSet rows = co_await std::move(reading);
    for (const auto &r : rows.rows) {
        FileInfo f;
        f.id = sqlText(r[0]);
        f.fileName = MemberText(sqlText(r[1]));
        f.contentType = sqlText(r[2]);
        f.sizeBytes = sqlNumber(r[3]).value_or(0);
        f.status = parseFileStatus(sqlText(r[4]));
        f.width = sqlNumber(r[5]);
        f.height = sqlNumber(r[6]);
        if (const auto *b = std::get_if<QString>(&r[7])) f.blurhash = *b;
        f.durationMs = sqlNumber(r[8]);
        out.insert(f.id, f);
    }
    co_return out;
}

QCoro::Task<QHash<QString, FileInfo>> loadFileInfo(std::shared_ptr<local_db::OrgDatabase> db,
                                                   std::shared_ptr<FileRepository> repository, QStringList ids) {
    if (!db) {
        auto fetching = repository->fetchInfo(ids);
        QHash<QString, FileInfo> fetched = co_await std::move(fetching);
        co_return fetched;
    }
    auto reading = storedFileInfo(db, ids);
    QHash<QString, FileInfo> stored = co_await std::move(reading);
    QStringList missing;
    for (const QString &id : std::as_const(ids)) {
        const auto it = stored.constFind(id);
        // With a ready, b pending and c not stored, missing becomes b, c; b also stays in stored
        // as a fallback should the fetch fail.
        if (it == stored.cend() || it->status != FileStatus::ready) {
            missing.append(id);
        }
    }
    if (missing.isEmpty()) {
        co_return stored;
    }
    std::exception_ptr failure;
    try {
        auto fetching = repository->fetchInfo(missing);
        const QHash<QString, FileInfo> fetched = co_await std::move(fetching);
        for (auto it = fetched.cbegin(); it != fetched.cend(); ++it) {
            // Insert replaces, so a fetched b takes the place of its pending row; an id the
            // backend leaves out keeps its stored row, if it has one.
            stored.insert(it.key(), it.value());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure surfaces only when there is nothing at all to return. With some rows stored,
    // those are the answer and ids without a row are left out of it.
    if (failure && stored.isEmpty()) {
        std::rethrow_exception(failure);
    }
    co_return stored;
}

void FileInfoMemory::remember(const FileInfo &info) {
    // A known id gives up its old node first; otherwise the list would hold two nodes for one id,
    // and evicting the older would drop the map entry of the newer.
    if (const auto it = _entries.find(info.id); it != _entries.end()) {
        _order.erase(*it);
        _entries.erase(it);
    }
    _order.push_back(info);
    _entries.insert(info.id, std::prev(_order.end()));
    while (qsizetype(_order.size()) > kCapacity) {
        // The map entry goes first because its key is read from the node that pop_front destroys.
        _entries.remove(_order.front().id);
        _order.pop_front();
    }
}

std::optional<FileInfo> FileInfoMemory::recall(const QString &fileId) {
    const auto it = _entries.find(fileId);
    if (it == _entries.end()) {
        return std::nullopt;
    }
    // Splicing moves the node to the newest end without copying it, and list iterators stay valid,
    // so the map needs no update.
    _order.splice(_order.end(), _order, *it);
    return **it;
}

QStringList FileInfoMemory::takeUnasked(const QStringList &fileIds) {
    QStringList collected;
    for (const QString &id : fileIds) {
        if (!_entries.contains(id) && !_asked.contains(id)) {
            _asked.insert(id);
            collected.append(id);
        }
    }
    // Clearing the whole set bounds its size. The ids collected by this call are still returned,
    // and later calls may collect them again if they are not held.
    if (_asked.size() > kAskedLimit) {
        _asked.clear();
    }
    return collected;
}

QCoro::Task<void> FileInfoMemory::prime(QStringList fileIds) {
    if (!_db) {
        co_return;
    }
    const QStringList collected = takeUnasked(fileIds);
    // These copies live in the coroutine frame: the memory may be destroyed during a read, and
    // after that no member can be reached.
    const std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<local_db::OrgDatabase> db = _db;
    try {
        for (qsizetype at = 0; at < collected.size(); at += kPrimeSlice) {
            auto reading = storedFileInfo(db, collected.mid(at, kPrimeSlice));
            const QHash<QString, FileInfo> rows = co_await std::move(reading);
            if (!*alive) co_return;
            for (const FileInfo &info : rows) {
                // An entry that arrived during the read is kept, since it may come from the
                // backend and be newer than the stored row.
                if (!_entries.contains(info.id)) {
                    remember(info);
                }
            }
        }
    } catch (...) {
        logSafe(QStringLiteral("files: priming the file facts failed"), std::current_exception());
    }
}

namespace {

struct LocalFileRow {
    FileInfo info;
    QString localState;
};

std::optional<LocalFileRow> localFileRow(const local_db::SqlResultSet &rs) {
    if (rs.rows.empty()) {
        return std::nullopt;
    }
    const auto &r = rs.rows.front();
    LocalFileRow row;
    row.info.id = sqlText(r[0]);
    row.info.fileName = MemberText(sqlText(r[1]));
    row.info.contentType = sqlText(r[2]);
    row.info.sizeBytes = sqlNumber(r[3]).value_or(0);
    row.info.status = parseFileStatus(sqlText(r[4]));
    row.info.width = sqlNumber(r[5]);
    row.info.height = sqlNumber(r[6]);
    if (const auto *b = std::get_if<QString>(&r[7])) row.info.blurhash = *b;
    row.info.durationMs = sqlNumber(r[8]);
    row.localState = sqlText(r[9]);
    return row;
}

QCoro::Task<void> askLoader(QPointer<FileInfoController> controller, std::shared_ptr<FileInfoLoader> loader,
                            QString fileId, std::optional<FileInfo> row) {
    std::optional<FileInfo> got;
    std::exception_ptr failure;
    try {
        auto loading = loader->load(fileId);
        got = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may be gone after the load; the QPointer turns null when it is destroyed.
    if (!controller) {
        co_return;
    }
    if (got) {
        controller->setInfo(*got);
    } else if (row) {
        // The loader failed or knows nothing: the synced row's own facts.
        controller->setInfo(*row);
    } else {
        controller->setError(failure ? failure : std::make_exception_ptr(std::runtime_error("files: no such file")));
    }
}

}  // namespace

const ProviderFamily<std::shared_ptr<FileInfoController>, QString> fileInfoProvider(
    QStringLiteral("fileInfoProvider"), [](Ref &ref, const QString &fileId) {
        auto controller = std::make_shared<FileInfoController>();
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        std::shared_ptr<local_db::OrgDatabase> db = orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr;
        std::shared_ptr<FileInfoLoader> loader = ref.watch(fileInfoLoaderProvider);
        QPointer<FileInfoController> guard(controller.get());
        if (!db) {
            auto asking = askLoader(guard, loader, fileId, std::nullopt);
            Q_UNUSED(asking);
            return controller;
        }
        auto *watch = new local_db::QueryWatch(
            *db,
            QStringLiteral("SELECT id, file_name, content_type, size_bytes, status, width, height, blurhash, "
                           "duration_ms, local_state FROM files WHERE id = ?1"),
            {fileId}, {QStringLiteral("files")});
        // Three states: the outer optional is empty until the first result, an empty inner one
        // means the row was absent, and otherwise it holds the last facts. A first result without
        // a row therefore still counts as a change and reaches the loader.
        auto last = std::make_shared<std::optional<std::optional<FileInfo>>>();
        QObject::connect(
            watch, &local_db::QueryWatch::resultChanged, controller.get(), [watch, guard, loader, fileId, last] {
                const std::optional<LocalFileRow> row = localFileRow(watch->result());
                const std::optional<FileInfo> info = row ? std::optional<FileInfo>(row->info) : std::nullopt;
                if (*last && **last == info) {
                    return;  // the row (or its absence) did not change
                }
                *last = info;
                // A ready row, or one whose local state is anything but synced, is shown as it
                // stands; a pending synced row goes to the loader with its own facts as fallback.
                if (row && (row->info.status == FileStatus::ready || row->localState != QLatin1String("synced"))) {
                    if (guard) guard->setInfo(row->info);
                    return;
                }
                auto asking = askLoader(guard, loader, fileId, info);
                Q_UNUSED(asking);
            });
        // Disposal deletes the watch and with it the connection, so no later result reaches the
        // lambda.
        auto holder = std::make_shared<std::unique_ptr<QObject>>(watch);
        ref.onDispose([holder] { holder->reset(); });
        return controller;
    });

FileInfoValue watchFileInfo(Ref &ref, const QString &fileId) {
    const std::shared_ptr<FileInfoController> provider = ref.watch(fileInfoProvider(fileId));
    const std::shared_ptr<FileInfoMemory> memory = ref.watch(fileInfoMemoryProvider);
    const FileInfoValue value = provider->state();
    if (value.info) {
        memory->remember(*value.info);
        return value;
    }
    // Remembered facts stand in only while loading; an error is returned as it is, even when older
    // facts are held.
    if (value.loading) {
        if (std::optional<FileInfo> kept = memory->recall(fileId)) {
            return FileInfoValue{false, kept, nullptr};
        }
    }
    return value;
}

const Provider<std::shared_ptr<FileInfoLoader>> fileInfoLoaderProvider(
    QStringLiteral("fileInfoLoaderProvider"), [](Ref &ref) -> std::shared_ptr<FileInfoLoader> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        std::shared_ptr<local_db::OrgDatabase> db = orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr;
        ProviderContainer *container = &ref.container();
        // The repository is read when a batch runs, not when the loader is built, whereas the
        // database is the one captured here.
        auto bulk = [container, db](QStringList ids) {
            return loadFileInfo(db, container->read(fileRepositoryProvider), std::move(ids));
        };
        return std::make_shared<FileInfoLoader>(bulk, 100);
    });

// Without an organisation the memory has no database: remember and recall still work, and prime
// returns at once.
const Provider<std::shared_ptr<FileInfoMemory>> fileInfoMemoryProvider(
    QStringLiteral("fileInfoMemoryProvider"), [](Ref &ref) -> std::shared_ptr<FileInfoMemory> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        return std::make_shared<FileInfoMemory>(orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr);
    });

}  // namespace vantery::files
