/*
 * Loads pictures by a FileImage key, decodes them to the asked size and keeps both the fetched
 * bytes and the decoded results in budgeted caches. A FileImage carries its own loader, so the
 * cache never needs to know where the bytes come from. A view calls picture(), gets a null image
 * while work is under way, and asks again once pictureReady arrives with the key's text. In
 * between, control runs through fetch, fetched, decode and then settle or fail. The tables change
 * on the calling thread; only decodePicture runs on a pool thread.
 */
#include "vantery/features/files/presentation/remote_file_image.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QFuture>
#include <QtCore/QTimer>
#include <QtGui/QImageReader>
#include <qcorofuture.h>

#include "vantery/core/files/signed_download.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/presentation/image_tools.h"
#include "vantery/features/link_previews/application/link_preview_images.h"

namespace vantery::files {

namespace {

constexpr qint64 kPictureThumbnailMaxBytes = 4 * 1024 * 1024;

// The loaders here are free coroutines taking their arguments by value: the coroutine frame then
// owns the repository pointer and the id until the load ends, even if the FileImage whose lambda
// started it is gone.
QCoro::Task<QByteArray> loadRemoteFile(std::shared_ptr<FileRepository> repository, QString fileId) {
    auto fetching = repository->fetchBytes(fileId);
    QByteArray bytes = co_await std::move(fetching);
    co_return bytes;
}

QCoro::Task<QByteArray> loadRemoteThumbnail(std::shared_ptr<FileRepository> repository,
                                            std::shared_ptr<FileDownloads> downloads, QString fileId) {
    QStringList ids{fileId};
    auto linking = repository->thumbnailLinks(ids);
    const QHash<QString, std::optional<QUrl>> links = co_await std::move(linking);
    const std::optional<QUrl> link = links.value(fileId);
    // value() gives an empty optional for an id without an entry too, so an absent answer and an
    // explicit "no link" both end as NoThumbnail. The exception travels in the task and surfaces
    // where fetch awaits it.
    if (!link || !downloads) throw NoThumbnail();
    auto getting = downloads->get(*link);
    DownloadedBody body = co_await std::move(getting);
    auto reading = body.readAll(kPictureThumbnailMaxBytes);
    QByteArray bytes = co_await std::move(reading);
    co_return bytes;
}

QCoro::Task<QByteArray> loadCachedFile(std::shared_ptr<CachedFiles> cache, QString fileId, CachedImageKind kind) {
    auto loading = cache->imageOf(fileId, kind);
    QByteArray bytes = co_await std::move(loading);
    co_return bytes;
}

QCoro::Task<QByteArray> loadLinkPreview(std::shared_ptr<LinkPreviewImages> images, QString key,
                                        std::optional<QString> previewId, std::optional<QUrl> url) {
    if (!images) throw LinkPreviewImageMissing();
    auto loading = images->load(key, previewId, url);
    QByteArray bytes = co_await std::move(loading);
    co_return bytes;
}

qint64 sizeOf(const QImage &image) { return image.isNull() ? 0 : qint64(image.sizeInBytes()); }

}  // namespace

QString cachedImageKindName(CachedImageKind kind) {
    switch (kind) {
        case CachedImageKind::preview: return QStringLiteral("preview");
        case CachedImageKind::full: return QStringLiteral("full");
        case CachedImageKind::thumbnail: return QStringLiteral("thumbnail");
    }
    return {};
}

QString FileImage::text() const {
    switch (source) {
        case Source::remoteFile: return QStringLiteral("RemoteFileImage(") + id + u')';
        case Source::remoteThumbnail: return QStringLiteral("RemoteThumbnailImage(") + id + u')';
        case Source::cachedFile:
            return QStringLiteral("CachedFileImage(") + id + QStringLiteral(", ") + cachedImageKindName(kind) + u')';
        case Source::linkPreview: return QStringLiteral("LinkPreviewImage");
    }
    return {};
}

// This is the name written to the log. A link preview is named without its key, so the key does
// not reach the log from here.
QString FileImage::debugLabel() const {
    switch (source) {
        case Source::remoteFile: return QStringLiteral("file:") + id;
        case Source::remoteThumbnail: return QStringLiteral("thumbnail:") + id;
        case Source::cachedFile: return QStringLiteral("file:") + id + u':' + cachedImageKindName(kind);
        case Source::linkPreview: return QStringLiteral("link-preview");
    }
    return {};
}

// The loader takes no part in the hash. The extra "thumbnail" sets a file's thumbnail apart from
// the file of the same id, and the kind and organisation do the same for cached files.
size_t qHash(const FileImage &image, size_t seed) {
    switch (image.source) {
        case FileImage::Source::remoteFile: return qHash(image.id, seed);
        case FileImage::Source::remoteThumbnail: return qHashMulti(seed, QStringLiteral("thumbnail"), image.id);
        case FileImage::Source::cachedFile: return qHashMulti(seed, image.id, int(image.kind), image.orgId);
        case FileImage::Source::linkPreview: return qHashMulti(seed, image.id, image.orgId);
    }
    return seed;
}

// The lambda holds the repository, so it stays alive as long as a copy of this key sits in the
// picture cache.
FileImage remoteFileImage(const QString &fileId, std::shared_ptr<FileRepository> repository) {
    FileImage image;
    image.source = FileImage::Source::remoteFile;
    image.id = fileId;
    image.load = [repository, fileId] { return loadRemoteFile(repository, fileId); };
    return image;
}

FileImage remoteThumbnailImage(const QString &fileId, std::shared_ptr<FileRepository> repository,
                               std::shared_ptr<FileDownloads> downloads) {
    FileImage image;
    image.source = FileImage::Source::remoteThumbnail;
    image.id = fileId;
    image.load = [repository, downloads, fileId] { return loadRemoteThumbnail(repository, downloads, fileId); };
    return image;
}

FileImage cachedFileImage(const QString &fileId, std::shared_ptr<CachedFiles> cache, CachedImageKind kind) {
    FileImage image;
    image.source = FileImage::Source::cachedFile;
    image.id = fileId;
    image.kind = kind;
    image.orgId = cache ? cache->orgId() : QString();
    image.load = [cache, fileId, kind] { return loadCachedFile(cache, fileId, kind); };
    return image;
}

// `previewId` and `url` only feed the loader and are not hashed; what identifies the preview there
// is `imageKey` with the organisation.
FileImage linkPreviewImage(const QString &imageKey, std::shared_ptr<LinkPreviewImages> images,
                           std::optional<QString> previewId, std::optional<QUrl> url) {
    FileImage image;
    image.source = FileImage::Source::linkPreview;
    image.id = imageKey;
    image.orgId = images ? images->orgId() : QString();
    image.load = [images, imageKey, previewId, url] { return loadLinkPreview(images, imageKey, previewId, url); };
    return image;
}

// Returns a null image for anything it can't read, which the caller treats as failure. The result
// covers `pixels` rather than fitting inside: 4000x3000 asked at 300x300 becomes 400x300. It never
// enlarges: 100x50 stays 100x50. An invalid or empty `pixels` means full size. It touches no
// shared state of the cache, so it can run on a pool thread.
QImage decodePicture(const QByteArray &bytes, QSize pixels) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize source = reader.size();
    if (!source.isValid() || source.isEmpty()) return {};
    // A small file can claim a huge canvas, which a scaled read still decodes row by row for
    // seconds: past what the app decodes of its own pictures, it is none.
    if (qint64(source.width()) * source.height() > kMaxDecodedPixels) return {};
    // The reader reports the stored size; a quarter turn swaps the sides it is shown with.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) source.transpose();
    // The reader scales a palette picture into black and white: those are read whole (they are
    // small in memory) and scaled here.
    const QImage::Format stored = reader.imageFormat();
    const bool palette = stored == QImage::Format_Mono || stored == QImage::Format_MonoLSB ||
                         stored == QImage::Format_Indexed8;
    std::optional<QSize> scaleAfter;
    if (pixels.isValid() && !pixels.isEmpty()) {
        const QSize cover = source.scaled(pixels, Qt::KeepAspectRatioByExpanding);
        if (cover.width() < source.width() && palette) {
            scaleAfter = cover;
        } else if (cover.width() < source.width()) {
            QSize scaled = cover;
            // The reader scales before it turns, so the size goes back to stored orientation. A
            // stored 4000x3000 with a quarter turn is shown as 3000x4000; for 300x300 the cover is
            // 300x400, and the reader must be given 400x300.
            if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaled.transpose();
            reader.setScaledSize(scaled);
        }
    }
    QImage out = reader.read();
    if (out.isNull()) return {};
    if (scaleAfter) {
        // No transposing here, since read() has already turned the picture. `scaleAfter` has the
        // right proportions, hence IgnoreAspectRatio. Converting first lets the smooth scaling
        // blend real colours.
        out = out.convertToFormat(out.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32)
                  .scaled(*scaleAfter, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Whatever the file's format, callers get one of two 32-bit formats, which Qt paints without
    // converting again. It also makes the cost predictable: 400x300 takes 480,000 bytes of the
    // decoded budget.
    return out.format() == QImage::Format_ARGB32_Premultiplied || out.format() == QImage::Format_RGB32
               ? out
               : out.convertToFormat(out.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_RGB32);
}

FilePictures::FilePictures() {
    // One decode may not take more than this, whatever a file's header claims.
    if (QImageReader::allocationLimit() == 0 || QImageReader::allocationLimit() > kAllocationLimitMb) {
        QImageReader::setAllocationLimit(kAllocationLimitMb);
    }
}

FilePictures::~FilePictures() = default;

// Null means loading or failed, and state() tells which. A failed entry stays and is not retried
// until it is evicted. Each size is its own entry: one image asked at 300x300 and 600x600 while
// loading costs one fetch and two decodes.
QImage FilePictures::picture(const FileImage &image, QSize pixels) {
    const DecodedKey key{image, pixels};
    if (auto it = _decoded.find(key); it != _decoded.end()) {
        touch(key);
        return it->picture;
    }
    // The entry must exist before any work starts. A coroutine runs at once up to its first
    // suspension, so a fetch without a loader fails inside this very call, and fail() ignores keys
    // it can't find.
    _decoded.insert(key, Decoded{image, pixels, {}, State::loading});
    _order.push_back(key);
    if (auto bytes = _bytes.constFind(image); bytes != _bytes.constEnd()) {
        decode(QPointer<FilePictures>(this), key, *bytes);
        return {};
    }
    // A fetch for this image is already running; the size joins it and is decoded when the bytes
    // arrive.
    if (auto waiting = _waiting.find(image); waiting != _waiting.end()) {
        waiting->append(pixels);
        return {};
    }
    _waiting.insert(image, QList<QSize>{pixels});
    fetch(QPointer<FilePictures>(this), image);
    return {};
}

// Asking for the state does not count as use: the entry keeps its place in the eviction order.
FilePictures::State FilePictures::state(const FileImage &image, QSize pixels) const {
    const auto it = _decoded.constFind(DecodedKey{image, pixels});
    return it == _decoded.constEnd() ? State::missing : it->state;
}

// Drops every size of the image and its fetched bytes, so the next picture() loads from the source
// again. A running fetch is not stopped; fetched() skips sizes that no longer have an entry.
void FilePictures::evict(const FileImage &image) {
    for (auto it = _order.begin(); it != _order.end();) {
        if (it->image == image) {
            _decodedBytes -= sizeOf(_decoded.value(*it).picture);
            _decoded.remove(*it);
            it = _order.erase(it);
        } else {
            ++it;
        }
    }
    if (_bytes.contains(image)) {
        _bytesHeld -= _bytes.value(image).size();
        _bytes.remove(image);
        _bytesOrder.remove(image);
    }
}

QCoro::Task<void> FilePictures::fetch(QPointer<FilePictures> self, FileImage image) {
    ++self->_busy;
    std::optional<QByteArray> bytes;
    try {
        if (!image.load) throw std::runtime_error("no loader");
        auto loading = image.load();
        bytes = co_await std::move(loading);
    } catch (...) {
        logSafe(QStringLiteral("files: picture not loaded (") + image.debugLabel() + u')', std::current_exception());
    }
    // The cache may have been destroyed during the wait, so `self` is checked before any member is
    // touched.
    if (!self) co_return;
    --self->_busy;
    self->fetched(image, std::move(bytes));
}

void FilePictures::fetched(const FileImage &image, std::optional<QByteArray> bytes) {
    // Taken out before any signal is sent, so that a request made from a slot starts a new fetch
    // instead of joining one that has ended.
    const QList<QSize> sizes = _waiting.take(image);
    if (!bytes) {
        for (const QSize &s : sizes) fail(DecodedKey{image, s});
        return;
    }
    _bytes.insert(image, *bytes);
    _bytesOrder.push_back(image);
    _bytesHeld += bytes->size();
    // Bytes leave in order of arrival, not of use. The newest stay even when they alone exceed the
    // budget.
    while (_bytesHeld > kBytesBudget && _bytesOrder.size() > 1) {
        const FileImage oldest = _bytesOrder.front();
        _bytesOrder.pop_front();
        _bytesHeld -= _bytes.value(oldest).size();
        _bytes.remove(oldest);
    }
    for (const QSize &s : sizes) {
        const DecodedKey key{image, s};
        if (_decoded.contains(key)) decode(QPointer<FilePictures>(this), key, *bytes);
    }
}

QCoro::Task<void> FilePictures::decode(QPointer<FilePictures> self, DecodedKey key, QByteArray bytes) {
    ++self->_busy;
    const QSize pixels = key.pixels;
    // The job captures copies only, never `self`, because the cache may go away while the pool
    // thread is still decoding.
    auto job = [bytes, pixels] { return decodePicture(bytes, pixels); };
    QFuture<QImage> decoding = QtConcurrent::run(job);
    QImage picture = co_await decoding;
    if (!self) co_return;
    --self->_busy;
    if (picture.isNull()) {
        logSafe(QStringLiteral("files: picture not decoded (") + key.image.debugLabel() + u')');
        self->fail(key);
    } else {
        self->settle(key, std::move(picture));
    }
}

void FilePictures::settle(const DecodedKey &key, QImage picture) {
    auto it = _decoded.find(key);
    if (it == _decoded.end()) return;  // evicted meanwhile
    it->picture = std::move(picture);
    it->state = State::ready;
    _decodedBytes += sizeOf(it->picture);
    trim();
    Q_EMIT pictureReady(key.image.text());
}

void FilePictures::fail(const DecodedKey &key) {
    auto it = _decoded.find(key);
    if (it == _decoded.end()) return;
    it->state = State::failed;
    // Copied because the timer below outlives this call. `it` is not used after the signal, as a
    // slot may call back into the cache and change the table.
    const FileImage image = key.image;
    const QString text = image.text();
    Q_EMIT pictureFailed(text);
    if (image.forgetsFailure()) {
        // After the failure was told: the next view that asks loads again.
        QPointer<FilePictures> self(this);
        QTimer::singleShot(0, this, [self, image] {
            if (self) self->evict(image);
        });
    }
}

void FilePictures::touch(const DecodedKey &key) {
    for (auto it = _order.begin(); it != _order.end(); ++it) {
        if (*it == key) {
            // splice moves the node to the newest end without copying the key.
            _order.splice(_order.end(), _order, it);
            return;
        }
    }
}

// Drops ready pictures from the least recently used on until the budget holds. With a budget of
// 100 and entries of 40, 50 and 30, the total of 120 falls to 80 after the first. Loading and
// failed entries hold no pixels and are passed over, and the newest entry is kept whatever its
// size.
void FilePictures::trim() {
    auto it = _order.begin();
    while (_decodedBytes > kDecodedBudget && it != _order.end() && std::next(it) != _order.end()) {
        auto entry = _decoded.find(*it);
        if (entry != _decoded.end() && entry->state == State::ready) {
            _decodedBytes -= sizeOf(entry->picture);
            _decoded.erase(entry);
            it = _order.erase(it);
        } else {
            ++it;
        }
    }
}

// The Ref goes unused: the cache needs no repository of its own, since loaders come with the keys.
const Provider<std::shared_ptr<FilePictures>> filePicturesProvider(
    QStringLiteral("filePicturesProvider"), [](Ref &) { return std::make_shared<FilePictures>(); });

}  // namespace vantery::files
