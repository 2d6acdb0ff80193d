/*
 * Puts an outgoing file's bytes where a later upload can find them. queueFile adopts a video to be
 * compressed into the outbox folder and patches it there; writeQueuedBytes stores the bytes of a
 * file as a blob, from memory or streamed from disk. Both open disk files through
 * openWithoutLocation, so damaged metadata gives the same error on either path. queuedSources
 * reads the adopted names back out of a stored payload.
 */
#include "vantery/features/messages/data/attachment_enqueue.h"

#include <QtCore/QFileInfo>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/access/column_converters.h"
#include "vantery/core/outbox/blobs/outbox_blobs.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/features/files/data/location_stripping.h"
#include "vantery/features/files/data/video/video_file_location_io.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/files/domain/photo_location/format_error.h"
#include "vantery/features/messages/data/local_message_repository.h"

namespace vantery::messages {

namespace {

// The file opened with its location patches worked out; a damaged container is the user's
// "That file can't be uploaded.".
QCoro::Task<std::shared_ptr<files::VideoLocationFile>> openWithoutLocation(QString path,
                                                                           files::VideoLocationFile::Access access) {
    // Carries the parser's exception out of its handler, so that the user's error can be built
    // with the cause inside. Other exceptions pass through unchanged.
    std::exception_ptr unreadable;
    try {
        auto opening = files::openVideoLocation(path, access);
        std::shared_ptr<files::VideoLocationFile> opened = co_await std::move(opening);
        co_return opened;
    } catch (const files::LocationFormatError &) {
        unreadable = std::current_exception();
    }
    qDebug().noquote() << QStringLiteral("outbox: queued video metadata unreadable");
    throw files::unreadableMetadataError(unreadable);
}

// Wraps the reader's plain call as the coroutine a ByteSource must return. The reader is taken by
// value, so the frame keeps it alive.
QCoro::Task<std::optional<QByteArray>> nextPatched(std::shared_ptr<files::PatchedFileReader> reader) {
    std::optional<QByteArray> chunk = reader->next();
    co_return chunk;
}

}  // namespace

QCoro::Task<std::optional<QString>> queueFile(const OutgoingFile &file, outbox::OutboxFiles *outboxFiles) {
    if (!file.path || !file.compress || !outboxFiles) {
        co_return std::nullopt;
    }
    QString extension = QFileInfo(file.name).suffix().toLower();
    // A name without a suffix takes its extension from the content type, and mp4 when the type has
    // none either.
    if (extension.isEmpty()) {
        extension = files::videoExtensionFor(file.contentType).value_or(QStringLiteral("mp4"));
    }
    auto adopting = outboxFiles->adopt(*file.path, extension, file.move);
    const QString name = co_await std::move(adopting);
    // The adopted file has to be removed with a co_await, which C++ doesn't allow inside a catch
    // block, so the exception is kept and rethrown after the removal.
    std::exception_ptr failure;
    try {
        auto pathRun = outboxFiles->pathOf(name);
        const std::optional<QString> path = co_await std::move(pathRun);
        if (!path) {
            throw StateError(QStringLiteral("outbox: no path for ") + name);
        }
        // The patches are written into the adopted file, which is why adopt() comes first and the
        // file is opened for writing.
        auto opening = openWithoutLocation(*path, files::VideoLocationFile::Access::readWrite);
        std::shared_ptr<files::VideoLocationFile> opened = co_await std::move(opening);
        auto patching = files::applyFilePatches(opened);
        co_await std::move(patching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto removing = outboxFiles->remove(name);
        co_await std::move(removing);
        std::rethrow_exception(failure);
    }
    std::optional<QString> out = name;
    co_return out;
}

QCoro::Task<void> writeQueuedBytes(local_db::OrgDatabase &db, qint64 seq, const OutgoingFile &file,
                                   std::optional<int> part, local_db::Transaction *outer) {
    if (!file.path) {
        auto writing = outbox::writeOutboxBlob(db, seq, file.bytes, part, outer);
        co_await std::move(writing);
        co_return;
    }
    auto opening = openWithoutLocation(*file.path, files::VideoLocationFile::Access::read);
    std::shared_ptr<files::VideoLocationFile> opened = co_await std::move(opening);
    std::shared_ptr<files::PatchedFileReader> reader = files::readFileWithPatches(opened);
    outbox::ByteSource source = [reader] { return nextPatched(reader); };
    auto writing = outbox::writeOutboxBlobChunks(db, seq, std::move(source), part, outer);
    const qint64 stored = co_await std::move(writing);
    // Later steps compare the blob with the payload's size, so a file that changed since it was
    // picked must fail here: 900 bytes stored for a size of 1000 throws.
    if (stored != file.size) {
        throw StateError(QStringLiteral("queued file: ") + QString::number(stored) + QStringLiteral(" bytes, not ") +
                         QString::number(file.size));
    }
}

QStringList queuedSources(const outbox::JsonMap &payload) {
    QStringList out;
    if (!payload.is_object()) {
        return out;
    }
    const auto file = payload.find("file");
    if (file != payload.end() && file->is_object()) {
        const auto source = file->find("source");
        if (source != file->end() && source->is_string()) {
            out.append(QString::fromStdString(source->get<std::string>()));
        }
    }
    const auto list = payload.find("files");
    if (list != payload.end() && list->is_array()) {
        for (const auto &item : *list) {
            if (!item.is_object()) {
                continue;
            }
            const auto source = item.find("source");
            if (source != item.end() && source->is_string()) {
                out.append(QString::fromStdString(source->get<std::string>()));
            }
        }
    }
    return out;
}

}  // namespace vantery::messages
