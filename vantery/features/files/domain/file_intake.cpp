/*
 * Decides what an offered file is called, what a picture's first bytes say it is, and whether a
 * paste means files or text. Names come from a URL's last segment, a suggested name or, failing
 * both, a time stamp with an extension derived from the content type. Keyboard content is wrapped
 * with its bytes already in memory, so its read only applies the limit. Apart from errors passed
 * to a callback, the functions report "nothing usable" as an empty optional.
 */
#include "vantery/features/files/domain/file_intake.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/files/domain/file_types.h"

namespace vantery::files {

namespace {

// Parameters and case are dropped before comparing, so "Video/MP4; codecs=avc1" gives "mp4". A
// type outside the list gives none, and `attachmentNameFor` then treats the file as not a video.
std::optional<QString> videoExtensionFor(const std::optional<QString> &contentType) {
    if (!contentType) return std::nullopt;
    const QString t = contentType->section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (t == QLatin1String("video/mp4")) return QStringLiteral("mp4");
    if (t == QLatin1String("video/quicktime")) return QStringLiteral("mov");
    if (t == QLatin1String("video/webm")) return QStringLiteral("webm");
    if (t == QLatin1String("video/x-matroska")) return QStringLiteral("mkv");
    if (t == QLatin1String("video/3gpp")) return QStringLiteral("3gp");
    if (t == QLatin1String("video/3gpp2")) return QStringLiteral("3g2");
    if (t == QLatin1String("video/x-msvideo")) return QStringLiteral("avi");
    return std::nullopt;
}

// Exact comparison: an upper-case image type gets no extension.
std::optional<QString> imageExtensionFor(const std::optional<QString> &contentType) {
    if (!contentType) return std::nullopt;
    static const QHash<QString, QString> map{
        {QStringLiteral("image/png"), QStringLiteral("png")},   {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
        {QStringLiteral("image/gif"), QStringLiteral("gif")},   {QStringLiteral("image/webp"), QStringLiteral("webp")},
        {QStringLiteral("image/heic"), QStringLiteral("heic")}, {QStringLiteral("image/heif"), QStringLiteral("heif")},
        {QStringLiteral("image/tiff"), QStringLiteral("tiff")}, {QStringLiteral("image/bmp"), QStringLiteral("bmp")}};
    // Parameters are not cut off here, so "image/png; q=1" finds nothing.
    const auto it = map.constFind(*contentType);
    if (it == map.constEnd()) return std::nullopt;
    return *it;
}

// Case matters in the pattern: MM is the month and mm the minute. The result has no character that
// file systems commonly forbid, and such names sort by time.
QString stamp(const QDateTime &t) { return t.toString(QStringLiteral("yyyyMMdd_HHmmss")); }

// Lets an extension be added cleanly: "clip. ." becomes "clip", so the caller gets "clip.mp4".
QString withoutTrailingDots(const QString &name) {
    static const QRegularExpression trailing(QStringLiteral("[. ]+$"));
    QString out = name;
    out.remove(trailing);
    return out;
}

}  // namespace

KeyboardOfferedFile::KeyboardOfferedFile(QByteArray bytes, std::optional<QString> contentType,
                                         std::optional<QString> name)
    : _bytes(std::move(bytes)), _contentType(std::move(contentType)), _name(std::move(name)) {}

// A URI segment is kept as the name only if it has a dot; a bare id such as "42" with image/gif
// becomes "keyboard.gif". With a MIME type outside the four below, such a file stays nameless.
std::shared_ptr<KeyboardOfferedFile> KeyboardOfferedFile::of(const QString &uri, const QString &mimeType,
                                                             const std::optional<QByteArray> &data) {
    std::optional<QString> name;
    const QUrl url(uri, QUrl::TolerantMode);
    if (url.isValid()) name = fileNameOfUri(url);
    std::optional<QString> ext;
    if (mimeType == QLatin1String("image/gif")) ext = QStringLiteral("gif");
    else if (mimeType == QLatin1String("image/webp")) ext = QStringLiteral("webp");
    else if (mimeType == QLatin1String("image/png")) ext = QStringLiteral("png");
    else if (mimeType == QLatin1String("image/jpeg")) ext = QStringLiteral("jpg");
    if (!name || !name->contains(QLatin1Char('.'))) {
        name = ext ? std::optional<QString>(QStringLiteral("keyboard.") + *ext) : std::nullopt;
    }
    // Missing data becomes an empty array, so a later read gives size 0 and empty bytes, not
    // absent ones.
    return std::make_shared<KeyboardOfferedFile>(data.value_or(QByteArray()), mimeType, name);
}

QCoro::Task<FileRead> KeyboardOfferedFile::read(qint64 maxBytes) {
    FileRead out;
    out.size = _bytes.size();
    // Content of exactly `maxBytes` still fits. Above it `bytes` stays unset, and the caller can
    // tell from `size` why.
    if (out.size <= maxBytes) out.bytes = _bytes;
    co_return out;
}

bool pasteTakesFiles(const std::optional<ClipboardOffer> &offer) {
    if (!offer || offer->files.isEmpty()) return false;
    if (offer->fromFileItems) return true;
    if (!offer->text || offer->text->trimmed().isEmpty()) return true;
    // From here the offer is pictures together with real text, and the names decide.
    QSet<QString> names;
    for (const OfferedFileRef &f : offer->files) {
        const std::optional<QString> n = f->name();
        if (n && !n->isEmpty()) names.insert(*n);
    }
    // With no names the text cannot be a mere list of them, so it is pasted as text.
    if (names.isEmpty()) return false;
    static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
    for (const QString &line : offer->text->split(breaks, Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) continue;
        // One foreign line is enough for the text to win: with a.png and b.png offered,
        // "a.png\nb.png" takes the files but "a.png\nhello" does not. The comparison is
        // case-sensitive, and the text need not list each file.
        if (!names.contains(trimmed)) return false;
    }
    return true;
}

std::optional<QString> sniffImageType(const QByteArray &head) {
    // The length is tested first, so a short or empty head simply matches nothing.
    const auto at = [&head](qsizetype offset, const QByteArray &magic) {
        return head.size() >= offset + magic.size() && head.mid(offset, magic.size()) == magic;
    };
    if (at(0, QByteArray("\xFF\xD8\xFF", 3))) return QStringLiteral("image/jpeg");
    if (at(0, QByteArray("\x89PNG", 4))) return QStringLiteral("image/png");
    if (at(0, QByteArray("GIF8"))) return QStringLiteral("image/gif");
    // RIFF also holds WAV and AVI, so the form name after the four length bytes must agree.
    if (at(0, QByteArray("RIFF")) && at(8, QByteArray("WEBP"))) return QStringLiteral("image/webp");
    if (at(0, QByteArray("BM"))) return QStringLiteral("image/bmp");
    // The brand fills bytes 8 to 11, hence the 12. Other brands, such as those of MP4 videos, fall
    // through to none.
    if (at(4, QByteArray("ftyp")) && head.size() >= 12) {
        const QByteArray brand = head.mid(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis") return QStringLiteral("image/heic");
        if (brand == "mif1" || brand == "msf1") return QStringLiteral("image/heif");
    }
    return std::nullopt;
}

std::optional<QString> attachmentNameFor(const std::optional<QString> &name, const std::optional<QString> &contentType,
                                         const QDateTime &now) {
    // A blank name counts as missing, but a real one is passed on untrimmed.
    const bool named = name && !name->trimmed().isEmpty();
    const std::optional<QString> video = videoExtensionFor(contentType);
    if (!video) {
        const std::optional<QString> image = imageExtensionFor(contentType);
        // A picture keeps its name unless the name tells no type: "scan" sent as image/jpeg is
        // replaced by an IMG_ name, "scan.png" stays. A blocked name gives an empty optional,
        // which also differs from octet-stream, so it stays as well.
        if (named && (!image || contentTypeFor(*name) != QLatin1String("application/octet-stream"))) return *name;
        if (!image) return std::nullopt;
        return QStringLiteral("IMG_") + stamp(now) + QLatin1Char('.') + *image;
    }
    if (!named) return QStringLiteral("VID_") + stamp(now) + QLatin1Char('.') + *video;
    // Unlike a picture, a video without an extension keeps its name and gains one.
    if (!fileExtensionOf(*name)) return withoutTrailingDots(*name) + QLatin1Char('.') + *video;
    return *name;
}

std::optional<QString> fileNameOfUri(const QUrl &url) {
    const QString path = url.path(QUrl::FullyDecoded);
    // Decoding comes before the search, so an encoded slash splits too: "a%2Fb.png" gives "b.png".
    // Without any slash the index is -1 and the whole path is taken.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = path.mid(slash + 1);
    if (last.isEmpty()) return std::nullopt;
    return last;
}

// The callbacks are taken by value so that they live in the coroutine across its suspensions.
// `fileUrl` may be empty; `onError` must be callable, as it runs inside the handlers, up to twice.
QCoro::Task<std::optional<QString>> offeredFileName(UrlLoader fileUrl, std::function<void(std::exception_ptr)> onError,
                                                    NameLoader suggestedName) {
    if (fileUrl) {
        try {
            auto loading = fileUrl();
            const std::optional<QUrl> url = co_await std::move(loading);
            if (url) {
                std::optional<QString> name = fileNameOfUri(*url);
                if (name) co_return name;
            }
        } catch (...) {
            // A failed URL is reported, not rethrown, so the suggested name still gets its turn; a
            // URL without a last segment leads there too.
            onError(std::current_exception());
        }
    }
    try {
        auto loading = suggestedName();
        std::optional<QString> name = co_await std::move(loading);
        if (name && !name->isEmpty()) co_return name;
    } catch (...) {
        onError(std::current_exception());
    }
    co_return std::nullopt;
}

}  // namespace vantery::files
