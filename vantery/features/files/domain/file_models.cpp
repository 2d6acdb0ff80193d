/*
 * Maps file names to content types, recognises videos by their first bytes, picks size limits and
 * makes up names for photos and videos. One extension table, built on first use, is behind the
 * lookup by name; the sniffing works on bytes alone and ignores names. The type strings link the
 * parts: `isVideoType` decides both which limit applies and whether a picked file may be marked
 * for compression.
 */
#include "vantery/features/files/domain/file_models.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include "vantery/features/files/domain/file_types.h"

namespace vantery::files {

namespace {

// Built once, on the first call, and then shared; the reference stays valid until the program
// ends. Keys are lower-case extensions without the dot, so a lookup must use that form.
const QHash<QString, QString> &contentTypes() {
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        // Inserting an extension a second time replaces its type, so a duplicate would silently
        // let the later line win.
        const auto add = [&m](const char *type, std::initializer_list<const char *> exts) {
            for (const char *e : exts) m.insert(QString::fromLatin1(e), QString::fromLatin1(type));
        };
        add("image/jpeg", {"jpg", "jpeg", "jfif"});
        add("image/png", {"png"});
        add("image/gif", {"gif"});
        add("image/webp", {"webp"});
        add("image/heic", {"heic"});
        add("image/heif", {"heif"});
        add("image/avif", {"avif"});
        add("image/bmp", {"bmp"});
        add("image/tiff", {"tif", "tiff"});
        add("image/svg+xml", {"svg"});
        add("image/x-icon", {"ico"});
        add("video/mp4", {"mp4", "m4v"});
        add("video/quicktime", {"mov"});
        add("video/webm", {"webm"});
        add("video/x-matroska", {"mkv"});
        add("video/3gpp", {"3gp"});
        add("video/x-msvideo", {"avi"});
        add("audio/mpeg", {"mp3"});
        add("audio/mp4", {"m4a"});
        add("audio/aac", {"aac"});
        add("audio/ogg", {"ogg", "oga"});
        add("audio/opus", {"opus"});
        add("audio/wav", {"wav"});
        add("audio/flac", {"flac"});
        add("application/pdf", {"pdf"});
        add("application/msword", {"doc"});
        add("application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"});
        add("application/vnd.ms-word.document.macroenabled.12", {"docm"});
        add("application/vnd.ms-excel", {"xls"});
        add("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xlsx"});
        add("application/vnd.ms-excel.sheet.macroenabled.12", {"xlsm"});
        add("application/vnd.ms-powerpoint", {"ppt"});
        add("application/vnd.openxmlformats-officedocument.presentationml.presentation", {"pptx"});
        add("application/vnd.ms-powerpoint.presentation.macroenabled.12", {"pptm"});
        add("application/vnd.oasis.opendocument.text", {"odt"});
        add("application/vnd.oasis.opendocument.spreadsheet", {"ods"});
        add("application/vnd.oasis.opendocument.presentation", {"odp"});
        add("application/rtf", {"rtf"});
        add("text/plain", {"txt", "log", "ini", "cfg", "conf", "env"});
        add("text/csv", {"csv"});
        add("text/tab-separated-values", {"tsv"});
        add("text/markdown", {"md", "markdown"});
        add("text/calendar", {"ics"});
        add("text/x-diff", {"diff", "patch"});
        add("application/json", {"json"});
        add("application/xml", {"xml"});
        add("application/yaml", {"yaml", "yml"});
        add("application/toml", {"toml"});
        add("application/sql", {"sql"});
        add("text/html", {"html", "htm"});
        add("text/css", {"css"});
        add("text/x-scss", {"scss"});
        add("text/x-sass", {"sass"});
        add("text/x-less", {"less"});
        add("text/javascript", {"js", "mjs", "cjs"});
        add("text/jsx", {"jsx"});
        // "ts" means TypeScript here, so an MPEG transport stream with that extension is not taken
        // for a video by its name.
        add("text/x-typescript", {"ts", "tsx", "mts", "cts"});
        add("text/x-python", {"py"});
        add("text/x-ruby", {"rb"});
        add("text/x-go", {"go"});
        add("text/x-rust", {"rs"});
        add("text/x-java", {"java"});
        add("text/x-kotlin", {"kt", "kts"});
        add("text/x-swift", {"swift"});
        add("text/x-logic", {"logic"});
        add("text/x-c", {"c", "h"});
        add("text/x-c++", {"cpp", "cc", "cxx", "hpp"});
        add("text/x-csharp", {"cs"});
        add("application/x-httpd-php", {"php"});
        add("application/x-sh", {"sh", "bash", "zsh"});
        add("text/x-powershell", {"ps1", "psm1"});
        add("application/x-bat", {"bat", "cmd"});
        add("text/x-groovy", {"gradle", "groovy"});
        add("text/x-java-properties", {"properties"});
        add("application/zip", {"zip"});
        add("application/x-7z-compressed", {"7z"});
        add("application/vnd.rar", {"rar"});
        add("application/x-tar", {"tar"});
        add("application/gzip", {"gz", "tgz"});
        add("application/x-bzip2", {"bz2"});
        add("application/x-xz", {"xz"});
        return m;
    }();
    return map;
}

// Pads to two places, so 7 gives "07"; a longer number is not cut.
QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// The four bytes at `at` as text, when they exist and are printable ASCII.
std::optional<QByteArray> ascii4(const QByteArray &b, qsizetype at) {
    // Four bytes that end exactly at the end still count: a 12-byte head has a readable field at
    // 8.
    if (b.size() < at + 4) return std::nullopt;
    for (qsizetype i = at; i < at + 4; ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c < 32 || c > 126) return std::nullopt;
    }
    return b.mid(at, 4);
}

}  // namespace

// Two different negatives: an empty optional means the name is blocked, while an unknown or
// missing extension gives octet-stream. The block comes first, so it holds even for an extension
// that is in the table.
std::optional<QString> contentTypeFor(const QString &name) {
    if (isBlockedFileName(name)) return std::nullopt;
    const std::optional<QString> ext = fileExtensionOf(name);
    if (ext) {
        const auto it = contentTypes().constFind(*ext);
        if (it != contentTypes().constEnd()) return *it;
    }
    return QStringLiteral("application/octet-stream");
}

// Counts extensions, not types: the three JPEG ones count as three.
int contentTypeTableSize() { return int(contentTypes().size()); }

bool isVideoType(const std::optional<QString> &contentType) {
    if (!contentType) return false;
    // Leading white space is skipped and only the start is compared, without regard to case, so "
    // Video/MP4; codecs=avc1" is a video. An empty or blank type is not.
    qsizetype i = 0;
    while (i < contentType->size() && (*contentType)[i].isSpace()) ++i;
    return QStringView(*contentType).mid(i).startsWith(QLatin1String("video/"), Qt::CaseInsensitive);
}

// The whole type must match, apart from case, so one with parameters is refused. SVG and icon
// types are images in the table but not photos here.
bool isPhotoType(const QString &contentType) {
    static const QStringList types{
        QStringLiteral("image/jpeg"), QStringLiteral("image/png"),  QStringLiteral("image/gif"),
        QStringLiteral("image/webp"), QStringLiteral("image/heic"), QStringLiteral("image/heif"),
        QStringLiteral("image/avif"), QStringLiteral("image/bmp"),  QStringLiteral("image/tiff")};
    return types.contains(contentType.toLower());
}

qint64 maxFileBytesFor(const std::optional<QString> &contentType) {
    return isVideoType(contentType) ? kMaxVideoFileBytes : kMaxFileBytes;
}

qint64 maxIntakeBytesFor(const std::optional<QString> &contentType, bool compressesVideos, bool asFile) {
    // `asFile` matters only when the type is a video and videos get compressed; otherwise the
    // plain limit for the type applies.
    if (compressesVideos && isVideoType(contentType)) {
        return asFile ? kMaxCompressedVideoFileBytes : kMaxCompressedVideoBytes;
    }
    return maxFileBytesFor(contentType);
}

QString photoFileName(const QString &name, const QDateTime &time) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must be neither first nor last, so ".jpg" and "scan." give no extension while
    // "A.JPG" gives ".jpg", dot included.
    const QString ext = dot > 0 && dot < name.size() - 1 ? name.mid(dot).toLower() : QString();
    const QDate d = time.date();
    const QTime t = time.time();
    // The name is exact to the second only: two photos of the same second with the same extension
    // get the same name. The fields are read from `time` as it is, without a change of time zone.
    return QStringLiteral("photo-") + QString::number(d.year()) + twoDigits(d.month()) + twoDigits(d.day()) +
           QLatin1Char('-') + twoDigits(t.hour()) + twoDigits(t.minute()) + twoDigits(t.second()) + ext;
}

QString videoFileName(const QString &name, const QDateTime &time, const std::optional<QString> &contentType) {
    // Reuses the photo name and cuts the five letters of "photo", leaving the dash, stamp and
    // extension. The 5 must change along with that prefix.
    const QString made = QStringLiteral("video") + photoFileName(name, time).mid(5);
    if (fileExtensionOf(made)) return made;
    // Reached when the original name gave no extension. Parameters are cut from the type, and
    // "mp4" stands when the type is absent or not listed below.
    const QString type = contentType ? contentType->section(QLatin1Char(';'), 0, 0).trimmed().toLower() : QString();
    QString ext = QStringLiteral("mp4");
    if (type == QLatin1String("video/quicktime")) ext = QStringLiteral("mov");
    else if (type == QLatin1String("video/webm")) ext = QStringLiteral("webm");
    else if (type == QLatin1String("video/3gpp")) ext = QStringLiteral("3gp");
    else if (type == QLatin1String("video/x-matroska")) ext = QStringLiteral("mkv");
    return made + QLatin1Char('.') + ext;
}

std::optional<QString> videoExtensionFor(const QString &contentType) {
    static const QHash<QString, QString> byType{
        {QStringLiteral("video/mp4"), QStringLiteral("mp4")},   {QStringLiteral("video/quicktime"), QStringLiteral("mov")},
        {QStringLiteral("video/webm"), QStringLiteral("webm")}, {QStringLiteral("video/x-matroska"), QStringLiteral("mkv")},
        {QStringLiteral("video/3gpp"), QStringLiteral("3gp")},  {QStringLiteral("video/3gpp2"), QStringLiteral("3g2")},
        {QStringLiteral("video/x-msvideo"), QStringLiteral("avi")},
    };
    // Trims and lowers the type but does not cut parameters, so "video/mp4; codecs=avc1" gives
    // none; callers must pass the bare type.
    const auto it = byType.constFind(contentType.trimmed().toLower());
    if (it == byType.cend()) {
        return std::nullopt;
    }
    return *it;
}

bool isMadeUpFileName(const QString &name) {
    static const QRegularExpression uuid(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"),
        QRegularExpression::CaseInsensitiveOption);
    // The UUID may stand anywhere in the name, since the pattern has no anchors, whereas
    // "image_picker" must be at the start.
    return name.toLower().startsWith(QLatin1String("image_picker")) || uuid.match(name).hasMatch();
}

std::optional<QString> sniffVideoContentType(const QByteArray &head) {
    // MP4 and its relatives open with a box: four bytes of length, "ftyp", then the brand at 8 to
    // 11. An unreadable brand ends the search with none.
    if (head.size() >= 12 && ascii4(head, 4) == QByteArray("ftyp")) {
        const std::optional<QByteArray> brand = ascii4(head, 8);
        if (!brand) return std::nullopt;
        if (*brand == "qt  ") return QStringLiteral("video/quicktime");
        // Only three letters are compared because the fourth varies with the version, as in 3gp4
        // and 3gp5.
        if (brand->startsWith("3g2")) return QStringLiteral("video/3gpp2");
        if (brand->startsWith("3gp")) return QStringLiteral("video/3gpp");
        static const QList<QByteArray> stills{"heic", "heix", "heim", "heis", "hevc", "hevx",
                                              "mif1", "msf1", "avif", "avis", "jpeg", "jpgs"};
        static const QList<QByteArray> audio{"M4A ", "M4B ", "M4P ", "F4A ", "F4B "};
        // Stills and audio use the same container, so they must be ruled out before the fallback
        // below, which takes any other brand, such as "isom", for MP4.
        if (stills.contains(*brand) || audio.contains(*brand)) return std::nullopt;
        return QStringLiteral("video/mp4");
    }
    // Older QuickTime files have no "ftyp" and start straight with one of these boxes, so the box
    // name at 4 has to do.
    if (head.size() >= 8) {
        static const QList<QByteArray> quicktime{"moov", "mdat", "wide", "free", "skip", "pnot"};
        const std::optional<QByteArray> box = ascii4(head, 4);
        if (box && quicktime.contains(*box)) return QStringLiteral("video/quicktime");
    }
    if (head.size() >= 4 && head.startsWith(QByteArray("\x1A\x45\xDF\xA3", 4))) {
        // WebM and Matroska share the opening bytes; the word "webm" within the first 64 tells
        // them apart. A head cut before that word is reported as Matroska.
        return head.left(64).contains("webm") ? QStringLiteral("video/webm") : QStringLiteral("video/x-matroska");
    }
    // The space in "AVI " is part of the four-byte name; WebP and WAV files open with RIFF too.
    if (head.size() >= 12 && ascii4(head, 0) == QByteArray("RIFF") && ascii4(head, 8) == QByteArray("AVI ")) {
        return QStringLiteral("video/x-msvideo");
    }
    return std::nullopt;
}

// Returns a new PickedFile and leaves the given one untouched. The request to compress is dropped
// without an error for anything but a video.
PickedFile withCompression(const PickedFile &file, bool compress) {
    PickedFile out;
    out.name = file.name;
    out.contentType = file.contentType;
    out.compress = compress && isVideoType(file.contentType);
    // The content comes from a path or from bytes, and a path wins. `size` and `movable` are
    // copied only with a path; for bytes they keep the values of a fresh PickedFile.
    if (file.path) {
        out.path = file.path;
        out.size = file.size;
        out.movable = file.movable;
    } else {
        out.bytes = file.bytes;
    }
    return out;
}

}  // namespace vantery::files
