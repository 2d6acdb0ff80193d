#pragma once

// The ringtone that plays while calls ring in the app (one sound however many calls ring),
// the speaker test sound of the call settings, and the request for camera and microphone
// access that the host answers before media is used.

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/provider.h"


namespace vantery::calls {

// One short-sound player.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Calls `done` once, when the sound is loaded (true) or cannot be (false); never after
    // the player is gone.
    virtual void load(QUrl source, bool loop, std::function<void(bool ok)> done) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Plays on the sound server's output `deviceId` instead of the default one; false when
    // there is no such output (or the player cannot choose one).
    virtual bool useOutput(const QString &deviceId) {
        Q_UNUSED(deviceId);
        return false;
    }
};
using SoundPlayerFactory = std::function<std::unique_ptr<SoundPlayer>()>;

// Players over QSoundEffect, on the system's default output unless told another.
SoundPlayerFactory effectPlayers();

// The app's sounds (resources of the calls feature).
QUrl ringtoneSound();
QUrl speakerTestSound();

class Ringtone {
public:
    virtual ~Ringtone() = default;
    virtual QCoro::Task<void> start(QString callId) = 0;
    virtual QCoro::Task<void> stop(QString callId) = 0;
    virtual QCoro::Task<void> prepare() = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

// One load of the ringtone, shared by everyone waiting for it.
class SoundLoad : public QObject {
    Q_OBJECT
public:
    bool done = false;
    SoundPlayer *result = nullptr;
    std::unique_ptr<vantery::Timer> timeout;
    qint64 startedMs = 0;
    ~SoundLoad() override;
Q_SIGNALS:
    void finished();
};

class ClipRingtone final : public Ringtone, public std::enable_shared_from_this<ClipRingtone> {
public:
    ClipRingtone(SoundPlayerFactory players, std::shared_ptr<TimerFactory> timers,
                 std::chrono::milliseconds loadTimeout = std::chrono::seconds(10));
    ~ClipRingtone() override;

    QCoro::Task<void> start(QString callId) override;
    QCoro::Task<void> stop(QString callId) override;
    QCoro::Task<void> prepare() override;
    QCoro::Task<void> dispose() override;

    const QSet<QString> &ringing() const { return _ringing; }
    bool isPlaying() const;

private:
    QCoro::Task<SoundPlayer *> loaded();
    void startLoad();
    void finishLoad(const std::shared_ptr<SoundLoad> &load, bool ok);

    SoundPlayerFactory _players;
    std::shared_ptr<TimerFactory> _timers;
    std::chrono::milliseconds _loadTimeout;
    std::unique_ptr<SoundPlayer> _player;
    std::shared_ptr<SoundLoad> _load;
    QSet<QString> _ringing;
};

// The speaker test: a new player each time, played once, on `output` when given (it fails
// when that output is not there).
class PlatformTestSound {
public:
    explicit PlatformTestSound(SoundPlayerFactory players) : _players(std::move(players)) {}
    ~PlatformTestSound() { *_alive = false; }
    QCoro::Task<void> play(std::optional<QString> output = std::nullopt);
    QCoro::Task<void> stop();
    bool isPlaying() const { return _player && _player->isPlaying(); }

private:
    SoundPlayerFactory _players;
    std::unique_ptr<SoundPlayer> _player;
    // A play waiting on its load looks at this before it reads the player again.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class MediaPermissions {
public:
    virtual ~MediaPermissions() = default;
    // Never fails; asks nothing when both are false.
    virtual QCoro::Task<void> request(bool camera, bool microphone) = 0;
    // Readies an answer ahead of the request, while a ring or a pre-join view waits; asks nothing.
    virtual void prepare() {}
};

// Asks the host over "app.vantery/media_permissions" and logs its answer; the real outcome
// shows when the devices are opened. A host without the channel is not an error.
class ChannelMediaPermissions final : public MediaPermissions {
public:
    static constexpr auto kChannel = "app.vantery/media_permissions";
    QCoro::Task<void> request(bool camera, bool microphone) override;
    // The host answers from the system's microphone and camera lists, and the first read of them
    // starts the sound and video services, some half a second: read once here, on the next turn of
    // the event loop, so that the first join of a run does not wait for it.
    void prepare() override;
};

// Asks nothing: for tests that are not about the request.
class NoopMediaPermissions final : public MediaPermissions {
public:
    QCoro::Task<void> request(bool, bool) override { co_return; }
};

extern const Provider<std::shared_ptr<Ringtone>> ringtoneProvider;
extern const Provider<std::shared_ptr<MediaPermissions>> mediaPermissionsProvider;
extern const Provider<SoundPlayerFactory> soundPlayersProvider;

}  // namespace vantery::calls
