#pragma once

// What a player opens: a signed link (with when it was signed and how long it lives) or a file
// on the disk. A link is stale 20 s before its lifetime ends (300 s when the link's expiry gave
// none); files never are. `VideoSources` gives a source for first playback and fresh links.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class FileRepository;
}

namespace vantery::files {

struct PlaybackSource {
    enum class Kind { url, file };
    static constexpr std::chrono::seconds kDefaultLifetime{300};
    static constexpr std::chrono::seconds kStaleMargin{20};

    Kind kind = Kind::url;
    QUrl url;
    QString path;
    QDateTime signedAt;
    std::optional<std::chrono::seconds> lifetime;

    static PlaybackSource link(QUrl url, QDateTime signedAt, std::optional<std::chrono::seconds> lifetime);
    static PlaybackSource file(QString path);
    // The link's lifetime: its expiry minus now when that is above 0 and at most an hour.
    static std::optional<std::chrono::seconds> lifetimeOf(const QDateTime &expiresAt, const QDateTime &now);
    bool isStale(const QDateTime &now) const;
    // When it turns stale; none for a file.
    std::optional<QDateTime> staleAt() const;
    // Never shows the link or the path.
    QString text() const;
};

// The device is offline and the video needs a link.
class VideoNeedsConnection : public std::runtime_error {
public:
    VideoNeedsConnection() : std::runtime_error("video needs a connection") {}
};

class VideoSources {
public:
    virtual ~VideoSources() = default;
    virtual QCoro::Task<PlaybackSource> open(FileInfo file) = 0;
    virtual QCoro::Task<PlaybackSource> refresh(FileInfo file) = 0;
};

// Uploaded files: an inline signed link from the store (a cached copy would be a plaintext file
// on the disk, so none is made).
class AppVideoSources final : public VideoSources {
public:
    using Now = std::function<QDateTime()>;
    AppVideoSources(std::shared_ptr<FileRepository> repository, std::function<bool()> offline, Now now = {});
    QCoro::Task<PlaybackSource> open(FileInfo file) override;
    QCoro::Task<PlaybackSource> refresh(FileInfo file) override;

private:
    std::shared_ptr<FileRepository> _repository;
    std::function<bool()> _offline;
    Now _now;
};

// The app's sources of uploaded videos.
extern const Provider<std::shared_ptr<VideoSources>> videoSourcesProvider;

// A player's error text made safe to keep, show or log: links lose their query.
QString safeMediaError(const QString &text);

}  // namespace vantery::files
