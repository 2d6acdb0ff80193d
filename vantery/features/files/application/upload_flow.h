#pragma once

// One upload of in-memory bytes driven by a screen (page images, feedback attachments): a
// thumbnail for pictures, a ticket, the bytes with progress, completion. Every change of its
// state goes to the screen's callback; a failure can be retried from the right stage and the
// flow can be cancelled at any time (a request under way then finishes unseen).

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/files/application/upload_state.h"
#include "vantery/features/files/domain/image_meta.h"
#include "vantery/features/files/domain/picked_file.h"

namespace vantery {
class FileRepository;
}

namespace vantery::files {

class ThumbnailMaker;

class UploadFlow {
public:
    using StateFn = std::function<void(const UploadState &)>;
    using NowFn = std::function<QDateTime()>;

    UploadFlow(QString conversationId, PickedFile file, std::optional<ImageMeta> image, StateFn onState,
               std::shared_ptr<FileRepository> repository, std::shared_ptr<ThumbnailMaker> thumbnails, NowFn now,
               bool pageImage = false);

    // Publishes the first state and drives the upload; the file id when it ends ready.
    QCoro::Task<std::optional<QString>> run();
    // After a failure: resumes where the failure allows. In any other stage: the file id at once.
    QCoro::Task<std::optional<QString>> retry();
    void cancel();

    const UploadState &state() const;

    struct Inner;

private:
    std::shared_ptr<Inner> _inner;
};

}  // namespace vantery::files
