/*
 * Advances four independent SHA-512 states in step, each message owning one 64-bit lane of every
 * AVX2 register. The states are transposed into eight vectors, one per state word, run through the
 * compression block by block, and transposed back at the end. Padding, the initial state and the
 * digest's byte order are left to the caller, who passes whole blocks only. There is no scalar
 * fallback, so sha512LanesAvailable must have returned true before sha512Lanes is called.
 */
#include "vantery/core/local_db/cipher/sha512_lanes.h"

#include <immintrin.h>

#include <cstring>

// Enables AVX2 per function, so the file builds without a global AVX2 flag. The small helpers
// carry it as well, since they use the same instructions and must be inlinable into compress.
#define VTY_SHA_TARGET __attribute__((target("avx2")))

namespace vantery::local_db::cipher_detail {

namespace {

// SHA-512's round constants, one per round; the same value is broadcast to all four lanes.
constexpr std::uint64_t kRound[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

template <int N>
VTY_SHA_TARGET inline __m256i rotr(__m256i x) {
    // AVX2 has no 64-bit rotate, so two shifts are joined. N must lie in 1 to 63: rotr<1> of 1
    // gives 0 from the right shift and the top bit from the left shift by 63.
    return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
}

VTY_SHA_TARGET inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
VTY_SHA_TARGET inline __m256i eor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// Word t of each lane's block, read big-endian.
VTY_SHA_TARGET inline __m256i loadWord(const std::uint8_t *const *block, std::size_t t) {
    std::uint64_t w[kShaLanes];
    for (std::size_t l = 0; l < kShaLanes; ++l) {
        // memcpy because a message may start at any address, aligned or not.
        std::memcpy(&w[l], block[l] + 8 * t, 8);
        // x86 loads little-endian while SHA-512 words are big-endian: bytes 00 00 00 00 00 00 00
        // 01 must become 1.
        w[l] = __builtin_bswap64(w[l]);
    }
    // The arguments run from the highest lane to the lowest, so message 0 lands in lane 0, the
    // order in which the states are loaded and stored.
    return _mm256_set_epi64x(std::int64_t(w[3]), std::int64_t(w[2]), std::int64_t(w[1]), std::int64_t(w[0]));
}

// Runs one block of each lane through the 80 rounds and updates `h` in place.
VTY_SHA_TARGET void compress(__m256i *h, const std::uint8_t *const *block) {
    // A ring of the last 16 schedule words replaces the full 80, since no word depends on one
    // further back than 16.
    __m256i w[16];
    for (std::size_t t = 0; t < 16; ++t) {
        w[t] = loadWord(block, t);
    }
    __m256i a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 80; ++t) {
        __m256i wt;
        if (t < 16) {
            wt = w[t];
        } else {
            // Indices wrap modulo 16. At t = 20 the words 5, 18, 4 and 13 are needed, found in
            // slots 5, 2, 4 and 13.
            const __m256i w15 = w[(t - 15) & 15];
            const __m256i w2 = w[(t - 2) & 15];
            const __m256i s0 = eor(eor(rotr<1>(w15), rotr<8>(w15)), _mm256_srli_epi64(w15, 7));
            const __m256i s1 = eor(eor(rotr<19>(w2), rotr<61>(w2)), _mm256_srli_epi64(w2, 6));
            // Slot t & 15 still holds word t - 16 here; it is overwritten only after this sum has
            // used it.
            wt = add(add(w[t & 15], s0), add(w[(t - 7) & 15], s1));
            w[t & 15] = wt;
        }
        const __m256i bigS1 = eor(eor(rotr<14>(e), rotr<18>(e)), rotr<41>(e));
        // andnot inverts its first operand, so each bit comes from f where e is 1 and from g where
        // e is 0.
        const __m256i ch = eor(_mm256_and_si256(e, f), _mm256_andnot_si256(e, g));
        const __m256i t1 = add(add(add(hh, bigS1), add(ch, _mm256_set1_epi64x(std::int64_t(kRound[t])))), wt);
        const __m256i bigS0 = eor(eor(rotr<28>(a), rotr<34>(a)), rotr<39>(a));
        // The majority of each bit: with a = 1, b = 0, c = 1 the first term is 0 and the second is
        // 1, giving 1.
        const __m256i maj = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)));
        const __m256i t2 = add(bigS0, maj);
        // The shift runs from the last variable to the first, so each is read before it is
        // replaced; e in particular needs d before d takes c.
        hh = g;
        g = f;
        f = e;
        e = add(d, t1);
        d = c;
        c = b;
        b = a;
        a = add(t1, t2);
    }
    // Adding the block's input state gives the chaining value from which the next block starts.
    h[0] = add(h[0], a);
    h[1] = add(h[1], b);
    h[2] = add(h[2], c);
    h[3] = add(h[3], d);
    h[4] = add(h[4], e);
    h[5] = add(h[5], f);
    h[6] = add(h[6], g);
    h[7] = add(h[7], hh);
}

VTY_SHA_TARGET void sha512LanesAvx2(std::uint64_t (*state)[8], const std::uint8_t *const *data, std::size_t blocks) {
    __m256i h[8];
    for (int i = 0; i < 8; ++i) {
        // Gathers word i of all four states into one vector, message 0 in the lowest lane.
        h[i] = _mm256_set_epi64x(std::int64_t(state[3][i]), std::int64_t(state[2][i]), std::int64_t(state[1][i]),
                                 std::int64_t(state[0][i]));
    }
    // With `blocks` 0 the loop is skipped and the states are written back unchanged.
    for (std::size_t n = 0; n < blocks; ++n) {
        const std::uint8_t *block[kShaLanes];
        for (std::size_t l = 0; l < kShaLanes; ++l) {
            // All lanes advance together, so the four messages must have the same number of
            // blocks; block 2 starts at byte 256 of each.
            block[l] = data[l] + 128 * n;
        }
        compress(h, block);
    }
    for (int i = 0; i < 8; ++i) {
        // The aligned store below faults on an address that is not a multiple of 32.
        alignas(32) std::uint64_t out[kShaLanes];
        _mm256_store_si256(reinterpret_cast<__m256i *>(out), h[i]);
        for (std::size_t l = 0; l < kShaLanes; ++l) {
            state[l][i] = out[l];
        }
    }
}

}  // namespace

bool sha512LanesAvailable() {
    // The processor is queried on the first call only; initialization of a local static is
    // thread-safe.
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

void sha512Lanes(std::uint64_t (*state)[8], const std::uint8_t *const *data, std::size_t blocks) {
    sha512LanesAvx2(state, data, blocks);
}

}  // namespace vantery::local_db::cipher_detail
