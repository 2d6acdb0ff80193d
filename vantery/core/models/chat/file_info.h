#pragma once

// A file row as the chat shows it.

#include <QtCore/QString>
#include <optional>

namespace vantery {

enum class FileStatus { pending, ready };
// "ready" gives ready; anything else pending.
FileStatus parseFileStatus(const std::optional<QString> &value);

struct FileInfo {
    QString id;
    QString fileName;
    QString contentType;
    qint64 sizeBytes = 0;
    FileStatus status = FileStatus::pending;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> blurhash;
    std::optional<qint64> durationMs;

    friend bool operator==(const FileInfo &, const FileInfo &) = default;
};

}  // namespace vantery
