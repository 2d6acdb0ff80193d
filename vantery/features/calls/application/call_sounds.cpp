/*
 * Plays the ringtone and the speaker test sound, and asks the host for microphone and camera
 * access. Both sounds use a SoundPlayer, which loads a clip, reports through a callback and then
 * plays; a SoundLoad turns that callback into a signal a coroutine can await. ClipRingtone shares
 * one loaded clip among all ringing calls, starting it with the first and stopping it with the
 * last. PlatformTestSound takes a new player for each test. Because calls can stop and owners can
 * go during a wait, the code checks both again before it plays.
 */
#include "vantery/features/calls/application/call_sounds.h"

#include <QCoroSignal>
#include <atomic>
#include <cstdlib>
#include <utility>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QVariantMap>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QCameraDevice>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QSoundEffect>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::calls {

namespace {

// Set once the process runs its exit hooks: the sound system's objects go then, and an effect
// destroyed after them crashes or hangs the exit.
std::atomic<bool> &exiting() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Hooked right after the sound system makes its sample cache (the first source set), so that
// the hook runs before the cache goes.
void watchTheExit() {
    // The static initializer registers the hook once per process, however many effects are loaded.
    static const bool hooked = [] {
        std::atexit([] { exiting().store(true); });
        return true;
    }();
    (void)hooked;
}

// An empty _effect means the application is quitting: load then reports false, and play and stop
// do nothing.
class EffectPlayer final : public SoundPlayer {
public:
    // The sound system goes away with the application: every effect is let go when the
    // application is about to quit, and one still held when the process exits without a quit
    // (a lost X connection) is left to the exit.
    EffectPlayer() { makeEffect(); }
    void load(QUrl source, bool loop, std::function<void(bool ok)> done) override {
        if (!_effect) {
            done(false);
            return;
        }
        _source = source;
        _loop = loop;
        QSoundEffect *effect = _effect.get();
        effect->setLoopCount(loop ? QSoundEffect::Infinite : 1);
        // The callback sits in a shared holder because the check below is copied into the
        // connection, and both copies must see that it has been used.
        auto once = std::make_shared<std::function<void(bool)>>(std::move(done));
        auto check = [effect, once] {
            if (!*once) return;
            if (effect->status() == QSoundEffect::Ready || effect->status() == QSoundEffect::Error) {
                // Emptied before the call, so a further status change during the callback cannot
                // report a second time.
                auto fn = std::exchange(*once, nullptr);
                fn(effect->status() == QSoundEffect::Ready);
            }
        };
        // With the effect as context, the connection ends when the effect is destroyed.
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, check);
        effect->setSource(source);
        watchTheExit();
        // The status may already be settled when setSource returns, with no later signal to wait
        // for. The callback can therefore run before load returns, and callers must be ready for
        // that.
        check();
    }
    ~EffectPlayer() override {
        if (exiting().load()) (void)_effect.release();
    }
    void play() override {
        if (!_effect) return;
        // An effect that played once keeps its output stream and its place in the clip: one
        // stopped mid-clip came back playing silence. Each play gets an effect of its own; the
        // clip itself stays decoded in the sound system's cache.
        if (_played) renew();
        if (!_effect) return;
        // Stays set, so each later play goes through renew.
        _played = true;
        _effect->play();
    }
    void stop() override {
        if (_effect) _effect->stop();
    }
    bool isPlaying() const override { return _effect && _effect->isPlaying(); }
    bool useOutput(const QString &deviceId) override {
        if (!_effect) return false;
        // The sound server's outputs go by the same names as the engine's speakers.
        for (const QAudioDevice &device : QMediaDevices::audioOutputs()) {
            if (QString::fromUtf8(device.id()) == deviceId) {
                // Remembered so that an effect made later by renew uses the same output.
                _device = device;
                _effect->setAudioDevice(device);
                return true;
            }
        }
        return false;
    }

private:
    void makeEffect() {
        _effect = std::make_unique<QSoundEffect>();
        // A null device means none was chosen, and the effect keeps its default output.
        if (!_device.isNull()) _effect->setAudioDevice(_device);
        if (auto *app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, _effect.get(), [this] {
                _quit = true;
                _effect->stop();
                _effect.reset();
            });
        }
    }
    // Replaces the effect and carries over the device, loop count and source. The load callback is
    // not attached again, so the new effect reports to nobody. Needs a non-empty _effect, which
    // play has checked.
    void renew() {
        if (_quit) return;
        _effect->stop();
        makeEffect();
        _effect->setLoopCount(_loop ? QSoundEffect::Infinite : 1);
        if (!_source.isEmpty()) _effect->setSource(_source);
    }

    std::unique_ptr<QSoundEffect> _effect;
    QUrl _source;
    bool _loop = false;
    QAudioDevice _device;
    bool _played = false;
    bool _quit = false;
};

}  // namespace

SoundPlayerFactory effectPlayers() {
    return [] { return std::make_unique<EffectPlayer>(); };
}

QUrl ringtoneSound() { return QUrl(QStringLiteral("qrc:/sounds/ringtone.wav")); }
QUrl speakerTestSound() { return QUrl(QStringLiteral("qrc:/sounds/speaker_test.wav")); }

SoundLoad::~SoundLoad() = default;

// The object must be owned by a shared_ptr: loading and ringing take weak_from_this to notice its
// end.
ClipRingtone::ClipRingtone(SoundPlayerFactory players, std::shared_ptr<TimerFactory> timers,
                           std::chrono::milliseconds loadTimeout)
    : _players(std::move(players)), _timers(std::move(timers)), _loadTimeout(loadTimeout) {}

ClipRingtone::~ClipRingtone() = default;

bool ClipRingtone::isPlaying() const { return _player && _player->isPlaying(); }

void ClipRingtone::startLoad() {
    auto load = std::make_shared<SoundLoad>();
    load->startedMs = QDateTime::currentMSecsSinceEpoch();
    // Set before the player loads, because the callback may run inside load and finishLoad
    // compares its argument with _load.
    _load = load;
    _player = _players();
    std::weak_ptr<ClipRingtone> weak = weak_from_this();
    std::weak_ptr<SoundLoad> weakLoad = load;
    // The timer and the player's callback race, and finishLoad accepts the first. Both hold weak
    // references, so neither keeps the ringtone alive, and the timer stored in the load does not
    // own that load in a circle.
    load->timeout = _timers->oneShot(_loadTimeout, [weak, weakLoad] {
        auto self = weak.lock();
        auto l = weakLoad.lock();
        if (self && l) self->finishLoad(l, false);
    });
    _player->load(ringtoneSound(), true, [weak, weakLoad](bool ok) {
        auto self = weak.lock();
        auto l = weakLoad.lock();
        if (self && l) self->finishLoad(l, ok);
    });
}

void ClipRingtone::finishLoad(const std::shared_ptr<SoundLoad> &load, bool ok) {
    // If the timeout reported first, a clip that becomes ready later changes nothing.
    if (load->done) return;
    load->done = true;
    if (load->timeout) load->timeout->cancel();
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - load->startedMs;
    // A load that dispose has let go no longer matches, so its success hands out no player.
    if (ok && _load == load) {
        qDebug().noquote() << QStringLiteral("calls: the ringtone loaded in %1 ms").arg(elapsed);
        load->result = _player.get();
    } else {
        logSafe(QStringLiteral("calls: the ringtone did not load in %1 ms").arg(elapsed));
        if (_load == load) {
            // The next ring loads again.
            _load.reset();
            _player.reset();
        }
    }
    // Emitted last, so that waiters find done and result settled, and a retry after a failure
    // finds _load empty and starts anew.
    Q_EMIT load->finished();
}

// Callers that arrive during a load share it, and later ones get the stored result at once.
QCoro::Task<SoundPlayer *> ClipRingtone::loaded() {
    if (!_load) startLoad();
    // Keeps the load alive for this waiter even when finishLoad or dispose resets _load.
    std::shared_ptr<SoundLoad> load = _load;
    // The load may have finished inside startLoad; its signal is then past, and waiting for it
    // would not end.
    if (!load->done) {
        co_await qCoro(load.get(), &SoundLoad::finished);
    }
    co_return load->result;
}

// Loads ahead of the first ring. A failure is only logged, and the next call to loaded tries
// again.
QCoro::Task<void> ClipRingtone::prepare() {
    auto t = loaded();
    co_await std::move(t);
}

QCoro::Task<void> ClipRingtone::start(QString callId) {
    // Read before the insert, as it decides whether this call is the one that turns the sound on.
    const bool wasEmpty = _ringing.isEmpty();
    if (_ringing.contains(callId)) co_return;
    _ringing.insert(callId);
    if (!wasEmpty) co_return;  // the sound is already on
    QElapsedTimer watch;
    watch.start();
    std::weak_ptr<ClipRingtone> weak = weak_from_this();
    // A null player means the load failed and was dropped, so the second round loads afresh. After
    // two failures the ring stays silent, with its call id still in the set.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto t = loaded();
        SoundPlayer *player = co_await std::move(t);  // await-safe: the wait's own answer, read once `self` lives
        auto self = weak.lock();
        // The last ringing call may have stopped while the clip loaded; playing now would ring for
        // nobody.
        if (!self || _ringing.isEmpty()) co_return;
        if (!player) continue;
        try {
            player->play();
            qDebug().noquote() << QStringLiteral("calls: the ringtone plays, %1 ms after the ring (attempt %2)")
                                      .arg(watch.elapsed())
                                      .arg(attempt);
        } catch (...) {
            logSafe(QStringLiteral("calls: the ringtone did not play"), std::current_exception());
        }
        // Only a failed load is retried; an exception from play ends the attempts.
        co_return;
    }
}

QCoro::Task<void> ClipRingtone::stop(QString callId) {
    // With A and B ringing, stop(A) leaves the sound on and stop(B) ends it. An id that is not
    // ringing changes nothing. The player is kept, so the next ring needs no new load.
    if (!_ringing.remove(callId) || !_ringing.isEmpty()) co_return;
    try {
        if (_player) _player->stop();
    } catch (...) {
        logSafe(QStringLiteral("calls: the ringtone did not stop"), std::current_exception());
    }
    co_return;
}

QCoro::Task<void> ClipRingtone::dispose() {
    // An empty set makes a start that is still waiting return without playing, and the reset below
    // keeps a late finish from matching _load.
    _ringing.clear();
    _load.reset();
    std::unique_ptr<SoundPlayer> old = std::move(_player);
    old.reset();
    co_return;
}

QCoro::Task<void> PlatformTestSound::play(std::optional<QString> output) {
    // The coroutine's own copy of the flag can still be read after this object is gone.
    const std::shared_ptr<bool> alive = _alive;
    // A test still sounding is silenced first, so two do not overlap.
    auto stopping = stop();
    co_await std::move(stopping);
    if (!*alive) co_return;
    _player = _players();
    // await-safe: compared with `_player` (once `*alive` says this lives) before it plays: a stop may have let it go
    SoundPlayer *player = _player.get();
    // A chosen output that is not among the present devices is an error for the caller, not a
    // reason to use another one. Without a choice the default output is kept.
    if (output && !player->useOutput(*output)) {
        _player.reset();
        throw std::runtime_error("the chosen speaker is not there");
    }
    // Shared with the callback, so the answer has a place to go even if this coroutine has ended.
    auto outcome = std::make_shared<std::optional<bool>>();
    auto signal = std::make_shared<SoundLoad>();
    std::weak_ptr<SoundLoad> weak = signal;
    player->load(speakerTestSound(), false, [outcome, weak](bool ok) {
        *outcome = ok;
        if (auto s = weak.lock()) Q_EMIT s->finished();
    });
    // Waits only when the callback has not run inside load; in that case the signal has already
    // been emitted.
    if (!outcome->has_value()) {
        co_await qCoro(signal.get(), &SoundLoad::finished);
    }
    // The devices (and this test) may have gone with the player while it loaded.
    if (!*alive) co_return;
    if (!outcome->value_or(false)) {
        throw std::runtime_error("the test sound did not load");
    }
    // A stop or a newer play during the load has changed _player, and this clip then stays silent.
    if (_player.get() == player) {
        player->play();
    }
}

QCoro::Task<void> PlatformTestSound::stop() {
    // Empties the member at once, which is how a play waiting for its load learns that it was
    // stopped. The old player is destroyed on return.
    std::unique_ptr<SoundPlayer> old = std::move(_player);
    if (old) old->stop();
    co_return;
}

// The host's answer is only logged, and failures are not passed on, so a caller cannot tell from
// this whether access was given.
QCoro::Task<void> ChannelMediaPermissions::request(bool camera, bool microphone) {
    if (!camera && !microphone) co_return;
    const MethodChannel channel(QString::fromLatin1(kChannel));
    try {
        auto call = channel.invokeMethod(QStringLiteral("request"), QVariantMap{
                                                                        {QStringLiteral("microphone"), microphone},
                                                                        {QStringLiteral("camera"), camera},
                                                                    });
        const QVariant answer = co_await std::move(call);
        QStringList kinds;
        const QVariantMap map = answer.toMap();
        for (const QString &kind : {QStringLiteral("microphone"), QStringLiteral("camera")}) {
            // Only the kinds the host answered for are listed: a map with just "camera" produces a
            // single entry.
            if (map.contains(kind)) kinds << kind + QStringLiteral(": ") + map.value(kind).toString();
        }
        qDebug().noquote() << QStringLiteral("calls: media permissions: {%1}").arg(kinds.join(QStringLiteral(", ")));
    } catch (const MissingPluginException &) {
        // A host that does not ask has nothing to say.
    } catch (...) {
        logSafe(QStringLiteral("calls: media permissions not asked"), std::current_exception());
    }
}

// Lists the input devices once per process, on a later turn of the event loop, and discards the
// result.
void ChannelMediaPermissions::prepare() {
    static bool prepared = false;
    if (std::exchange(prepared, true)) return;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        (void)QMediaDevices::audioInputs();
        (void)QMediaDevices::videoInputs();
    });
}

const Provider<SoundPlayerFactory> soundPlayersProvider(QStringLiteral("soundPlayersProvider"),
                                                        [](Ref &) { return effectPlayers(); },
                                                        ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<Ringtone>> ringtoneProvider(
    QStringLiteral("ringtoneProvider"),
    [](Ref &ref) -> std::shared_ptr<Ringtone> {
        auto ringtone = std::make_shared<ClipRingtone>(ref.watch(soundPlayersProvider), ref.watch(timerFactoryProvider));
        // The callback shares ownership, so the ringtone lives until it is disposed. dispose never
        // suspends, so it has finished when the call returns and its task can be dropped.
        ref.onDispose([ringtone] {
            auto t = ringtone->dispose();
            Q_UNUSED(t);
        });
        return ringtone;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<MediaPermissions>> mediaPermissionsProvider(
    QStringLiteral("mediaPermissionsProvider"),
    [](Ref &) -> std::shared_ptr<MediaPermissions> { return std::make_shared<ChannelMediaPermissions>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::calls
