#pragma once

// The playback of one video attachment, from the first press on its poster until it leaves the
// screen, shared by its inline frame and its full-screen page. It keeps playback going over links
// that expire: a new player on a fresh link when the old link is about to expire, when the
// picture stops moving or when the player fails, at the same position, speed and sound. One
// video plays at a time (the shared player slot); a call pauses and mutes it. One first start and
// one swap run at a time; later callers wait for the running one.

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/async/shared_task.h"
#include "vantery/core/models/chat/file_info.h"
#include "vantery/features/files/presentation/video/playback.h"
#include "vantery/features/files/presentation/video/playback_source.h"

namespace vantery {
class PlayerSlot;
class ProviderContainer;
}  // namespace vantery

namespace vantery::files {

// When a stalled player is given a freshly signed link: 2 s on a stale link, 10 s on a fresh one,
// never for a file.
std::optional<int> stallSwapDelayMs(const PlaybackSource &source, const QDateTime &now);
// An error this soon after a swap ends the video as failed instead of swapping again.
bool errorEndsPlayback(const std::optional<QDateTime> &lastSwap, const QDateTime &now);

enum class VideoPhase { poster, loading, ready, needsConnection, cannotPlay, failed };

class VideoSession final : public QObject {
    Q_OBJECT
public:
    static constexpr int kStaleStallMs = 2000;
    static constexpr int kFreshStallMs = 10000;
    static constexpr int kStallWatchMs = 250;
    static constexpr int kOpenLimitMs = 30000;
    static constexpr int kSwapErrorWindowMs = 10000;

    using Now = std::function<QDateTime()>;
    VideoSession(FileInfo file, std::shared_ptr<VideoSources> sources, PlaybackFactory factory, VideoAudioPolicy policy,
                 Now clock = {}, std::shared_ptr<PlayerSlot> slot = nullptr);
    ~VideoSession() override;

    const FileInfo &file() const { return _file; }
    VideoPhase phase() const { return _phase; }
    bool muted() const { return _muted; }
    double speed() const { return _speed; }
    // The user wants it to play (set before the player runs).
    bool playing() const { return _playing; }
    bool fullscreen() const { return _fullscreen; }
    bool recreating() const { return _recreating; }
    bool disposed() const { return _disposed; }
    // The player's value; without one, the file's duration and nothing else.
    PlaybackValue value() const;
    qint64 duration() const;
    qint64 position() const;
    bool buffering() const;
    PlaybackController *player() const { return _player.get(); }
    const std::optional<PlaybackSource> &source() const { return _source; }
    // Players made on a fresh link so far (for the tests' evidence).
    int swaps() const { return _swaps; }
    // Read at each first start: a video started during a call starts muted.
    void setInCall(std::function<bool()> inCall) { _policy.inCall = std::move(inCall); }

    QCoro::Task<void> start();
    QCoro::Task<void> play();
    QCoro::Task<void> pause();
    QCoro::Task<void> togglePlay();
    QCoro::Task<void> retry();
    QCoro::Task<void> seekTo(qint64 position);
    QCoro::Task<void> seekBy(qint64 offset);
    QCoro::Task<void> setSpeed(double rate);
    QCoro::Task<void> setMuted(bool muted);
    QCoro::Task<void> toggleMute();
    QCoro::Task<void> callStarted();
    void setFullscreen(bool on);
    // Ends the session for good: no player, nothing plays, the phase never changes again.
    void dispose();

Q_SIGNALS:
    void changed();
    // The current player decoded a new picture.
    void frameChanged();

private:
    struct Done {};
    static QCoro::Task<Done> firstStart(QPointer<VideoSession> self);
    static QCoro::Task<Done> swapPlayer(QPointer<VideoSession> self, qint64 position, bool play, bool fresh);
    // Opens `source` at `position`; throws the failure kinds below.
    static QCoro::Task<void> openSource(QPointer<VideoSession> self, PlaybackSource source, qint64 position, bool play);
    static QCoro::Task<void> dropQuietly(std::shared_ptr<VideoSources> sources, std::shared_ptr<PlaybackController> player,
                                         std::optional<PlaybackSource> source);
    // The running swap, or a new one when none runs.
    SharedTask<Done> requestSwap(qint64 position, bool play, bool fresh);
    void attach(std::shared_ptr<PlaybackController> player, const PlaybackSource &source, qint64 position);
    void stopWith(VideoPhase phase);
    void onValue();
    void onPlayerError();
    void tick();
    void ensureWatch();
    void resetStallClock();
    bool stale() const;
    void notify();
    QDateTime now() const { return _clock ? _clock() : QDateTime::currentDateTimeUtc(); }

    FileInfo _file;
    std::shared_ptr<VideoSources> _sources;
    PlaybackFactory _factory;
    VideoAudioPolicy _policy;
    Now _clock;
    std::shared_ptr<PlayerSlot> _slot;
    VideoPhase _phase = VideoPhase::poster;
    std::shared_ptr<PlaybackController> _player;
    std::optional<PlaybackSource> _source;
    bool _muted = false;
    double _speed = 1.0;
    bool _playing = false;
    bool _fullscreen = false;
    bool _recreating = false;
    bool _disposed = false;
    qint64 _lastPosition = 0;
    std::optional<QDateTime> _stallStart;
    std::optional<QDateTime> _lastSwap;
    QTimer _watch;
    SharedTask<Done> _starting;
    SharedTask<Done> _swapping;
    int _swaps = 0;
};

// A session for `file` with the app's player factory, audio policy, clock and player slot; the
// app's sources of uploaded videos unless `sources` is given.
std::shared_ptr<VideoSession> newVideoSession(ProviderContainer &container, const FileInfo &file,
                                              std::shared_ptr<VideoSources> sources = nullptr);

}  // namespace vantery::files
