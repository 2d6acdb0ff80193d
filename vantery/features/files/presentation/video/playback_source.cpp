/*
 * Decides what a video player opens: a file on the disk, or a signed link with the moment it goes
 * stale. For an uploaded file, open tries a copy from the device's cache and falls back to
 * refresh, which asks the repository for a link. For a queued video, open gives the outbox file
 * itself or copies the blob out first. Copies are held from open until release, so the two calls
 * belong together. The two providers at the end join these sources to the app's state.
 */
#include "vantery/features/files/presentation/video/playback_source.h"

#include <QtCore/QRegularExpression>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/file_cache/temp_copies.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/blobs/outbox_blobs.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_saving_providers.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/files/upload_ticket.h"
#include "vantery/features/files/data/file_repository.h"

namespace vantery::files {

// The lifetime counts from signedAt, so both must come from one reading of the clock, as refresh
// does it.
PlaybackSource PlaybackSource::link(QUrl url, QDateTime signedAt, std::optional<std::chrono::seconds> lifetime) {
    PlaybackSource s;
    s.kind = Kind::url;
    s.url = std::move(url);
    s.signedAt = std::move(signedAt);
    s.lifetime = lifetime;
    return s;
}

PlaybackSource PlaybackSource::file(QString path) {
    PlaybackSource s;
    s.kind = Kind::file;
    s.path = std::move(path);
    return s;
}

// An expiry outside 1 to 3600 s from now counts as unknown, not as an error. One 600 s ahead gives
// 600; one 7200 s ahead or 5 s past gives none, and staleAt then uses its default.
std::optional<std::chrono::seconds> PlaybackSource::lifetimeOf(const QDateTime &expiresAt, const QDateTime &now) {
    const qint64 left = now.secsTo(expiresAt);
    if (left > 0 && left <= 3600) return std::chrono::seconds(left);
    return std::nullopt;
}

// A lifetime of 600 s turns stale 580 s after signedAt, and none at all 300 - 20 = 280 s after it.
// A lifetime under 20 s gives a moment before signedAt, so that link is stale from the start.
std::optional<QDateTime> PlaybackSource::staleAt() const {
    if (kind != Kind::url) return std::nullopt;
    const std::chrono::seconds life = lifetime.value_or(kDefaultLifetime);
    return signedAt.addSecs((life - kStaleMargin).count());
}

// The stale moment itself already counts as stale; a source without one, a file, gives false.
bool PlaybackSource::isStale(const QDateTime &now) const {
    const std::optional<QDateTime> at = staleAt();
    return at && now >= *at;
}

QString PlaybackSource::text() const {
    if (kind == Kind::file) return QStringLiteral("FilePlaybackSource");
    return QStringLiteral("UrlPlaybackSource(signedAt: ") + signedAt.toString(Qt::ISODateWithMs) + u')';
}

// For sources that hold nothing for the player, so they need no release of their own.
QCoro::Task<void> VideoSources::release(PlaybackSource) { co_return; }

// An empty offline check counts as online, an empty clock means the system's UTC time, and a null
// cache makes open go straight to the link.
AppVideoSources::AppVideoSources(std::shared_ptr<FileRepository> repository, std::function<bool()> offline, Now now,
                                 std::shared_ptr<CachedFiles> cached, UserId userId)
    : _repository(std::move(repository)),
      _offline(std::move(offline)),
      _now(std::move(now)),
      _cached(std::move(cached)),
      _userId(std::move(userId)) {}

// Whatever keeps cachedCopy from giving a path leads to refresh, so being offline fails the video
// only when the cache could not serve it.
QCoro::Task<PlaybackSource> AppVideoSources::open(FileInfo file) {
    if (_cached) {
        auto copying = cachedCopy(file);
        const std::optional<QString> copy = co_await std::move(copying);
        if (copy) co_return PlaybackSource::file(*copy);
    }
    auto refreshing = refresh(std::move(file));
    PlaybackSource source = co_await std::move(refreshing);
    co_return source;
}

// A returned path is already held and has to come back through release. None means "use the link":
// a failing lookup or copy is not passed on to the player.
QCoro::Task<std::optional<QString>> AppVideoSources::cachedCopy(FileInfo file) {
    // The sources may be let go while this waits: what it reads of them is copied first.
    const std::shared_ptr<CachedFiles> cached = _cached;
    const UserId userIdOf = _userId;
    const std::shared_ptr<DbFileCache> cache = cached->cache();
    if (!cache) co_return std::nullopt;
    QSet<QString> complete;
    try {
        auto asking = cache->cachedIds(QStringList{file.id}, FileVariant::full);
        complete = co_await std::move(asking);
    } catch (...) {
        co_return std::nullopt;
    }
    // An id that is not in the answer is not fully cached, and a copy of it would be cut short.
    if (!complete.contains(file.id)) co_return std::nullopt;
    QString path;
    try {
        const std::optional<QString> userId = userIdOf ? userIdOf() : std::nullopt;
        auto copying = cached->openCopy(file.id, file.fileName.written(), file.contentType, userId);
        path = co_await std::move(copying);
    } catch (...) {
        logSafe(QStringLiteral("video: no copy of the cached file"), std::current_exception());
        co_return std::nullopt;
    }
    const qint64 length = QFileInfo(path).size();
    // A size below 1 means the length is not known, so the copy is taken unchecked. Otherwise it
    // must match to the byte; a copy that is missing on the disk has size 0 and fails here too.
    if (file.sizeBytes < 1 || file.sizeBytes == length) {
        cached->holdCopy(path);
        co_return path;
    }
    // A copy of another length is not this file: play the link, and let the cache fetch it anew.
    auto discarding = cached->discardCopy(path);
    co_await std::move(discarding);
    try {
        // Left in the cache, the wrong entry would be copied and turned down again at the next
        // open. Failing to remove it is only logged, since the link can still play.
        auto removing = cache->remove(file.id, FileVariant::full);
        co_await std::move(removing);
    } catch (...) {
        logSafe(QStringLiteral("video: the wrong cached file stays"), std::current_exception());
    }
    co_return std::nullopt;
}

// Links hold nothing, and without a cache no copy was ever made.
QCoro::Task<void> AppVideoSources::release(PlaybackSource source) {
    if (source.kind != PlaybackSource::Kind::file || !_cached) co_return;
    const std::shared_ptr<CachedFiles> cached = _cached;
    auto releasing = cached->releaseCopy(source.path);
    co_await std::move(releasing);
}

QCoro::Task<PlaybackSource> AppVideoSources::refresh(FileInfo file) {
    // Checked before the repository is asked, so a device known to be offline fails at once.
    if (_offline && _offline()) throw VideoNeedsConnection();
    // The sources may be let go while this waits: what it reads of them is copied first.
    const Now clock = _now;
    std::exception_ptr failure;
    DownloadLink link;
    try {
        auto linking = _repository->downloadLink(file.id, true);
        link = co_await std::move(linking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A network failure gives the same error as being offline, so the caller handles one case;
        // other errors pass through unchanged.
        if (isNetworkError(failure)) throw VideoNeedsConnection();
        std::rethrow_exception(failure);
    }
    // Read after the link arrives, and used both as the start and for the lifetime, so their sum
    // is the real expiry. If a 600 s link takes 2 s to arrive, its lifetime is 598 s and it turns
    // stale 578 s from now, still 20 s before it expires.
    const QDateTime now = clock ? clock() : QDateTime::currentDateTimeUtc();
    PlaybackSource source = PlaybackSource::link(link.url, now, PlaybackSource::lifetimeOf(link.expiresAt, now));
    co_return source;
}

// Leaves out the name and the path, so neither shows up where this text is written.
QString QueuedVideo::text() const {
    const QString f = failed ? QStringLiteral("true") : QStringLiteral("false");
    if (path) return QStringLiteral("QueuedVideoFile(failed: ") + f + u')';
    return QStringLiteral("QueuedVideoBlob(") + QString::number(seq) + QStringLiteral(", part: ") +
           (part ? QString::number(*part) : QStringLiteral("null")) + QStringLiteral(", failed: ") + f + u')';
}

QueuedVideoSources::QueuedVideoSources(QueuedVideo video, std::shared_ptr<local_db::OrgDatabase> db,
                                       std::shared_ptr<TempCopies> copies, std::optional<QString> userId,
                                       std::optional<QString> orgId)
    : _video(std::move(video)),
      _db(std::move(db)),
      _copies(std::move(copies)),
      _userId(std::move(userId)),
      _orgId(std::move(orgId)) {}

namespace {

// Compares the whole type, ignoring case; an unlisted or empty type gets mp4.
QString videoExtensionOf(const QString &contentType) {
    const QString type = contentType.toLower();
    if (type == QLatin1String("video/quicktime")) return QStringLiteral("mov");
    if (type == QLatin1String("video/webm")) return QStringLiteral("webm");
    if (type == QLatin1String("video/x-matroska")) return QStringLiteral("mkv");
    if (type == QLatin1String("video/x-m4v")) return QStringLiteral("m4v");
    return QStringLiteral("mp4");
}

}  // namespace

QCoro::Task<PlaybackSource> QueuedVideoSources::open(FileInfo) {
    // This path is not added to _made, so release leaves the outbox file alone.
    if (_video.path) co_return PlaybackSource::file(*_video.path);
    if (!_db || !_copies) throw StateError(QStringLiteral("queued video: no copy can be made"));
    // The destructor sets this shared flag to false. The locals keep the database and the copies
    // alive over the waits, and the flag tells afterwards whether members may still be touched.
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<local_db::OrgDatabase> db = _db;
    const std::shared_ptr<TempCopies> copies = _copies;
    const QueuedVideo video = _video;
    const std::optional<QString> orgId = _orgId;
    const std::optional<QString> userId = _userId;
    // The blob goes through the outbox's private folder into a private copy; neither stays
    // behind once it is played.
    const QString staging = outbox::outboxTempVideoPath(videoExtensionOf(video.contentType));
    // Kept instead of thrown on at once, so that the staging file is removed on success and on
    // failure alike.
    std::exception_ptr failure;
    QString path;
    try {
        auto copying = outbox::copyOutboxBlobToFile(*db, video.seq, staging, video.sizeBytes, video.part);
        co_await std::move(copying);
        auto creating = copies->create(video.name, fileStream(staging), orgId, userId);
        path = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(staging);
    if (failure) std::rethrow_exception(failure);
    // Nobody is left to call release, so the finished copy is discarded here, before _made is
    // touched.
    if (!*alive) {
        auto discarding = copies->discard(path);
        co_await std::move(discarding);
        throw StateError(QStringLiteral("queued video: the player went away"));
    }
    copies->hold(path);
    _made.insert(path);
    co_return PlaybackSource::file(path);
}

QCoro::Task<PlaybackSource> QueuedVideoSources::refresh(FileInfo) {
    throw StateError(QStringLiteral("queued video: no link to refresh"));
    // Never reached, but a co_return makes this a coroutine: the error then arrives through the
    // task when it is awaited, not out of the call itself.
    co_return PlaybackSource{};
}

// Removing the path from _made also decides whether to discard, so a second release of the same
// source does nothing.
QCoro::Task<void> QueuedVideoSources::release(PlaybackSource source) {
    // The outbox file itself is never removed here; only the copies made for playing.
    if (source.kind != PlaybackSource::Kind::file || !_made.remove(source.path)) co_return;
    const std::shared_ptr<TempCopies> copies = _copies;
    auto discarding = copies->discard(source.path);
    co_await std::move(discarding);
}

const Provider<std::shared_ptr<VideoSources>> videoSourcesProvider(
    QStringLiteral("videoSourcesProvider"), [](Ref &ref) -> std::shared_ptr<VideoSources> {
        // The connection and the user are read through the container at each call, so a source
        // made earlier still answers for the present moment.
        ProviderContainer *container = &ref.container();
        auto offline = [container] { return container->read(connectivityProvider) == ConnectivityState::offline; };
        auto userId = [container] { return container->read(currentUserIdProvider); };
        std::shared_ptr<CachedFiles> cached;
        try {
            cached = ref.watch(cachedFilesProvider);
        } catch (...) {
            // No cache on this device: links only.
        }
        return std::make_shared<AppVideoSources>(ref.watch(fileRepositoryProvider), offline, AppVideoSources::Now{},
                                                 cached, userId);
    });

const Provider<QueuedVideoSourcesFn> queuedVideoSourcesProvider(
    QStringLiteral("queuedVideoSourcesProvider"), [](Ref &ref) -> QueuedVideoSourcesFn {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        std::shared_ptr<local_db::OrgDatabase> db;
        if (orgId) db = ref.watch(local_db::orgDbProvider(*orgId));
        std::shared_ptr<TempCopies> copies = ref.watch(tempCopiesProvider);
        ProviderContainer *container = &ref.container();
        // A missing organisation fails here, when a queued video is asked for, and not when the
        // provider is built.
        return [db, copies, orgId, container](const QueuedVideo &video) -> std::shared_ptr<VideoSources> {
            if (!db) throw StateError(QStringLiteral("no org database"));
            return std::make_shared<QueuedVideoSources>(video, db, copies, container->read(currentUserIdProvider),
                                                        orgId);
        };
    });

// Keeps the scheme, host and path, and cuts from the first ? or # up to the next space or quote,
// so the words around the link stay readable. Each link in the text is cut; text without one comes
// back unchanged.
QString safeMediaError(const QString &text) {
    // GStreamer and FFmpeg name the signed URI they failed on.
    static const QRegularExpression links(QStringLiteral("([a-zA-Z][a-zA-Z0-9+.-]*://[^\\s?#\"']*)[?#][^\\s\"']*"));
    QString out = text;
    out.replace(links, QStringLiteral("\\1"));
    return out;
}

}  // namespace vantery::files
