#pragma once

// What a player opens: a signed link (with when it was signed and how long it lives) or a file
// on the disk. A link is stale 20 s before its lifetime ends (300 s when the link's expiry gave
// none); files never are. `VideoSources` gives a source for first playback and fresh links.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class CachedFiles;
class FileRepository;
class TempCopies;
}  // namespace vantery
namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::files {

struct PlaybackSource {
    enum class Kind { url, file };
    static constexpr std::chrono::seconds kDefaultLifetime{300};
    static constexpr std::chrono::seconds kStaleMargin{20};

    Kind kind = Kind::url;
    QUrl url;
    QString path;
    QDateTime signedAt;
    std::optional<std::chrono::seconds> lifetime;

    static PlaybackSource link(QUrl url, QDateTime signedAt, std::optional<std::chrono::seconds> lifetime);
    static PlaybackSource file(QString path);
    // The link's lifetime: its expiry minus now when that is above 0 and at most an hour.
    static std::optional<std::chrono::seconds> lifetimeOf(const QDateTime &expiresAt, const QDateTime &now);
    bool isStale(const QDateTime &now) const;
    // When it turns stale; none for a file.
    std::optional<QDateTime> staleAt() const;
    // Never shows the link or the path.
    QString text() const;
};

// The device is offline and the video needs a link.
class VideoNeedsConnection : public std::runtime_error {
public:
    VideoNeedsConnection() : std::runtime_error("video needs a connection") {}
};

// Whoever got a source from open or refresh hands it back through release, once.
class VideoSources {
public:
    virtual ~VideoSources() = default;
    virtual QCoro::Task<PlaybackSource> open(FileInfo file) = 0;
    virtual QCoro::Task<PlaybackSource> refresh(FileInfo file) = 0;
    // Gives back what open or refresh took for the source (a held temporary copy).
    virtual QCoro::Task<void> release(PlaybackSource source);
};

// Uploaded files: a copy of the cached file when the device's cache holds all of it (a private
// temporary copy, held while it plays, removed on release), else an inline signed link.
class AppVideoSources final : public VideoSources {
public:
    using Now = std::function<QDateTime()>;
    using UserId = std::function<std::optional<QString>()>;
    AppVideoSources(std::shared_ptr<FileRepository> repository, std::function<bool()> offline, Now now = {},
                    std::shared_ptr<CachedFiles> cached = nullptr, UserId userId = {});
    QCoro::Task<PlaybackSource> open(FileInfo file) override;
    QCoro::Task<PlaybackSource> refresh(FileInfo file) override;
    QCoro::Task<void> release(PlaybackSource source) override;

private:
    QCoro::Task<std::optional<QString>> cachedCopy(FileInfo file);

    std::shared_ptr<FileRepository> _repository;
    std::function<bool()> _offline;
    Now _now;
    std::shared_ptr<CachedFiles> _cached;
    UserId _userId;
};

// A video still in this device's outbox: the outbox file itself, or the entry's blob.
struct QueuedVideo {
    QString name;
    QString contentType;
    qint64 sizeBytes = 0;
    bool failed = false;
    std::optional<QString> path;  // an outbox file
    qint64 seq = 0;               // else the blob of this entry
    std::optional<int> part;
    bool operator==(const QueuedVideo &) const = default;
    QString text() const;
};

// Plays a queued video from the device: the outbox file as it is, or the blob copied into a
// private temporary copy that is held while it plays and removed on release. No link exists yet.
class QueuedVideoSources final : public VideoSources {
public:
    QueuedVideoSources(QueuedVideo video, std::shared_ptr<local_db::OrgDatabase> db,
                       std::shared_ptr<TempCopies> copies, std::optional<QString> userId,
                       std::optional<QString> orgId);
    ~QueuedVideoSources() override { *_alive = false; }
    QCoro::Task<PlaybackSource> open(FileInfo file) override;
    QCoro::Task<PlaybackSource> refresh(FileInfo file) override;
    QCoro::Task<void> release(PlaybackSource source) override;
    const QueuedVideo &video() const { return _video; }
    int heldCopies() const { return int(_made.size()); }

private:
    QueuedVideo _video;
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<TempCopies> _copies;
    std::optional<QString> _userId;
    std::optional<QString> _orgId;
    QSet<QString> _made;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The app's sources of uploaded videos.
extern const Provider<std::shared_ptr<VideoSources>> videoSourcesProvider;
// Sources for a queued video of the open organisation; fails with "no org database" without one.
using QueuedVideoSourcesFn = std::function<std::shared_ptr<VideoSources>(const QueuedVideo &)>;
extern const Provider<QueuedVideoSourcesFn> queuedVideoSourcesProvider;

// A player's error text made safe to keep, show or log: links lose their query.
QString safeMediaError(const QString &text);

}  // namespace vantery::files
