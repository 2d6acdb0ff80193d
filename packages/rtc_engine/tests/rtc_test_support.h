#pragma once

// Helpers for tests of the engine: waiting on its futures, and a direct offer/answer between
// two peer connections of the test (no trickle: each description carries its candidates).

#include <QCoroFuture>
#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "packages/rtc_engine/rtc_engine.h"
#include "tests/support/task_helpers.h"

namespace vantery::rtc::testing {

template <class T>
T get(QFuture<T> f) {
    return test::await([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(f)));
}
inline void get(QFuture<void> f) {
    test::await([](QFuture<void> f) -> QCoro::Task<void> { co_await f; }(std::move(f)));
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

// Counts frames arriving at a sink (on a media thread) and keeps the last size.
struct FrameCounter {
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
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
    // From the rising zero crossings of the kept samples (a pure tone is assumed).
    double frequency() const {
        std::lock_guard lock(_mutex);
        int first = -1, last = -1, crossings = 0;
        for (size_t i = 1; i < _samples.size(); ++i) {
            if (_samples[i - 1] < 0 && _samples[i] >= 0) {
                if (first < 0) first = int(i);
                last = int(i);
                crossings++;
            }
        }
        if (crossings < 2 || _rate == 0) return 0;
        return double(crossings - 1) * _rate / double(last - first);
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
