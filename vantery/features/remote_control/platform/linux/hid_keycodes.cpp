#include "vantery/features/remote_control/platform/linux/hid_keycodes.h"

#include <array>

namespace vantery::remote_input {

namespace {
// HID keyboard usage → input event code, as the kernel's HID driver maps them; 0 is unmapped.
constexpr std::array<std::uint8_t, 0xE8> kTable = [] {
    std::array<std::uint8_t, 0xE8> t{};
    const std::uint8_t letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (int i = 0; i < 26; ++i) t[0x04 + i] = letters[i];
    for (int i = 0; i < 10; ++i) t[0x1E + i] = std::uint8_t(2 + i);      // 1..9, 0
    const std::uint8_t row[] = {28, 1, 14, 15, 57, 12, 13, 26, 27, 43};  // 0x28..0x31
    for (int i = 0; i < 10; ++i) t[0x28 + i] = row[i];
    // 0x32 (non-US hash) stays unmapped.
    const std::uint8_t row2[] = {39, 40, 41, 51, 52, 53, 58};  // 0x33..0x39
    for (int i = 0; i < 7; ++i) t[0x33 + i] = row2[i];
    const std::uint8_t fkeys[] = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88};  // F1..F12
    for (int i = 0; i < 12; ++i) t[0x3A + i] = fkeys[i];
    // 0x46..0x48 (Print Screen/SysRq, Scroll Lock, Pause) stay unmapped.
    const std::uint8_t nav[] = {110, 102, 104, 111, 107, 109, 106, 105, 108, 103};  // 0x49..0x52
    for (int i = 0; i < 10; ++i) t[0x49 + i] = nav[i];
    const std::uint8_t pad[] = {69, 98, 55, 74, 78, 96, 79, 80, 81, 75,
                                76, 77, 71, 72, 73, 82, 83, 86, 127};  // 0x53..0x65
    for (int i = 0; i < 19; ++i) t[0x53 + i] = pad[i];
    // 0x66 (Power) stays unmapped.
    t[0x67] = 117;
    for (int i = 0; i < 12; ++i) t[0x68 + i] = std::uint8_t(183 + i);                                    // F13..F24
    const std::uint8_t edit[] = {134, 138, 130, 132, 128, 129, 131, 137, 133, 135, 136, 113, 115, 114};  // 0x74..0x81
    for (int i = 0; i < 14; ++i) t[0x74 + i] = edit[i];
    t[0x85] = 121, t[0x87] = 89, t[0x88] = 93, t[0x89] = 124, t[0x8A] = 92, t[0x8B] = 94, t[0x8C] = 95;
    t[0x90] = 122, t[0x91] = 123, t[0x92] = 90, t[0x93] = 91, t[0x94] = 85;
    const std::uint8_t mods[] = {29, 42, 56, 125, 97, 54, 100, 126};  // 0xE0..0xE7
    for (int i = 0; i < 8; ++i) t[0xE0 + i] = mods[i];
    return t;
}();
}  // namespace

std::optional<int> evdevCodeOfUsage(std::int64_t usage) {
    if ((usage >> 16) != 7) return std::nullopt;
    const std::int64_t id = usage & 0xFFFF;
    if (id >= std::int64_t(kTable.size()) || kTable[size_t(id)] == 0) return std::nullopt;
    return kTable[size_t(id)];
}

std::optional<std::int64_t> usageOfEvdevCode(int code) {
    if (code <= 0) return std::nullopt;
    for (std::int64_t usage = 0x04; usage < 0xE8; ++usage) {
        if (evdevCodeOfUsage(0x70000 + usage) == code) return 0x70000 + usage;
    }
    return std::nullopt;
}

}  // namespace vantery::remote_input
