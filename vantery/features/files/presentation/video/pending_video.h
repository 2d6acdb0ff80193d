#pragma once

// A video the user is sending, before the server has it: its local preview read from the
// queued file (or blob), and the toast that a video went uncompressed.

#include <QCoroTask>
#include <QtCore/QMetaObject>
#include <memory>
#include <optional>

#include "vantery/features/files/application/local_video_previews.h"
#include "vantery/features/files/presentation/video/playback_source.h"

namespace vantery {
class DbFileCache;
class ProviderContainer;
class VideoCompressions;
class VideoInspector;
}  // namespace vantery

namespace vantery::files {

// The poster, size and length of a queued video, read from the device; none when nothing could
// be read. A blob is copied into the outbox's private folder for the reading and removed after.
QCoro::Task<std::optional<LocalVideoPreview>> readQueuedVideoPreview(QueuedVideo video,
                                                                     std::shared_ptr<local_db::OrgDatabase> db,
                                                                     std::shared_ptr<VideoInspector> inspector);
// The cached thumbnail as the poster, else readQueuedVideoPreview.
QCoro::Task<std::optional<LocalVideoPreview>> readPendingVideoPreview(QString fileId, QueuedVideo video,
                                                                      std::shared_ptr<DbFileCache> cache,
                                                                      std::shared_ptr<local_db::OrgDatabase> db,
                                                                      std::shared_ptr<VideoInspector> inspector);

// Reads a queued video's local preview into the app's memory of previews (which tells the
// views showing it) unless it is remembered or being read; a failure leaves it unread.
void readPendingVideoPreviewOnce(ProviderContainer *container, const QString &fileId, const QueuedVideo &video);

// "The video couldn't be compressed, so the original is being sent." on the app's toasts, once
// per notice, while the connection lives.
QMetaObject::Connection showVideoCompressionNotices(const std::shared_ptr<VideoCompressions> &compressions);

}  // namespace vantery::files
