/*
 * Brings preview images from a storage key to a decoded picture. The store keeps results per key
 * and size and calls load, which tries the file cache and then runs a fetch through the in-flight
 * table. A fetch without an address asks for its message's links; those asks gather until the next
 * event-loop pass, when flush splits them into batches and runBatch answers the waiting promises.
 * The hashes and flags are unlocked, so everything here must run on the object's own thread.
 * Coroutines hold a shared alive flag to check after a wait, before they touch members.
 */
#include "vantery/features/link_previews/application/link_preview_images.h"

#include <QCoroFuture>
#include <QtCore/QBuffer>
#include <QtCore/QPromise>
#include <QtCore/QTimer>
#include <QtGui/QImageReader>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/link_previews/data/link_preview_repository.h"

namespace vantery {

namespace {

// Covers network errors and statuses outside 200 to 299. The type is local to this file, so
// callers elsewhere can catch it only as a runtime error.
class DownloadFailed : public std::runtime_error {
public:
    explicit DownloadFailed(const std::string &what) : std::runtime_error("link previews: download failed: " + what) {}
};

// An exception_ptr cannot be inspected directly, so it is rethrown here to reach the object.
// Anything not derived from std::exception gives "unknown".
QString typeNameOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLatin1(typeid(e).name());
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

}  // namespace

QCoro::Task<QByteArray> downloadCapped(QNetworkAccessManager *network, QUrl url, qint64 maxBytes) {
    QNetworkRequest request(url);
    // Redirects may not lead from https to http, and a chain of more than three fails the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    QNetworkReply *reply = network->get(request);
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    // Checks the announced length as well as the bytes held, since a server may announce none or a
    // wrong one. With a cap of 100, an announced 250 stops at the headers; with no announcement,
    // chunks of 60 and 60 stop at the second. Exactly 100 passes. The flag is set before abort
    // because abort emits finished, whose handler must already see the reason.
    const auto over = [reply, tooLarge, maxBytes, body] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((announced.isValid() && announced.toLongLong() > maxBytes) || body->size() > maxBytes) {
            *tooLarge = true;
            reply->abort();
            return true;
        }
        return false;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [over] { over(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, over] {
        if (!reply->isOpen()) {
            return;
        }
        body->append(reply->read(qMax<qint64>(reply->bytesAvailable(), 0)));
        over();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, promise, tooLarge, maxBytes] {
        // Collects what arrived after the last readyRead and checks the cap once more, so a final
        // chunk cannot slip past it. After an abort there is nothing left to read.
        if (!*tooLarge && reply->isOpen()) {
            body->append(reply->readAll());
            *tooLarge = body->size() > maxBytes;
        }
        // A request that got no HTTP response has no status; it reads as 0 and fails the range
        // check below.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*tooLarge) {
            promise->setException(std::make_exception_ptr(LinkPreviewImageTooLarge()));
        } else if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            promise->setException(std::make_exception_ptr(DownloadFailed(std::to_string(status))));
        } else {
            promise->addResult(*body);
        }
        promise->finish();
        reply->deleteLater();
    });
    QFuture<QByteArray> done = promise->future();
    // An exception set on the promise is rethrown here and so reaches the caller.
    QByteArray bytes = co_await std::move(done);
    co_return bytes;
}

QImage decodePreviewImage(const QByteArray &bytes, QSize box) {
    // The reader refuses allocations over its limit; keep one even where the app switched it off.
    if (QImageReader::allocationLimit() == 0) {
        // The limit is in megabytes and applies to every image reader in the process, not just to
        // this one.
        QImageReader::setAllocationLimit(256);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Comes from the image header, before any pixels are decoded, so an oversized picture is
    // refused without its memory being allocated. The product is taken in 64 bits to avoid int
    // overflow: 5000 x 3000 is 15,000,000 and passes the limit of 16,777,216, while 8000 x 3000
    // does not. A format that cannot tell its size is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxPreviewImagePixels) {
        return {};
    }
    // An image within the box on both sides keeps its size, and an empty box means full size. For
    // a 300 x 300 box, 1200 x 600 decodes to 600 x 300.
    if (box.isValid() && !box.isEmpty() && (size.width() > box.width() || size.height() > box.height())) {
        // Scaled to cover the box: the cards crop, never stretch.
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatioByExpanding));
    }
    QImage image;
    if (!reader.read(&image)) {
        return {};
    }
    return image;
}

struct LinkPreviewImages::Waiting {
    QPromise<QHash<QString, QUrl>> promise;
    QFuture<QHash<QString, QUrl>> future;
};

LinkPreviewImages::LinkPreviewImages(QString orgId, std::shared_ptr<LinkPreviewRepository> repository,
                                     LinkPreviewDownload download, std::shared_ptr<LinkPreviewImageCache> cache,
                                     QObject *parent)
    : QObject(parent),
      _orgId(std::move(orgId)),
      _repository(std::move(repository)),
      _download(std::move(download)),
      _cache(std::move(cache)) {}

LinkPreviewImages::~LinkPreviewImages() {
    *_alive = false;
    for (auto &w : _pending) {
        w->promise.setException(std::make_exception_ptr(LinkPreviewImageMissing()));
        w->promise.finish();
    }
}

QCoro::Task<QByteArray> LinkPreviewImages::load(QString key, std::optional<QString> messageId, std::optional<QUrl> url) {
    // A copy of the shared flag, not a member access, so it can still be read if this object is
    // destroyed during a wait.
    std::shared_ptr<bool> alive = _alive;
    if (_cache) {
        auto reading = _cache->read(key);
        const std::optional<QByteArray> cached = co_await std::move(reading);
        if (cached) {
            co_return *cached;
        }
        // Let go while the cache read (an organisation switch): nothing is fetched for it.
        if (!*alive) throw LinkPreviewImageMissing();
    }
    const InFlight<QString, QByteArray>::Fetch fetching = [this, key, messageId, url] {
        return fetch(key, messageId, url);
    };
    auto loading = _flights.run(key, fetching);
    QByteArray bytes = co_await std::move(loading);
    co_return bytes;
}

QCoro::Task<QByteArray> LinkPreviewImages::fetch(QString key, std::optional<QString> messageId, std::optional<QUrl> url) {
    std::shared_ptr<bool> alive = _alive;
    // An address given by the caller wins and saves the request for links. With neither address
    // nor message id, the fetch ends in LinkPreviewImageMissing.
    std::optional<QUrl> address = url;
    if (!address && messageId) {
        auto asking = linksOf(*messageId);
        const QHash<QString, QUrl> links = co_await std::move(asking);
        // The answer covers every message of the batch, so the image is picked out by its storage
        // key. The key may be absent even when the request succeeded.
        if (links.contains(key)) {
            address = links.value(key);
        }
    }
    if (!address || !*alive) {
        throw LinkPreviewImageMissing();
    }
    auto downloading = _download(*address);
    QByteArray bytes = co_await std::move(downloading);
    if (*alive && _cache) {
        // A failed cache write costs only a later download: the bytes are still returned, and the
        // log gets the exception's type, not its message.
        try {
            auto writing = _cache->write(key, bytes, QStringLiteral("image/webp"));
            co_await std::move(writing);
        } catch (...) {
            logSafe(QStringLiteral("link previews: image not cached (") + typeNameOf(std::current_exception()) +
                    QLatin1Char(')'));
        }
    }
    co_return bytes;
}

QCoro::Task<QHash<QString, QUrl>> LinkPreviewImages::linksOf(QString messageId) {
    // Joins an ask that is still gathering or already in a request, so an id is not requested
    // twice at the same time.
    std::shared_ptr<Waiting> waiting = _pending.value(messageId, _asking.value(messageId));
    if (!waiting) {
        waiting = std::make_shared<Waiting>();
        waiting->future = waiting->promise.future();
        waiting->promise.start();
        _pending.insert(messageId, waiting);
        _order.append(messageId);
        if (!_flushQueued) {
            _flushQueued = true;
            // A zero timer fires on the next pass of the event loop, so all ids asked before then
            // share one flush. Passing this as context drops the timer if the object goes first.
            QTimer::singleShot(0, this, [this] { flush(); });
        }
    }
    QFuture<QHash<QString, QUrl>> future = waiting->future;
    QHash<QString, QUrl> links = co_await std::move(future);
    co_return links;
}

void LinkPreviewImages::flush() {
    _flushQueued = false;
    const QStringList ids = _order;
    _order.clear();
    // All ids move to the asking table before the first batch starts. A batch begins running as
    // soon as it is called and looks its promises up there.
    for (const QString &id : ids) {
        _asking.insert(id, _pending.take(id));
    }
    // With a batch size of 50, 120 ids go out as requests of 50, 50 and 20.
    for (qsizetype from = 0; from < ids.size(); from += kBatch) {
        runBatch(ids.mid(from, kBatch));
    }
}

QCoro::Task<void> LinkPreviewImages::runBatch(QStringList ids) {
    std::shared_ptr<bool> alive = _alive;
    QHash<QString, QUrl> answer;
    std::exception_ptr failure;
    try {
        auto asking = _repository->imageLinks(ids);
        answer = co_await std::move(asking);
    } catch (...) {
        // Kept rather than rethrown, because nobody awaits this task. The loop below passes the
        // failure to every waiter of this batch; other batches are not affected.
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    // Addresses are short-lived: each finished id is forgotten, so a later ask makes a new request.
    for (const QString &id : ids) {
        std::shared_ptr<Waiting> waiting = _asking.take(id);
        if (!waiting) {
            continue;
        }
        if (failure) {
            waiting->promise.setException(failure);
        } else {
            // Each waiter receives the whole batch's answer, not just its own message's part;
            // fetch then selects by key.
            waiting->promise.addResult(answer);
        }
        waiting->promise.finish();
    }
}

LinkPreviewImageStore::LinkPreviewImageStore(std::shared_ptr<LinkPreviewImages> images, QObject *parent)
    : QObject(parent), _images(std::move(images)) {}

QImage LinkPreviewImageStore::image(const QString &key, const std::optional<QString> &messageId, QSize box,
                                    bool *failed) {
    // The size is part of the slot, so one key at two sizes is decoded and kept twice: "abc" at
    // 320 x 180 becomes "abc@320x180".
    const QString slot = key + QLatin1Char('@') + QString::number(box.width()) + QLatin1Char('x') +
                         QString::number(box.height());
    if (failed) {
        *failed = _failed.contains(slot) || !_images;
    }
    if (const auto it = _decoded.constFind(slot); it != _decoded.constEnd()) {
        return *it;
    }
    // A failed slot stays failed for the life of the store; asking again starts no new load.
    if (_images && !_failed.contains(slot) && !_loading.contains(slot)) {
        // Marked before the call because start runs at once up to its first real wait and may
        // already remove the slot.
        _loading.insert(slot);
        start(key, messageId, box);
    }
    return {};
}

QCoro::Task<void> LinkPreviewImageStore::start(QString key, std::optional<QString> messageId, QSize box) {
    std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<LinkPreviewImages> images = _images;
    const QString slot = key + QLatin1Char('@') + QString::number(box.width()) + QLatin1Char('x') +
                         QString::number(box.height());
    QImage decoded;
    try {
        // No address is passed, so without a message id only the file cache can supply the image.
        auto loading = images->load(key, messageId, std::nullopt);
        const QByteArray bytes = co_await std::move(loading);
        decoded = decodePreviewImage(bytes, box);
    } catch (...) {
    }
    if (!*alive) {
        co_return;
    }
    _loading.remove(slot);
    // Load errors and undecodable bytes both end here as a null image and are recorded as
    // failures.
    if (decoded.isNull()) {
        _failed.insert(slot);
    } else {
        _decoded.insert(slot, decoded);
    }
    // Sent after the slot is updated, so a handler that calls image() gets the outcome. It is sent
    // for failures too, which lets a card switch to its fallback, and names only the key, not the
    // size.
    Q_EMIT imageReady(key);
}

}  // namespace vantery
