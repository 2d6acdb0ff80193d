#pragma once

// Pictures of files on screen. A `FileImage` names a picture (its key: equality and hash agree)
// and knows how its bytes are fetched; `FilePictures` is the app's keyed picture cache: it
// fetches the bytes once, decodes them off the UI thread at the size they are shown at (times
// the device pixel ratio) and keeps the decoded pictures within a budget. A failed load is
// forgotten at once, so the next view that asks tries again, except for a whole remote file,
// whose failure stays with its entry.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/providers/provider.h"
#include "vantery/features/files/application/cached_files.h"

namespace vantery {
class FileDownloads;
class FileRepository;
class LinkPreviewImages;
}  // namespace vantery

namespace vantery::files {

using vantery::CachedFiles;
using vantery::CachedImageKind;
using vantery::cachedFilesProvider;
using vantery::NoThumbnail;

QString cachedImageKindName(CachedImageKind kind);

struct FileImage {
    enum class Source { remoteFile, remoteThumbnail, cachedFile, linkPreview };
    Source source = Source::remoteFile;
    QString id;  // the file id; a link preview's image key
    CachedImageKind kind = CachedImageKind::preview;
    QString orgId;  // of the cache a cached picture or a link preview's image comes from
    // Fetches the bytes; not part of the key.
    std::function<QCoro::Task<QByteArray>()> load;

    // "RemoteFileImage(<id>)", "CachedFileImage(<id>, preview)", "LinkPreviewImage", ...
    QString text() const;
    // "file:<id>", "thumbnail:<id>", "file:<id>:full", "link-preview".
    QString debugLabel() const;
    // A failed load is evicted, except for a whole remote file.
    bool forgetsFailure() const { return source != Source::remoteFile; }

    friend bool operator==(const FileImage &a, const FileImage &b) {
        if (a.source != b.source || a.id != b.id) return false;
        if (a.source == Source::cachedFile) return a.kind == b.kind && a.orgId == b.orgId;
        if (a.source == Source::linkPreview) return a.orgId == b.orgId;
        return true;
    }
};
size_t qHash(const FileImage &image, size_t seed = 0);

FileImage remoteFileImage(const QString &fileId, std::shared_ptr<FileRepository> repository);
FileImage remoteThumbnailImage(const QString &fileId, std::shared_ptr<FileRepository> repository,
                               std::shared_ptr<FileDownloads> downloads);
FileImage cachedFileImage(const QString &fileId, std::shared_ptr<CachedFiles> cache, CachedImageKind kind);
// The image or icon of a link preview by its stored key, through the organisation's preview images.
FileImage linkPreviewImage(const QString &imageKey, std::shared_ptr<LinkPreviewImages> images,
                           std::optional<QString> previewId, std::optional<QUrl> url = std::nullopt);

// Decodes `bytes` at most at the size that covers `pixels` (never larger than the picture
// itself), turned as the file says. A null image when the bytes are no picture, when its header
// claims more than kMaxDecodedPixels, or when it is larger than the allocation limit allows.
QImage decodePicture(const QByteArray &bytes, QSize pixels);

class FilePictures : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDecodedBudget = 160LL * 1024 * 1024;
    static constexpr qint64 kBytesBudget = 48LL * 1024 * 1024;
    // Megabytes one decode may allocate.
    static constexpr int kAllocationLimitMb = 128;

    FilePictures();
    ~FilePictures() override;

    enum class State { missing, loading, ready, failed };
    // The picture of `image` decoded for `pixels` (zero: the picture's own size); starts loading
    // it when not there yet. Null until it is ready.
    QImage picture(const FileImage &image, QSize pixels);
    State state(const FileImage &image, QSize pixels) const;
    // Drops every decode and the bytes of `image`.
    void evict(const FileImage &image);
    qint64 decodedBytes() const { return _decodedBytes; }
    // Fetches and decodes under way.
    int busy() const { return _busy; }

Q_SIGNALS:
    // A picture of `key` (a FileImage's text) is ready, or failed.
    void pictureReady(const QString &key);
    void pictureFailed(const QString &key);

private:
    struct Decoded {
        FileImage image;
        QSize pixels;
        QImage picture;
        State state = State::loading;
    };
    struct DecodedKey {
        FileImage image;
        QSize pixels;
        friend bool operator==(const DecodedKey &a, const DecodedKey &b) {
            return a.image == b.image && a.pixels == b.pixels;
        }
    };
    friend size_t qHash(const DecodedKey &key, size_t seed) {
        return qHashMulti(seed, key.image, key.pixels.width(), key.pixels.height());
    }
    static QCoro::Task<void> fetch(QPointer<FilePictures> self, FileImage image);
    static QCoro::Task<void> decode(QPointer<FilePictures> self, DecodedKey key, QByteArray bytes);
    void fetched(const FileImage &image, std::optional<QByteArray> bytes);
    void settle(const DecodedKey &key, QImage picture);
    void fail(const DecodedKey &key);
    void touch(const DecodedKey &key);
    void trim();

    QHash<DecodedKey, Decoded> _decoded;
    std::list<DecodedKey> _order;  // least recently used first
    QHash<FileImage, QList<QSize>> _waiting;  // fetches under way and the sizes they feed
    QHash<FileImage, QByteArray> _bytes;
    std::list<FileImage> _bytesOrder;
    qint64 _decodedBytes = 0;
    qint64 _bytesHeld = 0;
    int _busy = 0;
};

// The app's one picture cache.
extern const Provider<std::shared_ptr<FilePictures>> filePicturesProvider;

}  // namespace vantery::files
