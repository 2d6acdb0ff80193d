#pragma once

// Preview images and site icons by storage key: from the file cache when present, else by
// asking the backend for download addresses (at most 50 messages per request, all ids asked
// in one event-loop turn together) and downloading under a byte cap. One fetch per key at a
// time however many cards ask.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/async/in_flight.h"

class QNetworkAccessManager;

namespace vantery {

class LinkPreviewRepository;

class LinkPreviewImageMissing : public std::runtime_error {
public:
    LinkPreviewImageMissing() : std::runtime_error("link previews: no download address for the image") {}
};

class LinkPreviewImageTooLarge : public std::runtime_error {
public:
    LinkPreviewImageTooLarge() : std::runtime_error("link previews: the image is larger than allowed") {}
};

// The organisation's file cache as this feature uses it (variant "linkPreview", "image/webp").
class LinkPreviewImageCache {
public:
    virtual ~LinkPreviewImageCache() = default;
    virtual QCoro::Task<std::optional<QByteArray>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QByteArray bytes, QString contentType) = 0;
};

// Downloads an address; raises on failure.
using LinkPreviewDownload = std::function<QCoro::Task<QByteArray>(QUrl)>;

constexpr qint64 kMaxPreviewImageBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxPreviewImagePixels = qint64(4096) * 4096;

// A GET that stops reading and fails with LinkPreviewImageTooLarge once more than `maxBytes`
// arrive (or are announced); other failures raise a runtime error.
QCoro::Task<QByteArray> downloadCapped(QNetworkAccessManager *network, QUrl url, qint64 maxBytes);

// Decodes to fit `box` (scaled while decoding); a null image when the bytes do not decode or
// declare more than kMaxPreviewImagePixels.
QImage decodePreviewImage(const QByteArray &bytes, QSize box);

class LinkPreviewImages : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatch = 50;

    LinkPreviewImages(QString orgId, std::shared_ptr<LinkPreviewRepository> repository, LinkPreviewDownload download,
                      std::shared_ptr<LinkPreviewImageCache> cache, QObject *parent = nullptr);
    ~LinkPreviewImages() override;

    const QString &orgId() const { return _orgId; }
    // The bytes of `key`; LinkPreviewImageMissing when no address is found.
    QCoro::Task<QByteArray> load(QString key, std::optional<QString> messageId, std::optional<QUrl> url);

private:
    struct Waiting;
    QCoro::Task<QByteArray> fetch(QString key, std::optional<QString> messageId, std::optional<QUrl> url);
    QCoro::Task<QHash<QString, QUrl>> linksOf(QString messageId);
    QCoro::Task<void> runBatch(QStringList ids);
    void flush();

    QString _orgId;
    std::shared_ptr<LinkPreviewRepository> _repository;
    LinkPreviewDownload _download;
    std::shared_ptr<LinkPreviewImageCache> _cache;
    QHash<QString, std::shared_ptr<Waiting>> _pending;  // asked this turn
    QHash<QString, std::shared_ptr<Waiting>> _asking;   // in a request
    QStringList _order;
    InFlight<QString, QByteArray> _flights;
    bool _flushQueued = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Decoded images for painting: asks LinkPreviewImages once per key and size, keeps the result
// (or the failure) and announces when an image arrives so the painter can repaint. The app
// binds one over its shared picture cache instead.
class LinkPreviewImageStore : public QObject {
    Q_OBJECT
public:
    explicit LinkPreviewImageStore(std::shared_ptr<LinkPreviewImages> images, QObject *parent = nullptr);
    // The image when decoded; else starts its load and answers null. `failed` tells a load
    // that ended without an image (the card then shows its fallback).
    virtual QImage image(const QString &key, const std::optional<QString> &messageId, QSize box,
                         bool *failed = nullptr);

Q_SIGNALS:
    void imageReady(const QString &key);

private:
    QCoro::Task<void> start(QString key, std::optional<QString> messageId, QSize box);
    std::shared_ptr<LinkPreviewImages> _images;
    QHash<QString, QImage> _decoded;
    QSet<QString> _failed;
    QSet<QString> _loading;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery
