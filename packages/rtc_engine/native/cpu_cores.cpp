/*
 * Works out how many CPUs the process may use from its scheduler affinity and the cgroup v2 quotas
 * above it. Each source gives an optional number in which nothing means no known limit, and the
 * lower of the known ones wins.
 */
#include "packages/rtc_engine/native/cpu_cores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace vantery::rtc::native {

namespace {

std::optional<long long> number(std::string_view s) {
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number: "max" and "12x" both give nothing.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::string> firstLine(const std::string &path) {
    std::ifstream f(path);
    std::string line;
    if (!f || !std::getline(f, line)) return std::nullopt;
    return line;
}

std::optional<int> lower(std::optional<int> a, std::optional<int> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

std::optional<int> affinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The 0 asks about the calling thread, whose mask may differ from that of other threads.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
    const int n = CPU_COUNT(&set);
    return n > 0 ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

int cappedCores(int offered, std::optional<int> usable) {
    const int cores = usable && *usable > 0 ? std::min(offered, *usable) : offered;
    return std::max(1, cores);
}

std::optional<int> cpuMaxCores(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = number(line.substr(0, space));
    const auto period = number(line.substr(space + 1));
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;  // "max" or unreadable
    // Rounds up: "150000 100000" gives (150000 + 99999) / 100000 = 2.
    return int(std::max<long long>(1, (*quota + *period - 1) / *period));
}

std::optional<int> cgroupQuotaCores(const std::string &cgroupRoot, std::string_view procSelfCgroup) {
    // The v2 hierarchy's line is "0::/path"; v1 controllers' lines name their controllers.
    std::string path;
    bool found = false;
    std::istringstream lines{std::string(procSelfCgroup)};
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
            found = true;
        }
    }
    if (!found || path.empty() || path.front() != '/') return std::nullopt;
    std::optional<int> cores;
    // Every level up to the root is read, since a parent's quota binds its children: "/a/b", then
    // "/a", then "/". A level without a readable cpu.max adds no limit.
    while (true) {
        const std::string dir = cgroupRoot + (path == "/" ? std::string() : path);
        if (auto line = firstLine(dir + "/cpu.max")) cores = lower(cores, cpuMaxCores(*line));
        if (path == "/") break;
        const auto slash = path.rfind('/');
        // A slash at position 0 means a top-level group, whose parent is the root; substr would
        // give an empty path there and the loop would not end.
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    return cores;
}

std::optional<int> usableCores() {
    std::ifstream f("/proc/self/cgroup");
    std::stringstream text;
    text << f.rdbuf();
    return lower(affinityCores(), cgroupQuotaCores("/sys/fs/cgroup", text.str()));
}

}  // namespace vantery::rtc::native
