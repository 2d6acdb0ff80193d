// A room of four publishers for a long while: once a cycle one member is cut off and reconnects,
// and one leaves and joins again. Nothing may grow: threads, open files, memory.
//
//   calls_room_soak --soak-seconds=600 --cycle-seconds=60   (the full run, by hand)
//   ctest runs it for 50 s with a cycle of 12 s.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <malloc.h>
#include <sys/resource.h>

#include "vantery/features/calls/room/tests/room_test_support.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::calls::test_support;
using namespace std::chrono_literals;
using test::processUntil;

namespace {

int argValue(const char *name, int fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (const std::string &a : testing::internal::GetArgvs()) {
        if (a.rfind(prefix, 0) == 0) return std::stoi(a.substr(prefix.size()));
    }
    return fallback;
}

int countEntries(const char *dir) { return int(QDir(QString::fromLatin1(dir)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

qint64 rssKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What the allocator hands out now (apart from what it holds free): tells a leak from a heap
// that is only fragmented.
qint64 heapInUseKiB() {
    const struct mallinfo2 m = mallinfo2();
    return qint64((m.uordblks + m.hblkhd) / 1024);
}

struct Sample {
    int threads, fds;
    qint64 rss, heap;
};
Sample sample() { return {countEntries("/proc/self/task"), countEntries("/proc/self/fd"), rssKiB(), heapInUseKiB()}; }

void printCycle(int cycle, const Sample &now, int sfuSessions) {
    std::printf("soak: cycle %d: threads %d, fds %d, rss %lld KiB, heap in use %lld KiB, SFU sessions %d\n", cycle, now.threads,
                now.fds, (long long)now.rss, (long long)now.heap, sfuSessions);
    std::fflush(stdout);
}

// Waits (processing events) for `seconds` of real time.
void run(int ms) { processUntil([] { return false; }, std::chrono::milliseconds(ms)); }

}  // namespace

TEST(RoomSoak, FourPublishersWithAReconnectAndARejoinEveryCycle) {
    // Freed memory stays in glibc's per-thread arenas (one per engine thread) and would read as
    // growth; two arenas make the resident size follow what is really held.
    mallopt(M_ARENA_MAX, 2);
    const int total = argValue("soak-seconds", 50);
    const int cycle = argValue("cycle-seconds", 12);
    const bool rejoin = argValue("rejoin", 1) != 0;  // --rejoin=0: reconnects only
    Service s;
    const QString call = QStringLiteral("soak");
    const QStringList users{QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3"), QStringLiteral("u4")};
    std::vector<std::unique_ptr<Member>> members;
    std::vector<std::vector<RemoteTrackLeasePtr>> leases(users.size());
    // --keep-engines=1: a member joining again keeps its engine, as the app does.
    const bool keepEngines = argValue("keep-engines", 0) != 0;
    auto join = [&](int i, std::unique_ptr<rtc::Engine> engine = nullptr) {
        members[i] = std::make_unique<Member>(s, users[i], call, systemTimerFactory(), 300 + 100 * i, std::move(engine));
        members[i]->publishVideo(320, 180, 15);
        members[i]->publishAudio();
    };
    // Every member leases the others' videos as they appear.
    auto leaseAll = [&] {
        for (size_t i = 0; i < members.size(); ++i) {
            leases[i].clear();
            if (!members[i]) continue;
            for (const RemoteParticipantPtr &p : members[i]->room->participants()) {
                if (RemoteTrackPublicationPtr v = p->first(TrackSource::camera)) leases[i].push_back(v->retain());
            }
        }
    };
    auto everyoneSeesEveryone = [&] {
        for (const auto &m : members) {
            int videos = 0;
            for (const RemoteParticipantPtr &p : m->room->participants()) {
                RemoteTrackPublicationPtr v = p->first(TrackSource::camera);
                videos += v && v->track().value() ? 1 : 0;
            }
            if (videos != int(members.size()) - 1) return false;
        }
        return true;
    };
    members.resize(users.size());
    for (int i = 0; i < int(users.size()); ++i) join(i);
    ASSERT_TRUE(processUntil([&] {
        leaseAll();
        return everyoneSeesEveryone();
    }, 60s));
    run(2000);
    const Sample start = sample();
    const double cpuStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    int reconnects = 0, rejoins = 0, cycles = 0;
    Sample afterFirst{};
    // Sessions of members cut off or gone linger on the stand-in for a while (up to 30 s): each
    // sample is taken once they went. The stand-ins' logs of requests (with their session
    // descriptions) and realtime messages are the test's, not the room's: emptied each cycle.
    auto settledSample = [&] {
        s.backend.transport().clearLogs();
        s.sfu.clearLogs();
        processUntil([&] { return s.sfu.sessionCount() <= int(users.size()); }, 40s);
        return sample();
    };
    auto endCycle = [&] {
        const Sample now = settledSample();
        if (cycles == 1) afterFirst = now;
        printCycle(cycles, now, s.sfu.sessionCount());
    };
    while (clock.elapsed() < qint64(total) * 1000) {
        const int who = cycles % int(users.size());
        // A member is cut off for 2 s and comes back.
        Member &cut = *members[who];
        const int before = cut.count(QStringLiteral("RoomReconnectedEvent("));
        s.sfu.cutOff(cut.room->session()->sessionId(), 2000);
        ASSERT_TRUE(processUntil([&] { return cut.count(QStringLiteral("RoomReconnectedEvent(")) > before; }, 60s))
            << cut.texts().join(u'\n').toStdString();
        ++reconnects;
        // The next member leaves (its teardown completes) and joins again.
        if (!rejoin) {
            ++cycles;
            run(int(std::max<qint64>(0, qint64(cycle) * 1000 - clock.elapsed() % (qint64(cycle) * 1000))));
            endCycle();
            continue;
        }
        const int leaver = (who + 1) % int(users.size());
        RoomPtr room = members[leaver]->room;
        test::await(room->leave());
        EXPECT_EQ(room->connectionState(), RoomConnectionState::disconnected);
        EXPECT_TRUE(room->session()->closed());
        EXPECT_TRUE(room->participants().isEmpty());
        EXPECT_TRUE(room->localParticipant().trackPublications().isEmpty());
        room.reset();
        leases[leaver].clear();
        std::unique_ptr<rtc::Engine> engine = keepEngines ? std::move(members[leaver]->engine) : nullptr;
        members[leaver].reset();
        join(leaver, std::move(engine));
        ++rejoins;
        ASSERT_TRUE(processUntil([&] {
            leaseAll();
            return everyoneSeesEveryone();
        }, 60s));
        ++cycles;
        const qint64 spent = clock.elapsed() % (qint64(cycle) * 1000);
        run(int(std::max<qint64>(0, qint64(cycle) * 1000 - spent)));
        endCycle();
    }
    run(3000);
    const Sample end = settledSample();
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = double(clock.elapsed()) / 1000.0;
    std::printf("soak: %d s, %d cycles, %d reconnects, %d rejoins\n", int(wall), cycles, reconnects, rejoins);
    std::printf("soak: threads %d -> %d (after the first cycle %d), fds %d -> %d (%d), rss %lld -> %lld KiB (%lld)\n", start.threads,
                end.threads, afterFirst.threads, start.fds, end.fds, afterFirst.fds, (long long)start.rss, (long long)end.rss,
                (long long)afterFirst.rss);
    std::printf("soak: heap in use %lld -> %lld KiB (%lld)\n", (long long)start.heap, (long long)end.heap, (long long)afterFirst.heap);
    std::printf("soak: cpu %.1f s over %.1f s wall = %.0f %% of one core (4 members and the stand-in SFU)\n", cpu, wall,
                100.0 * cpu / wall);
    EXPECT_GE(cycles, 2);
    // Against the state after the first full cycle (pools and caches warmed): no growth.
    EXPECT_LE(end.threads, afterFirst.threads + 4);  // an engine kept would add about 12
    EXPECT_LE(end.fds, afterFirst.fds + 4);
    if (total >= 300) {
        EXPECT_LE(double(end.rss), double(afterFirst.rss) * 1.05);
    }

    // Everyone leaves; every teardown completes.
    for (auto &m : members) {
        RoomPtr room = m->room;
        test::await(room->leave());
        EXPECT_EQ(room->connectionState(), RoomConnectionState::disconnected);
        EXPECT_TRUE(room->session()->closed());
    }
    leases.clear();
    members.clear();
}
