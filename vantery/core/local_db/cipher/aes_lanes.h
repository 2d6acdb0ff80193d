#pragma once

// AES-256-CBC encryption of several pages at once with the processor's AES instructions.
// CBC encrypts one block after another, and one chain leaves the AES unit waiting for each
// block's result; chains of different pages interleaved keep it busy. Output is exactly that
// of OpenSSL's AES-256-CBC without padding. Internal to this library.

#include <cstddef>
#include <cstdint>

namespace vantery::local_db::cipher_detail {

// The 15 round keys of an AES-256 encryption key.
struct AesEncryptKeys {
    alignas(16) std::uint8_t rounds[15 * 16] = {};
};

constexpr std::size_t kMostCbcLanes = 8;

// Whether this processor has the AES instructions the functions below need.
bool aesLanesAvailable();

// Expands a 32-byte key. Only when aesLanesAvailable().
void expandAesKey(const std::uint8_t *key, AesEncryptKeys &out);

// Encrypts `lanes` (1 to kMostCbcLanes) independent buffers of `length` bytes (a multiple of
// 16): in[i] under iv[i] into out[i], which may be in[i] itself. Only when aesLanesAvailable().
void aesCbcEncryptLanes(const AesEncryptKeys &keys, std::size_t lanes, const std::uint8_t *const *iv,
                        const std::uint8_t *const *in, std::uint8_t *const *out, std::size_t length);

}  // namespace vantery::local_db::cipher_detail
