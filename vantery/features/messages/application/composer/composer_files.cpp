/*
 * Turns offered files into outgoing ones and prepares photos for sending while the user is still
 * composing. ComposerPhoto::take starts two pieces of work, the inspection of the picture and then
 * its downscaling, and keeps a future for each. forSend waits for the one that matches the chosen
 * quality, and outgoing adds the description. Videos skip the preparation and carry no image
 * facts.
 */
#include "vantery/features/messages/application/composer/composer_files.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QPromise>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/data/attachment_checks.h"
#include "vantery/features/files/data/photo_downscale.h"
#include "vantery/features/files/data/clipboard_intake.h"
#include "vantery/features/files/data/heic_decoding.h"
#include "vantery/features/files/domain/file_models.h"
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

// A subset of the photo types: HEIC, HEIF, AVIF and TIFF count as photos but are not inspected, so
// they go without size and blurhash.
const QStringList &inspectedTypes() {
    static const QStringList types{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                   QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                   QStringLiteral("image/bmp")};
    return types;
}

}  // namespace

QString scopeName(MediaQualityScope scope) {
    return scope == MediaQualityScope::photos ? QStringLiteral("photos") : QStringLiteral("videos");
}

// Case and outer spaces do not matter, so " Image/JPEG " matches, but a type with parameters after
// it does not.
bool isPhotoType(const QString &contentType) { return photoTypes().contains(contentType.trimmed().toLower()); }
bool isInspectedImageType(const QString &contentType) {
    return inspectedTypes().contains(contentType.trimmed().toLower());
}
bool isVideoContentType(const QString &contentType) { return files::isVideoType(contentType); }

qint64 fileBytes(const PickedFile &file) { return file.path ? file.size : qint64(file.bytes.size()); }

files::OfferedFileRef toOffered(const OfferedFile &file) {
    if (file.path) return files::ReaderFile::ofPath(*file.path);
    // The type given with the bytes wins, then the one derived from the name, then an empty
    // string. A file with a path takes neither its name nor its type from the offer.
    const QString type = file.contentType.value_or(files::contentTypeFor(file.name).value_or(QString()));
    return files::ReaderFile::ofPicture(file.bytes, type, false, file.name);
}

PickedFile outgoingOf(const files::PickedFile &file) {
    PickedFile out;
    out.name = file.name;
    out.bytes = file.bytes;
    out.path = file.path;
    // The recorded size counts only for a file on disk; for one in memory the byte count replaces
    // it.
    out.size = file.path ? file.size : qint64(file.bytes.size());
    out.contentType = file.contentType;
    out.compress = file.compress;
    out.move = file.movable;
    return out;
}

QCoro::Task<PickedFile> readOfferedAttachment(files::OfferedFileRef file, QDateTime now) {
    // Static, so the converter outlives every suspended read that refers to it.
    static files::PlatformImageConverter converter;
    auto reading = files::readOfferedAttachment(std::move(file), now, converter);
    const files::PickedFile picked = co_await std::move(reading);
    PickedFile out = outgoingOf(picked);
    co_return out;
}

std::optional<ImageMeta> inspectImage(const PickedFile &file) {
    QByteArray bytes = file.bytes;
    // Bytes in memory take precedence over the path. A file that cannot be opened leaves them
    // empty, and the result is then whatever imageMetaOf gives for no data. The read blocks, which
    // is why take() runs this on a worker thread.
    if (bytes.isEmpty() && file.path) {
        QFile f(*file.path);
        if (f.open(QIODevice::ReadOnly)) bytes = f.read(files::kMaxFileBytes);
    }
    return files::imageMetaOf(bytes);
}

ComposerPhoto::ComposerPhoto(PickedFile file, QFuture<std::optional<ImageMeta>> image, QFuture<Standard> standard)
    : _file(std::move(file)), _image(std::move(image)), _standard(std::move(standard)) {}

namespace {

// The smaller version of a photo from the downscaler (the file itself when it keeps it), with the
// original's blurhash.
QCoro::Task<void> downscaleInto(std::shared_ptr<QPromise<ComposerPhoto::Standard>> promise, PickedFile file,
                                QFuture<std::optional<ImageMeta>> image) {
    // The inspection has to end first, because its blurhash is reused for the smaller version.
    co_await image;
    const std::optional<ImageMeta> meta = image.result();
    const std::shared_ptr<const files::PhotoDownscaler> downscaler = std::make_shared<files::PlatformPhotoDownscaler>();
    // The initialiser is positional: its values must stay in the order of the fields in
    // files::PickedFile.
    auto original = std::make_shared<const files::PickedFile>(
        files::PickedFile{file.name, file.bytes, file.path, file.size, file.move, file.contentType, file.compress});
    auto shrinking = downscaler->downscale(original);
    const files::PickedFileRef out = co_await std::move(shrinking);
    ComposerPhoto::Standard result{file, meta};
    // Pointers are compared, not contents: getting the same object back means the downscaler kept
    // the file. That case and a null result both leave the original with its own facts.
    if (out && out != original) {
        QBuffer buffer;
        buffer.setData(out->bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The smaller picture has new dimensions, read here through the reader without decoding
        // the image, while the blurhash still describes the same scene.
        const QSize size = reader.size();
        result = {outgoingOf(*out), ImageMeta{size.width(), size.height(), meta ? meta->blurhash : std::nullopt}};
    }
    promise->addResult(result);
    promise->finish();
}

}  // namespace

std::shared_ptr<ComposerPhoto> ComposerPhoto::take(PickedFile file) {
    if (isVideoContentType(file.contentType)) {
        QFuture<std::optional<ImageMeta>> none = QtFuture::makeReadyFuture(std::optional<ImageMeta>());
        QFuture<Standard> ready = QtFuture::makeReadyFuture(Standard{file, std::nullopt});
        return std::make_shared<ComposerPhoto>(file, none, ready);
    }
    // Captures the file by value, since it runs on another thread and may outlast this call.
    auto inspect = [file] {
        std::optional<ImageMeta> meta;
        if (isInspectedImageType(file.contentType)) meta = inspectImage(file);
        return meta;
    };
    QFuture<std::optional<ImageMeta>> image = QtConcurrent::run(inspect);
    auto promise = std::make_shared<QPromise<Standard>>();
    promise->start();
    QFuture<Standard> standard = promise->future();
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    // The result travels through the promise, which the coroutine shares, so the future had to be
    // taken and the promise started before this call.
    downscaleInto(promise, file, image);
    return std::make_shared<ComposerPhoto>(file, image, standard);
}

// await-safe: each branch ends at its one wait: members are read only before it
QCoro::Task<ComposerPhoto::Standard> ComposerPhoto::forSend(bool original) {
    // The photo may be taken out of the composer (and let go) while it is prepared: read first.
    if (original) {
        // The future is copied and read with result(), which leaves the value in place, so the
        // same photo can be prepared again.
        const PickedFile file = _file;
        QFuture<std::optional<ImageMeta>> image = _image;
        co_await image;
        Standard picked{file, image.result()};
        co_return picked;
    }
    // Waits for the downscaling if it is still running, and resumes at once when it has finished.
    QFuture<Standard> standard = _standard;
    co_await standard;
    Standard result = standard.result();
    co_return result;
}

QCoro::Task<OutgoingPhoto> ComposerPhoto::outgoing(bool compressVideos, bool original) {
    if (isVideo()) {
        PickedFile file = _file;
        // Asking for the original overrides compression: compressVideos with original gives false,
        // compressVideos alone gives true.
        file.compress = compressVideos && !original;
        OutgoingPhoto photo{file, std::nullopt, _description};
        co_return photo;
    }
    // Read before the wait, so a later edit does not alter the photo being sent and no member is
    // touched after resuming. forSend likewise copies what it needs before its first suspension,
    // which it reaches during the call.
    const std::optional<QString> description = _description;
    auto pending = forSend(original);
    Standard chosen = co_await std::move(pending);
    OutgoingPhoto photo{chosen.first, chosen.second, description};
    co_return photo;
}

}  // namespace vantery::composer
