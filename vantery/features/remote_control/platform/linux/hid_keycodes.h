#pragma once

#include <cstdint>
#include <optional>

namespace vantery::remote_input {

// The Linux input event code of a physical key (HID usage page 7); none for keys the host
// never types: no usage, Print Screen/SysRq, Scroll Lock, Pause, Power and the non-US hash.
std::optional<int> evdevCodeOfUsage(std::int64_t usage);

}  // namespace vantery::remote_input
