// How long a member waits from joining to the first frame of another's video, and what a room
// of four costs in CPU. Everything runs in this process: the members, the stand-in backend and
// the stand-in SFU (which decodes and encodes again every relayed video).

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>

#include <sys/resource.h>

#include "tests/support/bench_percentiles.h"
#include "vantery/features/calls/room/tests/room_test_support.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::calls::test_support;
using namespace std::chrono_literals;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// joinRoom until the first decoded frame of the publisher's video (leased at once).
void BM_JoinToFirstRemoteFrame(benchmark::State &state) {
    Service s;
    Member publisher(s, QStringLiteral("pub"), QStringLiteral("bench-join"));
    publisher.publishVideo(640, 360, 30);
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        Member m(s, QStringLiteral("joiner%1").arg(n++), QStringLiteral("bench-join"));
        RemoteTrackLeasePtr lease;
        FrameCounter frames;
        const bool ok = test::processUntil([&] {
            RemoteParticipantPtr p = m.room->participant(publisher.participantId);
            RemoteTrackPublicationPtr v = p ? p->first(TrackSource::camera) : nullptr;
            if (!v) return false;
            if (!lease) lease = v->retain();
            if (v->track().value() && !frames.track) frames.watch(v->track().value()->track);
            return *frames.frames > 0;
        }, 30s);
        const double us = double(t.nsecsElapsed()) / 1000.0;
        if (!ok) {
            state.SkipWithError("no remote frame within 30 s");
            break;
        }
        state.SetIterationTime(us / 1e6);
        micros.push_back(us);
        frames.stop();
        lease.reset();
        m.close();
    }
    test::reportPercentiles(state, micros);
}
BENCHMARK(BM_JoinToFirstRemoteFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Four members, each sending 640x360 video at 30 fps in three layers and audio, each receiving
// the other three: the process's CPU over 20 s, as a share of one core.
void BM_FourPersonRoomCpu(benchmark::State &state) {
    Service s;
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i < 4; ++i) {
        members.push_back(std::make_unique<Member>(s, QStringLiteral("m%1").arg(i), QStringLiteral("bench-four"), systemTimerFactory(), 300 + 100 * i));
        members.back()->publishVideo(640, 360, 30);
        members.back()->publishAudio();
    }
    std::vector<RemoteTrackLeasePtr> leases;
    test::processUntil([&] {
        leases.clear();
        int receiving = 0;
        for (auto &m : members) {
            for (const RemoteParticipantPtr &p : m->room->participants()) {
                if (RemoteTrackPublicationPtr v = p->first(TrackSource::camera)) {
                    leases.push_back(v->retain());
                    receiving += v->track().value() ? 1 : 0;
                }
            }
        }
        return receiving == 12;
    }, 60s);
    test::processUntil([] { return false; }, 3s);
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        test::processUntil([] { return false; }, 20s);
        const double cpu = cpuSeconds() - cpu0;
        const double wall = double(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    }
    leases.clear();
    members.clear();
}
BENCHMARK(BM_FourPersonRoomCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
