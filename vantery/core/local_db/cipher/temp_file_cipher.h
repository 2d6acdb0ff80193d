#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

namespace vantery::local_db {

// Encrypts SQLite's temporary files (sorter runs, statement journals, temp tables) with a random
// key that lives only as long as the file. Those files are read and written at any offset and
// length, so this is AES-256-CTR with the counter taken from the byte offset.
class TempFileCipher {
public:
    TempFileCipher();
    ~TempFileCipher();
    TempFileCipher(const TempFileCipher &) = delete;
    TempFileCipher &operator=(const TempFileCipher &) = delete;

    bool valid() const { return valid_; }
    // XORs `length` bytes at file offset `offset` with the key stream; in may equal out.
    bool apply(std::int64_t offset, const std::uint8_t *in, std::uint8_t *out, std::size_t length);

private:
    bool valid_ = false;
    std::uint8_t key_[32] = {};
    std::uint8_t nonce_[8] = {};
    EVP_CIPHER_CTX *ctx_ = nullptr;
};

}  // namespace vantery::local_db
