// A room of four publishers for a long while: once a cycle one member is cut off and reconnects,
// and one leaves and joins again. Nothing may grow: threads, open files, memory.
//
//   calls_room_soak --soak-seconds=600 --cycle-seconds=60   (the full run, by hand)
//   calls_room_soak --soak-seconds=1800 --cycle-seconds=60 --level-from-seconds=600
//                                                           (the 30-minute run: it levels off;
//                                                            ctest -L soak with VANTERY_LONG_SOAKS)
//   ctest runs it for 50 s with a cycle of 12 s.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <numeric>
#include <vector>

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

std::string argText(const char *name) {
    const std::string prefix = std::string("--") + name + "=";
    for (const std::string &a : testing::internal::GetArgvs()) {
        if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
    }
    return {};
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

// The resident size split by where it lives (KiB): the allocator's main heap and its other
// arenas, thread stacks (a guard page below each; glibc keeps some of gone threads for reuse),
// other anonymous mappings (the allocator's large blocks, libraries' own) and file mappings;
// beside it the allocator's own count of what is in use and what it keeps free.
struct MemorySplit {
    qint64 heapInUse = 0, heapFree = 0, bigBlocks = 0;         // the allocator's own figures
    qint64 mainHeap = 0, arenas = 0, stacks = 0, otherAnon = 0, files = 0;
    int stackCount = 0;
};

MemorySplit memorySplit(const QString &dumpTo) {
    MemorySplit m;
    const struct mallinfo2 mi = mallinfo2();
    m.heapInUse = qint64(mi.uordblks / 1024);
    m.heapFree = qint64(mi.fordblks / 1024);
    m.bigBlocks = qint64(mi.hblkhd / 1024);
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly)) return m;
    QByteArray dump;
    quint64 lastEnd = 0;
    bool lastWasGuard = false;
    quint64 start = 0, end = 0;
    QByteArray perms, name;
    auto classify = [&](qint64 rss) {
        const bool anon = name.isEmpty() || name.startsWith('[');
        const char *kind = "file";
        if (name == "[heap]") {
            m.mainHeap += rss;
            kind = "heap";
        } else if (!anon) {
            m.files += rss;
        } else if (perms.startsWith("rw") && start % (64ull << 20) == 0) {
            m.arenas += rss;
            kind = "arena";
        } else if (perms.startsWith("rw") && lastWasGuard && lastEnd == start) {
            m.stacks += rss;
            ++m.stackCount;
            kind = "stack";
        } else {
            m.otherAnon += rss;
            kind = "anon";
        }
        if (!dumpTo.isEmpty() && rss > 0)
            dump += QByteArray::number(start, 16) + ' ' + QByteArray::number(qint64((end - start) / 1024)) + ' ' + QByteArray::number(rss) + ' ' +
                    kind + ' ' + perms + ' ' + name + '\n';
        lastWasGuard = perms.startsWith("---") && end - start == 4096 && anon;
        lastEnd = end;
    };
    bool have = false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.contains('-') && !first.endsWith(':')) {
            // "start-end perms offset dev inode name"
            const QList<QByteArray> parts = line.simplified().split(' ');
            bool ok = false;
            const quint64 s = parts[0].left(parts[0].indexOf('-')).toULongLong(&ok, 16);
            if (!ok) continue;
            start = s;
            end = parts[0].mid(parts[0].indexOf('-') + 1).toULongLong(nullptr, 16);
            perms = parts.value(1);
            name = parts.size() > 5 ? parts[5] : QByteArray();
            have = true;
        } else if (have && line.startsWith("Rss:")) {
            classify(line.mid(4).trimmed().split(' ').first().toLongLong());
            have = false;
        }
    }
    if (!dumpTo.isEmpty()) {
        // The threads by name, after the mappings.
        QMap<QByteArray, int> names;
        const QString tasks = QStringLiteral("/proc/self/task");
        for (const QString &t : QDir(tasks).entryList(QDir::NoDotAndDotDot | QDir::Dirs)) {
            QFile comm(tasks + u'/' + t + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly)) ++names[comm.readAll().trimmed()];
        }
        for (auto it = names.cbegin(); it != names.cend(); ++it) dump += "thread " + it.key() + ' ' + QByteArray::number(it.value()) + '\n';
        QFile out(dumpTo);
        if (out.open(QIODevice::WriteOnly)) out.write(dump);
    }
    return m;
}

struct Sample {
    int threads, fds;
    qint64 rss, heap;
    MemorySplit split;
};
Sample sample(const QString &dumpTo = {}) {
    return {countEntries("/proc/self/task"), countEntries("/proc/self/fd"), rssKiB(), heapInUseKiB(), memorySplit(dumpTo)};
}

void printCycle(int cycle, const Sample &now, int sfuSessions) {
    std::printf("soak: cycle %d: threads %d, fds %d, rss %lld KiB, heap in use %lld KiB, SFU sessions %d\n", cycle, now.threads,
                now.fds, (long long)now.rss, (long long)now.heap, sfuSessions);
    const MemorySplit &m = now.split;
    std::printf("soak:   split KiB: main heap %lld, arenas %lld, stacks %lld (%d), other anonymous %lld, files %lld;"
                " allocator: in use %lld, free kept %lld, large blocks %lld\n",
                (long long)m.mainHeap, (long long)m.arenas, (long long)m.stacks, m.stackCount, (long long)m.otherAnon, (long long)m.files,
                (long long)m.heapInUse, (long long)m.heapFree, (long long)m.bigBlocks);
    std::fflush(stdout);
}

// A left room went through its whole teardown: the participants let go, the publications
// unpublished, the session closed, the state disconnected and, last, the event stream closed.
bool leftCompletely(const RoomPtr &room) {
    const bool ended = processUntil([&] { return room->events().isClosed(); }, 10s);
    EXPECT_TRUE(ended) << "the room's events were not closed";
    EXPECT_EQ(room->connectionState(), RoomConnectionState::disconnected);
    EXPECT_TRUE(room->session()->closed());
    EXPECT_TRUE(room->participants().isEmpty());
    EXPECT_TRUE(room->localParticipant().trackPublications().isEmpty());
    return ended && room->connectionState() == RoomConnectionState::disconnected && room->session()->closed() &&
           room->participants().isEmpty() && room->localParticipant().trackPublications().isEmpty();
}

// Waits (processing events) for `seconds` of real time.
void run(int ms) { processUntil([] { return false; }, std::chrono::milliseconds(ms)); }

}  // namespace

TEST(RoomSoak, FourPublishersWithAReconnectAndARejoinEveryCycle) {
    // Two arenas, as the app's start sets (runner/main.cpp): with glibc's own number, what the
    // engine threads free stays in their arenas and the room grows by it.
    // --arenas=0: glibc's own number.
    if (const int arenas = argValue("arenas", 2); arenas > 0) mallopt(M_ARENA_MAX, arenas);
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
    // --warm-up-rejoins=1: every member leaves and joins again once before the first sample, so
    // that no stack made at the start is still in place (the heap's layout then is the rotation's).
    if (argValue("warm-up-rejoins", 0) != 0) {
        for (int i = 0; i < int(users.size()); ++i) {
            members[i]->close();
            leases[i].clear();
            members[i].reset();
            join(i);
            ASSERT_TRUE(processUntil([&] {
                leaseAll();
                return everyoneSeesEveryone();
            }, 60s));
        }
        processUntil([&] { return s.sfu.sessionCount() <= int(users.size()); }, 40s);
    }
    run(2000);
    // --memory-detail=DIR: each sample's mappings (start, size, resident KiB, kind) to DIR/cycle-N.txt.
    const QString detail = QString::fromStdString(argText("memory-detail"));
    auto dumpPath = [&](const QString &what) { return detail.isEmpty() ? QString() : detail + u'/' + what + QStringLiteral(".txt"); };
    const Sample start = sample(dumpPath(QStringLiteral("start")));
    printCycle(0, start, s.sfu.sessionCount());
    if (argValue("exit-after-cycle", -1) == 0) _exit(0);
    const double cpuStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    int reconnects = 0, rejoins = 0, cycles = 0, leaves = 0, leavesComplete = 0;
    Sample afterFirst{}, afterWarmUp{}, base{}, level{};
    // The base of the memory check: the cycle after which every member left and joined again
    // once (the heap's layout is then the rotation's), or (--memory-base-cycle=N) another.
    const int baseCycle = argValue("memory-base-cycle", int(users.size()));
    // --level-from-seconds=S: the first sample after S seconds is the base of the level check:
    // from there to the end, memory grows by 2 % at most, threads and open files not at all. A
    // cycle's resident size moves by about 1.5 % either way, so the memory of each end is the
    // mean of its first (last) few cycles.
    const int levelFrom = argValue("level-from-seconds", 0);
    constexpr size_t kLevelSamples = 5;
    int levelCycle = 0;
    std::vector<qint64> levelRss;
    // Sessions of members cut off or gone linger on the stand-in for a while (up to 30 s): each
    // sample is taken once they went. The stand-ins' logs of requests (with their session
    // descriptions) and realtime messages are the test's, not the room's: emptied each cycle.
    auto settledSample = [&] {
        s.backend.transport().clearLogs();
        s.sfu.clearLogs();
        processUntil([&] { return s.sfu.sessionCount() <= int(users.size()); }, 40s);
        // An engine let go a moment ago may still be stopping its threads.
        processUntil([&] { return countEntries("/proc/self/task") <= start.threads; }, 20s);
        return sample(dumpPath(QStringLiteral("cycle-%1").arg(cycles)));
    };
    auto endCycle = [&] {
        const Sample now = settledSample();
        if (cycles == 1) afterFirst = now;
        // Every member went through one leave and rejoin: none of the stacks made at the start remains.
        if (cycles == int(users.size())) afterWarmUp = now;
        if (cycles == baseCycle) base = now;
        if (levelFrom > 0 && levelCycle == 0 && clock.elapsed() >= qint64(levelFrom) * 1000) {
            level = now;
            levelCycle = cycles;
        }
        if (levelCycle > 0) levelRss.push_back(now.rss);
        printCycle(cycles, now, s.sfu.sessionCount());
        // --exit-after-cycle=N: end the process here, without any teardown, so that a heap
        // profiler reports what is held at this point as never freed.
        if (cycles == argValue("exit-after-cycle", -1)) _exit(0);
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
        leavesComplete += leftCompletely(room) ? 1 : 0;
        ++leaves;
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
    std::printf("soak: at the end:\n");
    printCycle(cycles, end, s.sfu.sessionCount());
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = double(clock.elapsed()) / 1000.0;
    std::printf("soak: %d s, %d cycles, %d reconnects, %d rejoins\n", int(wall), cycles, reconnects, rejoins);
    std::printf("soak: threads %d -> %d (after the first cycle %d), fds %d -> %d (%d), rss %lld -> %lld KiB (%lld)\n", start.threads,
                end.threads, afterFirst.threads, start.fds, end.fds, afterFirst.fds, (long long)start.rss, (long long)end.rss,
                (long long)afterFirst.rss);
    std::printf("soak: heap in use %lld -> %lld KiB (%lld)\n", (long long)start.heap, (long long)end.heap, (long long)afterFirst.heap);
    auto growth = [](qint64 from, qint64 to) {
        return from > 0 ? QString::asprintf("%+.1f %%", 100.0 * double(to - from) / double(from)).toStdString() : std::string("-");
    };
    std::printf(
        "soak: rss against the first cycle %s, against cycle %d (after every member rejoined once) %s;"
        " heap in use %s / %s\n",
        growth(afterFirst.rss, end.rss).c_str(), int(users.size()), growth(afterWarmUp.rss, end.rss).c_str(),
        growth(afterFirst.heap, end.heap).c_str(), growth(afterWarmUp.heap, end.heap).c_str());
    auto mean = [](auto from, auto to) {
        return from == to ? qint64(0) : std::accumulate(from, to, qint64(0)) / qint64(to - from);
    };
    const size_t levelCount = std::min(kLevelSamples, levelRss.size());
    const qint64 levelStart = mean(levelRss.cbegin(), levelRss.cbegin() + qsizetype(levelCount));
    const qint64 levelEnd = mean(levelRss.cend() - qsizetype(levelCount), levelRss.cend());
    if (levelCycle > 0) {
        std::printf("soak: mean rss of cycles %d to %d: %lld KiB, of the last %d: %lld KiB (%s)\n", levelCycle,
                    levelCycle + int(levelCount) - 1, (long long)levelStart, int(levelCount), (long long)levelEnd,
                    growth(levelStart, levelEnd).c_str());
        std::printf(
            "soak: from cycle %d (after %d s) to the end: rss %lld -> %lld KiB (%s), threads %d -> %d, fds %d -> %d\n",
            levelCycle, levelFrom, (long long)level.rss, (long long)end.rss, growth(level.rss, end.rss).c_str(),
            level.threads, end.threads, level.fds, end.fds);
    }
    std::printf("soak: cpu %.1f s over %.1f s wall = %.0f %% of one core (4 members and the stand-in SFU)\n", cpu, wall,
                100.0 * cpu / wall);
    EXPECT_GE(cycles, 2);
    // Against the state after the first full cycle (pools and caches warmed): no growth.
    EXPECT_LE(end.threads, afterFirst.threads + 4);  // an engine kept would add about 12
    EXPECT_LE(end.fds, afterFirst.fds + 4);
    if (total >= 300) {
        EXPECT_GE(cycles, baseCycle);
        EXPECT_LE(double(end.rss), double(base.rss) * 1.05) << "against cycle " << baseCycle;
    }
    if (levelFrom > 0) {
        // It levels off: nothing more after the first minutes.
        ASSERT_GE(levelRss.size(), 2 * kLevelSamples) << "too few cycles after " << levelFrom << " s";
        EXPECT_LE(double(levelEnd), double(levelStart) * 1.02) << "from cycle " << levelCycle;
        EXPECT_LE(end.threads, level.threads);
        EXPECT_LE(end.fds, level.fds);
    }

    // Everyone leaves; every teardown completes.
    for (auto &m : members) {
        RoomPtr room = m->room;
        test::await(room->leave());
        leavesComplete += leftCompletely(room) ? 1 : 0;
        ++leaves;
    }
    std::printf("soak: leaves complete %d of %d\n", leavesComplete, leaves);
    EXPECT_EQ(leavesComplete, leaves);
    leases.clear();
    members.clear();
}
