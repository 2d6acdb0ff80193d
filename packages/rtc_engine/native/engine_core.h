#pragma once

#include <QtCore/QObject>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "api/peer_connection_interface.h"
#include "api/task_queue/task_queue_factory.h"
#include "packages/rtc_engine/rtc_engine.h"
#include "rtc_base/thread.h"

namespace vantery::rtc::native {

class PulseAudioDeviceModule;

// The audio that a synthetic input mixes from forwarded tracks: one queue of 48 kHz mono
// samples per forwarded track, summed when the input reads 10 ms.
class ForwardedAudioMix {
public:
    int addSource();
    void removeSource(int source);
    void push(int source, const int16_t *samples, int sampleRate, int channels, int frames);
    // Adds up to frames queued samples of every source into out.
    void mixInto(int16_t *out, int frames);

private:
    std::mutex _mutex;
    int _next = 1;
    std::map<int, std::deque<int16_t>> _queues;
};

struct EngineCore {
    EngineOptions options;
    QObject *context = nullptr;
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

    std::string newTrackId(const char *prefix);
};

}  // namespace vantery::rtc::native
