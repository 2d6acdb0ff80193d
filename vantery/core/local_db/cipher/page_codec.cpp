// The page HMAC runs on SHA512_CTX states copied by value: OpenSSL 3's EVP digest and MAC
// contexts allocate on every re-initialisation, and this runs for every page read and written.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "vantery/core/local_db/cipher/page_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "vantery/core/local_db/cipher/aes_lanes.h"
#include "vantery/core/local_db/cipher/page_workers.h"
#include "vantery/core/local_db/cipher/sha512_lanes.h"

namespace vantery::local_db {

namespace {

// These three values feed the derivation of the MAC key in setSalt, so changing one gives every
// page a different HMAC and makes pages already stored fail verify.
constexpr int kHmacKeySize = 32;
constexpr int kHmacKdfIterations = 2;
constexpr std::uint8_t kHmacSaltMask = 0x3a;
constexpr char kSqliteHeader[16] = "SQLite format 3";  // with its terminating zero: 16 bytes

// Page 1 begins with the salt in the clear, so its encryption and its HMAC both skip the first
// kSaltSize bytes; every other page is processed from offset 0.
int encryptedStart(std::uint32_t pgno) { return pgno == 1 ? PageCodec::kSaltSize : 0; }

// An AES-256-CBC context without padding, keyed for encryption or decryption; null on failure.
EVP_CIPHER_CTX *keyedContext(const std::uint8_t *key, bool encrypt) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // With padding off, EVP_DecryptUpdate hands back every whole block at once. With it on, the
    // last block would be held back and the length check in decryptWith would reject the page.
    if (ctx && (EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
                EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

}  // namespace

PageCodec::PageCodec(const std::uint8_t (&key)[kKeySize]) {
    // The atomic counter gives each codec in the process its own number, starting at 1, even when
    // codecs are constructed on several threads.
    static std::atomic<std::uint64_t> serials = 0;
    serial_ = ++serials;
    std::memcpy(key_, key, kKeySize);
    encrypt_ = EVP_CIPHER_CTX_new();
    decrypt_ = EVP_CIPHER_CTX_new();
    // An early return leaves before valid_ is set, which the other methods test before using the
    // key. The destructor still runs and accepts a null context.
    if (!encrypt_ || !decrypt_) {
        return;
    }
    // Keys are set once; each page only swaps in its IV.
    if (EVP_EncryptInit_ex(encrypt_, EVP_aes_256_cbc(), nullptr, key_, nullptr) != 1 ||
        EVP_DecryptInit_ex(decrypt_, EVP_aes_256_cbc(), nullptr, key_, nullptr) != 1) {
        return;
    }
    EVP_CIPHER_CTX_set_padding(encrypt_, 0);
    EVP_CIPHER_CTX_set_padding(decrypt_, 0);
    // Whether lanesKeys_ is null is what encryptPages later tests to choose between the
    // side-by-side path and sealing page by page through EVP.
    if (cipher_detail::aesLanesAvailable()) {
        lanesKeys_ = std::make_unique<cipher_detail::AesEncryptKeys>();
        cipher_detail::expandAesKey(key_, *lanesKeys_);
    }
    valid_ = true;
}

// Only contexts that were given back are in spareEncryptors_, so no encryptPages call may still be
// running when the codec is destroyed.
PageCodec::~PageCodec() {
    for (EVP_CIPHER_CTX *ctx : spareEncryptors_) {
        EVP_CIPHER_CTX_free(ctx);
    }
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
    OPENSSL_cleanse(key_, sizeof key_);
    if (lanesKeys_) {
        OPENSSL_cleanse(lanesKeys_.get(), sizeof *lanesKeys_);
    }
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
}

// Derives the MAC key from key_ and the salt, then keeps only the two hash states built from it.
// It rewrites inner_ and outer_ without a lock, so it must not overlap with sealing or verifying
// on the same codec.
bool PageCodec::setSalt(const std::uint8_t *salt) {
    if (!valid_) {
        return false;
    }
    std::uint8_t macSalt[kSaltSize];
    for (int i = 0; i < kSaltSize; ++i) {
        // The masked salt goes only into the derivation; salt_ keeps the unmasked bytes, which
        // seal writes to page 1. A salt byte of 0x10 becomes 0x2a here.
        macSalt[i] = salt[i] ^ kHmacSaltMask;
    }
    std::uint8_t macKey[kHmacKeySize];
    bool ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(key_), kKeySize, macSalt, kSaltSize, kHmacKdfIterations,
                                EVP_sha512(), kHmacKeySize, macKey) == 1;
    if (ok) {
        // HMAC's inner and outer states after the padded key block, reused for every page.
        std::uint8_t block[SHA512_CBLOCK];
        std::memset(block, 0x36, sizeof block);
        // HMAC pads a short key with zeros to a full block, so the bytes after the 32 key bytes
        // simply stay 0x36, and 0x5c in the outer block.
        for (int i = 0; i < kHmacKeySize; ++i) {
            block[i] ^= macKey[i];
        }
        ok = SHA512_Init(&inner_) == 1 && SHA512_Update(&inner_, block, sizeof block) == 1;
        std::memset(block, 0x5c, sizeof block);
        for (int i = 0; i < kHmacKeySize; ++i) {
            block[i] ^= macKey[i];
        }
        ok = ok && SHA512_Init(&outer_) == 1 && SHA512_Update(&outer_, block, sizeof block) == 1;
        OPENSSL_cleanse(block, sizeof block);
    }
    OPENSSL_cleanse(macKey, sizeof macKey);
    if (!ok) {
        // The states may already be half replaced at this point, so an earlier salt cannot stay in
        // use either; sealing and verifying refuse until a setSalt succeeds.
        hasSalt_ = false;
        return false;
    }
    std::memcpy(salt_, salt, kSaltSize);
    hasSalt_ = true;
    return true;
}

bool PageCodec::newSalt() {
    std::uint8_t salt[kSaltSize];
    return RAND_bytes(salt, kSaltSize) == 1 && setSalt(salt);
}

// Computes HMAC-SHA512 over the bytes followed by the page number, so a valid page copied to
// another page's place no longer verifies. Works on a copy of the prepared states, so concurrent
// calls do not disturb each other. `out` receives 64 bytes.
bool PageCodec::mac(std::uint32_t pgno, const std::uint8_t *from, std::size_t length, std::uint8_t *out) const {
    // Little-endian whatever the host's byte order: page 258 gives the bytes 2, 1, 0, 0. macLanes
    // must produce the same order.
    const std::uint8_t pageNumber[4] = {std::uint8_t(pgno), std::uint8_t(pgno >> 8), std::uint8_t(pgno >> 16),
                                        std::uint8_t(pgno >> 24)};
    SHA512_CTX ctx = inner_;
    std::uint8_t innerDigest[SHA512_DIGEST_LENGTH];
    bool ok = SHA512_Update(&ctx, from, length) == 1 && SHA512_Update(&ctx, pageNumber, sizeof pageNumber) == 1 &&
              SHA512_Final(innerDigest, &ctx) == 1;
    ctx = outer_;
    ok = ok && SHA512_Update(&ctx, innerDigest, sizeof innerDigest) == 1 && SHA512_Final(out, &ctx) == 1;
    OPENSSL_cleanse(&ctx, sizeof ctx);
    return ok;
}

namespace {

// Big-endian, as SHA-512 wants its lengths and digests: 0x0102 ends up as six zero bytes, then 1,
// then 2.
void putBe64(std::uint8_t *out, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        out[i] = std::uint8_t(v);
        v >>= 8;
    }
}

// The padded last blocks of a message of `total` bytes whose last `tail` bytes are in `at`:
// how many blocks (one or two) were written to `blocks`.
std::size_t finalBlocks(const std::uint8_t *at, std::size_t tail, std::uint64_t total, std::uint8_t *blocks) {
    // The padding needs one marker byte and a 16-byte length. A tail of 111 bytes just fits one
    // block (111 + 17 = 128); 112 bytes need a second.
    const std::size_t count = tail + 1 + 16 <= SHA512_CBLOCK ? 1 : 2;
    std::memset(blocks, 0, count * SHA512_CBLOCK);
    std::memcpy(blocks, at, tail);
    blocks[tail] = 0x80;
    // The length is counted in bits and fills the last 8 bytes; the upper half of the 16-byte
    // field stays zero from the memset.
    putBe64(blocks + count * SHA512_CBLOCK - 8, total * 8);
    return count;
}

}  // namespace

// Gives the same result as mac for kShaLanes pages at once, all of the same length. The caller
// must fill every lane, and must keep page 1 out because its authenticated part is shorter.
void PageCodec::macLanes(const std::uint32_t *pgnos, const std::uint8_t *const *from, std::size_t length,
                         std::uint8_t *const *out) const {
    using cipher_detail::kShaLanes;
    std::uint64_t state[kShaLanes][8];
    for (auto &lane : state) {
        // Copying only the chaining words is enough because inner_ has absorbed exactly one full
        // block, so no bytes are waiting in its buffer.
        std::memcpy(lane, inner_.h, sizeof lane);
    }
    const std::size_t whole = length / SHA512_CBLOCK;
    cipher_detail::sha512Lanes(state, from, whole);
    // The rest of each page, then its page number, padded; the key block came first.
    const std::size_t rest = length - whole * SHA512_CBLOCK;
    // At most 127 bytes are left over, plus 4 of page number: 131 bytes, which with padding fill
    // two blocks.
    std::uint8_t tails[kShaLanes][2 * SHA512_CBLOCK + 4];
    const std::uint8_t *tailAt[kShaLanes];
    std::size_t blocks = 0;
    for (std::size_t l = 0; l < kShaLanes; ++l) {
        std::uint8_t message[SHA512_CBLOCK + 4];
        std::memcpy(message, from[l] + whole * SHA512_CBLOCK, rest);
        for (int b = 0; b < 4; ++b) {
            message[rest + std::size_t(b)] = std::uint8_t(pgnos[l] >> (8 * b));
        }
        // The total includes the key block already absorbed into the state. As every lane has the
        // same length, `blocks` comes out the same for each.
        blocks = finalBlocks(message, rest + 4, SHA512_CBLOCK + length + 4, tails[l]);
        tailAt[l] = tails[l];
    }
    cipher_detail::sha512Lanes(state, tailAt, blocks);
    // The outer hash: the key block, then the inner digest.
    std::uint8_t outerBlock[kShaLanes][SHA512_CBLOCK];
    const std::uint8_t *outerAt[kShaLanes];
    for (std::size_t l = 0; l < kShaLanes; ++l) {
        std::uint8_t digest[SHA512_DIGEST_LENGTH];
        for (int i = 0; i < 8; ++i) {
            putBe64(digest + 8 * i, state[l][i]);
        }
        // A 64-byte digest plus 17 bytes of padding takes 81 bytes, so the outer message always
        // ends in a single block; its total is 128 + 64 = 192 bytes.
        finalBlocks(digest, sizeof digest, SHA512_CBLOCK + sizeof digest, outerBlock[l]);
        outerAt[l] = outerBlock[l];
        // The inner result has to be written to `digest` before this line, which reuses the lane's
        // state for the outer hash.
        std::memcpy(state[l], outer_.h, sizeof state[l]);
        OPENSSL_cleanse(digest, sizeof digest);
    }
    cipher_detail::sha512Lanes(state, outerAt, 1);
    for (std::size_t l = 0; l < kShaLanes; ++l) {
        for (int i = 0; i < 8; ++i) {
            putBe64(out[l] + 8 * i, state[l][i]);
        }
    }
    OPENSSL_cleanse(state, sizeof state);
    OPENSSL_cleanse(tails, sizeof tails);
    OPENSSL_cleanse(outerBlock, sizeof outerBlock);
}

// Takes the next unused slice of the pool, so no slice is handed out twice. ivPool_ and ivUsed_
// have no lock, so this belongs on one thread at a time. If the refill fails, ivUsed_ is unchanged
// and the next call tries again.
bool PageCodec::nextIv(std::uint8_t *iv) {
    // IVs are public; drawing them in batches saves most of the cost of a random call per page.
    if (ivUsed_ + kIvSize > int(sizeof ivPool_)) {
        if (RAND_bytes(ivPool_, sizeof ivPool_) != 1) {
            return false;
        }
        ivUsed_ = 0;
    }
    std::memcpy(iv, ivPool_ + ivUsed_, kIvSize);
    ivUsed_ += kIvSize;
    return true;
}

// Encrypts one page and then authenticates it. The IV must already be in `stored` at kIvOffset;
// the context keeps its key and takes only that IV.
bool PageCodec::seal(EVP_CIPHER_CTX *ctx, std::uint32_t pgno, const std::uint8_t *plain, std::uint8_t *stored) {
    const int start = encryptedStart(pgno);
    int produced = 0;
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, stored + kIvOffset) != 1 ||
        EVP_EncryptUpdate(ctx, stored + start, &produced, plain + start, kIvOffset - start) != 1 ||
        produced != kIvOffset - start) {
        return false;
    }
    // The HMAC covers the ciphertext and the IV behind it, so it has to come after the encryption,
    // and verify can reject a page without decrypting it.
    if (!mac(pgno, stored + start, std::size_t(kHmacOffset - start), stored + kHmacOffset)) {
        return false;
    }
    if (pgno == 1) {
        // The salt lies outside the HMAC's input, but a changed salt leads to another MAC key, so
        // the page would still fail to verify.
        std::memcpy(stored, salt_, kSaltSize);
    }
    return true;
}

// The lock covers only the list; creating and keying a new context happens outside it. The result
// can be null, and a taken context must go back through giveBackEncryptor.
EVP_CIPHER_CTX *PageCodec::takeEncryptor() {
    {
        std::lock_guard lock(spareMutex_);
        if (!spareEncryptors_.empty()) {
            EVP_CIPHER_CTX *ctx = spareEncryptors_.back();
            spareEncryptors_.pop_back();
            return ctx;
        }
    }
    return keyedContext(key_, true);
}

void PageCodec::giveBackEncryptor(EVP_CIPHER_CTX *ctx) {
    std::lock_guard lock(spareMutex_);
    spareEncryptors_.push_back(ctx);
}

// Seals `count` pages lying `stride` bytes apart in both buffers. It uses encrypt_ and the IV pool
// without a lock, so one codec runs one such call at a time. After a false return, `stored` may be
// partly written.
bool PageCodec::encryptPages(std::size_t count, const std::uint32_t *pgnos, const std::uint8_t *plain,
                             std::uint8_t *stored, std::size_t stride, const RangeStep *afterSealed,
                             const ReadyStep *ready) {
    if (!valid_ || !hasSalt_) {
        return false;
    }
    // IVs are drawn here, in page order; the threads only encrypt and authenticate.
    for (std::size_t i = 0; i < count; ++i) {
        if (!nextIv(stored + i * stride + kIvOffset)) {
            return false;
        }
    }
    auto sealRange = [&](EVP_CIPHER_CTX *ctx, std::size_t from, std::size_t to) {
        if (!lanesKeys_) {
            for (std::size_t i = from; i < to; ++i) {
                if (!seal(ctx, pgnos[i], plain + i * stride, stored + i * stride)) {
                    return false;
                }
            }
            // Runs once per range, on the thread that sealed it, and only when all its pages
            // succeeded; its own false result fails the range.
            return !afterSealed || (*afterSealed)(from, to);
        }
        // Up to eight pages encrypted side by side, then each authenticated; page 1, whose
        // salt shortens what is encrypted, on its own.
        for (std::size_t i = from; i < to;) {
            if (pgnos[i] == 1) {
                if (!seal(ctx, pgnos[i], plain + i * stride, stored + i * stride)) {
                    return false;
                }
                ++i;
                continue;
            }
            const std::uint8_t *ivs[cipher_detail::kMostCbcLanes];
            const std::uint8_t *ins[cipher_detail::kMostCbcLanes];
            std::uint8_t *outs[cipher_detail::kMostCbcLanes];
            std::size_t lanes = 0;
            const std::size_t first = i;
            // Stops at the end of the range, at a full set of lanes or before page 1, which the
            // next turn of the outer loop seals alone. The page at `first` is not page 1, so at
            // least one lane is filled.
            for (; i < to && lanes < cipher_detail::kMostCbcLanes && pgnos[i] != 1; ++i, ++lanes) {
                ivs[lanes] = stored + i * stride + kIvOffset;
                ins[lanes] = plain + i * stride;
                outs[lanes] = stored + i * stride;
            }
            cipher_detail::aesCbcEncryptLanes(*lanesKeys_, lanes, ivs, ins, outs, std::size_t(kIvOffset));
            std::size_t j = first;
            if (cipher_detail::sha512LanesAvailable()) {
                // Only full groups go to macLanes; with kShaLanes + 1 pages, one group is hashed
                // together and the last page goes through mac below.
                for (; j + cipher_detail::kShaLanes <= i; j += cipher_detail::kShaLanes) {
                    const std::uint8_t *pages[cipher_detail::kShaLanes];
                    std::uint8_t *macs[cipher_detail::kShaLanes];
                    for (std::size_t l = 0; l < cipher_detail::kShaLanes; ++l) {
                        pages[l] = stored + (j + l) * stride;
                        macs[l] = stored + (j + l) * stride + kHmacOffset;
                    }
                    macLanes(pgnos + j, pages, std::size_t(kHmacOffset), macs);
                }
            }
            for (; j < i; ++j) {
                if (!mac(pgnos[j], stored + j * stride, std::size_t(kHmacOffset), stored + j * stride + kHmacOffset)) {
                    return false;
                }
            }
        }
        return !afterSealed || (*afterSealed)(from, to);
    };
    // A page costs about 7 us (SHA-512 most of it) and waking a helper thread a few: the 20
    // pages of a send are shared with one helper, a bulk commit's with every one, in ranges of
    // at least four pages encrypted side by side. The caller claims ranges itself, so a
    // helper that is slow to wake costs nothing.
    constexpr std::size_t kFewestPagesPerRange = 4;
    constexpr std::size_t kPagesPerHelper = 16;
    const unsigned workers = cipher_detail::sharedWorkers();
    // Below eight pages two ranges of four cannot be formed. This return also keeps `workers` at 1
    // or more for the clamp below, whose lower bound is 1.
    if (count < 2 * kFewestPagesPerRange || workers == 0) {
        return sealRange(encrypt_, 0, count) && (!ready || (*ready)(count));
    }
    const auto helpers = unsigned(std::clamp<std::size_t>(count / kPagesPerHelper, 1, workers));
    const std::size_t threads = std::size_t(helpers) + 1;
    // Rounds up so that the threads cover all pages. Eight pages give 8 / 16 = 0, raised to one
    // helper, so two threads and (8 + 1) / 2 = 4 pages per range.
    const std::size_t perRange =
        std::clamp<std::size_t>((count + threads - 1) / threads, kFewestPagesPerRange, cipher_detail::kMostCbcLanes);
    const std::function<bool(std::size_t, std::size_t)> work = [&](std::size_t from, std::size_t to) {
        // An EVP context carries the IV and chaining state of the page in progress, so each
        // running range needs its own.
        EVP_CIPHER_CTX *ctx = takeEncryptor();
        if (!ctx) {
            return false;
        }
        const bool done = sealRange(ctx, from, to);
        // Goes back after a failure too: the next seal sets a new IV, which restarts the chaining.
        giveBackEncryptor(ctx);
        return done;
    };
    // `work` refers to locals of this call, so it must not run after shareWorkInOrder has
    // returned.
    return cipher_detail::shareWorkInOrder(count, perRange, work, ready, helpers);
}

// Failed means the check could not be carried out, such as before a salt is set; BadPage means it
// ran and the HMAC differs.
PageCodec::Result PageCodec::verify(std::uint32_t pgno, const std::uint8_t *stored) const {
    if (!valid_ || !hasSalt_) {
        return Result::Failed;
    }
    const int start = encryptedStart(pgno);
    std::uint8_t expected[kHmacSize];
    if (!mac(pgno, stored + start, std::size_t(kHmacOffset - start), expected)) {
        return Result::Failed;
    }
    return CRYPTO_memcmp(expected, stored + kHmacOffset, kHmacSize) == 0 ? Result::Ok : Result::BadPage;
}

// Fills results[i] for stored[i], collecting pages until a full group can be hashed together.
// laneOf remembers each lane's index, since page 1 may be skipped in between.
void PageCodec::verifyPages(std::size_t count, const std::uint32_t *pgnos, const std::uint8_t *const *stored,
                            Result *results) const {
    using cipher_detail::kShaLanes;
    std::size_t laneOf[kShaLanes];
    std::uint32_t lanePgnos[kShaLanes];
    const std::uint8_t *lanePages[kShaLanes];
    std::size_t lanes = 0;
    const bool laned = valid_ && hasSalt_ && cipher_detail::sha512LanesAvailable();
    for (std::size_t i = 0; i < count; ++i) {
        // Page 1, whose salt shortens what is authenticated, on its own.
        if (!laned || pgnos[i] == 1) {
            results[i] = verify(pgnos[i], stored[i]);
            continue;
        }
        laneOf[lanes] = i;
        lanePgnos[lanes] = pgnos[i];
        lanePages[lanes] = stored[i];
        if (++lanes < kShaLanes) {
            continue;
        }
        std::uint8_t expected[kShaLanes][kHmacSize];
        std::uint8_t *macs[kShaLanes];
        for (std::size_t l = 0; l < kShaLanes; ++l) {
            macs[l] = expected[l];
        }
        macLanes(lanePgnos, lanePages, std::size_t(kHmacOffset), macs);
        for (std::size_t l = 0; l < kShaLanes; ++l) {
            results[laneOf[l]] =
                CRYPTO_memcmp(expected[l], lanePages[l] + kHmacOffset, kHmacSize) == 0 ? Result::Ok : Result::BadPage;
        }
        lanes = 0;
    }
    // Fewer than kShaLanes pages remain, too few for macLanes, so each is checked alone.
    for (std::size_t l = 0; l < lanes; ++l) {
        results[laneOf[l]] = verify(lanePgnos[l], lanePages[l]);
    }
}

// Shares the one decrypt_ context, so calls on the same codec must not overlap; parallel readers
// each use decryptWith and a context from newDecryptor.
PageCodec::Result PageCodec::decrypt(std::uint32_t pgno, const std::uint8_t *stored, std::uint8_t *plain) {
    return decryptWith(decrypt_, pgno, stored, plain);
}

// Ownership passes to the caller, who frees the context; null means an invalid codec or a failure
// in OpenSSL.
EVP_CIPHER_CTX *PageCodec::newDecryptor() const {
    if (!valid_) {
        return nullptr;
    }
    return keyedContext(key_, false);
}

PageCodec::Result PageCodec::decryptWith(EVP_CIPHER_CTX *ctx, std::uint32_t pgno, const std::uint8_t *stored,
                                         std::uint8_t *plain) const {
    // Checking first means a page that fails leaves `plain` untouched.
    if (const Result checked = verify(pgno, stored); checked != Result::Ok) {
        return checked;
    }
    const int start = encryptedStart(pgno);
    int produced = 0;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, stored + kIvOffset) != 1 ||
        EVP_DecryptUpdate(ctx, plain + start, &produced, stored + start, kIvOffset - start) != 1 ||
        produced != kIvOffset - start) {
        return Result::Failed;
    }
    // The reserved bytes at the end are copied as stored, so `plain` holds a full page.
    std::memcpy(plain + kIvOffset, stored + kIvOffset, kReserve);
    if (pgno == 1) {
        // seal replaced these 16 bytes with the salt, so they are restored from the constant that
        // opens every SQLite database.
        std::memcpy(plain, kSqliteHeader, sizeof kSqliteHeader);
    }
    return Result::Ok;
}

}  // namespace vantery::local_db
