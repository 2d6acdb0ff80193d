/*
 * Serves file bytes from a map that the test fills and records how often they are asked for, so
 * that caching and repeated loads can be checked. pngOf makes contents for the map and file makes
 * the matching metadata row; the shared id is what links them. Uploads are accepted and dropped,
 * while requesting an upload ticket or a download link throws.
 */
#pragma once

// A file repository that hands out pictures made in the test, counting its fetches, and the
// rows that describe them.

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <stdexcept>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/features/files/data/file_repository.h"

namespace vantery::files {

// The two colours run diagonally from corner to corner, so different pairs give pictures that can
// be told apart.
inline QByteArray pngOf(QSize size, QColor a, QColor b) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

class PictureRepository final : public FileRepository {
public:
    QHash<QString, QByteArray> bytes;
    int fetches = 0;
    QHash<QString, int> fetchesOf;
    QCoro::Task<UploadTicket> requestUpload(QString, QString, QString, std::optional<files::ImageMeta>, qint64,
                                            std::optional<files::ThumbnailUpload>, bool) override {
        // Without co_return or co_await this is an ordinary function, so it throws at the call and
        // not when a task is awaited.
        throw std::runtime_error("not here");
    }
    QCoro::Task<void> put(UploadTicket, QByteArray, ProgressFn) override { co_return; }
    QCoro::Task<void> putStream(UploadTicket, ChunkSource, qint64, ProgressFn) override { co_return; }
    QCoro::Task<void> complete(QString, std::optional<qint64>) override { co_return; }
    QCoro::Task<DownloadLink> downloadLink(QString, bool) override { throw std::runtime_error("not here"); }
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList) override { co_return {}; }
    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList) override { co_return {}; }
    QCoro::Task<QByteArray> fetchBytes(QString fileId, qint64) override {
        // Both counters rise before the lookup, so failed fetches count as well. The size argument
        // is ignored.
        ++fetches;
        ++fetchesOf[fileId];
        // Inside a coroutine the exception is stored in the task and reaches the caller when it
        // awaits.
        if (!bytes.contains(fileId)) throw std::runtime_error("no such file");
        QByteArray out = bytes.value(fileId);
        co_return out;
    }
};

inline FileInfo file(const QString &id, const QString &name, const QString &type, std::optional<qint64> w = {},
              std::optional<qint64> h = {}, std::optional<QString> blurhash = {}) {
    FileInfo f;
    f.id = id;
    f.fileName = MemberText(name);
    f.contentType = type;
    // A fixed size, unrelated to the length of the bytes stored under this id.
    f.sizeBytes = 248'000;
    f.status = FileStatus::ready;
    f.width = w;
    f.height = h;
    f.blurhash = blurhash;
    return f;
}

}  // namespace vantery::files
