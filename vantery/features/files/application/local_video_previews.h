#pragma once

// What this device knows of a video it is still sending: its poster, size and length, read
// once from the local file (or handed over by the sender when it inspected the video), so the
// sender's own message shows a picture before the server has one. At most 64 are kept, the
// least recently used going first; one read per file at a time, shared by every view.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/async/shared_task.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
struct VideoFacts;
}

namespace vantery::files {

struct LocalVideoPreview {
    std::optional<QByteArray> poster;  // JPEG
    std::optional<int> width;
    std::optional<int> height;
    std::optional<qint64> durationMs;

    bool hasSize() const { return width && height && *width >= 1 && *height >= 1; }
    bool isEmpty() const { return (!poster || poster->isEmpty()) && !hasSize() && !durationMs; }
    LocalVideoPreview withPoster(QByteArray bytes) const;
    // The length when above 0.
    std::optional<std::chrono::milliseconds> duration() const;
    static LocalVideoPreview fromFacts(const VideoFacts &facts);
    bool operator==(const LocalVideoPreview &) const = default;
};

class LocalVideoPreviews : public QObject {
    Q_OBJECT
public:
    static constexpr int kMax = 64;
    using Result = std::optional<LocalVideoPreview>;
    using Read = std::function<QCoro::Task<Result>()>;
    ~LocalVideoPreviews() override { *_alive = false; }

    // Keeps the preview as the newest; with `sameAs`, the poster known for that file is taken.
    // An empty preview changes nothing.
    void remember(const QString &fileId, LocalVideoPreview preview, std::optional<QString> sameAs = std::nullopt);
    Result of(const QString &fileId) const;
    // The remembered preview at once; else the read in flight for this file; else `read`,
    // whose preview is remembered. A failure is passed on to every waiter.
    QCoro::Task<Result> readOnce(QString fileId, Read read);
    bool reading(const QString &fileId) const { return _reads.contains(fileId); }

Q_SIGNALS:
    void changed(const QString &fileId);

private:
    static QCoro::Task<Result> run(std::shared_ptr<bool> alive, LocalVideoPreviews *self, QString fileId, Read read);

    QHash<QString, LocalVideoPreview> _previews;
    QStringList _order;  // oldest first
    QHash<QString, SharedTask<Result>> _reads;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The app's one memory of local video previews.
extern const Provider<std::shared_ptr<LocalVideoPreviews>> localVideoPreviewsProvider;

}  // namespace vantery::files
