/*
 * Encrypts up to eight independent CBC buffers in step, using AES instructions. expandAesKey
 * prepares the round keys once, and aesCbcEncryptLanes hands them to a loop compiled for the exact
 * lane count. The lanes share only those keys; each has its own IV and chain. aesLanesAvailable
 * must have returned true first, since the other functions execute instructions a processor may
 * lack.
 */
#include "vantery/core/local_db/cipher/aes_lanes.h"

#include <openssl/crypto.h>

#include <immintrin.h>

// Enables the AES intrinsics for the marked functions alone, so the rest of the program needs no
// special compiler flags.
#define VTY_AES_TARGET __attribute__((target("aes,sse2")))

namespace vantery::local_db::cipher_detail {

namespace {

// The two halves of a step of the AES-256 key schedule.
VTY_AES_TARGET inline __m128i aesScheduleEven(__m128i previous, __m128i assist) {
    // Copies the top word to all four: the last key word, substituted, rotated and mixed with the
    // round constant.
    assist = _mm_shuffle_epi32(assist, 0xff);
    // Three shift-and-XOR steps turn words (a, b, c, d) into (a, a^b, a^b^c, a^b^c^d), the running
    // XOR the key schedule needs.
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    return _mm_xor_si128(previous, assist);
}

VTY_AES_TARGET inline __m128i aesScheduleOdd(__m128i even, __m128i previous) {
    // Selects word 2 instead, which is substituted but neither rotated nor mixed with a constant,
    // as AES-256 requires for every other round key.
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa);
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    return _mm_xor_si128(previous, assist);
}

template <std::size_t N>
VTY_AES_TARGET void aesCbcEncryptN(const AesEncryptKeys &keys, const std::uint8_t *const *iv,
                                   const std::uint8_t *const *in, std::uint8_t *const *out, std::size_t length) {
    __m128i k[15];
    for (int i = 0; i < 15; ++i) {
        // The aligned load relies on the alignas(16) of AesEncryptKeys::rounds.
        k[i] = _mm_load_si128(reinterpret_cast<const __m128i *>(keys.rounds + 16 * i));
    }
    __m128i chain[N];
    for (std::size_t l = 0; l < N; ++l) {
        chain[l] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv[l]));
    }
    // Runs in whole blocks: a length of 20 would process two and touch 32 bytes.
    for (std::size_t at = 0; at < length; at += 16) {
#pragma GCC unroll 8
        for (std::size_t l = 0; l < N; ++l) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in[l] + at));
            chain[l] = _mm_xor_si128(_mm_xor_si128(block, chain[l]), k[0]);
        }
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
            for (std::size_t l = 0; l < N; ++l) {
                chain[l] = _mm_aesenc_si128(chain[l], k[r]);
            }
        }
#pragma GCC unroll 8
        for (std::size_t l = 0; l < N; ++l) {
            chain[l] = _mm_aesenclast_si128(chain[l], k[14]);
            // The block was loaded before this store, so out may equal in; the ciphertext stays in
            // chain for the next block.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out[l] + at), chain[l]);
        }
    }
    // A plain memset just before returning could be optimised away, leaving key material on the
    // stack.
    OPENSSL_cleanse(k, sizeof k);
    OPENSSL_cleanse(chain, sizeof chain);
}

}  // namespace

bool aesLanesAvailable() {
    static const bool available = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return available;
}

VTY_AES_TARGET void expandAesKey(const std::uint8_t *key, AesEncryptKeys &out) {
    __m128i k[15];
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
    k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
    // The round constant must be an immediate.
#define VTY_AES_STEP(i, rcon)                                                    \
    k[i] = aesScheduleEven(k[i - 2], _mm_aeskeygenassist_si128(k[i - 1], rcon)); \
    if (i + 1 < 15) {                                                            \
        k[i + 1] = aesScheduleOdd(k[i], k[i - 1]);                               \
    }
    // Step 2 makes k[2] from k[0] and k[1], then k[3] from k[1] and k[2]. Step 14 makes only
    // k[14], the last of the 15.
    VTY_AES_STEP(2, 0x01)
    VTY_AES_STEP(4, 0x02)
    VTY_AES_STEP(6, 0x04)
    VTY_AES_STEP(8, 0x08)
    VTY_AES_STEP(10, 0x10)
    VTY_AES_STEP(12, 0x20)
    VTY_AES_STEP(14, 0x40)
#undef VTY_AES_STEP
    for (int i = 0; i < 15; ++i) {
        _mm_store_si128(reinterpret_cast<__m128i *>(out.rounds + 16 * i), k[i]);
    }
    OPENSSL_cleanse(k, sizeof k);
}

void aesCbcEncryptLanes(const AesEncryptKeys &keys, std::size_t lanes, const std::uint8_t *const *iv,
                        const std::uint8_t *const *in, std::uint8_t *const *out, std::size_t length) {
    switch (lanes) {
        case 1: return aesCbcEncryptN<1>(keys, iv, in, out, length);
        case 2: return aesCbcEncryptN<2>(keys, iv, in, out, length);
        case 3: return aesCbcEncryptN<3>(keys, iv, in, out, length);
        case 4: return aesCbcEncryptN<4>(keys, iv, in, out, length);
        case 5: return aesCbcEncryptN<5>(keys, iv, in, out, length);
        case 6: return aesCbcEncryptN<6>(keys, iv, in, out, length);
        case 7: return aesCbcEncryptN<7>(keys, iv, in, out, length);
        case 8: return aesCbcEncryptN<8>(keys, iv, in, out, length);
        // Any other count, zero included, writes nothing and reports nothing, so the caller must
        // keep it in range.
        default: return;
    }
}

}  // namespace vantery::local_db::cipher_detail
