#pragma once

#include <openssl/sha.h>
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vantery::local_db {

namespace cipher_detail {
struct AesEncryptKeys;
}  // namespace cipher_detail

// Encrypts and authenticates whole database pages in the on-disk format of our encrypted
// databases: 4096-byte pages whose last 80 bytes hold a fresh IV and an HMAC-SHA512, AES-256-CBC
// over the rest, and a plain 16-byte salt in place of the first 16 bytes of page 1.
// One codec belongs to one open database file; it is not thread-safe (SQLite serialises the I/O
// of a connection) and allocates nothing per page (helper threads of a large batch of pages
// take contexts the codec keeps for them).
class PageCodec {
public:
    static constexpr int kPageSize = 4096;
    static constexpr int kReserve = 80;
    static constexpr int kIvSize = 16;
    static constexpr int kHmacSize = 64;
    static constexpr int kSaltSize = 16;
    static constexpr int kKeySize = 32;
    static constexpr int kIvOffset = kPageSize - kReserve;
    static constexpr int kHmacOffset = kIvOffset + kIvSize;

    enum class Result { Ok, BadPage, Failed };

    explicit PageCodec(const std::uint8_t (&key)[kKeySize]);
    ~PageCodec();
    PageCodec(const PageCodec &) = delete;
    PageCodec &operator=(const PageCodec &) = delete;

    // False when OpenSSL could not set up the contexts.
    bool valid() const { return valid_; }

    bool hasSalt() const { return hasSalt_; }
    const std::uint8_t *salt() const { return salt_; }
    // Takes the salt of an existing file (and derives the HMAC key from it).
    bool setSalt(const std::uint8_t *salt);
    // A new random salt for a database that does not exist yet.
    bool newSalt();

    // Run on the thread that sealed pages [from, to), right after them.
    using RangeStep = std::function<bool(std::size_t from, std::size_t to)>;
    // Run on the calling thread once pages [0, end) are sealed (and their RangeStep run).
    using ReadyStep = std::function<bool(std::size_t end)>;
    // plain: pages as SQLite sees them; stored: receives them as they go to disk. `count` pages
    // laid out `stride` bytes apart (plain and stored alike), page numbers in `pgnos`. Many
    // pages are shared out among a few threads; `afterSealed` and `ready` let a caller work on
    // the sealed pages in the same pass, and on the first ones while the rest are sealed.
    bool encryptPages(std::size_t count, const std::uint32_t *pgnos, const std::uint8_t *plain, std::uint8_t *stored,
                      std::size_t stride, const RangeStep *afterSealed = nullptr, const ReadyStep *ready = nullptr);
    // stored -> plain; BadPage when the HMAC does not verify (wrong key, tampering, torn write).
    Result decrypt(std::uint32_t pgno, const std::uint8_t *stored, std::uint8_t *plain);
    // The HMAC check of decrypt alone.
    Result verify(std::uint32_t pgno, const std::uint8_t *stored) const;
    // verify() of `count` pages into `results`, four at a time side by side where the
    // processor allows.
    void verifyPages(std::size_t count, const std::uint32_t *pgnos, const std::uint8_t *const *stored,
                     Result *results) const;

    // For helper threads that decrypt while the codec is in use: a context of their own from
    // newDecryptor (freed with EVP_CIPHER_CTX_free), and decryptWith, which only reads the codec.
    // The codec must not be changed (salt) or destroyed meanwhile.
    EVP_CIPHER_CTX *newDecryptor() const;
    // Unique to this codec within the process (a later codec at the same address differs).
    std::uint64_t serial() const { return serial_; }
    Result decryptWith(EVP_CIPHER_CTX *ctx, std::uint32_t pgno, const std::uint8_t *stored, std::uint8_t *plain) const;

private:
    bool nextIv(std::uint8_t *iv);
    // Encryption contexts for the helper threads, keyed once and kept for the codec's life.
    EVP_CIPHER_CTX *takeEncryptor();
    void giveBackEncryptor(EVP_CIPHER_CTX *ctx);
    // Encrypts with its IV already in place.
    bool seal(EVP_CIPHER_CTX *ctx, std::uint32_t pgno, const std::uint8_t *plain, std::uint8_t *stored);
    bool mac(std::uint32_t pgno, const std::uint8_t *from, std::size_t length, std::uint8_t *out) const;
    // mac() of four pages side by side (cipher_detail::sha512Lanes available).
    void macLanes(const std::uint32_t *pgnos, const std::uint8_t *const *from, std::size_t length,
                  std::uint8_t *const *out) const;

    std::uint64_t serial_ = 0;
    bool valid_ = false;
    bool hasSalt_ = false;
    std::uint8_t key_[kKeySize] = {};
    std::uint8_t salt_[kSaltSize] = {};
    EVP_CIPHER_CTX *encrypt_ = nullptr;
    EVP_CIPHER_CTX *decrypt_ = nullptr;
    std::uint8_t ivPool_[64 * kIvSize] = {};
    int ivUsed_ = int(sizeof ivPool_);
    SHA512_CTX inner_ = {};
    SHA512_CTX outer_ = {};
    // Round keys for encrypting several pages at once, where the processor has AES instructions.
    std::unique_ptr<cipher_detail::AesEncryptKeys> lanesKeys_;
    std::mutex spareMutex_;
    std::vector<EVP_CIPHER_CTX *> spareEncryptors_;
};

}  // namespace vantery::local_db
