#pragma once

// A file taken in for upload: its bytes in memory, or a path with its size.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <optional>

namespace vantery::files {

struct PickedFile {
    QString name;
    QByteArray bytes;
    std::optional<QString> path;  // none when the content is in memory
    qint64 size = 0;              // of a path-backed file; 0 when in memory
    bool movable = false;
    QString contentType;
    bool compress = false;
};

// The name with its extension replaced by ".jpg"; "photo.jpg" when nothing is left.
QString jpegFileName(const QString &name);

}  // namespace vantery::files
