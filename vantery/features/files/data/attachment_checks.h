#pragma once

// The one road from an offered file to a PickedFile that may be uploaded: programs, files of
// no usable type, empty and oversized files are refused; HEIC photos become JPEG and photos
// lose their location. Picked videos are checked from their head and stay on disk.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <utility>

#include "vantery/features/files/domain/file_intake.h"
#include "vantery/features/files/domain/picked_file.h"

namespace vantery::files {

class ImageConverter;
class LocalPickedMediaFile;

// Raises the AppExceptions "blocked_type", "unsupported_type", "empty_file", "too_large",
// "unreadable_metadata", and the errors of the source's read.
QCoro::Task<PickedFile> readOfferedAttachment(OfferedFileRef file, QDateTime now, ImageConverter &converter,
                                              bool compressesVideos = false);
// A path-backed file; none when the file is not a video (the caller reads it as bytes then).
QCoro::Task<std::optional<PickedFile>> readLocalVideo(std::shared_ptr<LocalPickedMediaFile> file,
                                                      bool compressesVideos, QString name);
QCoro::Task<PickedFile> preparedAttachment(QByteArray bytes, ImageConverter &converter, QString name,
                                           bool compressesVideos);
PickedFile checkedAttachment(const QByteArray &bytes, bool compressesVideos, const QString &name);
// Bytes declared "application/octet-stream" that start a video get its type (and extension when
// the name has none).
std::pair<QString, QString> sniffedVideo(const QString &name, const QString &type, const QByteArray &head);
// An avatar picture (JPEG, PNG, WebP or GIF; HEIC converted), or the avatar "unsupported_type".
QCoro::Task<PickedFile> readOfferedAvatar(OfferedFileRef file, QDateTime now, ImageConverter &converter);

bool isAvatarImageType(const QString &contentType);

}  // namespace vantery::files
