#include "vantery/features/messages/application/composer/composer_files.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/presentation/image_tools.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::composer {

namespace {

const QStringList &photoTypes() {
    static const QStringList types{
        QStringLiteral("image/jpeg"), QStringLiteral("image/png"),  QStringLiteral("image/gif"),
        QStringLiteral("image/webp"), QStringLiteral("image/heic"), QStringLiteral("image/heif"),
        QStringLiteral("image/avif"), QStringLiteral("image/bmp"),  QStringLiteral("image/tiff")};
    return types;
}

const QStringList &inspectedTypes() {
    static const QStringList types{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                   QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                   QStringLiteral("image/bmp")};
    return types;
}

// Programs and installers are refused by name.
bool blockedName(const QString &name) {
    static const QStringList blocked{
        QStringLiteral("exe"), QStringLiteral("msi"), QStringLiteral("bat"), QStringLiteral("cmd"),
        QStringLiteral("com"), QStringLiteral("scr"), QStringLiteral("pif"), QStringLiteral("vbs"),
        QStringLiteral("ps1"), QStringLiteral("jar"), QStringLiteral("apk"), QStringLiteral("app"),
        QStringLiteral("dmg"), QStringLiteral("pkg"), QStringLiteral("deb"), QStringLiteral("rpm"),
        QStringLiteral("msix"), QStringLiteral("appimage")};
    return blocked.contains(QFileInfo(name).suffix().toLower());
}

AppException intakeError(QString code, LocalizedText text) {
    return AppException(std::nullopt, std::move(text), false, std::move(code));
}

QString typeOfOffered(const OfferedFile &file, const QString &name) {
    if (file.contentType && !file.contentType->trimmed().isEmpty()) return file.contentType->trimmed().toLower();
    return contentTypeFor(name);
}

}  // namespace

QString scopeName(MediaQualityScope scope) {
    return scope == MediaQualityScope::photos ? QStringLiteral("photos") : QStringLiteral("videos");
}

QString contentTypeFor(const QString &name) {
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
    return type.name();
}

bool isPhotoType(const QString &contentType) { return photoTypes().contains(contentType.trimmed().toLower()); }
bool isInspectedImageType(const QString &contentType) {
    return inspectedTypes().contains(contentType.trimmed().toLower());
}
bool isVideoContentType(const QString &contentType) { return isVideoType(contentType); }

qint64 fileBytes(const PickedFile &file) { return file.path ? file.size : qint64(file.bytes.size()); }

QString attachmentNameFor(const OfferedFile &file) {
    QString name = file.name.trimmed();
    if (name.isEmpty() && file.path) name = QFileInfo(*file.path).fileName();
    if (!name.isEmpty()) return name;
    const QString type = file.contentType.value_or(QString()).trimmed().toLower();
    static const QMimeDatabase db;
    const QString suffix = db.mimeTypeForName(type).preferredSuffix();
    if (suffix.isEmpty()) return {};
    return QStringLiteral("file-%1.%2")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix);
}

PickedFile readOfferedAttachment(const OfferedFile &file) {
    const QString name = attachmentNameFor(file);
    if (name.isEmpty()) {
        throw intakeError(QStringLiteral("unsupported_type"),
                          [](const AppLocalizations &t) { return t.filesErrorUnsupportedType(); });
    }
    const QString type = typeOfOffered(file, name);
    if (blockedName(name) || type == QStringLiteral("application/x-msdownload") ||
        type == QStringLiteral("application/x-executable")) {
        throw intakeError(QStringLiteral("blocked_type"),
                          [](const AppLocalizations &t) { return t.filesErrorBlockedType(); });
    }
    PickedFile out;
    out.name = name;
    out.contentType = type;
    const bool video = isVideoContentType(type);
    if (file.path) {
        QFileInfo info(*file.path);
        if (!info.exists()) {
            throw intakeError(QStringLiteral("not_found"),
                              [](const AppLocalizations &t) { return t.filesErrorNotFound(); });
        }
        out.size = info.size();
        if (video) {
            out.path = info.absoluteFilePath();  // stays on disk
        } else {
            if (out.size > kMaxOfferedBytes) {
                throw intakeError(QStringLiteral("file_too_large"), [](const AppLocalizations &t) {
                    return t.filesErrorTooLarge(t.formatFileSizeMegabytes(QStringLiteral("100")));
                });
            }
            QFile f(*file.path);
            if (!f.open(QIODevice::ReadOnly)) {
                throw intakeError(QStringLiteral("open"), [](const AppLocalizations &t) { return t.filesErrorOpen(); });
            }
            out.bytes = f.readAll();
        }
    } else {
        out.bytes = file.bytes;
        out.size = file.bytes.size();
        if (!video && out.size > kMaxOfferedBytes) {
            throw intakeError(QStringLiteral("file_too_large"), [](const AppLocalizations &t) {
                return t.filesErrorTooLarge(t.formatFileSizeMegabytes(QStringLiteral("100")));
            });
        }
    }
    if (out.size == 0) {
        throw intakeError(QStringLiteral("empty"), [](const AppLocalizations &t) { return t.filesErrorEmpty(); });
    }
    return out;
}

std::optional<ImageMeta> inspectImage(const PickedFile &file) {
    QByteArray bytes = file.bytes;
    if (bytes.isEmpty() && file.path) {
        QFile f(*file.path);
        if (f.open(QIODevice::ReadOnly)) bytes = f.read(kMaxOfferedBytes);
    }
    return files::imageMetaOf(bytes);
}

std::pair<PickedFile, std::optional<ImageMeta>> standardVersion(const PickedFile &file,
                                                                const std::optional<ImageMeta> &meta) {
    constexpr int kSide = 2048;
    if (!isInspectedImageType(file.contentType) || file.contentType == QStringLiteral("image/gif")) {
        return {file, meta};
    }
    QByteArray bytes = file.bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return {file, meta};
    if (std::max(image.width(), image.height()) > kSide) {
        image = image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Drawn again from the pixels, so the camera's metadata (and location) stays behind.
    const bool alpha = image.hasAlphaChannel();
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    QImageWriter writer(&sink, alpha ? "png" : "jpg");
    if (!alpha) writer.setQuality(85);
    if (!writer.write(image) || out.isEmpty()) return {file, meta};
    if (out.size() >= file.bytes.size() && image.size() == QSize(meta ? meta->width : 0, meta ? meta->height : 0)) {
        return {file, meta};
    }
    PickedFile small = file;
    small.bytes = out;
    small.size = out.size();
    small.path.reset();
    small.contentType = alpha ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
    QFileInfo info(file.name);
    small.name = info.completeBaseName() + (alpha ? QStringLiteral(".png") : QStringLiteral(".jpg"));
    return {small, ImageMeta{image.width(), image.height(), meta ? meta->blurhash : std::nullopt}};
}

ComposerPhoto::ComposerPhoto(PickedFile file, QFuture<std::optional<ImageMeta>> image, QFuture<Standard> standard)
    : _file(std::move(file)), _image(std::move(image)), _standard(std::move(standard)) {}

std::shared_ptr<ComposerPhoto> ComposerPhoto::take(PickedFile file) {
    if (isVideoContentType(file.contentType)) {
        QFuture<std::optional<ImageMeta>> none = QtFuture::makeReadyFuture(std::optional<ImageMeta>());
        QFuture<Standard> ready = QtFuture::makeReadyFuture(Standard{file, std::nullopt});
        return std::make_shared<ComposerPhoto>(file, none, ready);
    }
    auto inspect = [file] {
        std::optional<ImageMeta> meta;
        if (isInspectedImageType(file.contentType)) meta = inspectImage(file);
        return meta;
    };
    auto shrink = [file](std::optional<ImageMeta> meta) { return standardVersion(file, meta); };
    QFuture<std::optional<ImageMeta>> image = QtConcurrent::run(inspect);
    QFuture<Standard> standard = image.then(QtFuture::Launch::Async, shrink);
    return std::make_shared<ComposerPhoto>(file, image, standard);
}

QCoro::Task<ComposerPhoto::Standard> ComposerPhoto::forSend(bool original) {
    if (original) {
        QFuture<std::optional<ImageMeta>> image = _image;
        co_await image;
        Standard picked{_file, image.result()};
        co_return picked;
    }
    QFuture<Standard> standard = _standard;
    co_await standard;
    Standard result = standard.result();
    co_return result;
}

QCoro::Task<OutgoingPhoto> ComposerPhoto::outgoing(bool compressVideos, bool original) {
    if (isVideo()) {
        PickedFile file = _file;
        file.compress = compressVideos && !original;
        OutgoingPhoto photo{file, std::nullopt, _description};
        co_return photo;
    }
    auto pending = forSend(original);
    Standard chosen = co_await std::move(pending);
    OutgoingPhoto photo{chosen.first, chosen.second, _description};
    co_return photo;
}

}  // namespace vantery::composer
