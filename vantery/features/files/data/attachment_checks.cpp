/*
 * Turns picked or offered files into checked attachments and avatars, refusing blocked types,
 * empty files, oversized files and programs. An offered file gets a name first, since the name
 * decides its type. A local video is then checked from its head and length and passed on by path.
 * Other files are read whole, checked in memory, put through photo preparation and measured again.
 * Avatars take a shorter route that accepts a few image types.
 */
#include "vantery/features/files/data/attachment_checks.h"

#include <QtCore/QDebug>
#include <QtCore/QRegularExpression>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/data/heic_conversion.h"
#include "vantery/features/files/data/intake_errors.h"
#include "vantery/features/files/data/local_picked_file.h"
#include "vantery/features/files/data/location_stripping.h"
#include "vantery/features/files/data/video/video_file_location_io.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/files/domain/file_types.h"
#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files {

namespace {

const QString kOctetStream = QStringLiteral("application/octet-stream");

// The size field counts only for a file with a path; in-memory files leave it at 0, so their bytes
// are measured.
qint64 effectiveLength(const PickedFile &f) { return f.path ? f.size : qint64(f.bytes.size()); }

std::optional<QString> videoExtensionOf(const QString &type) {
    // The same rule as the names of offered videos.
    const std::optional<QString> name = attachmentNameFor(std::nullopt, type, QDateTime());
    if (!name) return std::nullopt;
    return fileExtensionOf(*name);
}

// HEIC and HEIF pass here although isAvatarImageType() rejects them, because photo preparation may
// still convert them to an accepted type.
bool isAvatarName(const std::optional<QString> &name) {
    if (!name) return false;
    const std::optional<QString> type = contentTypeFor(*name);
    return type && (isAvatarImageType(*type) || *type == QLatin1String("image/heic") ||
                    *type == QLatin1String("image/heif"));
}

}  // namespace

bool isAvatarImageType(const QString &contentType) {
    return contentType == QLatin1String("image/jpeg") || contentType == QLatin1String("image/png") ||
           contentType == QLatin1String("image/webp") || contentType == QLatin1String("image/gif");
}

std::pair<QString, QString> sniffedVideo(const QString &name, const QString &type, const QByteArray &head) {
    // Content is consulted only when the name gave no specific type. A type known from the name is
    // kept whatever the bytes say.
    if (type != kOctetStream) return {name, type};
    const std::optional<QString> video = sniffVideoContentType(head.left(64));
    if (!isVideoType(video)) return {name, type};
    QString out = name;
    if (!fileExtensionOf(name)) {
        if (const std::optional<QString> ext = videoExtensionOf(*video)) {
            static const QRegularExpression trailing(QStringLiteral("[. ]+$"));
            // Trailing dots and spaces go before the extension is added, so a name like "clip. "
            // becomes "clip.mp4" when the extension is mp4, not "clip. .mp4".
            out.remove(trailing);
            out += QLatin1Char('.') + *ext;
        }
    }
    return {out, *video};
}

PickedFile checkedAttachment(const QByteArray &bytes, bool compressesVideos, const QString &name) {
    const std::optional<QString> type = contentTypeFor(name);
    if (!type) throw blockedTypeException();
    if (bytes.isEmpty()) throw emptyFileException();
    // Sniffing comes before the size check because the limit depends on the type, and a generic
    // file may turn out to be a video.
    const auto [name2, type2] = sniffedVideo(name, *type, bytes);
    const qint64 limit = maxIntakeBytesFor(type2, compressesVideos);
    // A file of exactly the limit is accepted.
    if (bytes.size() > limit) throw fileTooLargeException(limit);
    if (looksLikeProgram(bytes)) throw blockedTypeException();
    return PickedFile{name2, bytes, std::nullopt, 0, false, type2, false};
}

// The converter is held by reference across the await, so the caller must keep it alive until the
// task ends.
QCoro::Task<PickedFile> preparedAttachment(QByteArray bytes, ImageConverter &converter, QString name,
                                           bool compressesVideos) {
    PickedFile checked = checkedAttachment(bytes, compressesVideos, name);
    auto preparing = preparedPhoto(std::move(checked), converter);
    PickedFile prepared = co_await std::move(preparing);
    // Conversion changes the type and the length.
    const qint64 limit = maxIntakeBytesFor(prepared.contentType, compressesVideos);
    if (effectiveLength(prepared) > limit) throw fileTooLargeException(limit);
    co_return prepared;
}

// An empty result means "not a video" and is no failure: the caller then reads the file in the
// ordinary way. Real problems are thrown.
QCoro::Task<std::optional<PickedFile>> readLocalVideo(std::shared_ptr<LocalPickedMediaFile> file,
                                                      bool compressesVideos, QString name) {
    const std::optional<QString> type = contentTypeFor(name);
    if (!type) throw blockedTypeException();
    // A name with a known type that is not video leaves before the file is touched. The generic
    // type goes on, as its head may still show a video.
    if (*type != kOctetStream && !isVideoType(type)) co_return std::nullopt;
    qint64 length = 0;
    QByteArray head;
    try {
        auto asking = file->length();
        length = co_await std::move(asking);
        auto reading = file->head();
        head = co_await std::move(reading);
    } catch (...) {
        // Whatever the file access threw reaches callers as an AppException.
        throw AppException(*AppException::from(std::current_exception()));
    }
    const auto [name2, type2] = sniffedVideo(name, *type, head);
    if (!isVideoType(type2)) co_return std::nullopt;
    // Tested on the reported length, as the head is just the start of the file.
    if (length == 0) throw emptyFileException();
    const qint64 limit = maxIntakeBytesFor(type2, compressesVideos, true);
    if (length > limit) throw fileTooLargeException(limit);
    // Only the head is examined, since the video is never loaded whole here.
    if (looksLikeProgram(head)) throw blockedTypeException();
    try {
        // Only that it parses: the patches are worked out again when the file is queued.
        auto checking = videoLocationPatches(file->path());
        co_await std::move(checking);
    } catch (const LocationFormatError &) {
        qDebug().noquote() << "files: video location metadata unreadable";
        // A video whose location data cannot be parsed is refused, not passed on with that data
        // unexamined.
        throw unreadableMetadataError(std::current_exception());
    } catch (...) {
        throw AppException(*AppException::from(std::current_exception()));
    }
    // Bytes stay empty and the path and length stand in for them, which is the form
    // effectiveLength() measures by size.
    PickedFile out{name2, QByteArray(), file->path(), length, file->movable(), type2, false};
    co_return out;
}

// await-safe: every caller awaits this at once and holds the converter (a shared pointer or a static) meanwhile
QCoro::Task<PickedFile> readOfferedAttachment(OfferedFileRef file, QDateTime now, ImageConverter &converter,
                                              bool compressesVideos) {
    const std::optional<QString> name = attachmentNameFor(file->name(), file->contentType(), now);
    if (!name) throw unsupportedTypeException();
    // Both the name and the offered type are tested, before any content is read.
    if (isBlockedFileName(*name) || isBlockedContentType(file->contentType())) throw blockedTypeException();
    if (auto local = std::dynamic_pointer_cast<LocalPickedMediaFile>(file)) {
        auto checking = readLocalVideo(local, compressesVideos, *name);
        std::optional<PickedFile> video = co_await std::move(checking);
        // Without a video, control falls through to the whole read below, so local photos and
        // documents are handled like other offered files.
        if (video) co_return *video;
    }
    const qint64 limit = maxIntakeBytesFor(contentTypeFor(*name), compressesVideos);
    auto reading = file->read(limit);
    FileRead read = co_await std::move(reading);
    // Missing bytes count as too large, as does a reported size above the limit.
    if (!read.bytes || read.size > limit) throw fileTooLargeException(limit);
    // The read may bring a better name than the offer did. The name is worked out again, and
    // preparedAttachment() checks the type that follows from it.
    const std::optional<QString> name2 = attachmentNameFor(read.name ? read.name : file->name(), file->contentType(), now);
    if (!name2) throw unsupportedTypeException();
    auto preparing = preparedAttachment(*read.bytes, converter, *name2, compressesVideos);
    PickedFile prepared = co_await std::move(preparing);
    co_return prepared;
}

// await-safe: every caller awaits this at once and holds the converter (a shared pointer or a static) meanwhile
QCoro::Task<PickedFile> readOfferedAvatar(OfferedFileRef file, QDateTime now, ImageConverter &converter) {
    // The name is tested before reading, so a file that cannot be an avatar costs no read. A wrong
    // name, empty content or an unsuitable result all end in the one avatar error at the bottom.
    if (isAvatarName(attachmentNameFor(file->name(), file->contentType(), now))) {
        auto reading = file->read(kMaxFileBytes);
        FileRead read = co_await std::move(reading);
        if (!read.bytes) throw fileTooLargeException(kMaxFileBytes);
        const std::optional<QString> name2 =
            attachmentNameFor(read.name ? read.name : file->name(), file->contentType(), now);
        if (isAvatarName(name2) && !read.bytes->isEmpty()) {
            // Dereferencing the type is sound because isAvatarName() has just found one for this
            // name.
            PickedFile picked{*name2, *read.bytes, std::nullopt, 0, false, *contentTypeFor(*name2), false};
            auto preparing = preparedPhoto(std::move(picked), converter);
            PickedFile prepared = co_await std::move(preparing);
            // Tested after preparation, so a HEIC picture that was not converted is refused here.
            if (isAvatarImageType(prepared.contentType)) co_return prepared;
        }
    }
    throw avatarTypeException();
}

}  // namespace vantery::files
