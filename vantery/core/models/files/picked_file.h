#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <optional>

namespace vantery::files {

// A file taken in for upload; an immutable value. Either `path` is none and the content is
// `bytes`, or `path` is set, `bytes` is empty and `size` is the file's length.
struct PickedFile {
    QString name;
    QByteArray bytes;
    std::optional<QString> path;
    qint64 size = 0;
    bool movable = false;
    QString contentType;
    bool compress = false;
};

// Whether `a` is `b` as it was given: the same fields and the same shared bytes (no copy made).
// Editors that change nothing hand the very file back, and callers tell by this.
inline bool isSameFile(const PickedFile &a, const PickedFile &b) {
    return a.bytes.isSharedWith(b.bytes) && a.name == b.name && a.path == b.path && a.size == b.size &&
           a.movable == b.movable && a.contentType == b.contentType && a.compress == b.compress;
}

// The name of a photo converted to JPEG: "IMG_0042.HEIC" -> "IMG_0042.jpg", ".heic" -> "photo.jpg".
inline QString jpegFileName(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = dot < 0 ? name : name.left(dot);
    if (base.isEmpty()) base = QStringLiteral("photo");
    return base + QStringLiteral(".jpg");
}

}  // namespace vantery::files
