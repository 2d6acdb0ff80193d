/*
 * Makes a small JPEG from a picked image by decoding it scaled down, flattening it and encoding it
 * to a size limit. makeNow does all of this on the calling thread, while make only moves that call
 * to a pool thread and awaits it. A step that yields nothing ends the attempt with nullopt, so the
 * caller learns that there is no thumbnail but not why.
 */
#include "vantery/features/files/data/thumbnail_maker.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDebug>
#include <QtCore/QFile>

#include "vantery/features/files/presentation/image_tools.h"

namespace vantery::files {

namespace thumbnail_internal {

bool getsThumbnail(const QString &contentType) {
    static const QStringList types{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                   QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                   QStringLiteral("image/bmp")};
    return types.contains(contentType);
}

// The file's bytes: in memory, or read from its path (photos are small enough to hold).
QByteArray bytesOfPicked(const PickedFile &file) {
    // Bytes in memory win over the path. With neither, or when the file cannot be opened, the
    // result is empty.
    if (!file.bytes.isEmpty() || !file.path) return file.bytes;
    QFile f(*file.path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace thumbnail_internal

using namespace thumbnail_internal;

std::optional<ThumbnailUpload> PlatformThumbnailMaker::makeNow(const PickedFile &file) {
    if (!getsThumbnail(file.contentType)) return std::nullopt;
    try {
        std::optional<ScaledPixels> decoded = decodeScaled(bytesOfPicked(file), maxSide);
        if (!decoded) return std::nullopt;
        // JPEG carries no transparency, so the pixels are flattened before they are encoded.
        flattenOnWhite(decoded->pixels);
        std::optional<QByteArray> jpeg = encodeJpegToFit(decoded->pixels, decoded->width, decoded->height);
        if (!jpeg) return std::nullopt;
        return ThumbnailUpload{std::move(*jpeg), QStringLiteral("image/jpeg"), decoded->width, decoded->height};
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("files: no thumbnail (") + errorTypeName(e) + QStringLiteral(")");
        return std::nullopt;
    }
}

QCoro::Task<std::optional<ThumbnailUpload>> PlatformThumbnailMaker::make(PickedFile file) const {
    // The job holds its own copy of the file, so the worker thread needs nothing from the
    // coroutine's frame.
    auto job = [file] { return makeNow(file); };
    QFuture<std::optional<ThumbnailUpload>> made = QtConcurrent::run(job);
    co_await made;
    std::optional<ThumbnailUpload> result = made.result();
    co_return result;
}

}  // namespace vantery::files
