#pragma once

// The records of the GIF service and the rules that accept or drop what it answers. Nothing
// here does I/O.

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <stdexcept>

#include <functional>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/message_gif.h"

namespace vantery::gifs {

// Where the service lives: a setting of the build, replaceable from the environment for a
// local stand-in. An empty key means the app has no GIF service.
struct GifServiceConfig {
    QString apiBase;        // "https://host" (no path)
    QString key;            // one path segment
    QStringList mediaHosts;  // the media host and its two numbered mirrors
    // Development only: the origin ("http://127.0.0.1:port") that media of the hosts above is
    // fetched from; empty in a real build.
    QString mediaOrigin;
};
// The build's settings, with VANTERY_GIF_API_BASE, VANTERY_GIF_SERVICE_KEY,
// VANTERY_GIF_MEDIA_HOSTS (";"-separated) and VANTERY_GIF_MEDIA_ORIGIN from the environment
// taking their place when set.
GifServiceConfig gifServiceConfigFromBuild();
// The media hosts every URL check uses; set once at start-up from the config.
void setKlipyMediaHosts(const QStringList &hosts);
QStringList klipyMediaHosts();

enum class GifContentRating { g, pg, pg13, unrestricted };
QString gifRatingValue(GifContentRating rating);
// "high", "medium" and "off" read as themselves; everything else, or none, as pg13.
GifContentRating gifRatingFromValue(const QJsonValue &value);

struct GifQuery {
    GifContentRating rating = GifContentRating::pg13;
    QString locale;
    QString key() const { return gifRatingValue(rating) + QLatin1Char('|') + locale; }
    bool operator==(const GifQuery &) const = default;
};

struct GifCategory {
    QString name;
    QString query;
    bool operator==(const GifCategory &) const = default;
};

struct GifRendition {
    QString url;    // animated WebP
    QString still;  // JPEG
    int width = 0;
    int height = 0;
    bool operator==(const GifRendition &) const = default;
};

struct GifItem {
    QString provider = QStringLiteral("klipy");
    QString id;
    QString title;
    GifRendition preview;
    GifRendition full;
    bool operator==(const GifItem &) const = default;
};

struct GifPage {
    QList<GifItem> items;
    bool hasNext = false;
};

enum class GifFailure { failed, offline, rateLimited };
QString gifFailureName(GifFailure failure);

class GifException : public std::runtime_error {
public:
    explicit GifException(GifFailure failure);
    GifFailure failure() const { return _failure; }

private:
    GifFailure _failure;
};

// A media URL of the service: https, one of the media hosts, plain path segments, the
// extension, at most 300 characters; no port, query or fragment.
bool isKlipyMediaUrl(const QString &url, const QString &extension);
// One service item, or none when anything about it is not acceptable.
std::optional<GifItem> parseKlipyItem(const QJsonValue &value);
// "en_US" for a two-letter capital region, else the language alone.
QString klipyLocale(const QString &language, const QString &country);
// The service locale of a locale (its language and territory).
QString klipyLocaleOf(const QLocale &locale);

// Both URLs of a message GIF are media URLs of the service.
bool isSafeMessageGif(const MessageGif &gif);
// The record a picked item becomes.
MessageGif toMessageGif(const GifItem &item);

// An uploaded GIF or WebP of at most 8 MiB animates in the timeline.
bool animatesInTimeline(const FileInfo &file);
// The GIF of a message: a safe service GIF, or its only uploaded picture when that animates.
struct MessageGifMedia {
    std::optional<MessageGif> klipy;
    std::optional<FileInfo> uploaded;
};
using FileInfoLookup = std::function<std::optional<FileInfo>(const QString &fileId)>;
std::optional<MessageGifMedia> messageGifMedia(const Message &message, const FileInfoLookup &fileInfo);

// Saved GIFs.
enum class SavedGifKind { recent, favorite };
QString savedGifKindValue(SavedGifKind kind);

struct SavedGif {
    QString provider = QStringLiteral("klipy");
    QString id;
    QString title;
    int w = 0;
    int h = 0;
    bool operator==(const SavedGif &) const = default;

    QJsonObject toJson() const;
    static std::optional<SavedGif> fromJson(const QJsonValue &value);
    static SavedGif ofItem(const GifItem &item);
    static SavedGif of(const MessageGif &gif);
};

struct SavedGifs {
    QList<SavedGif> recent;
    QList<SavedGif> favorites;
    bool fromBackend = false;
    bool isFavorite(const QString &id) const;
    bool operator==(const SavedGifs &) const = default;
    QByteArray toJsonText() const;
    // The local copy; none when the text is not an object.
    static std::optional<SavedGifs> fromJsonText(const QByteArray &text);
};
constexpr int kFavoritesLimit = 200;
constexpr int kSavedRowsLimit = 250;
constexpr int kRecentLimit = 50;
QString savedGifsPrefsKey(const QString &userId);

enum class GifAutoplay { automatic, always, tapToPlay };
QString gifAutoplayValue(GifAutoplay autoplay);
GifAutoplay gifAutoplayFromValue(const std::optional<QString> &value);
QString gifAutoplayPrefsKey(const QString &userId);

struct OrgGifSettings {
    bool enabled = true;
    GifContentRating rating = GifContentRating::pg13;
    bool operator==(const OrgGifSettings &) const = default;
};

enum class GifReportReason { offensive, nudity, violence, hateSpeech, harassment, spam, copyright, broken, other };
QList<GifReportReason> allGifReportReasons();
QString gifReportReasonValue(GifReportReason reason);

// The file name of a downloaded GIF, without its extension.
QString gifDownloadStem(const QString &title);

// The size a message shows a GIF at in `available` width (negative: unbounded).
QSizeF messageGifSize(int w, int h, double available);
// The composer chip's picture: 72 high, width kept between 48 and 160.
QSizeF composerGifSize(int w, int h);

// The masonry: the column of each item (by preview height over width), near-equal heights
// going to the leftmost column.
QList<int> gifMasonryColumns(const QList<GifItem> &items, int columns);

// Where the picker opens.
struct GifPickerPlacement {
    bool popover = false;
    QRectF rect;  // in screen coordinates
};
// `anchor`: the opener's rectangle (null when none); `topInset`: what content stays below.
GifPickerPlacement gifPickerPlacement(const QSizeF &screen, const std::optional<QRectF> &anchor, double topInset);

}  // namespace vantery::gifs
