#pragma once

// What the views need to know of files this device still has in its outbox: whether an upload
// is queued, whether it failed, how far a video's compression is, and the queued bytes of a
// picture. The outbox implements it; without it no upload is known to be queued.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/features/files/presentation/video/playback_source.h"

namespace vantery::files {

struct QueuedUploadView {
    bool failed = false;
    std::optional<double> compression;  // 0 to 1 while a video is being compressed
};

class QueuedUploadSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<QueuedUploadView> queued(const QString &fileId) const = 0;
    // The queued bytes of a picture, none when the outbox holds none.
    virtual QCoro::Task<std::optional<QByteArray>> bytes(QString fileId) = 0;
    // Where a queued video's bytes are, to play it before any link exists; none until known
    // (changed tells when it is).
    virtual std::optional<QueuedVideo> video(const QString &fileId) const {
        Q_UNUSED(fileId);
        return std::nullopt;
    }

Q_SIGNALS:
    void changed(const QString &fileId);
};

// Null until the outbox binds its reader.
extern const Provider<std::shared_ptr<QueuedUploadSource>> queuedUploadProvider;

}  // namespace vantery::files
