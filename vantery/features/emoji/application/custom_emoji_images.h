#pragma once

// Custom emoji pictures: signed links fetched in batches and kept until shortly before they
// expire, one download per picture however many places ask, decoding under limits, and the
// budget of emoji that may animate at once.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtGui/QImage>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/async/in_flight.h"
#include "vantery/core/media/animation_budget.h"
#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/emoji/data/custom_emoji_repository.h"

namespace vantery {

class DbFileCache;
class HttpClient;

// A picture that cannot exist: no key, a purged emoji, or no link for the wanted variant.
class CustomEmojiImageMissing : public std::runtime_error {
public:
    CustomEmojiImageMissing() : std::runtime_error("custom emoji: no picture") {}
};

// The storage key a picture shows: the animated one when asked and the emoji has it.
std::optional<QString> customEmojiImageKey(const CustomEmoji &emoji, bool animated);
// The square decode size: round(size x ratio), clamped to 1..256 physical pixels.
int customEmojiDecodeSize(double size, double devicePixelRatio);
// The first frame decoded to fit a square of `side` pixels; a null image when unreadable.
QImage decodeCustomEmoji(const QByteArray &bytes, int side);

struct PictureFacts {
    int frames = 0;
    int width = 0;
    int height = 0;
};
// Frame count and the first frame's size; none when the bytes do not decode.
std::optional<PictureFacts> readPictureFacts(const QByteArray &bytes);

class CustomEmojiImages : public QObject {
    Q_OBJECT
public:
    using UrlsFn = std::function<QCoro::Task<QHash<QString, CustomEmojiUrls>>(QStringList ids)>;
    using NowFn = std::function<QDateTime()>;
    static constexpr int kBatch = 100;

    // `cache`: the organisation's file cache, read before and written after a download; may be null.
    CustomEmojiImages(UrlsFn urls, std::shared_ptr<HttpClient> downloads, NowFn now,
                      std::shared_ptr<DbFileCache> cache = nullptr, QObject *parent = nullptr);
    ~CustomEmojiImages() override;

    // The picture's bytes; CustomEmojiImageMissing or the download's error.
    QCoro::Task<QByteArray> load(CustomEmoji emoji, bool animated);
    // The signed links of one emoji, cached until shortly before they expire.
    QCoro::Task<std::optional<CustomEmojiUrls>> urlsOf(QString id);

private:
    struct Cached {
        QDateTime until;
        std::optional<CustomEmojiUrls> urls;
    };
    QCoro::Task<QByteArray> fetch(QString id, QString key, bool animated);
    QCoro::Task<void> runBatch(QStringList ids);
    void flush();

    UrlsFn _urls;
    std::shared_ptr<HttpClient> _downloads;
    NowFn _now;
    std::shared_ptr<DbFileCache> _cache;
    QHash<QString, Cached> _links;
    struct Waiting;
    QHash<QString, std::shared_ptr<Waiting>> _pending;  // asked this turn
    QHash<QString, std::shared_ptr<Waiting>> _asking;   // in a batch call
    InFlight<QString, QByteArray> _flights;
    bool _flushQueued = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// 24 custom emoji may animate at once across the app.
extern const Provider<std::shared_ptr<GifAnimationBudget>> customEmojiAnimationBudgetProvider;
// The picture loader of the current organisation; null without one.
extern const Provider<std::shared_ptr<CustomEmojiImages>> customEmojiImagesProvider;
// The HTTP client that downloads pictures from their signed links.
extern const Provider<std::shared_ptr<HttpClient>> customEmojiDownloadHttpProvider;

}  // namespace vantery
