/*
 * Carries call audio between the library's AudioTransport and a PulseAudio server in 10 ms blocks
 * of 48 kHz mono. One thread records and hands each block to the transport, another asks the
 * transport for a block and plays it; with a synthetic input set, both run on a timer and touch no
 * device. The start, stop and hold calls change flags the loops test, then start or join the
 * threads. Device changes store a name and raise a generation number, on which the loop reopens
 * its stream. Listing devices is separate: it makes a short connection of its own for each call.
 */
#include "packages/rtc_engine/native/pulse_audio_device_module.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantery::rtc::native {

namespace {

constexpr int kRate = 48000;
// 480 samples, which at 2 bytes each make the 960-byte block both loops read or write at a time.
constexpr int kFrames = kRate / 100;  // 10 ms
constexpr char kClientName[] = "Vantery";

pa_sample_spec monoSpec() {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kRate;
    spec.channels = 1;
    return spec;
}

// One blocking introspection round on a mainloop of its own.
struct ListRound {
    // Picks which default name onServerInfo keeps: the sink's when true, the source's when false.
    bool sinks = false;
    std::vector<PulseDevice> devices;
    std::string defaultName;
    // Answers still due. The callbacks count it down on the mainloop's thread and pulseDevices
    // waits on it, both under the mainloop's lock.
    int pending = 0;
    bool failed = false;
};

// Wakes pulseDevices only for states that end its wait for a connection; the steps in between,
// such as authorizing, leave it asleep.
void onContextState(pa_context *c, void *userdata) {
    auto *loop = static_cast<pa_threaded_mainloop *>(userdata);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        pa_threaded_mainloop_signal(loop, 0);
        break;
    default:
        break;
    }
}

// What the list and server callbacks get as userdata: where to put results and which loop to
// signal. It lives on the stack of pulseDevices, so no callback may run after that returns.
struct RoundContext {
    ListRound *round;
    pa_threaded_mainloop *loop;
};

void onSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
    auto *rc = static_cast<RoundContext *>(userdata);
    // Called once for each sink, then once more with eol set and no info to read. A negative eol
    // means the listing failed; it counts as an answer too, so the waiting thread goes on with
    // whatever was collected.
    if (eol != 0) {
        rc->round->pending--;
        pa_threaded_mainloop_signal(rc->loop, 0);
        return;
    }
    // The server's strings may be null, and a std::string can't be built from a null pointer.
    rc->round->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata) {
    auto *rc = static_cast<RoundContext *>(userdata);
    if (eol != 0) {
        rc->round->pending--;
        pa_threaded_mainloop_signal(rc->loop, 0);
        return;
    }
    // A sink's monitor is not a microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
        return;
    }
    rc->round->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

void onServerInfo(pa_context *, const pa_server_info *info, void *userdata) {
    auto *rc = static_cast<RoundContext *>(userdata);
    if (info) {
        const char *name = rc->round->sinks ? info->default_sink_name : info->default_source_name;
        rc->round->defaultName = name ? name : "";
    }
    // Counted down even when info is null, or a failed query would leave pulseDevices waiting.
    rc->round->pending--;
    pa_threaded_mainloop_signal(rc->loop, 0);
}

// Wall clock rather than a steady one, so that lines from separate processes can be set side by
// side.
long long wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool callTraceOn() {
    // Read once, at the first call: a later change of the environment has no effect. Being set is
    // enough, whatever the value.
    static const bool on = std::getenv("VANTERY_CALL_TRACE") != nullptr;
    return on;
}

// With the call trace on, says on stderr (wall-clock ms) when the sound passing one point of
// the audio path turns loud after a quiet spell and quiet again: where a delay between a talker
// and a listener comes from shows as the gap between two points' onsets.
class SoundOnsetTrace {
public:
    SoundOnsetTrace(const char *point, const void *owner) : _point(point), _owner(owner) {}
    void add(const int16_t *samples, int frames, int channels = 1);
    // A one-off step of the path (a stream opened), said the same way.
    static void event(const char *what, const void *owner);

private:
    const char *_point;
    const void *_owner;
    bool _loud = false;
    // Quiet blocks in a row since the last loud one; 50 of them, half a second of 10 ms blocks,
    // end a loud spell.
    int _quietBlocks = 0;
    long long _blocks = 0;
};

void SoundOnsetTrace::add(const int16_t *samples, int frames, int channels) {
    if (!callTraceOn() || frames <= 0) return;
    if (_blocks++ == 0) std::fprintf(stderr, "rtc sound: %p %s first block at %lld\n", _owner, _point, wallMs());
    int peak = 0;
    // Widened to int before abs, since the negative of -32768 doesn't fit in 16 bits.
    for (int i = 0; i < frames * channels; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    // About -26 dBFS: a voice, not a quiet room.
    const bool loud = peak > 1600;
    // A single loud block opens a spell and is reported at once, while the end is reported only at
    // the 50th quiet block. A "quiet" line therefore comes about 500 ms after the sound really
    // stopped; with 30 quiet blocks and then a loud one, nothing is printed and the count starts
    // again.
    if (loud) {
        _quietBlocks = 0;
        if (_loud) return;
        _loud = true;
    } else {
        // A pause between syllables is not the end of talking.
        if (!_loud || ++_quietBlocks < 50) return;
        _loud = false;
    }
    std::fprintf(stderr, "rtc sound: %p %s %s at %lld (peak %d)\n", _owner, _point, loud ? "loud" : "quiet", wallMs(),
                 peak);
}

void SoundOnsetTrace::event(const char *what, const void *owner) {
    if (callTraceOn()) std::fprintf(stderr, "rtc sound: %p %s at %lld\n", owner, what, wallMs());
}

}  // namespace

// Blocks the caller until the server has answered or the connection has failed. A failure looks
// the same as a server without devices: the list is empty.
std::vector<PulseDevice> pulseDevices(bool sinks, std::string *defaultName) {
    ListRound round;
    round.sinks = sinks;
    pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
    if (!loop) {
        return {};
    }
    pa_context *context = pa_context_new(pa_threaded_mainloop_get_api(loop), kClientName);
    RoundContext rc{&round, loop};
    // Set before connecting, so no change of state goes unnoticed.
    pa_context_set_state_callback(context, onContextState, loop);
    // Held from before the loop starts until the disconnect. Callbacks run on the loop's thread
    // under this lock, so they get their turn only while this thread is inside
    // pa_threaded_mainloop_wait, which releases it; no signal can slip in between a check and the
    // wait.
    pa_threaded_mainloop_lock(loop);
    // NOAUTOSPAWN: asking for the devices must not start a sound server where none runs.
    if (pa_threaded_mainloop_start(loop) < 0 || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_threaded_mainloop_unlock(loop);
        pa_context_unref(context);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
        return {};
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            round.failed = true;
            break;
        }
        pa_threaded_mainloop_wait(loop);
    }
    if (!round.failed) {
        // One answer for the end of the list and one for the server info, in either order.
        round.pending = 2;
        pa_operation *list = sinks ? pa_context_get_sink_info_list(context, onSinkInfo, &rc)
                                   : pa_context_get_source_info_list(context, onSourceInfo, &rc);
        pa_operation *server = pa_context_get_server_info(context, onServerInfo, &rc);
        // The state is tested as well, because a connection lost midway brings a signal from
        // onContextState but perhaps no more answers.
        while (round.pending > 0 && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            pa_threaded_mainloop_wait(loop);
        }
        if (list) pa_operation_unref(list);
        if (server) pa_operation_unref(server);
    }
    // Disconnected while still locked, so that no callback touches round or rc afterwards.
    pa_context_disconnect(context);
    pa_context_unref(context);
    // Unlocked before the stop, which waits for the loop's thread; that thread needs the lock to
    // finish.
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    if (defaultName) {
        *defaultName = round.defaultName;
    }
    return round.devices;
}

PulseAudioDeviceModule::PulseAudioDeviceModule(SyntheticInput synthetic) : _synthetic(std::move(synthetic)) {}

// Joins both threads before the members they use are destroyed.
PulseAudioDeviceModule::~PulseAudioDeviceModule() { Terminate(); }

void PulseAudioDeviceModule::setRecordingDeviceName(const std::string &name) {
    {
        std::lock_guard lock(_mutex);
        _recordingName = name;
    }
    // Raised after the name is stored. The other way round, the loop could note the new number,
    // open the old device and never learn of the change.
    _recordingGeneration++;  // the capture thread reopens its stream
}

void PulseAudioDeviceModule::setPlayoutDeviceName(const std::string &name) {
    {
        std::lock_guard lock(_mutex);
        _playoutName = name;
    }
    _playoutGeneration++;
}

std::string PulseAudioDeviceModule::recordingDevice() const {
    std::lock_guard lock(_mutex);
    return _recordingName;
}

std::string PulseAudioDeviceModule::playoutDevice() const {
    std::lock_guard lock(_mutex);
    return _playoutName;
}

int32_t PulseAudioDeviceModule::ActiveAudioLayer(AudioLayer *audioLayer) const {
    *audioLayer = kLinuxPulseAudio;
    return 0;
}

// The loops call the transport with this mutex held, so once this returns no block is still on its
// way to the previous one.
int32_t PulseAudioDeviceModule::RegisterAudioCallback(webrtc::AudioTransport *audioCallback) {
    std::lock_guard lock(_mutex);
    _transport = audioCallback;
    return 0;
}

// Opens no device; it only allows updatePlayoutThread to run a playout thread.
int32_t PulseAudioDeviceModule::Init() {
    _initialized = true;
    return 0;
}

int32_t PulseAudioDeviceModule::Terminate() {
    StopRecording();
    // Cleared before StopPlayout, whose update then ends the playout thread even if holds are
    // still counted.
    _initialized = false;
    StopPlayout();
    return 0;
}

bool PulseAudioDeviceModule::Initialized() const { return _initialized; }

int16_t PulseAudioDeviceModule::PlayoutDevices() {
    return _synthetic ? 0 : static_cast<int16_t>(pulseDevices(true).size());
}
int16_t PulseAudioDeviceModule::RecordingDevices() {
    return _synthetic ? 0 : static_cast<int16_t>(pulseDevices(false).size());
}

namespace {
// Gives the readable description as the name and the server's own device name as the guid. Text
// too long for its array is cut but still terminated.
int32_t nameAt(bool sinks, uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize], char guid[webrtc::kAdmMaxGuidSize]) {
    const std::vector<PulseDevice> devices = pulseDevices(sinks);
    if (index >= devices.size()) {
        return -1;
    }
    std::snprintf(name, webrtc::kAdmMaxDeviceNameSize, "%s", devices[index].description.c_str());
    if (guid) {
        std::snprintf(guid, webrtc::kAdmMaxGuidSize, "%s", devices[index].name.c_str());
    }
    return 0;
}
}  // namespace

int32_t PulseAudioDeviceModule::PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                                  char guid[webrtc::kAdmMaxGuidSize]) {
    return nameAt(true, index, name, guid);
}

int32_t PulseAudioDeviceModule::RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                                    char guid[webrtc::kAdmMaxGuidSize]) {
    return nameAt(false, index, name, guid);
}

// An index counts only in the list fetched now, so it is turned into the device's name at once;
// devices coming or going later don't shift the choice.
int32_t PulseAudioDeviceModule::SetPlayoutDevice(uint16_t index) {
    const std::vector<PulseDevice> devices = pulseDevices(true);
    if (index >= devices.size()) return -1;
    setPlayoutDeviceName(devices[index].name);
    return 0;
}

int32_t PulseAudioDeviceModule::SetPlayoutDevice(WindowsDeviceType) {
    // An empty name makes the loop pass null as the device, which leaves the choice to the
    // server's default.
    setPlayoutDeviceName({});
    return 0;
}

int32_t PulseAudioDeviceModule::SetRecordingDevice(uint16_t index) {
    const std::vector<PulseDevice> devices = pulseDevices(false);
    if (index >= devices.size()) return -1;
    setRecordingDeviceName(devices[index].name);
    return 0;
}

int32_t PulseAudioDeviceModule::SetRecordingDevice(WindowsDeviceType) {
    setRecordingDeviceName({});
    return 0;
}

int32_t PulseAudioDeviceModule::PlayoutIsAvailable(bool *available) {
    *available = true;
    return 0;
}

int32_t PulseAudioDeviceModule::InitPlayout() {
    _playoutInitialized = true;
    return 0;
}

bool PulseAudioDeviceModule::PlayoutIsInitialized() const { return _playoutInitialized; }

int32_t PulseAudioDeviceModule::RecordingIsAvailable(bool *available) {
    *available = true;
    return 0;
}

int32_t PulseAudioDeviceModule::InitRecording() {
    _recordingInitialized = true;
    return 0;
}

bool PulseAudioDeviceModule::RecordingIsInitialized() const { return _recordingInitialized; }

int32_t PulseAudioDeviceModule::StartPlayout() {
    // A second start changes nothing. The thread may be running already for a hold, and then
    // playout simply goes on with its open stream.
    if (_playing.exchange(true)) {
        return 0;
    }
    SoundOnsetTrace::event("playout start", this);
    updatePlayoutThread();
    return 0;
}

int32_t PulseAudioDeviceModule::StopPlayout() {
    // Only this reason to play is withdrawn: while a hold is counted, the thread and its stream
    // stay.
    _playing = false;
    updatePlayoutThread();
    _playoutInitialized = false;
    return 0;
}

void PulseAudioDeviceModule::holdPlayout(bool hold) {
    {
        std::lock_guard lock(_playoutThreadMutex);
        // Never below zero: a release without a hold leaves 0 rather than -1, so the next hold
        // still counts as 1.
        _playoutHolds = std::max(0, _playoutHolds + (hold ? 1 : -1));
    }
    if (hold) SoundOnsetTrace::event("playout held open", this);
    // Called after the block above has released the mutex, as it takes the same one.
    updatePlayoutThread();
}

// The one place where the playout thread starts or ends. It compares what is wanted with what
// runs, so callers may call it after any change; the mutex keeps two of them from starting or
// joining at once.
void PulseAudioDeviceModule::updatePlayoutThread() {
    std::lock_guard lock(_playoutThreadMutex);
    const bool wanted = _initialized && (_playing || _playoutHolds > 0);
    if (wanted == _playoutRunning) return;
    // Set before the thread starts, since its loop tests this flag and would leave at once; on the
    // way down, set before the join, which would otherwise not end.
    _playoutRunning = wanted;
    if (wanted) {
        if (_playoutThread.joinable()) _playoutThread.join();
        _playoutThread = std::thread([this] { _synthetic ? syntheticPlayoutLoop() : playoutLoop(); });
    } else if (_playoutThread.joinable()) {
        _playoutThread.join();
    }
}

// Tells whether playout was started, not whether the thread runs: with only a hold it is false.
bool PulseAudioDeviceModule::Playing() const { return _playing; }

int32_t PulseAudioDeviceModule::StartRecording() {
    // The exchange lets one caller through, so a running thread's handle isn't assigned over.
    if (_recording.exchange(true)) {
        return 0;
    }
    SoundOnsetTrace::event("recording start", this);
    _recordThread = std::thread([this] { _synthetic ? syntheticRecordLoop() : recordLoop(); });
    return 0;
}

int32_t PulseAudioDeviceModule::StopRecording() {
    _recording = false;
    if (_recordThread.joinable()) {
        // May take as long as the loop's current step: a block being read, or the 200 ms pause
        // before another try at opening.
        _recordThread.join();
    }
    _recordingInitialized = false;
    return 0;
}

bool PulseAudioDeviceModule::Recording() const { return _recording; }

void PulseAudioDeviceModule::recordLoop() {
    const pa_sample_spec spec = monoSpec();
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // Asks for 960-byte fragments, one block each, so the server doesn't gather longer stretches
    // and add delay.
    attr.fragsize = kFrames * 2;
    std::vector<int16_t> block(kFrames);
    SoundOnsetTrace capture("capture", this);
    while (_recording) {
        // Noted before the name is read. If the device changes between the two lines, the new one
        // may be opened under the old number, and the loop just opens it once more.
        const int generation = _recordingGeneration;
        const std::string device = recordingDevice();
        int error = 0;
        pa_simple *stream = pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD, device.empty() ? nullptr : device.c_str(),
                                          "call microphone", &spec, nullptr, &attr, &error);
        if (!stream) {
            // No server or no such source: try again shortly, the device may come back.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        SoundOnsetTrace::event("capture stream open", this);
        while (_recording && generation == _recordingGeneration) {
            // Blocks until a whole block is there, which gives the loop its pace. On an error the
            // stream is freed and the outer loop opens a new one.
            if (pa_simple_read(stream, block.data(), block.size() * 2, &error) < 0) {
                break;
            }
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            // From microseconds to whole milliseconds: 25,500 becomes 25.
            _recordingDelayMs = static_cast<uint32_t>(latency / 1000);
            capture.add(block.data(), kFrames);
            deliverRecorded(block.data(), kFrames);
        }
        pa_simple_free(stream);
    }
}

// When muted, silence goes out in the block's place, so the transport keeps its steady 10 ms
// supply. That buffer holds kFrames samples, so frames must not be more.
void PulseAudioDeviceModule::deliverRecorded(const int16_t *block, int frames) {
    static const std::vector<int16_t> silence(kFrames);
    std::lock_guard lock(_mutex);
    if (_transport) {
        uint32_t newMicLevel = 0;
        // The delay given is the sum of both directions, the time from handing over a block for
        // playing to getting its echo back: 40 ms queued for playout and 10 ms of capture make 50.
        // The level the transport returns is dropped, as this module sets no volume.
        _transport->RecordedDataIsAvailable(_micMuted ? silence.data() : block, frames, 2, 1, kRate,
                                            _recordingDelayMs + _playoutDelayMs, 0, 0, false, newMicLevel);
    }
}

void PulseAudioDeviceModule::syntheticRecordLoop() {
    std::vector<int16_t> block(kFrames);
    SoundOnsetTrace input("synthetic input", this);
    auto next = std::chrono::steady_clock::now();
    while (_recording) {
        // Cleared each time, so whatever the generator doesn't fill is silence instead of the
        // previous block.
        std::fill(block.begin(), block.end(), int16_t(0));
        _synthetic(block.data(), kFrames);
        input.add(block.data(), kFrames);
        deliverRecorded(block.data(), kFrames);
        // Steps from the planned time, not from now, so lateness doesn't add up: after a block
        // that took 13 ms the next wait is 7 ms.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}

// Takes blocks from the transport at the pace of a real device and drops them; only the trace
// looks at them.
void PulseAudioDeviceModule::syntheticPlayoutLoop() {
    std::vector<int16_t> block(kFrames);
    SoundOnsetTrace played("synthetic playout", this);
    auto next = std::chrono::steady_clock::now();
    while (_playoutRunning) {
        size_t written = 0;
        int64_t elapsed = 0;
        int64_t ntp = 0;
        {
            std::lock_guard lock(_mutex);
            if (_transport) _transport->NeedMorePlayData(kFrames, 2, 1, kRate, block.data(), written, &elapsed, &ntp);
        }
        if (written > 0) played.add(block.data(), kFrames);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}

void PulseAudioDeviceModule::playoutLoop() {
    const pa_sample_spec spec = monoSpec();
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // 3840 bytes, or 1920 samples: a longer queue would survive later wake-ups but add delay to
    // the call.
    attr.tlength = kFrames * 2 * 4;  // 40 ms queued
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = kFrames * 2;
    attr.fragsize = static_cast<uint32_t>(-1);
    std::vector<int16_t> block(kFrames);
    SoundOnsetTrace played("playout", this);
    while (_playoutRunning) {
        const int generation = _playoutGeneration;
        const std::string device = playoutDevice();
        int error = 0;
        pa_simple *stream = pa_simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK, device.empty() ? nullptr : device.c_str(),
                                          "call audio", &spec, nullptr, &attr, &error);
        if (!stream) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        SoundOnsetTrace::event("playout stream open", this);
        while (_playoutRunning && generation == _playoutGeneration) {
            size_t written = 0;
            int64_t elapsed = 0;
            int64_t ntp = 0;
            {
                std::lock_guard lock(_mutex);
                if (_transport) {
                    _transport->NeedMorePlayData(kFrames, 2, 1, kRate, block.data(), written, &elapsed, &ntp);
                }
            }
            // With nothing written the buffer still holds the last block, which would be heard
            // again. A muted speaker goes on asking the transport and writing silence, so the
            // stream keeps running.
            if (written == 0 || _speakerMuted) {
                std::memset(block.data(), 0, block.size() * 2);
            }
            // After the muting, so the trace tells what really goes to the stream.
            played.add(block.data(), kFrames);
            // Waits while the server's queue is full, and so paces the loop.
            if (pa_simple_write(stream, block.data(), block.size() * 2, &error) < 0) {
                break;
            }
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            // Also read by deliverRecorded, on the capture thread, for its total delay.
            _playoutDelayMs = static_cast<uint32_t>(latency / 1000);
        }
        // Switching sinks: drop what is queued on the old one rather than letting it play out.
        pa_simple_flush(stream, &error);
        pa_simple_free(stream);
    }
}

// Nothing to prepare for speaker or microphone: each loop opens its own stream when it runs.
int32_t PulseAudioDeviceModule::InitSpeaker() { return 0; }
bool PulseAudioDeviceModule::SpeakerIsInitialized() const { return true; }
int32_t PulseAudioDeviceModule::InitMicrophone() { return 0; }
bool PulseAudioDeviceModule::MicrophoneIsInitialized() const { return true; }

// Volumes are the sound server's business (its mixer and the user's settings).
int32_t PulseAudioDeviceModule::SpeakerVolumeIsAvailable(bool *available) {
    *available = false;
    return 0;
}
int32_t PulseAudioDeviceModule::SetSpeakerVolume(uint32_t) { return -1; }
int32_t PulseAudioDeviceModule::SpeakerVolume(uint32_t *) const { return -1; }
int32_t PulseAudioDeviceModule::MaxSpeakerVolume(uint32_t *) const { return -1; }
int32_t PulseAudioDeviceModule::MinSpeakerVolume(uint32_t *) const { return -1; }
int32_t PulseAudioDeviceModule::MicrophoneVolumeIsAvailable(bool *available) {
    *available = false;
    return 0;
}
int32_t PulseAudioDeviceModule::SetMicrophoneVolume(uint32_t) { return -1; }
int32_t PulseAudioDeviceModule::MicrophoneVolume(uint32_t *) const { return -1; }
int32_t PulseAudioDeviceModule::MaxMicrophoneVolume(uint32_t *) const { return -1; }
int32_t PulseAudioDeviceModule::MinMicrophoneVolume(uint32_t *) const { return -1; }

int32_t PulseAudioDeviceModule::SpeakerMuteIsAvailable(bool *available) {
    *available = true;
    return 0;
}
int32_t PulseAudioDeviceModule::SetSpeakerMute(bool enable) {
    // Applied by playoutLoop from its next block on; sound already queued at the server still
    // plays.
    _speakerMuted = enable;
    return 0;
}
int32_t PulseAudioDeviceModule::SpeakerMute(bool *enabled) const {
    *enabled = _speakerMuted;
    return 0;
}
int32_t PulseAudioDeviceModule::MicrophoneMuteIsAvailable(bool *available) {
    *available = true;
    return 0;
}
int32_t PulseAudioDeviceModule::SetMicrophoneMute(bool enable) {
    // Capture goes on while muted; deliverRecorded swaps the samples.
    _micMuted = enable;
    return 0;
}
int32_t PulseAudioDeviceModule::MicrophoneMute(bool *enabled) const {
    *enabled = _micMuted;
    return 0;
}

int32_t PulseAudioDeviceModule::StereoPlayoutIsAvailable(bool *available) const {
    *available = false;
    return 0;
}
// Both streams have one channel, so only a request to turn stereo off succeeds.
int32_t PulseAudioDeviceModule::SetStereoPlayout(bool enable) { return enable ? -1 : 0; }
int32_t PulseAudioDeviceModule::StereoPlayout(bool *enabled) const {
    *enabled = false;
    return 0;
}
int32_t PulseAudioDeviceModule::StereoRecordingIsAvailable(bool *available) const {
    *available = false;
    return 0;
}
int32_t PulseAudioDeviceModule::SetStereoRecording(bool enable) { return enable ? -1 : 0; }
int32_t PulseAudioDeviceModule::StereoRecording(bool *enabled) const {
    *enabled = false;
    return 0;
}

int32_t PulseAudioDeviceModule::PlayoutDelay(uint16_t *delayMS) const {
    *delayMS = static_cast<uint16_t>(_playoutDelayMs.load());
    return 0;
}

}  // namespace vantery::rtc::native
