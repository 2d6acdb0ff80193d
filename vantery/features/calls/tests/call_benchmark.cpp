// How fast calls reach people, against the stand-in backend and SFU in one process: a ring from
// Ada's start of the call to Ben's app presenting it (his user channel, as the app's in-app ring
// hears it), and Ben's answer to the first frame of Ada's camera at Ben. Each figure is given
// as p50/p99 over its rings.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <atomic>

#include "vantery/features/calls/application/in_app_call_ring.h"
#include "vantery/features/calls/tests/two_people.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {
namespace {

using test::Person;
using vantery::test::await;
using vantery::test::processUntil;
using namespace std::chrono_literals;

// Two people on one backend and one SFU. The order of the fields matters: world and sfu come
// first, so they are built before ada and ben and destroyed after them.
struct Pair {
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::StandInSfu sfu;
    std::unique_ptr<Person> ada;
    std::unique_ptr<Person> ben;
    Pair() {
        // Set before either Person is built, so that it is in place for whatever reads the
        // environment from then on.
        qputenv("VANTERY_TEST_CAMERA", "pattern");
        test::addTheDm(world, sfu);
        ada = std::make_unique<Person>(world, vantery::test::aliceEmail(), QStringLiteral("alice-pass-1"),
                                       vantery::test::kAliceId, QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a"), 440,
                                       systemTimerFactory(), [] { return QDateTime::currentDateTimeUtc(); });
        ben = std::make_unique<Person>(world, vantery::test::bobEmail(), QStringLiteral("bob-pass-1"),
                                       vantery::test::kBobId, QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b"), 660,
                                       systemTimerFactory(), [] { return QDateTime::currentDateTimeUtc(); });
    }
    ~Pair() {
        ben.reset();
        ada.reset();
    }
};

// Takes its own copy of the samples, since it sorts them. There must be at least one: size() - 1
// wraps on an empty vector, and back() needs an element. Both benchmarks return early on a failed
// round and do not get here.
void report(benchmark::State &state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    // Picks the nearest rank, without interpolating. With 20 samples p50 is index 0.5 * 19 + 0.5 =
    // 10 and p99 is 19.31, cut to 19, the largest; with 10 samples they are 5 and 9. At these
    // counts p99 equals max.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
}

// Ada starts a call; Ben's app presents the ring.
void BM_RingDelivery(benchmark::State &state) {
    Pair pair;
    // Keyed by call id, so a late ring of an earlier round cannot end the wait of the current one.
    QSet<QString> presented;
    InAppCallRing::Deps deps;
    deps.userId = pair.ben->userId;
    auto repo = pair.ben->repo;
    deps.repository = [repo]() -> std::shared_ptr<CallRepository> { return repo; };
    deps.present = [&presented](PushPayload p) -> QCoro::Task<void> {
        presented.insert(p.callId.value_or(QString()));
        co_return;
    };
    // Answers at once with no name, so no lookup adds to the measured time.
    deps.nameOf = [](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    deps.preview = [] { return PushPreview::full; };
    deps.texts = [] { return englishL10n(); };
    auto ring = std::make_shared<InAppCallRing>(deps);
    auto channel = watchUserChannel(*pair.ben->feed, pair.ben->userId);
    bool ready = false;
    channel->listen([ring, &ready](const FeedEvent &e) {
        if (std::holds_alternative<FeedReady>(e)) ready = true;
        // The task is not awaited: a QCoro task starts at once and runs on after its Task object
        // is gone.
        auto t = ring->onEvent(e);
        Q_UNUSED(t);
    });
    // The first call waits for the channel, or its sample would include the time Ben takes to
    // join.
    if (!processUntil([&] { return ready; }, 10s)) {
        state.SkipWithError("Ben's user channel never joined");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer t;
        // Started before startCall, so a sample includes Ada's own request as well as the delivery
        // to Ben.
        t.start();
        const QString id = await(pair.ada->repo->startCall(test::kDm, true));
        if (!processUntil([&] { return presented.contains(id); }, 10s)) {
            state.SkipWithError("a ring never reached Ben");
            return;
        }
        samples.push_back(t.nsecsElapsed() / 1e6);
        state.PauseTiming();
        await(pair.ada->repo->leaveCall(id, pair.ada->device));
        state.ResumeTiming();
    }
    report(state, samples);
    // The listener writes to ready by reference, so it is cancelled while that local still exists.
    await(channel->cancel());
}
// Wall time, because the rounds mostly wait on events, which CPU time would leave out.
BENCHMARK(BM_RingDelivery)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ben answers a ringing call; the first frame of Ada's camera reaches him.
void BM_AnswerToFirstFrame(benchmark::State &state) {
    Pair pair;
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        const QString id = await(pair.ada->repo->startCall(test::kDm, true));
        CallController &ada = pair.ada->call(id);
        CallController &ben = pair.ben->call(id);
        // Ada's media must be up before the clock starts, or her own join would count in Ben's
        // figure.
        if (!processUntil([&] {
                return ben.state().phase == CallPhase::IncomingRinging &&
                       ada.state().mediaState == CallMediaState::Connected;
            }, 30s)) {
            state.SkipWithError("the call never rang with Ada's media up");
            return;
        }
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        // Shared with the sink by value, so a late frame still finds a live counter, and atomic in
        // case frames come on another thread.
        auto frames = std::make_shared<std::atomic<int>>(0);
        // Not awaited, so the polling below runs while the answer is still under way.
        auto accepting = ben.accept();
        Q_UNUSED(accepting);
        RemoteTrackPublicationPtr video;
        RemoteTrackLeasePtr lease;
        int token = -1;
        rtc::MediaTrackPtr track;
        // Each pass goes as far as it can: publication, lease, track, sink. The null checks make
        // each step happen once, however often the condition is polled.
        const bool got = processUntil([&] {
            if (!video) {
                video = pair.ben->remote(ben, TrackSource::camera);
                if (video) lease = video->retain();
            }
            if (video && !track && video->track().value().has_value()) {
                track = video->track().value()->track;
                token = track->addVideoSink([frames](const rtc::VideoFrameView &) { ++*frames; });
            }
            return *frames > 0;
        }, 30s);
        if (!got) {
            state.SkipWithError("no frame of Ada's camera reached Ben");
            return;
        }
        samples.push_back(t.nsecsElapsed() / 1e6);
        state.PauseTiming();
        // Undone in reverse: the sink goes first, while the track is still leased, then the lease,
        // then the call.
        if (track) track->removeSink(token);
        lease.reset();
        await(ada.hangUp());
        processUntil([&] { return !ada.videoCall() && !ben.videoCall(); }, 10s);
        pair.ada->calls.erase(id);
        pair.ben->calls.erase(id);
        // The next round opens with PauseTiming, which needs a running timer.
        state.ResumeTiming();
    }
    report(state, samples);
}
BENCHMARK(BM_AnswerToFirstFrame)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantery::calls

int main(int argc, char **argv) {
    // Built first and kept for the whole run, as the event processing needs it. It also takes Qt's
    // own options out of argv before the benchmark library reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
