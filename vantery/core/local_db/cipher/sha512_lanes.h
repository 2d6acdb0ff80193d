#pragma once

// SHA-512 of four messages side by side with the processor's 256-bit integer instructions.
// One SHA-512 chain waits on each of its additions; four chains in the lanes of one register
// keep the processor busy, which is what a page's HMAC (33 compressions of 128 bytes, most of
// a commit's CPU) needs. The digests are exactly SHA-512's. Internal to this library.

#include <cstddef>
#include <cstdint>

namespace vantery::local_db::cipher_detail {

constexpr std::size_t kShaLanes = 4;

// Whether this processor has the instructions sha512Lanes needs.
bool sha512LanesAvailable();

// Runs `blocks` 128-byte blocks of each of four messages (data[i], blocks * 128 bytes) through
// SHA-512's compression, from and into state[i]. Only when sha512LanesAvailable().
void sha512Lanes(std::uint64_t (*state)[8], const std::uint8_t *const *data, std::size_t blocks);

}  // namespace vantery::local_db::cipher_detail
