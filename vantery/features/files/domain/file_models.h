#pragma once

// Content types of names, the size limits of intake and upload, and the names made up for
// photos and videos that arrive without a useful one.

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/files/picked_file.h"

namespace vantery::files {

inline constexpr qint64 kMaxFileBytes = 104'857'600;          // 100 MiB
inline constexpr qint64 kMaxVideoFileBytes = 262'144'000;     // 250 MiB
inline constexpr qint64 kMaxCompressedVideoBytes = 524'288'000;       // 500 MiB, read into memory
inline constexpr qint64 kMaxCompressedVideoFileBytes = 2'147'483'648;  // 2 GiB, kept on disk

// None when the name is blocked; "application/octet-stream" when the extension is missing or unknown.
std::optional<QString> contentTypeFor(const QString &name);
// The number of extensions the content type table knows.
int contentTypeTableSize();
bool isVideoType(const std::optional<QString> &contentType);
bool isPhotoType(const QString &contentType);

qint64 maxFileBytesFor(const std::optional<QString> &contentType);
// Before any conversion: videos that are compressed before upload may come in larger.
qint64 maxIntakeBytesFor(const std::optional<QString> &contentType, bool compressesVideos, bool asFile = false);

// "IMG_0001.JPG" at 2024-03-05 09:07:02 -> "photo-20240305-090702.jpg".
QString photoFileName(const QString &name, const QDateTime &time);
QString videoFileName(const QString &name, const QDateTime &time, const std::optional<QString> &contentType);
// A name a picker invented ("image_picker…", or holding a UUID).
bool isMadeUpFileName(const QString &name);

// The file marked to be compressed before upload (only a video is): a file on disk keeps its
// path, size and flags and holds no bytes; a file in memory keeps its bytes, with size 0.
PickedFile withCompression(const PickedFile &file, bool compress);

// The extension of a video content type: mp4, mov, webm, mkv, 3gp, 3g2 or avi; else none.
std::optional<QString> videoExtensionFor(const QString &contentType);

// The video container type of a file's first bytes, or none.
std::optional<QString> sniffVideoContentType(const QByteArray &head);

}  // namespace vantery::files
