// Two people talking at once through the microphone chain, with the far voice coming back from
// the speaker through a room: each voice's share of what is sent, and the echo left when only
// the far end talks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "api/audio/echo_canceller3_factory.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "packages/rtc_engine/native/microphone_processing.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = kRate / 100;
constexpr int kLinearRate = 16000;
constexpr double kPi = 3.14159265358979323846;

// A voiced talker: partials of one pitch under syllables of 150-350 ms with pauses between. The
// partials are stretched a little, as a voice is never quite periodic: a strictly periodic far
// voice lets the canceller take its echo's delay for one a period away.
struct Voice {
    double pitch;
    unsigned seed;
    double partial(int h) const { return pitch * h * (1 + 0.002 * h); }
};

std::vector<float> speak(const Voice &v, int samples, double level) {
    std::mt19937 random(v.seed);
    std::uniform_real_distribution<double> phase(0, 2 * kPi), syllable(0.15, 0.35), pause(0.05, 0.2);
    std::vector<double> phases;
    for (int h = 1; v.partial(h) < 3400; ++h) phases.push_back(phase(random));
    std::vector<float> out(samples);
    int at = 0;
    while (at < samples) {
        const int on = int(syllable(random) * kRate), off = int(pause(random) * kRate);
        for (int i = 0; i < on && at + i < samples; ++i) {
            const double t = double(at + i) / kRate;
            const double envelope = std::sin(kPi * i / on);
            double s = 0;
            for (size_t h = 0; h < phases.size(); ++h) {
                const double f = v.partial(int(h) + 1);
                s += std::sin(2 * kPi * f * t + phases[h]) / double(h + 1);
            }
            out[at + i] = float(level * envelope * s);
        }
        at += on + off;
    }
    return out;
}

// A strictly periodic talker: syllables of 220 ms every 350 ms, each on the next of `pitches`
// with its octave. Two such voices whose partials nearly meet (420 Hz against 2 x 220 Hz) are a
// correlation a delay search can take for an echo.
struct PeriodicVoice {
    std::vector<double> pitches;
};

std::vector<float> hum(const PeriodicVoice &v, int samples, double level) {
    std::vector<float> out(samples);
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / kRate, syllable = std::floor(t / 0.35), at = t - syllable * 0.35;
        const double envelope = at > 0.22 ? 0 : std::sin(kPi * at / 0.22);
        const double pitch = v.pitches[size_t(syllable) % v.pitches.size()];
        out[size_t(i)] = float(level * envelope * (std::sin(2 * kPi * pitch * t) + 0.5 * std::sin(4 * kPi * pitch * t)) / 1.5);
    }
    return out;
}

// The speaker's sound reaching the microphone: 40 ms late, `gain` as loud, its highs taken by the
// room and two reflections after it.
std::vector<float> throughTheRoom(const std::vector<float> &played, double gain) {
    std::vector<float> out(played.size());
    const int direct = kRate * 40 / 1000, first = kRate * 47 / 1000, second = kRate * 61 / 1000;
    double low = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        const auto at = [&](int back) { return int(i) >= back ? double(played[i - back]) : 0.0; };
        const double room = gain * (at(direct) + 0.48 * at(first) - 0.24 * at(second));
        low += 0.35 * (room - low);
        out[i] = float(low);
    }
    return out;
}

// The energy of `signal[from, to)`, sampled at `rate`, within `width` Hz of `f`, 1 Hz apart.
double energyNear(const std::vector<float> &signal, int from, int to, double f, double width, int rate) {
    double total = 0;
    for (double g = f - width; g <= f + width; g += 1) {
        const double c = 2 * std::cos(2 * kPi * g / rate);
        double s1 = 0, s2 = 0;
        for (int i = from; i < to; ++i) {
            const double s0 = signal[size_t(i)] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        total += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return total;
}

// The energy of `signal[from, to)`, sampled at `rate`, near the harmonics of `v` that lie clear of `other`'s.
double energyAt(const std::vector<float> &signal, int from, int to, const Voice &v, const Voice &other,
                int rate = kRate) {
    double total = 0;
    for (int h = 1; v.partial(h) < 3400; ++h) {
        const double f = v.partial(h);
        bool clear = f >= 150;
        for (int k = 1; clear && other.partial(k) < 3500; ++k) clear = std::abs(f - other.partial(k)) >= 40;
        if (clear) total += energyNear(signal, from, to, f, 8, rate);
    }
    return total;
}

// The energy of `signal[from, to)` within 3 Hz of each pitch of `v` and its octave.
double energyAt(const std::vector<float> &signal, int from, int to, const PeriodicVoice &v) {
    double total = 0;
    for (const double pitch : v.pitches)
        for (const double f : {pitch, 2 * pitch}) total += energyNear(signal, from, to, f, 3, kRate);
    return total;
}

// `config` is given to the canceller, or the app's own microphone processing is used (the same
// settings, without a view of the canceller's filter). With `reportedDelayMs` the canceller
// takes that delay, as a sound server reports it, for the echo's instead of finding it.
struct Chain {
    bool suppression = false;
    webrtc::EchoCanceller3Config config;
    bool app = false;
    int reportedDelayMs = -1;
};

struct Sent {
    std::vector<float> out;
    // The canceller's filter alone, before its suppressor, at 16 kHz.
    std::vector<float> linear;
};

// What the chain sends for `mic` while the speaker plays `played`.
Sent process(const Chain &chain, const std::vector<float> &played, const std::vector<float> &mic) {
    rtc::scoped_refptr<webrtc::AudioProcessing> apm;
    if (chain.app) {
        apm = vantery::rtc::native::microphoneProcessing();
    } else {
        webrtc::EchoCanceller3Config aec = chain.config;
        aec.filter.export_linear_aec_output = true;
        aec.delay.use_external_delay_estimator = chain.reportedDelayMs >= 0;
        apm = webrtc::AudioProcessingBuilder()
                  .SetEchoControlFactory(std::make_unique<webrtc::EchoCanceller3Factory>(aec))
                  .Create();
    }
    webrtc::AudioProcessing::Config config;
    config.echo_canceller.enabled = true;
    config.echo_canceller.export_linear_aec_output = !chain.app;
    config.high_pass_filter.enabled = true;
    config.noise_suppression.enabled = chain.suppression;
    config.noise_suppression.level = webrtc::AudioProcessing::Config::NoiseSuppression::kHigh;
    apm->ApplyConfig(config);
    const webrtc::StreamConfig stream(kRate, 1);
    Sent sent{std::vector<float>(mic.size()), std::vector<float>(mic.size() * kLinearRate / kRate)};
    std::vector<float> render(kFrame), capture(kFrame);
    std::array<float, kLinearRate / 100> linear{};
    for (size_t at = 0; at + kFrame <= mic.size(); at += kFrame) {
        std::copy_n(played.begin() + long(at), kFrame, render.begin());
        float *r = render.data();
        apm->ProcessReverseStream(&r, stream, stream, &r);
        std::copy_n(mic.begin() + long(at), kFrame, capture.begin());
        float *c = capture.data();
        apm->set_stream_delay_ms(std::max(chain.reportedDelayMs, 0));
        apm->ProcessStream(&c, stream, stream, &c);
        std::copy_n(capture.begin(), kFrame, sent.out.begin() + long(at));
        if (!chain.app && apm->GetLinearAecOutput(rtc::ArrayView<std::array<float, kLinearRate / 100>>(&linear, 1)))
            std::copy(linear.begin(), linear.end(), sent.linear.begin() + long(at * kLinearRate / kRate));
    }
    return sent;
}

// Seconds of `played` loud enough for the canceller to count as far-end talk: 4 ms blocks above
// its activity limit (100 in 16-bit samples).
double activeSeconds(const std::vector<float> &played, int samples) {
    const int block = kRate * 4 / 1000;
    int active = 0;
    for (int at = 0; at + block <= samples; at += block) {
        double energy = 0;
        for (int i = at; i < at + block; ++i) energy += double(played[size_t(i)]) * played[size_t(i)];
        active += energy / block * 32768.0 * 32768.0 > 100.0 * 100.0;
    }
    return active * 0.004;
}

}  // namespace

// The far end talks alone for a stretch (the echo left is read over its first 1.5 s, while the
// canceller learns the room, and over its last 3 s), then both talk for 6 s (each voice's share
// of what is sent is read over the last 4 s, the near voice against what the same chain sends of
// it with nothing played). With headphones nothing played comes back, and the near voice is
// read again. The canceller stops suppressing once it has heard about 6 s of far-end talk
// without finding a path back to the microphone: after 6 s of far-end turns (4 s of them
// talk) it has not decided yet, after 12 s it has, and a room's path must still keep it
// suppressing. Two periodic voices whose partials nearly meet are read with headphones too:
// taken for an echo at a new delay, they would start that decision afresh.
TEST(DoubleTalk, TheEchoGoesAndEachVoicesShareIsRead) {
    ::rtc::LogMessage::LogToDebug(::rtc::LS_WARNING);
    const Voice nearVoice{205, 1}, farVoice{131, 2};
    const PeriodicVoice nearHummer{{180, 240, 300, 360, 420}}, farHummer{{161, 220, 279, 338, 397}};
    const auto withHiss = [](std::vector<float> signal) {
        std::mt19937 random(3);
        std::normal_distribution<double> hiss(0, 0.0005);
        for (float &x : signal) x = float(x + hiss(random));
        return signal;
    };

    webrtc::EchoCanceller3Config gentle;
    gentle.ep_strength.default_gain = 0.1f;
    // The app takes the canceller's own settings. A suppressor told to expect a weaker echo path
    // keeps more of the near voice before the canceller has decided there is no path, but is
    // kept as a figure only: on a loud path it lets the echo through until the canceller has
    // learnt the room, and more after. Switching off the canceller's own no-path handling shows
    // what keeps the near voice with headphones. Given the sound server's delay (the room's is
    // 40 ms) it keeps the periodic voices whole, but a report too long lets the echo through.
    struct Case {
        const char *what;
        Chain chain;
        int aloneSeconds;
        bool removesEcho;
        bool keepsNearVoiceWithHeadphones;
        const char *trials = "";
        bool roomPaths = true;
    };
    const auto reported = [](int ms) {
        Chain chain;
        chain.reportedDelayMs = ms;
        return chain;
    };
    static const char kWithoutNoPathHandling[] = "WebRTC-Aec3TransparentModeKillSwitch/Enabled/";
    const std::vector<Case> cases{
        {"the canceller as it comes", {false, {}}, 6, true, false},
        {"the app's microphone processing", {false, {}, true}, 12, true, true},
        {"the canceller as it comes, as long alone", {false, {}}, 12, true, false},
        {"the canceller given the right delay", reported(40), 12, true, false},
        {"the canceller given a delay 60 ms long", reported(100), 12, false, false},
        {"the canceller given a delay 150 ms long", reported(190), 12, false, false},
        {"the canceller and noise suppression as they come", {true, {}}, 6, true, false},
        {"the app's microphone processing with noise suppression", {true, {}, true}, 12, true, true},
        {"the canceller with a gentle suppressor", {false, gentle}, 6, false, false},
        {"the canceller with a gentle suppressor and noise suppression", {true, gentle}, 6, false, false},
        {"the app's microphone processing without the canceller's no-path handling", {false, {}, true}, 12, false, false,
         kWithoutNoPathHandling, false},
    };
    const auto dB = [](double ratio) { return 10 * std::log10(ratio); };
    for (const Case &c : cases) {
        webrtc::field_trial::InitFieldTrialsFromString(c.trials);
        const int alone = c.aloneSeconds * kRate, samples = alone + 6 * kRate;
        const int learning = 3 * kRate / 2, learnt = alone - 3 * kRate, talkFrom = alone + 2 * kRate;
        const std::vector<float> farSpeech = speak(farVoice, samples, 0.12);
        std::vector<float> nearSpeech = speak(nearVoice, samples, 0.06);
        std::fill_n(nearSpeech.begin(), alone, 0.f);
        const std::vector<float> silence(samples, 0.f), nearOnly = withHiss(nearSpeech);
        const Sent nearAlone = process(c.chain, silence, nearOnly);
        const double nearAloneEnergy = energyAt(nearAlone.out, talkFrom, samples, nearVoice, farVoice);
        // With headphones the near voice is read over the whole double talk as well: once the
        // canceller has decided there is no path, it keeps the voice from the first syllable.
        const std::vector<float> dry = process(c.chain, farSpeech, nearOnly).out;
        const double dryShare = energyAt(dry, talkFrom, samples, nearVoice, farVoice) / nearAloneEnergy;
        const double dryShareWhole = energyAt(dry, alone, samples, nearVoice, farVoice) /
                                     energyAt(nearAlone.out, alone, samples, nearVoice, farVoice);
        std::printf(
            "%s, far end alone %d s (%.1f s of talk), with headphones: the near voice keeps %.0f %% (%.0f %% over the "
            "whole double talk; by second:",
            c.what, c.aloneSeconds, activeSeconds(farSpeech, alone), 100 * dryShare, 100 * dryShareWhole);
        for (int at = alone; at < samples; at += kRate) {
            std::printf(" %.0f", 100 * energyAt(dry, at, at + kRate, nearVoice, farVoice) /
                                     energyAt(nearAlone.out, at, at + kRate, nearVoice, farVoice));
        }
        std::printf(")\n");
        if (c.keepsNearVoiceWithHeadphones) {
            EXPECT_GE(dryShareWhole, 0.85) << c.what << ", far end alone " << c.aloneSeconds;
            EXPECT_GE(dryShare, 0.85) << c.what << ", far end alone " << c.aloneSeconds;
        }
        if (c.aloneSeconds >= 12) {
            std::vector<float> nearHum = withHiss(hum(nearHummer, samples, 0.12));
            std::fill_n(nearHum.begin(), alone, 0.f);
            const std::vector<float> humAlone = process(c.chain, silence, nearHum).out,
                                     humWithFar = process(c.chain, hum(farHummer, samples, 0.12), nearHum).out;
            const double humShare = energyAt(humWithFar, talkFrom, samples, nearHummer) /
                                    energyAt(humAlone, talkFrom, samples, nearHummer),
                         humShareWhole = energyAt(humWithFar, alone, samples, nearHummer) /
                                         energyAt(humAlone, alone, samples, nearHummer);
            std::printf("%s, with headphones, periodic voices: the near voice keeps %.0f %% (%.0f %% over the whole "
                        "double talk)\n",
                        c.what, 100 * humShare, 100 * humShareWhole);
            if (c.keepsNearVoiceWithHeadphones) {
                EXPECT_GE(humShareWhole, 0.85) << c.what << ", periodic voices";
                EXPECT_GE(humShare, 0.85) << c.what << ", periodic voices";
            }
        }
        for (const double gain : {0.25, 0.8}) {
            if (!c.roomPaths) break;
            const std::vector<float> echo = throughTheRoom(farSpeech, gain);
            std::vector<float> mic(samples);
            for (int i = 0; i < samples; ++i) mic[size_t(i)] = echo[size_t(i)] + nearOnly[size_t(i)];
            const Sent sent = process(c.chain, farSpeech, mic);
            const auto echoLeft = [&](int from, int to) {
                return dB(energyAt(sent.out, from, to, farVoice, nearVoice) / energyAt(mic, from, to, farVoice, nearVoice));
            };
            const double nearShare = energyAt(sent.out, talkFrom, samples, nearVoice, farVoice) / nearAloneEnergy;
            // The same share after the canceller's filter, before its suppressor.
            char filterShare[48] = "";
            if (!c.chain.app) {
                const int linearFrom = talkFrom / (kRate / kLinearRate), linearTo = samples / (kRate / kLinearRate);
                std::snprintf(filterShare, sizeof filterShare, " (%.0f %% after the filter)",
                              100 * energyAt(sent.linear, linearFrom, linearTo, nearVoice, farVoice, kLinearRate) /
                                  energyAt(nearAlone.linear, linearFrom, linearTo, nearVoice, farVoice, kLinearRate));
            }
            std::printf(
                "%s, far end alone %d s, echo path %.2f: echo left %.1f dB while learning, %.1f dB learnt; in double "
                "talk the near voice keeps %.0f %%%s and the echo %.1f dB\n",
                c.what, c.aloneSeconds, gain, echoLeft(0, learning), echoLeft(learnt, alone), 100 * nearShare,
                filterShare, echoLeft(talkFrom, samples));
            if (c.removesEcho) {
                EXPECT_LT(echoLeft(0, learning), -20) << c.what << ", echo path " << gain;
                EXPECT_LT(echoLeft(learnt, alone), -30) << c.what << ", echo path " << gain;
                EXPECT_LT(echoLeft(talkFrom, samples), -6) << c.what << ", echo path " << gain;
            }
        }
    }
    webrtc::field_trial::InitFieldTrialsFromString("");
}
