/*
 * Checks what the GIF service, stored JSON and messages supply, and turns it into the records the
 * rest of the feature draws and saves. A service item passes parseKlipyItem, which lets
 * isKlipyMediaUrl judge each URL against the host list; toMessageGif and SavedGif then carry parts
 * of it on. The host list is the one piece of changeable shared state here, guarded by a mutex,
 * and it must be set before anything is parsed, because an empty list rejects every URL. The
 * layout functions at the end are plain arithmetic on sizes and keep nothing between calls.
 */
#include "vantery/features/gifs/domain/gif_records.h"

#include "vantery/core/prefs/account_prefs.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <algorithm>
#include <cmath>
#include <mutex>

#ifndef VANTERY_GIF_API_BASE
// Defined only when the build has not passed its own value, so a build definition wins over this
// one; the two macros below work the same way.
#define VANTERY_GIF_API_BASE ""
#endif
#ifndef VANTERY_GIF_SERVICE_KEY
#define VANTERY_GIF_SERVICE_KEY ""
#endif
#ifndef VANTERY_GIF_MEDIA_HOSTS
#define VANTERY_GIF_MEDIA_HOSTS ""
#endif

namespace vantery::gifs {

namespace {

// An environment variable that is set but empty counts as unset, so the environment can replace a
// built value but cannot blank it.
QString setting(const char *env, const char *built) {
    const QString local = qEnvironmentVariable(env);
    return local.isEmpty() ? QString::fromUtf8(built) : local;
}

// Function-local statics are built on first use, and C++ makes that initialisation thread-safe, so
// the order in which other static objects start up does not matter.
std::mutex &hostsMutex() {
    static std::mutex m;
    return m;
}
QStringList &hostsValue() {
    static QStringList hosts;
    return hosts;
}

}  // namespace

GifServiceConfig gifServiceConfigFromBuild() {
    GifServiceConfig c;
    c.apiBase = setting("VANTERY_GIF_API_BASE", VANTERY_GIF_API_BASE);
    c.key = setting("VANTERY_GIF_SERVICE_KEY", VANTERY_GIF_SERVICE_KEY);
    // Empty parts are dropped, so "a;;b;" gives two hosts and no empty entry that a host check
    // would have to consider.
    c.mediaHosts = setting("VANTERY_GIF_MEDIA_HOSTS", VANTERY_GIF_MEDIA_HOSTS).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Read from the environment alone; unlike the three settings above it has no built value to
    // fall back on.
    c.mediaOrigin = qEnvironmentVariable("VANTERY_GIF_MEDIA_ORIGIN");
    return c;
}

void setKlipyMediaHosts(const QStringList &hosts) {
    std::lock_guard lock(hostsMutex());
    hostsValue() = hosts;
}

// Returns a copy taken under the lock, so the caller can search it while another thread replaces
// the list.
QStringList klipyMediaHosts() {
    std::lock_guard lock(hostsMutex());
    return hostsValue();
}

// The words run against the permissiveness of the rating: the strictest, g, is "high" and
// unrestricted is "off". These strings also form part of GifQuery::key(), so changing one changes
// those keys.
QString gifRatingValue(GifContentRating rating) {
    switch (rating) {
        case GifContentRating::g:
            return QStringLiteral("high");
        case GifContentRating::pg:
            return QStringLiteral("medium");
        case GifContentRating::pg13:
            return QStringLiteral("low");
        case GifContentRating::unrestricted:
            return QStringLiteral("off");
    }
    // Reached only by a number outside the enum; it gives the same word as pg13, matching the
    // fallback of gifRatingFromValue.
    return QStringLiteral("low");
}

GifContentRating gifRatingFromValue(const QJsonValue &value) {
    const QString v = value.isString() ? value.toString() : QString();
    if (v == QLatin1String("high")) return GifContentRating::g;
    if (v == QLatin1String("medium")) return GifContentRating::pg;
    if (v == QLatin1String("off")) return GifContentRating::unrestricted;
    // "low" has no test of its own because it lands here together with unknown words, non-strings
    // and missing values.
    return GifContentRating::pg13;
}

QString gifFailureName(GifFailure failure) {
    switch (failure) {
        case GifFailure::failed:
            return QStringLiteral("failed");
        case GifFailure::offline:
            return QStringLiteral("offline");
        case GifFailure::rateLimited:
            return QStringLiteral("rateLimited");
    }
    return QStringLiteral("failed");
}

// The failure is kept as a value for code and also spelled into what(), for example
// "GifException(offline)".
GifException::GifException(GifFailure failure)
    : std::runtime_error(("GifException(" + gifFailureName(failure) + ")").toStdString()), _failure(failure) {}

// The cheap checks on length and ending come first. The ending check ties the URL to the caller's
// extension, since the pattern alone accepts both webp and jpg.
bool isKlipyMediaUrl(const QString &url, const QString &extension) {
    if (url.isEmpty() || url.size() > 300 || !url.endsWith(QLatin1Char('.') + extension)) {
        return false;
    }
    // Path segments allow no dot, percent sign, question mark or hash, so "..", escapes, queries
    // and fragments all fail to match. The host group takes anything up to the first slash, which
    // is why it must then equal a listed host exactly: "host:8080" is not "host".
    static const QRegularExpression shape(QStringLiteral("^https://([^/]+)(/[A-Za-z0-9_-]+)+\\.(webp|jpg)$"));
    const QRegularExpressionMatch m = shape.match(url);
    return m.hasMatch() && klipyMediaHosts().contains(m.captured(1));
}

namespace {

// Stands in for a missing size, 1 GiB, so that a rendition of unknown weight loses against one
// with an ordinary known size.
constexpr qint64 kUnknownSize = qint64(1) << 30;

// Reads one named size of an item. The animated WebP and its JPEG still are accepted as a pair: if
// either is missing or has a URL that fails the check, the whole rendition is dropped. Width and
// height come from the WebP entry.
std::optional<GifRendition> rendition(const QJsonObject &file, const QString &name) {
    const QJsonValue entry = file.value(name);
    if (!entry.isObject()) return std::nullopt;
    const QJsonValue webp = entry.toObject().value(QLatin1String("webp"));
    const QJsonValue jpg = entry.toObject().value(QLatin1String("jpg"));
    if (!webp.isObject() || !jpg.isObject()) return std::nullopt;
    const QJsonObject w = webp.toObject();
    const QJsonValue url = w.value(QLatin1String("url"));
    const QJsonValue still = jpg.toObject().value(QLatin1String("url"));
    if (!url.isString() || !still.isString() || !isKlipyMediaUrl(url.toString(), QStringLiteral("webp")) ||
        !isKlipyMediaUrl(still.toString(), QStringLiteral("jpg"))) {
        return std::nullopt;
    }
    const QJsonValue width = w.value(QLatin1String("width"));
    const QJsonValue height = w.value(QLatin1String("height"));
    // The upper bound also keeps the later conversion to int in range, and a side of zero or less
    // is refused rather than corrected.
    auto sideOk = [](const QJsonValue &v) {
        return v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() > 0 && v.toDouble() <= 4096;
    };
    // A side of 0.5 passes the check, truncates to 0 and is then raised to 1, so no accepted
    // rendition has a zero side to divide by.
    if (!sideOk(width) || !sideOk(height)) return std::nullopt;
    // Below 1 after truncation still counts as the smallest picture.
    return GifRendition{url.toString(), still.toString(), std::max(1, int(width.toDouble())),
                        std::max(1, int(height.toDouble()))};
}

qint64 webpBytes(const QJsonObject &file, const QString &name) {
    const QJsonValue size =
        file.value(name).toObject().value(QLatin1String("webp")).toObject().value(QLatin1String("size"));
    if (!size.isDouble() || !std::isfinite(size.toDouble())) return kUnknownSize;
    const double d = size.toDouble();
    // Caps very large numbers at 2^40 before the cast, because converting a double beyond the
    // range of qint64 is undefined.
    if (d >= double(kUnknownSize) * 1024) return kUnknownSize * 1024;
    return qint64(d);
}

}  // namespace

// Any failed requirement drops the whole item, so callers never get a half-filled one. A missing
// title is no failure and becomes an empty string.
std::optional<GifItem> parseKlipyItem(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    // An entry without "type" is accepted as a GIF; only one that names another type is refused.
    if (o.contains(QLatin1String("type")) && o.value(QLatin1String("type")) != QJsonValue(QStringLiteral("gif"))) {
        return std::nullopt;
    }
    static const QRegularExpression slugShape(QStringLiteral("^[A-Za-z0-9_-]{1,100}$"));
    const QJsonValue slug = o.value(QLatin1String("slug"));
    if (!slug.isString() || !slugShape.match(slug.toString()).hasMatch()) return std::nullopt;
    const QJsonValue fileValue = o.value(QLatin1String("file"));
    if (!fileValue.isObject()) return std::nullopt;
    const QJsonObject file = fileValue.toObject();
    // The small picture prefers "sm" and falls back to "xs" only when "sm" is missing or not
    // acceptable.
    std::optional<GifRendition> preview = rendition(file, QStringLiteral("sm"));
    if (!preview) preview = rendition(file, QStringLiteral("xs"));
    const std::optional<GifRendition> md = rendition(file, QStringLiteral("md"));
    const std::optional<GifRendition> hd = rendition(file, QStringLiteral("hd"));
    std::optional<GifRendition> full;
    if (md) {
        // "hd" replaces "md" only when its WebP is strictly smaller: with md at 900000 bytes and
        // hd at 700000, hd is taken. Equal sizes, or both unknown, keep md.
        full = hd && webpBytes(file, QStringLiteral("hd")) < webpBytes(file, QStringLiteral("md")) ? hd : md;
    } else {
        full = hd;
    }
    if (!preview || !full) return std::nullopt;
    GifItem item;
    // The slug serves as the id from here on, in messages and in saved GIFs alike.
    item.id = slug.toString();
    const QJsonValue title = o.value(QLatin1String("title"));
    item.title = title.isString() ? title.toString().trimmed() : QString();
    item.preview = *preview;
    item.full = *full;
    return item;
}

QString klipyLocale(const QString &language, const QString &country) {
    static const QRegularExpression region(QStringLiteral("^[A-Z]{2}$"));
    if (region.match(country).hasMatch()) {
        return language + QLatin1Char('_') + country;
    }
    return language;
}

// "en_US" splits into "en" and "US" and comes back as "en_US"; "es_419" gives "419", which is not
// two capitals, so the result is "es".
QString klipyLocaleOf(const QLocale &locale) {
    const QString name = locale.name();  // "en_US", or "es_419" for a numeric region
    const QString language = name.section(QLatin1Char('_'), 0, 0);
    const QString territory = name.section(QLatin1Char('_'), 1, 1);
    return klipyLocale(language, territory);
}

bool isSafeMessageGif(const MessageGif &gif) {
    return isKlipyMediaUrl(gif.url, QStringLiteral("webp")) && isKlipyMediaUrl(gif.still, QStringLiteral("jpg"));
}

// Takes the full rendition, not the preview. The title is trimmed after the cut to 200 because the
// cut itself can leave a space at the end.
MessageGif toMessageGif(const GifItem &item) {
    MessageGif g;
    g.provider = QStringLiteral("klipy");
    g.id = item.id;
    g.title = item.title.left(200).trimmed();
    g.url = item.full.url;
    g.still = item.full.still;
    g.w = item.full.width;
    g.h = item.full.height;
    return g;
}

// The limit is inclusive: a file of exactly 8388608 bytes still animates.
bool animatesInTimeline(const FileInfo &file) {
    return (file.contentType == QLatin1String("image/gif") || file.contentType == QLatin1String("image/webp")) &&
           file.sizeBytes <= qint64(8) * 1024 * 1024;
}

// At most one of the two fields of the result is filled. The order of checks matters: deletion
// hides everything, and a service GIF is decided before uploads are looked at.
std::optional<MessageGifMedia> messageGifMedia(const Message &message, const FileInfoLookup &fileInfo) {
    if (message.deletedAt) return std::nullopt;
    if (message.gif) {
        if (isSafeMessageGif(*message.gif)) return MessageGifMedia{message.gif, std::nullopt};
        // A service GIF that fails the URL check ends the search; the message's uploads are not
        // tried in its place.
        return std::nullopt;
    }
    std::optional<QString> fileId;
    // One photo is used directly, no photos falls back to the message's own file, and two or more
    // leave the id unset, so an album gives no GIF.
    if (message.photos.size() == 1) {
        fileId = message.photos.front().fileId;
    } else if (message.photos.isEmpty()) {
        fileId = message.fileId;
    }
    if (!fileId || !fileInfo) return std::nullopt;
    const std::optional<FileInfo> file = fileInfo(*fileId);
    if (!file || file->status != FileStatus::ready || !animatesInTimeline(*file)) return std::nullopt;
    return MessageGifMedia{std::nullopt, file};
}

QString savedGifKindValue(SavedGifKind kind) {
    return kind == SavedGifKind::favorite ? QStringLiteral("favorite") : QStringLiteral("recent");
}

// Holds no URLs, so a saved GIF read back from this text has an id, a title and a size but nothing
// to load.
QJsonObject SavedGif::toJson() const {
    return QJsonObject{{QStringLiteral("provider"), provider},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("w"), w},
                       {QStringLiteral("h"), h}};
}

std::optional<SavedGif> SavedGif::fromJson(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    // "provider_id" is tried first and "id", the name toJson writes, second, so one reader serves
    // both shapes.
    QJsonValue id = o.value(QLatin1String("provider_id"));
    if (id.isUndefined() || id.isNull()) id = o.value(QLatin1String("id"));
    const QJsonValue w = o.value(QLatin1String("w"));
    const QJsonValue h = o.value(QLatin1String("h"));
    auto whole = [](const QJsonValue &v) -> std::optional<int> {
        if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
        // Sizes are clamped instead of refused: 5000 becomes 4096, -5 becomes 0 and 12.7 becomes
        // 12. A zero side is allowed because messageGifSize and composerGifSize raise it to 1
        // before dividing.
        return int(std::clamp(v.toDouble(), 0.0, 4096.0));
    };
    const auto width = whole(w);
    const auto height = whole(h);
    if (!id.isString() || !width || !height) return std::nullopt;
    SavedGif g;
    g.id = id.toString();
    g.w = *width;
    g.h = *height;
    const QJsonValue title = o.value(QLatin1String("title"));
    g.title = title.isString() ? title.toString() : QString();
    const QJsonValue provider = o.value(QLatin1String("provider"));
    g.provider = provider.isString() ? provider.toString() : QStringLiteral("klipy");
    return g;
}

SavedGif SavedGif::ofItem(const GifItem &item) {
    return SavedGif{QStringLiteral("klipy"), item.id, item.title, item.full.width, item.full.height};
}

SavedGif SavedGif::of(const MessageGif &gif) { return SavedGif{gif.provider, gif.id, gif.title, gif.w, gif.h}; }

// Compares ids alone; the provider plays no part.
bool SavedGifs::isFavorite(const QString &id) const {
    return std::any_of(favorites.begin(), favorites.end(), [&](const SavedGif &g) { return g.id == id; });
}

// fromBackend is left out, so a list read back by fromJsonText has the flag false until someone
// sets it.
QByteArray SavedGifs::toJsonText() const {
    QJsonArray r;
    for (const SavedGif &g : recent) r.append(g.toJson());
    QJsonArray f;
    for (const SavedGif &g : favorites) f.append(g.toJson());
    return QJsonDocument(QJsonObject{{QStringLiteral("recent"), r}, {QStringLiteral("favorites"), f}})
        .toJson(QJsonDocument::Compact);
}

std::optional<SavedGifs> SavedGifs::fromJsonText(const QByteArray &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    SavedGifs s;
    auto read = [&](const char *name, QList<SavedGif> &into) {
        // A list that is missing or not an array reads as empty, and an entry that fails
        // SavedGif::fromJson is skipped without losing the others.
        for (const QJsonValue &v : doc.object().value(QLatin1String(name)).toArray()) {
            if (auto g = SavedGif::fromJson(v)) into.append(*g);
        }
    };
    read("recent", s.recent);
    read("favorites", s.favorites);
    return s;
}

namespace {
const AccountPref kSavedGifs("gifs.saved");
const AccountPref kGifAutoplay("gifs.autoplay");
}  // namespace

QString savedGifsPrefsKey(const QString &userId) { return kSavedGifs.key(userId); }

QString gifAutoplayValue(GifAutoplay autoplay) {
    switch (autoplay) {
        case GifAutoplay::always:
            return QStringLiteral("always");
        case GifAutoplay::tapToPlay:
            return QStringLiteral("tap");
        case GifAutoplay::automatic:
            // Leaves the switch for the shared return below, which also covers a number outside
            // the enum.
            break;
    }
    return QStringLiteral("auto");
}

GifAutoplay gifAutoplayFromValue(const std::optional<QString> &value) {
    if (value == QStringLiteral("always")) return GifAutoplay::always;
    if (value == QStringLiteral("tap")) return GifAutoplay::tapToPlay;
    // "auto" is not tested by name; it arrives here with unknown text and an absent value.
    return GifAutoplay::automatic;
}

QString gifAutoplayPrefsKey(const QString &userId) { return kGifAutoplay.key(userId); }

// Written out by hand: a reason added to the enum must also be added here and to the switch in
// gifReportReasonValue, whose fallback would otherwise report it as "other".
QList<GifReportReason> allGifReportReasons() {
    return {GifReportReason::offensive, GifReportReason::nudity,    GifReportReason::violence,
            GifReportReason::hateSpeech, GifReportReason::harassment, GifReportReason::spam,
            GifReportReason::copyright, GifReportReason::broken,     GifReportReason::other};
}

QString gifReportReasonValue(GifReportReason reason) {
    switch (reason) {
        case GifReportReason::offensive: return QStringLiteral("offensive");
        case GifReportReason::nudity: return QStringLiteral("nudity");
        case GifReportReason::violence: return QStringLiteral("violence");
        case GifReportReason::hateSpeech: return QStringLiteral("hate_speech");
        case GifReportReason::harassment: return QStringLiteral("harassment");
        case GifReportReason::spam: return QStringLiteral("spam");
        case GifReportReason::copyright: return QStringLiteral("copyright");
        case GifReportReason::broken: return QStringLiteral("broken");
        case GifReportReason::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

// Makes a title usable as a file name in stages. "..a/b?.." becomes "..a b .." once forbidden
// characters turn into spaces, and then "a b" when dots and spaces are stripped from the ends.
QString gifDownloadStem(const QString &title) {
    QString s;
    for (const QChar c : title) {
        const ushort u = c.unicode();
        const bool bad = u < 32 || u == 127 || QStringLiteral("<>:\"/\\|?*").contains(c);
        s.append(bad ? QChar(QLatin1Char(' ')) : c);
    }
    s = s.simplified();
    // Counts code points, not UTF-16 units, so the cut at 80 cannot split a surrogate pair: 80
    // emoji may be 160 QChars long and still fit.
    const QList<uint> points = s.toUcs4();
    if (points.size() > 80) {
        s = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), 80).trimmed();
    }
    // Windows does not keep trailing dots or spaces in names, and a leading dot hides a file on
    // Unix. This runs after the cut, which may expose a new dot at the end.
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && (s.at(from) == QLatin1Char('.') || s.at(from) == QLatin1Char(' '))) ++from;
    while (to > from && (s.at(to - 1) == QLatin1Char('.') || s.at(to - 1) == QLatin1Char(' '))) --to;
    s = s.mid(from, to - from);
    return s.isEmpty() ? QStringLiteral("gif") : s;
}

// Only the ratio of w to h counts, so small GIFs are enlarged. A 480 by 270 GIF in 240 of space
// shows at 240 by 135.
QSizeF messageGifSize(int w, int h, double available) {
    const double aspect = double(std::max(1, w)) / double(std::max(1, h));
    double width = available < 0 ? 320.0 : std::clamp(available, 80.0, 320.0);
    double height = width / aspect;
    // Tall pictures are limited by height and the width follows, even below the minimum of 80: 100
    // by 800 ends at 40 by 320.
    if (height > 320) {
        height = 320;
        width = aspect * 320;
    }
    return {width, height};
}

QSizeF composerGifSize(int w, int h) {
    const double aspect = double(std::max(1, w)) / double(std::max(1, h));
    // 480 by 270 gives a width of 128. Very narrow or wide GIFs hit a bound, and the box then no
    // longer has the picture's own ratio.
    return {std::clamp(aspect * 72.0, 48.0, 160.0), 72.0};
}

// Entry i of the result is the column of item i. A column count below 1 is treated as 1, so there
// is a column 0 to fill.
QList<int> gifMasonryColumns(const QList<GifItem> &items, int columns) {
    QList<double> heights(std::max(1, columns), 0.0);
    QList<int> out;
    out.reserve(items.size());
    for (const GifItem &item : items) {
        int target = 0;
        for (int c = 1; c < heights.size(); ++c) {
            // The 0.01 margin keeps rounding noise from moving items right. With two columns and
            // ratios 1, 0.5 and 0.5, the items go to 0, 1 and 1; both columns then stand at 1, and
            // the next item goes to 0.
            if (heights[c] < heights[target] - 0.01) target = c;
        }
        out.append(target);
        // Heights are measured in column widths, so the result does not depend on the pixel width
        // of a column.
        heights[target] += double(std::max(1, item.preview.height)) / double(std::max(1, item.preview.width));
    }
    return out;
}

GifPickerPlacement gifPickerPlacement(const QSizeF &screen, const std::optional<QRectF> &anchor, double topInset) {
    const double W = screen.width();
    const double H = screen.height();
    // Without an anchor, or on a screen narrower than 600, the picker is a full-width sheet on the
    // bottom 70%: on 400 by 800 it starts at y 240 and is 560 high.
    if (!anchor || W < 600) {
        const double height = H * 0.7;
        return {false, QRectF(0, H - height, W, height)};
    }
    const double width = std::clamp(W - 16, 280.0, 520.0);
    const double height = std::clamp(H - topInset - 32, 240.0, 640.0);
    const double left = std::clamp(anchor->left(), 8.0, std::max(8.0, W - width - 8));
    // Measured from the screen's bottom so that the popover ends 8 above the anchor's top. On a
    // height of 800 with topInset 40 and an anchor top of 740, the gap is 68 and a popover 640
    // high spans 92 to 732. The inner max keeps the upper bound from falling below 8 on short
    // screens, where std::clamp would be undefined.
    const double bottomGap = std::clamp(H - anchor->top() + 8, 8.0, std::max(8.0, H - topInset - height - 8));
    return {true, QRectF(left, H - bottomGap - height, width, height)};
}

}  // namespace vantery::gifs
