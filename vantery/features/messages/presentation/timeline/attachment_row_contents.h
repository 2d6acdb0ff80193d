#pragma once

// A message's one file (not its photos) inside its painted row: the file tile with its open and
// download parts, the picture over its blurhash (small GIFs and WebPs play), the picture still
// uploading, "Attachment unavailable", and a small text file's first lines under its tile.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <map>
#include <memory>
#include <optional>

#include "vantery/core/media/shared_movies.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/presentation/attachment_view.h"
#include "vantery/features/files/application/local_video_previews.h"
#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/features/files/presentation/video/playback_source.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"

namespace vantery {
class VideoCompressions;
}
namespace vantery::messages {
class UnsentFiles;
}
namespace vantery::files {
class FileFactsWatch;
class FilePictures;
class QueuedUploadSource;
class UploadProgress;
}  // namespace vantery::files
#include "vantery/features/messages/data/queued_uploads.h"

namespace vantery::timeline {

// A video this device is still sending: where its bytes are, how far its compression and
// upload are, and what it knows of its picture.
struct PendingVideoState {
    std::optional<files::QueuedVideo> queued;
    std::optional<double> compression;
    std::optional<double> upload;
    std::optional<files::LocalVideoPreview> preview;
    QImage poster;
};

// Where a queued video's bytes are, as the players take it.
files::QueuedVideo queuedVideoOf(const messages::QueuedVideoSource &source);

// A message's one file (not its photos) inside its row.
class AttachmentRowContents final : public RowContentSource {
    Q_OBJECT
public:
    explicit AttachmentRowContents(ProviderContainer *container);
    ~AttachmentRowContents() override;
    std::vector<std::shared_ptr<RowContent>> contentsFor(const Message &message, qreal width,
                                                         const RowContentEnv &env) override;

    // A download's progress (none before its first report): the row is rebuilt only for a step
    // of at least 0.01.
    void setProgress(const QString &messageId, const QString &fileId, std::optional<double> fraction);
    int progressRebuilds() const { return _progressRebuilds; }

private:
    friend class AttachmentRowContent;
    // The preview to show under a file's tile; starts reading it the first time.
    std::optional<files::TextPreview> previewFor(const QString &messageId, const FileInfo &row);
    static QCoro::Task<void> readPreview(QPointer<AttachmentRowContents> self, QString messageId, FileInfo row);
    // The shared movie of a small GIF or WebP, shown at `box`; loads its bytes the first time.
    std::shared_ptr<SharedMovie> movieFor(const QString &messageId, const FileInfo &row, QSize box);
    static QCoro::Task<void> loadMovie(QPointer<AttachmentRowContents> self, QString messageId, QString slot,
                                       files::FileImage image, QSize box);

    // The tiles of a send's files while no store holds them.
    std::vector<std::shared_ptr<RowContent>> unsentContents(const Message &message, qreal width,
                                                            const RowContentEnv &env);
    PendingVideoState pendingVideoOf(const QString &fileId);
    void tellPendingVideos();
    void tellFileChanged(const QString &fileId);

    ProviderContainer *_container;
    std::shared_ptr<VideoCompressions> _compressions;
    std::shared_ptr<files::UploadProgress> _uploads;
    std::shared_ptr<files::LocalVideoPreviews> _localPreviews;
    std::map<QString, std::unique_ptr<messages::QueuedVideoSourceWatch>> _videoWatches;
    QHash<QString, QImage> _localPosters;
    std::shared_ptr<files::FileFactsWatch> _facts;
    std::shared_ptr<files::FilePictures> _pictures;
    std::shared_ptr<files::QueuedUploadSource> _queued;
    std::shared_ptr<messages::UnsentFiles> _unsent;
    bool _offline = false;
    QHash<QString, QString> _messageOfFile;
    QHash<QString, std::optional<FileInfo>> _rememberedVideos;
    QHash<QString, std::optional<double>> _downloads;  // file id -> fraction while downloading
    QSet<QString> _opening;
    QSet<QString> _failedImages;  // pictures that failed to load: shown as file tiles until online
    QSet<QString> _failedPosters;  // videos whose poster failed: their dark box until online
    QHash<QString, std::optional<files::TextPreview>> _previews;  // read previews by file id (none: no preview)
    QSet<QString> _expandedPreviews;
    QSet<QString> _playing;  // videos the user started: their rows hold a live player
    SharedMovies _movies;
    int _progressRebuilds = 0;
    ProviderSubscription _online;
};

}  // namespace vantery::timeline
