// The engine on fewer CPUs than the machine has (taskset, a container's cpuset): 720p video
// still flows. The codecs once sized their threads by the machine's cores, and pinned to two
// of fifteen those threads spun on each other until the connection never came up.

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <sched.h>

#include "packages/rtc_engine/tests/rtc_test_support.h"

using namespace vantery::rtc;
using namespace vantery::rtc::testing;
using vantery::test::processUntil;
using namespace std::chrono_literals;

namespace {

// Pins the calling thread, and so the threads it starts, to the first CPUs of its mask.
class PinnedToCpus {
public:
    explicit PinnedToCpus(int count) {
        CPU_ZERO(&_original);
        sched_getaffinity(0, sizeof(_original), &_original);
        cpu_set_t few;
        CPU_ZERO(&few);
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < count; ++cpu) {
            if (CPU_ISSET(cpu, &_original)) {
                CPU_SET(cpu, &few);
                ++n;
            }
        }
        _pinned = sched_setaffinity(0, sizeof(few), &few) == 0;
    }
    ~PinnedToCpus() { sched_setaffinity(0, sizeof(_original), &_original); }
    bool pinned() const { return _pinned; }

private:
    cpu_set_t _original;
    bool _pinned = false;
};

TEST(RtcEnginePinned, TwoCpusOfAnyMachineCarry720pVideo) {
    PinnedToCpus pin(2);
    ASSERT_TRUE(pin.pinned());
    {
        auto ea = syntheticEngine();
        auto eb = syntheticEngine();
        Pair p(*ea, *eb);
        MediaTrackPtr pattern = ea->createTestPatternTrack(1280, 720, 30);
        get(p.a->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, pattern));
        negotiate(*p.a, *p.b);
        ASSERT_TRUE(processUntil([&] { return p.connected() && !p.bTracks.isEmpty(); }, 30s));
        FrameCounter frames;
        frames.attach(p.bTracks.first().track);
        EXPECT_TRUE(processUntil([&] { return frames.frames > 30; }, 30s)) << frames.frames << " frames";
        frames._attached.detachAll();
        pattern->stop();
    }
}

}  // namespace
