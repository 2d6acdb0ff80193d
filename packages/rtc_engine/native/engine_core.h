#pragma once

#include <QtCore/QObject>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "api/peer_connection_interface.h"
#include "api/task_queue/task_queue_factory.h"
#include "packages/rtc_engine/native/native_support.h"
#include "packages/rtc_engine/rtc_engine.h"
#include "rtc_base/thread.h"

namespace vantery::rtc::native {

class PulseAudioDeviceModule;

// The audio that a synthetic input mixes from forwarded tracks: per forwarded track a jitter
// buffer of 48 kHz mono samples (resampled linearly from the track's rate), summed when the
// input reads 10 ms. A buffer starts playing once it holds kTargetMs, starts over after it
// runs dry, and skips back to kTargetMs when it has grown past kMaxMs: the track's decoder
// and this input keep separate clocks, and either may stall for a while on a busy machine.
class ForwardedAudioMix {
public:
    static constexpr int kRate = 48000;
    static constexpr int kTargetMs = 60;
    static constexpr int kMaxMs = 200;

    int addSource();
    void removeSource(int source);
    void push(int source, const int16_t *samples, int sampleRate, int channels, int frames);
    // Adds 10 ms (or whatever frames asks) of every playing source into out.
    void mixInto(int16_t *out, int frames);

    struct Counters {
        int64_t pushed = 0;     // samples after resampling
        int64_t mixed = 0;      // samples read
        int underruns = 0;
        int skips = 0;
    };
    Counters counters() const;

private:
    struct Source {
        std::deque<int16_t> queue;
        bool playing = false;
        double position = 0;  // of the next output sample, from `last` on, in input samples
        float last = 0;       // the previous call's final input sample
    };
    mutable std::mutex _mutex;
    int _next = 1;
    std::map<int, Source> _sources;
    Counters _counters;
};

struct EngineCore {
    EngineOptions options;
    // Where the peer connections' and channels' events go.
    std::shared_ptr<Delivery> delivery;
    std::unique_ptr<::rtc::Thread> network;
    std::unique_ptr<::rtc::Thread> worker;
    std::unique_ptr<::rtc::Thread> signaling;
    std::unique_ptr<::rtc::Thread> devices;  // sound server and capture look-ups, which block
    std::unique_ptr<webrtc::TaskQueueFactory> taskQueues;
    ::rtc::scoped_refptr<webrtc::AudioDeviceModule> adm;
    PulseAudioDeviceModule *pulse = nullptr;  // the adm when it is ours
    ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    std::shared_ptr<ForwardedAudioMix> mix = std::make_shared<ForwardedAudioMix>();
    ::rtc::scoped_refptr<webrtc::AudioSourceInterface> audioSource;  // made on first use
    std::mutex mutex;
    int nextTrack = 1;
    std::atomic<unsigned> trimRequests{0};

    std::string newTrackId(const char *prefix);
    // A call's codecs, buffers and transports are freed on the library's threads when its
    // connection goes; the allocator keeps those pages unless asked to give them back, and
    // the resident size grows with every call. Asks once, shortly after the last of a burst: each
    // request moves the moment on, so what a later close frees is given back too.
    void releaseFreedMemorySoon();
};

// Gives the allocator's free pages back to the system.
void releaseFreedMemory();

}  // namespace vantery::rtc::native
