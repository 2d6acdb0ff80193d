#pragma once

// Copies of files written to disk so that another application can open them, or a queued video
// can play. Each copy has a folder of its own under root / user / organisation / token, in a
// folder only this user can enter: the bytes were encrypted at rest, the copy is not.

#include <QCoroTask>
#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vantery/core/file_cache/byte_stream.h"

namespace vantery {

// A file name from another member's row made safe to write: no folders, no characters the
// desktop's file systems refuse, no hidden or device names, at most 120 UTF-16 units.
QString safeFileName(const QString &name);

// "_" for none or empty; else the id with everything but A-Z, a-z, 0-9 and "-" replaced by "_".
QString tempCopyFolderName(const std::optional<QString> &id);

class TempCopies {
public:
    // (organisation id, user id) of the signed-in owner, read at each copy.
    using Owner = std::pair<std::optional<QString>, std::optional<QString>>;
    using OwnerFn = std::function<Owner()>;
    // Milliseconds since the epoch.
    using NowFn = std::function<qint64()>;
    // Bytes of the secure random source, one at a time.
    using RandomByteFn = std::function<quint8()>;

    static constexpr qint64 kKeepOpenedMs = 30'000;

    // `root` is the folder the copies live in; empty: "vantery-open" in the user's cache folder.
    explicit TempCopies(OwnerFn owner, NowFn now = {}, QString root = {}, RandomByteFn random = {});
    ~TempCopies();
    TempCopies(const TempCopies &) = delete;
    TempCopies &operator=(const TempCopies &) = delete;

    // Writes the stream to a new copy named after `fileName`; the path of the file. Waits for the
    // clean at launch first, so it never removes a copy of this run. A failed write leaves no folder.
    QCoro::Task<QString> create(QString fileName, ByteStreamPtr chunks, std::optional<QString> orgId = {},
                                std::optional<QString> userId = {});
    // The app itself uses the copy: a resume does not remove it.
    void hold(const QString &file);
    // The desktop's opener has had the copy: it is removed `handOverDelayMs` later (the opened
    // program reads it by then) unless the app holds it.
    void handedOver(const QString &file);
    qint64 handOverDelayMs = kKeepOpenedMs;
    // Removes every copy this run made, held or not (the app quits); how many went.
    int deleteThisRun();
    // Removes the copy's folder; false when it lies outside the root or could not be removed.
    QCoro::Task<bool> discard(QString file);
    // Removes the copies at least 30 s old that are not held; how many went.
    QCoro::Task<int> deleteOpened();
    // Removes a user's copies, or that user's copies of one organisation.
    QCoro::Task<bool> deleteFor(QString userId, std::optional<QString> orgId = {});
    // Removes every user's copies but `keepUserId`'s; how many user folders went.
    QCoro::Task<int> deleteAll(std::optional<QString> keepUserId = {});
    // The clean of earlier runs' copies: started on the first call, shared by every later one.
    QFuture<int> cleanAtLaunch();
    // The root, made (0700, owned by this user, not a link) when missing.
    QString folder();

    static QString defaultRoot();

private:
    bool removeEntry(const QString &path);
    void forget(const QString &path);
    bool insideRoot(const QString &path) const;
    QString token();

    OwnerFn _owner;
    NowFn _now;
    QString _root;
    RandomByteFn _random;
    QHash<QString, qint64> _opened;  // copy folder -> created at
    QSet<QString> _held;
    std::optional<QFuture<int>> _launchClean;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery
