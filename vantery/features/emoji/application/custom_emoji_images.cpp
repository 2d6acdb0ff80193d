/*
 * Turns a custom emoji into image bytes and small decoded pictures. load picks a file key, and
 * fetch looks for that key in the file cache, then gets a link through urlsOf, downloads the
 * picture and stores it under the same key. Link requests made close together are collected in
 * _pending, moved to _asking by flush and answered by runBatch, which also remembers the result in
 * _links. These coroutines can outlive the object, so after a suspension they check a shared flag
 * or a QPointer before using members. The decoding functions are independent of that state and
 * refuse oversized canvases from the header alone.
 */
#include "vantery/features/emoji/application/custom_emoji_images.h"

#include <QCoroFuture>
#include <QtCore/QBuffer>
#include <QtCore/QPromise>
#include <QtCore/QTimer>
#include <QtGui/QImageReader>
#include <cmath>
#include <typeinfo>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/features/emoji/application/custom_emoji_state.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

namespace {

constexpr int kMaxDecodeSide = 256;
// Pictures are at most 1 MB, but a small file can claim a huge canvas: one that would take more
// than this many pixels at full size is refused before any decoding. (QImageReader's own
// allocation limit is process-wide, so it is left as the app set it.)
constexpr qint64 kMaxSourcePixels = qint64(4096) * 4096;

// The product is taken in 64 bits: a claimed 100000 x 100000 canvas would overflow an int and
// could slip under the limit. 4096 x 4096 just passes, 4097 x 4096 does not.
bool sizeAcceptable(const QSize &size) {
    return size.isValid() && !size.isEmpty() && qint64(size.width()) * size.height() <= kMaxSourcePixels;
}
// Used only when the answer gives no expiry of its own.
constexpr qint64 kLinkLifetimeSecs = 7200;
// How long an id missing from the answer is remembered as having no links, so that it is not asked
// for again at every load.
constexpr qint64 kNoLinksSecs = 300;
// Taken off a stated expiry, so a link handed out from _links still has time left for its
// download.
constexpr qint64 kExpiryMarginSecs = 600;

class DownloadFailed : public std::runtime_error {
public:
    explicit DownloadFailed(int status)
        : std::runtime_error("custom emoji: download answered " + std::to_string(status)) {}
};

}  // namespace

// One entry per emoji id, shared by everyone who asks for it. It sits in _pending until flush and
// in _asking until its batch answers.
struct CustomEmojiImages::Waiting {
    QPromise<std::optional<CustomEmojiUrls>> promise;
    QFuture<std::optional<CustomEmojiUrls>> future;
};

// A purged emoji has no key even if its key fields are still filled. An animated request without a
// usable animKey falls back to the still picture.
std::optional<QString> customEmojiImageKey(const CustomEmoji &emoji, bool animated) {
    if (emoji.purgedAt) {
        return std::nullopt;
    }
    if (animated && emoji.animated && emoji.animKey && !emoji.animKey->isEmpty()) {
        return emoji.animKey;
    }
    if (emoji.stillKey && !emoji.stillKey->isEmpty()) {
        return emoji.stillKey;
    }
    return std::nullopt;
}

// Converts a logical size to device pixels, kept within 1 to 256. For example 22 at ratio 1.25 is
// 27.5 and gives 28, while 200 at ratio 2 is 400 and gives 256.
int customEmojiDecodeSize(double size, double devicePixelRatio) {
    const long side = std::lround(size * devicePixelRatio);
    return int(std::clamp<long>(side, 1, kMaxDecodeSide));
}

// Returns a null image when the size is unknown, empty or too large, or when decoding fails. A
// 1024 x 512 source with side 64 becomes 64 x 32.
QImage decodeCustomEmoji(const QByteArray &bytes, int side) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize source = reader.size();
    if (!sizeAcceptable(source)) {
        return {};
    }
    reader.setScaledSize(source.scaled(side, side, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // Covers a reader that hands back more than the scaled size asked of it, so the result never
    // exceeds side.
    if (!image.isNull() && (image.width() > side || image.height() > side)) {
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

std::optional<PictureFacts> readPictureFacts(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    const int frames = reader.imageCount();
    if (!reader.canRead() || !sizeAcceptable(size)) {
        return std::nullopt;
    }
    // Decoding the first frame small is enough to know it decodes.
    reader.setScaledSize(size.scaled(64, 64, Qt::KeepAspectRatio));
    QImage first = reader.read();
    if (first.isNull()) {
        return std::nullopt;
    }
    // The size is that of the source, not of the 64-pixel trial decode. A format that reports no
    // frame count gives 0, which is counted as one frame.
    return PictureFacts{std::max(frames, 1), size.isValid() ? size.width() : first.width(),
                        size.isValid() ? size.height() : first.height()};
}

// The cache may be null; fetch then downloads every time.
CustomEmojiImages::CustomEmojiImages(UrlsFn urls, std::shared_ptr<HttpClient> downloads, NowFn now,
                                     std::shared_ptr<DbFileCache> cache, QObject *parent)
    : QObject(parent),
      _urls(std::move(urls)),
      _downloads(std::move(downloads)),
      _now(std::move(now)),
      _cache(std::move(cache)) {}

// The flag is lowered first: a runBatch still waiting for its answer holds a copy of it and stops
// before touching members.
CustomEmojiImages::~CustomEmojiImages() {
    *_alive = false;
    // Waiters of links never asked get an empty answer rather than hanging.
    for (auto &w : _pending) {
        w->promise.addResult(std::nullopt);
        w->promise.finish();
    }
}

QCoro::Task<std::optional<CustomEmojiUrls>> CustomEmojiImages::urlsOf(QString id) {
    const QDateTime now = _now();
    // An entry without urls counts as a hit too, and answers that there are no links until it runs
    // out.
    if (const auto it = _links.constFind(id); it != _links.constEnd() && it->until > now) {
        const std::optional<CustomEmojiUrls> cached = it->urls;
        co_return cached;
    }
    // An id already queued or already being asked for is joined, not requested a second time.
    std::shared_ptr<Waiting> waiting = _pending.value(id, _asking.value(id));
    if (!waiting) {
        waiting = std::make_shared<Waiting>();
        waiting->future = waiting->promise.future();
        waiting->promise.start();
        _pending.insert(id, waiting);
        if (!_flushQueued) {
            _flushQueued = true;
            // The zero timer fires once control is back in the event loop, so all ids asked for
            // until then share one flush. With this as its context, it does not fire after
            // destruction.
            QTimer::singleShot(0, this, [this] { flush(); });
        }
    }
    QFuture<std::optional<CustomEmojiUrls>> future = waiting->future;
    const std::optional<CustomEmojiUrls> urls = co_await std::move(future);
    co_return urls;
}

void CustomEmojiImages::flush() {
    _flushQueued = false;
    QStringList ids = _pending.keys();
    // The entries must be in _asking before the first runBatch call, because that runs at once up
    // to its first suspension and takes its waiters from there.
    for (auto it = _pending.begin(); it != _pending.end(); ++it) {
        _asking.insert(it.key(), it.value());
    }
    _pending.clear();
    for (qsizetype from = 0; from < ids.size(); from += kBatch) {
        runBatch(ids.mid(from, kBatch));
    }
}

QCoro::Task<void> CustomEmojiImages::runBatch(QStringList ids) {
    std::shared_ptr<bool> alive = _alive;
    QHash<QString, CustomEmojiUrls> answer;
    std::exception_ptr failure;
    try {
        auto asking = _urls(ids);
        answer = co_await std::move(asking);
    } catch (...) {
        // Kept so that every waiter of the batch receives the same error. Nothing goes into _links
        // for a failure, so the next ask tries again.
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    const QDateTime now = _now();
    for (const QString &id : ids) {
        std::shared_ptr<Waiting> waiting = _asking.take(id);
        if (!waiting) {
            continue;
        }
        if (failure) {
            waiting->promise.setException(failure);
            waiting->promise.finish();
            continue;
        }
        const auto found = answer.constFind(id);
        Cached cached;
        if (found == answer.constEnd()) {
            cached.until = now.addSecs(kNoLinksSecs);
        } else {
            cached.urls = *found;
            // A link expiring in 7200 seconds is reused for 6600. One with less than 600 seconds
            // left is handed to the current waiters, but the next ask requests a new one.
            cached.until = found->expiresAt ? found->expiresAt->addSecs(-kExpiryMarginSecs) : now.addSecs(kLinkLifetimeSecs);
        }
        _links.insert(id, cached);
        waiting->promise.addResult(cached.urls);
        waiting->promise.finish();
    }
}

QCoro::Task<QByteArray> CustomEmojiImages::load(CustomEmoji emoji, bool animated) {
    const std::optional<QString> key = customEmojiImageKey(emoji, animated);
    if (!key) {
        throw CustomEmojiImageMissing();
    }
    // Worked out from the chosen key, not from the request: after a fallback to stillKey this is
    // false, so the still address is downloaded and its bytes are stored under the still key.
    const bool wantsAnimated = animated && emoji.animated && emoji.animKey && *key == *emoji.animKey;
    // A failure is not remembered: the next ask fetches again.
    const QString id = emoji.id;
    const QString fileKey = *key;
    const InFlight<QString, QByteArray>::Fetch fetching = [this, id, fileKey, wantsAnimated] {
        return fetch(id, fileKey, wantsAnimated);
    };
    // Runs under the file key, so an animated request that fell back and a plain still request for
    // the same emoji use the same flight key.
    auto loading = _flights.run(fileKey, fetching);
    QByteArray bytes = co_await std::move(loading);
    co_return bytes;
}

QCoro::Task<QByteArray> CustomEmojiImages::fetch(QString id, QString key, bool animated) {
    // The images may go while the cache or the server answers (an organisation switch): what the
    // fetch needs later is taken now, and the address is asked of them only while they live.
    QPointer<CustomEmojiImages> self(this);
    std::shared_ptr<DbFileCache> cache = _cache;
    std::shared_ptr<HttpClient> downloads = _downloads;
    if (cache) {
        auto reading = cache->read(key, FileVariant::emoji);
        std::optional<QByteArray> cached;
        try {
            cached = co_await std::move(reading);
        } catch (...) {
            // An unreadable cache only costs a download.
        }
        if (cached) {
            // A cached picture needs neither a link nor a download.
            co_return *cached;
        }
    }
    // The cache read may have suspended for long enough that the object is gone, and urlsOf uses
    // its members. After that call only locals are used.
    if (!self) throw CustomEmojiImageMissing();
    auto asking = urlsOf(id);
    const std::optional<CustomEmojiUrls> urls = co_await std::move(asking);
    // A missing animated address is an error, not a reason to take the still one, whose bytes
    // would end up cached under the animated key.
    if (!urls || (animated && !urls->animUrl)) {
        throw CustomEmojiImageMissing();
    }
    HttpRequest request;
    request.method = "GET";
    request.url = animated ? *urls->animUrl : urls->stillUrl;
    auto sending = downloads->send(request);
    const HttpResponse response = co_await std::move(sending);
    // Checked before the write, so the body of an error answer never reaches the cache.
    if (!response.ok()) {
        throw DownloadFailed(response.status);
    }
    if (cache) {
        // The picture is already here, so a failed write is only logged and the bytes are still
        // returned.
        try {
            auto writing = cache->write(key, FileVariant::emoji, response.body);
            co_await std::move(writing);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("custom emoji: image not cached (") + QString::fromLatin1(typeid(e).name()) +
                                      u')';
        } catch (...) {
            qDebug().noquote() << QStringLiteral("custom emoji: image not cached (unknown)");
        }
    }
    co_return response.body;
}

const Provider<std::shared_ptr<GifAnimationBudget>> customEmojiAnimationBudgetProvider(
    QStringLiteral("customEmojiAnimationBudgetProvider"),
    [](Ref &) { return std::make_shared<GifAnimationBudget>(24); }, ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<HttpClient>> customEmojiDownloadHttpProvider(
    QStringLiteral("customEmojiDownloadHttpProvider"),
    [](Ref &) -> std::shared_ptr<HttpClient> { return std::make_shared<QtHttpClient>(); }, ProviderLifetime::KeepAlive);

// Gives null while no organisation is selected, so users of this provider must check for it.
// Watching the id ties the links and the file cache to one organisation.
const Provider<std::shared_ptr<CustomEmojiImages>> customEmojiImagesProvider(
    QStringLiteral("customEmojiImagesProvider"), [](Ref &ref) -> std::shared_ptr<CustomEmojiImages> {
        if (!ref.watch(currentOrgIdProvider)) {
            return nullptr;
        }
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        std::shared_ptr<CustomEmojiRepository> remote = ref.watch(customEmojiRemoteProvider);
        NowFn now = ref.watch(clockProvider);
        std::shared_ptr<DbFileCache> cache;
        if (ref.watch(filesCacheInScreensProvider)) {
            try {
                cache = ref.watch(fileCacheProvider(*orgId));
            } catch (...) {
                // Without the organisation's databases pictures are downloaded each time.
            }
        }
        // The lambda holds its own reference to the repository, which therefore lives as long as
        // the images that ask it for links.
        return std::make_shared<CustomEmojiImages>(
            [remote](QStringList ids) { return remote->urls(std::move(ids)); }, ref.watch(customEmojiDownloadHttpProvider),
            [now] { return now(); }, cache);
    });

}  // namespace vantery
