#pragma once

// The engine's audio device over the PulseAudio client library: capture from a source, playout
// to a sink, both as 10 ms blocks of 48 kHz 16-bit samples on a thread each. The library's own
// build has no sound-server device (only test ones), and echo cancellation needs playout and
// capture through one module, so this is ours.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio_device/include/audio_device.h"

namespace vantery::rtc::native {

struct PulseDevice {
    std::string name;  // the sound server's name
    std::string description;
};

// The sound server's sources (monitors of sinks left out) or sinks; the default's name in
// *defaultName when given. Empty when no server answers.
std::vector<PulseDevice> pulseDevices(bool sinks, std::string *defaultName = nullptr);

class PulseAudioDeviceModule : public webrtc::AudioDeviceModule {
public:
    // Without a synthetic input, capture and playout use the sound server. With one, no device
    // is opened: capture takes 10 ms blocks from it and playout drops what it is given, both
    // paced in real time (the stand-in media server and tests run this way).
    using SyntheticInput = std::function<void(int16_t *samples, int frames)>;
    explicit PulseAudioDeviceModule(SyntheticInput synthetic = {});
    ~PulseAudioDeviceModule() override;

    // By the sound server's name; empty is the server's default. Takes effect at once: a running
    // stream is reopened on the new device.
    void setRecordingDeviceName(const std::string &name);
    void setPlayoutDeviceName(const std::string &name);
    // Counted: while any hold is on, the playout stream runs (silence until the engine plays),
    // whether or not the engine has started playout.
    void holdPlayout(bool hold);

    int32_t ActiveAudioLayer(AudioLayer *audioLayer) const override;
    int32_t RegisterAudioCallback(webrtc::AudioTransport *audioCallback) override;
    int32_t Init() override;
    int32_t Terminate() override;
    bool Initialized() const override;
    int16_t PlayoutDevices() override;
    int16_t RecordingDevices() override;
    int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) override;
    int32_t RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                char guid[webrtc::kAdmMaxGuidSize]) override;
    int32_t SetPlayoutDevice(uint16_t index) override;
    int32_t SetPlayoutDevice(WindowsDeviceType device) override;
    int32_t SetRecordingDevice(uint16_t index) override;
    int32_t SetRecordingDevice(WindowsDeviceType device) override;
    int32_t PlayoutIsAvailable(bool *available) override;
    int32_t InitPlayout() override;
    bool PlayoutIsInitialized() const override;
    int32_t RecordingIsAvailable(bool *available) override;
    int32_t InitRecording() override;
    bool RecordingIsInitialized() const override;
    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    bool Playing() const override;
    int32_t StartRecording() override;
    int32_t StopRecording() override;
    bool Recording() const override;
    int32_t InitSpeaker() override;
    bool SpeakerIsInitialized() const override;
    int32_t InitMicrophone() override;
    bool MicrophoneIsInitialized() const override;
    int32_t SpeakerVolumeIsAvailable(bool *available) override;
    int32_t SetSpeakerVolume(uint32_t volume) override;
    int32_t SpeakerVolume(uint32_t *volume) const override;
    int32_t MaxSpeakerVolume(uint32_t *maxVolume) const override;
    int32_t MinSpeakerVolume(uint32_t *minVolume) const override;
    int32_t MicrophoneVolumeIsAvailable(bool *available) override;
    int32_t SetMicrophoneVolume(uint32_t volume) override;
    int32_t MicrophoneVolume(uint32_t *volume) const override;
    int32_t MaxMicrophoneVolume(uint32_t *maxVolume) const override;
    int32_t MinMicrophoneVolume(uint32_t *minVolume) const override;
    int32_t SpeakerMuteIsAvailable(bool *available) override;
    int32_t SetSpeakerMute(bool enable) override;
    int32_t SpeakerMute(bool *enabled) const override;
    int32_t MicrophoneMuteIsAvailable(bool *available) override;
    int32_t SetMicrophoneMute(bool enable) override;
    int32_t MicrophoneMute(bool *enabled) const override;
    int32_t StereoPlayoutIsAvailable(bool *available) const override;
    int32_t SetStereoPlayout(bool enable) override;
    int32_t StereoPlayout(bool *enabled) const override;
    int32_t StereoRecordingIsAvailable(bool *available) const override;
    int32_t SetStereoRecording(bool enable) override;
    int32_t StereoRecording(bool *enabled) const override;
    int32_t PlayoutDelay(uint16_t *delayMS) const override;
    bool BuiltInAECIsAvailable() const override { return false; }
    bool BuiltInAGCIsAvailable() const override { return false; }
    bool BuiltInNSIsAvailable() const override { return false; }
    int32_t EnableBuiltInAEC(bool) override { return -1; }
    int32_t EnableBuiltInAGC(bool) override { return -1; }
    int32_t EnableBuiltInNS(bool) override { return -1; }

private:
    void recordLoop();
    void playoutLoop();
    void syntheticRecordLoop();
    void syntheticPlayoutLoop();
    void deliverRecorded(const int16_t *block, int frames);
    // Runs or ends the playout thread as the engine's start and the holds say.
    void updatePlayoutThread();
    SyntheticInput _synthetic;
    std::string recordingDevice() const;
    std::string playoutDevice() const;

    mutable std::mutex _mutex;
    webrtc::AudioTransport *_transport = nullptr;
    std::string _recordingName;
    std::string _playoutName;
    std::atomic<bool> _initialized{false};
    std::atomic<bool> _playoutInitialized{false};
    std::atomic<bool> _recordingInitialized{false};
    std::atomic<bool> _playing{false};        // the engine's StartPlayout
    std::atomic<bool> _playoutRunning{false};  // the thread's loop
    int _playoutHolds = 0;
    std::mutex _playoutThreadMutex;
    std::atomic<bool> _recording{false};
    std::atomic<bool> _micMuted{false};
    std::atomic<bool> _speakerMuted{false};
    std::atomic<int> _recordingGeneration{0};
    std::atomic<int> _playoutGeneration{0};
    std::atomic<uint32_t> _playoutDelayMs{0};
    std::atomic<uint32_t> _recordingDelayMs{0};
    std::thread _recordThread;
    std::thread _playoutThread;
};

}  // namespace vantery::rtc::native
