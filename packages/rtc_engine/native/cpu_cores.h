#pragma once

// How many CPUs this process may really use. The video codecs size their worker threads by the
// machine's online cores, which is too many for a process pinned to a few CPUs or held by a
// cgroup quota: their threads then busy-wait for each other and starve the rest of the call.

#include <optional>
#include <string>
#include <string_view>

namespace vantery::rtc::native {

// The cores a codec may use: `offered` (what the library detected), lowered to `usable` when
// that is known, and at least 1.
int cappedCores(int offered, std::optional<int> usable);

// A cgroup v2 cpu.max line ("150000 100000", "max 100000") as a number of CPUs, rounded up;
// nothing when unlimited or unreadable.
std::optional<int> cpuMaxCores(std::string_view line);

// The tightest cpu.max quota on the way from this process's cgroup v2 group up to the root,
// under `cgroupRoot` (normally /sys/fs/cgroup), given the text of /proc/self/cgroup.
std::optional<int> cgroupQuotaCores(const std::string &cgroupRoot, std::string_view procSelfCgroup);

// The CPUs of this process's affinity mask, lowered to its cgroup's quota; nothing when
// neither can be read.
std::optional<int> usableCores();

}  // namespace vantery::rtc::native
