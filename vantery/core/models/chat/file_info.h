#pragma once

// What every screen knows of a file: a row of the backend's "files" table (or the device's
// copy of it) with the facts derived from it.

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <chrono>
#include <optional>

#include "vantery/core/models/orgs/member_text.h"

namespace vantery {

enum class FileStatus { pending, ready };
// "ready" gives ready; anything else pending.
FileStatus parseFileStatus(const std::optional<QString> &value);

struct FileInfo {
    QString id;
    MemberText fileName;  // as the uploader named it: drawn only through shownFileLine
    QString contentType;
    qint64 sizeBytes = 0;
    FileStatus status = FileStatus::pending;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> blurhash;
    std::optional<qint64> durationMs;

    // The content type is a video type (isVideoType).
    bool isVideo() const;
    // Exactly one of the five image types shown in place (so "image/JPEG" and "image/heic" are not).
    bool isPreviewableImage() const;
    // The length of a video; none unless above 0.
    std::optional<std::chrono::milliseconds> duration() const;

    // From a backend row: id, file_name and content_type text, size_bytes a number; status,
    // width, height, blurhash and duration_ms may be null. Throws std::invalid_argument.
    static FileInfo fromRow(const QJsonObject &row);

    friend bool operator==(const FileInfo &, const FileInfo &) = default;
};

}  // namespace vantery
