#pragma once

#include <cstdint>
#include <optional>

namespace vantery::remote_input {

// The Linux input event code of a physical key (HID usage page 7); none for keys the host
// never types: no usage, Print Screen/SysRq, Scroll Lock, Pause, Power and the non-US hash.
std::optional<int> evdevCodeOfUsage(std::int64_t usage);
// The HID usage of a physical key by its input event code (the viewer reads X key codes - 8).
std::optional<std::int64_t> usageOfEvdevCode(int code);

}  // namespace vantery::remote_input
