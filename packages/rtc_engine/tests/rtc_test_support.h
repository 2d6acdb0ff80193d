#pragma once

// Helpers for tests of the engine: waiting on its futures, and a direct offer/answer between
// two peer connections of the test (no trickle: each description carries its candidates).

#include <QCoroFuture>
#include <QCoroTask>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include <QtCore/QCoreApplication>

#include "packages/rtc_engine/rtc_engine.h"
#include "packages/rtc_engine/rtc_engine_loader.h"
#include "tests/support/task_helpers.h"

namespace vantery::rtc::testing {

template <class T>
T get(QFuture<T> f) {
    return test::await([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(f)));
}
inline void get(QFuture<void> f) {
    test::await([](QFuture<void> f) -> QCoro::Task<void> { co_await f; }(std::move(f)));
}

inline std::unique_ptr<Engine> syntheticEngine(std::function<void(int16_t *, int)> input = {}, bool raw = false) {
    EngineOptions o;
    o.audio = EngineOptions::Audio::Synthetic;
    o.rawInput = raw;
    o.synthCapture = std::move(input);
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    return createEngine(o);
}

// Offer from a, answer from b, both applied.
inline void negotiate(PeerConnection &a, PeerConnection &b) {
    get(a.setLocalDescription(get(a.createOffer())));
    get(a.iceGatheringComplete());
    get(b.setRemoteDescription(*get(a.localDescription())));
    get(b.setLocalDescription(get(b.createAnswer())));
    get(b.iceGatheringComplete());
    get(a.setRemoteDescription(*get(b.localDescription())));
}

// Two connections of two engines, their states and b's incoming tracks.
struct Pair {
    PeerConnectionPtr a;
    PeerConnectionPtr b;
    PeerConnectionState aState = PeerConnectionState::New;
    PeerConnectionState bState = PeerConnectionState::New;
    QList<TrackEvent> bTracks;

    Pair(Engine &ea, Engine &eb) {
        a = get(ea.createPeerConnection({}));
        b = get(eb.createPeerConnection({}));
        a->onConnectionState = [this](PeerConnectionState s) { aState = s; };
        b->onConnectionState = [this](PeerConnectionState s) { bState = s; };
        b->onTrack = [this](TrackEvent e) { bTracks.append(e); };
    }
    ~Pair() {
        get(a->close());
        get(b->close());
    }
    bool connected() const { return aState == PeerConnectionState::Connected && bState == PeerConnectionState::Connected; }
};

// A sink registered on a track until the holder goes: a media thread calls sinks until they
// are removed, so a probe must never be destroyed while still attached.
class SinkAttachment {
public:
    SinkAttachment() = default;
    SinkAttachment(const SinkAttachment &) = delete;
    SinkAttachment &operator=(const SinkAttachment &) = delete;
    ~SinkAttachment() { detachAll(); }
    void hold(MediaTrackPtr track, int token) { _held.emplace_back(std::move(track), token); }
    void detachAll() {
        for (auto &[track, token] : _held) track->removeSink(token);
        _held.clear();
    }

private:
    std::vector<std::pair<MediaTrackPtr, int>> _held;
};

// Counts frames arriving at a sink (on a media thread) and keeps the last size.
struct FrameCounter {
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    void attach(const MediaTrackPtr &track) { _attached.hold(track, track->addVideoSink(sink())); }
    SinkAttachment _attached;  // last member: detached before the counters go
    VideoSink sink() {
        return [this](const VideoFrameView &f) {
            width = f.width;
            height = f.height;
            frames++;
        };
    }
};

// Keeps the newest second of mono audio and measures its loudness and pitch.
class AudioProbe {
public:
    ~AudioProbe() { _attached.detachAll(); }
    void attach(const MediaTrackPtr &track) { _attached.hold(track, track->addAudioSink(sink())); }
    AudioSink sink() {
        return [this](const int16_t *s, int rate, int channels, int frames) {
            std::lock_guard lock(_mutex);
            _rate = rate;
            for (int i = 0; i < frames; ++i) _samples.push_back(s[i * channels]);
            if (_samples.size() > static_cast<size_t>(rate)) _samples.erase(_samples.begin(), _samples.end() - rate);
        };
    }
    double rms() const {
        std::lock_guard lock(_mutex);
        if (_samples.empty()) return 0;
        double sum = 0;
        for (int16_t v : _samples) sum += double(v) * v;
        return std::sqrt(sum / _samples.size());
    }
    // From the median spacing of the rising zero crossings of the kept samples (a pure tone is
    // assumed). A receiver under load stretches or shortens its buffer by splicing out or
    // repeating whole periods: a count of crossings over the span reads those splices as a
    // change of pitch, while nearly every single period keeps the tone's own length.
    double frequency() const {
        std::lock_guard lock(_mutex);
        std::vector<double> periods;
        double last = -1;
        for (size_t i = 1; i < _samples.size(); ++i) {
            const double a = _samples[i - 1], b = _samples[i];
            if (a < 0 && b >= 0) {
                const double at = double(i - 1) + (-a) / (b - a);
                if (last >= 0) periods.push_back(at - last);
                last = at;
            }
        }
        if (periods.empty() || _rate == 0) return 0;
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        return _rate / periods[periods.size() / 2];
    }
    // Forgets what was kept: the next second starts now.
    void clear() {
        std::lock_guard lock(_mutex);
        _samples.clear();
    }
    // How much is kept, in seconds (at most one).
    double seconds() const {
        std::lock_guard lock(_mutex);
        return _rate ? double(_samples.size()) / _rate : 0;
    }

private:
    mutable std::mutex _mutex;
    std::vector<int16_t> _samples;
    int _rate = 0;
    SinkAttachment _attached;
};

// A sine of the given frequency for a synthetic input.
inline std::function<void(int16_t *, int)> sineInput(double frequency, double amplitude = 8000) {
    auto phase = std::make_shared<double>(0);
    return [phase, frequency, amplitude](int16_t *out, int frames) {
        for (int i = 0; i < frames; ++i) {
            out[i] = static_cast<int16_t>(amplitude * std::sin(*phase));
            *phase += 2 * M_PI * frequency / 48000.0;
        }
        *phase = std::fmod(*phase, 2 * M_PI);
    };
}

}  // namespace vantery::rtc::testing
