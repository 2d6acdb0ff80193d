/*
 * Maps a byte offset to a position in an AES-256-CTR key stream, so the same call encrypts and
 * decrypts from any offset. The constructor sets cipher and key once; apply() then only moves the
 * counter in the shared ctx_, so calls on one object must not overlap.
 */
#include "vantery/core/local_db/cipher/temp_file_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace vantery::local_db {

TempFileCipher::TempFileCipher() {
    ctx_ = EVP_CIPHER_CTX_new();
    valid_ = ctx_ && RAND_bytes(key_, sizeof key_) == 1 && RAND_bytes(nonce_, sizeof nonce_) == 1 &&
             EVP_EncryptInit_ex(ctx_, EVP_aes_256_ctr(), nullptr, key_, nullptr) == 1;
}

TempFileCipher::~TempFileCipher() {
    EVP_CIPHER_CTX_free(ctx_);
    OPENSSL_cleanse(key_, sizeof key_);
}

bool TempFileCipher::apply(std::int64_t offset, const std::uint8_t *in, std::uint8_t *out, std::size_t length) {
    if (!valid_ || offset < 0) {
        return false;
    }
    const std::uint64_t block = std::uint64_t(offset) / 16;
    std::uint8_t iv[16];
    std::memcpy(iv, nonce_, sizeof nonce_);
    for (int i = 0; i < 8; ++i) {
        // Big-endian, as CTR counts the IV up, so running on into the next block matches a call
        // that starts there.
        iv[8 + i] = std::uint8_t(block >> (56 - 8 * i));
    }
    if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, iv) != 1) {
        return false;
    }
    // Step into the first block when the offset is not block-aligned.
    const int skip = int(std::uint64_t(offset) % 16);
    // Offset 35 gives block 2 and skip 3: three key-stream bytes are discarded, and in[0] meets
    // the fourth.
    if (skip > 0) {
        std::uint8_t scratch[16] = {};
        int produced = 0;
        if (EVP_EncryptUpdate(ctx_, scratch, &produced, scratch, skip) != 1) {
            return false;
        }
    }
    while (length > 0) {
        // OpenSSL takes an int length; the key stream continues across chunks, even mid-block.
        const int chunk = length > std::size_t(INT_MAX / 2) ? INT_MAX / 2 : int(length);
        int produced = 0;
        if (EVP_EncryptUpdate(ctx_, out, &produced, in, chunk) != 1 || produced != chunk) {
            return false;
        }
        in += chunk;
        out += chunk;
        length -= std::size_t(chunk);
    }
    return true;
}

}  // namespace vantery::local_db
