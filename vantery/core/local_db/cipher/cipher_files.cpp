#include "vantery/core/local_db/cipher/cipher_files.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "vantery/core/local_db/cipher/page_workers.h"

namespace vantery::local_db::cipher_detail {

namespace {

constexpr int kPageSize = PageCodec::kPageSize;
constexpr sqlite3_int64 kWalHeaderSize = 32;
constexpr sqlite3_int64 kFrameHeaderSize = 24;
constexpr sqlite3_int64 kFrameSize = kFrameHeaderSize + kPageSize;
constexpr std::uint32_t kWalMagic = 0x377f0682;
constexpr std::uint8_t kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

std::uint32_t getBe32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

void putBe32(std::uint8_t *p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

std::uint32_t getLe32(const std::uint8_t *p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | std::uint32_t(p[0]);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Parses x'<64 hex digits>' into 32 bytes; anything else (a pass phrase) is refused.
bool parseRawKey(const char *value, std::uint8_t (&key)[PageCodec::kKeySize]) {
    if (!value || std::strlen(value) != 3 + 2 * PageCodec::kKeySize) {
        return false;
    }
    if ((value[0] != 'x' && value[0] != 'X') || value[1] != '\'' || value[2 + 2 * PageCodec::kKeySize] != '\'') {
        return false;
    }
    for (int i = 0; i < PageCodec::kKeySize; ++i) {
        const int high = hexValue(value[2 + 2 * i]);
        const int low = hexValue(value[3 + 2 * i]);
        if (high < 0 || low < 0) {
            OPENSSL_cleanse(key, sizeof key);
            return false;
        }
        key[i] = std::uint8_t(high << 4 | low);
    }
    return true;
}

// The log's checksum is affine in its running pair: n word pairs taken from (s0, s1) end at
// M^n (s0, s1) + what the same words give from (0, 0), with M = [[1, 1], [1, 2]] (mod 2^32).
// A bulk commit's frames are therefore summed each from zero on the shared workers and only
// chained in order here, instead of one pass over every byte on the committing thread; and
// within a page, four parts are summed side by side, as one chain waits on each addition.
struct ChecksumStep {
    std::uint32_t a = 1, b = 0, c = 0, d = 1;  // [[a, b], [c, d]]

    ChecksumStep then(const ChecksumStep &o) const {
        return {o.a * a + o.b * c, o.a * b + o.b * d, o.c * a + o.d * c, o.c * b + o.d * d};
    }
    static ChecksumStep overPairs(std::size_t n) {
        ChecksumStep result;
        ChecksumStep square{1, 1, 1, 2};
        for (; n > 0; n >>= 1) {
            if (n & 1) {
                result = result.then(square);
            }
            square = square.then(square);
        }
        return result;
    }
    void apply(std::uint32_t &s0, std::uint32_t &s1, std::uint32_t g0, std::uint32_t g1) const {
        const std::uint32_t n0 = a * s0 + b * s1 + g0;
        const std::uint32_t n1 = c * s0 + d * s1 + g1;
        s0 = n0;
        s1 = n1;
    }
};

template <bool BigEndian>
std::uint32_t walWord(const std::uint8_t *p) {
    return BigEndian ? getBe32(p) : getLe32(p);
}

template <bool BigEndian>
void walChecksumOf(const std::uint8_t *data, std::size_t length, std::uint32_t &s0, std::uint32_t &s1) {
    std::size_t i = 0;
    constexpr std::size_t kParts = 4;
    if (length >= 64 && length % (8 * kParts) == 0) {
        const std::size_t part = length / kParts;
        std::uint32_t g[kParts][2] = {};
        for (std::size_t at = 0; at < part; at += 8) {
            for (std::size_t k = 0; k < kParts; ++k) {
                const std::uint8_t *p = data + k * part + at;
                g[k][0] += walWord<BigEndian>(p) + g[k][1];
                g[k][1] += walWord<BigEndian>(p + 4) + g[k][0];
            }
        }
        const ChecksumStep step = ChecksumStep::overPairs(part / 8);
        for (std::size_t k = 0; k < kParts; ++k) {
            step.apply(s0, s1, g[k][0], g[k][1]);
        }
        return;
    }
    for (; i + 8 <= length; i += 8) {
        s0 += walWord<BigEndian>(data + i) + s1;
        s1 += walWord<BigEndian>(data + i + 4) + s0;
    }
}

// The WAL's running checksum, words read in the byte order the WAL header's magic names.
void walChecksum(bool bigEndian, const std::uint8_t *data, std::size_t length, std::uint32_t &s0, std::uint32_t &s1) {
    if (bigEndian) {
        walChecksumOf<true>(data, length, s0, s1);
    } else {
        walChecksumOf<false>(data, length, s0, s1);
    }
}

// The bytes of a page that a rollback journal record's checksum samples.
std::uint32_t journalSample(const std::uint8_t *page) {
    std::uint32_t sum = 0;
    for (int i = kPageSize - 200; i > 0; i -= 200) {
        sum += page[i];
    }
    return sum;
}

}  // namespace

// ---- main database file ----

namespace {
// The shared WAL index starts with two copies of its header; the number of frames committed
// to the log is the fifth word of each, in native byte order.
constexpr int kIndexFramesWord = 4;
// After the two headers (48 bytes each), the checkpoint's record starts with the number of
// frames already copied into the database file.
constexpr int kIndexBackfillWord = 24;
// SQLite's lock on writing to the log is the first of the shared-memory locks.
constexpr int kLogWriteLock = 0;
}  // namespace

MainDbFile::MainDbFile(sqlite3_file *real, const char *name) : FileImpl(real), name_(name) {
    if (ReadAhead::available()) {
        readAhead_ = std::make_unique<ReadAhead>(real);
    }
}

MainDbFile::~MainDbFile() {
    readAhead_.reset();
    OPENSSL_cleanse(plain_, sizeof plain_);
}

int MainDbFile::fileControl(int op, void *arg) {
    if (op == SQLITE_FCNTL_PRAGMA) {
        return handlePragma(static_cast<char **>(arg));
    }
    if (op == kReleaseIdleBuffersOp) {
        if (wal_) {
            wal_->releaseIdleBuffers();
        }
        releaseSpareScratch();
        return SQLITE_OK;
    }
    if (op == SQLITE_FCNTL_CKPT_START || op == SQLITE_FCNTL_CKPT_DONE) {
        dropReadAhead(false);  // the checkpoint writes pages of this file
        if (wal_) {
            wal_->dropCheckedAhead();
        }
    }
    // Between these two a checkpoint only copies page images from the log into this file.
    if (op == SQLITE_FCNTL_CKPT_START) {
        checkpointing_ = codec_ != nullptr;
        checkpointSize_ = -1;
    } else if (op == SQLITE_FCNTL_CKPT_DONE) {
        checkpointing_ = false;
    }
    return FileImpl::fileControl(op, arg);
}

void MainDbFile::noteShmMap(int region, void volatile *memory) {
    if (region == 0) {
        sharedIndex_ = memory;
    }
}

void MainDbFile::noteShmLock(int offset, int n, int flags) {
    // A read transaction on the log begins or ends: pages read ahead may be out of date.
    dropReadAhead(false);
    const bool logWriteLock = offset <= kLogWriteLock && kLogWriteLock < offset + n;
    if (logWriteLock && (flags & SQLITE_SHM_UNLOCK) && (flags & SQLITE_SHM_EXCLUSIVE) && wal_) {
        wal_->writeLockReleased();
    }
}

sqlite3_int64 MainDbFile::committedFrames() const {
    if (!sharedIndex_) {
        return -1;
    }
    const auto *words = static_cast<const volatile std::uint32_t *>(sharedIndex_);
    return sqlite3_int64(words[kIndexFramesWord]);
}

sqlite3_int64 MainDbFile::backfilledFrames() const {
    if (!sharedIndex_) {
        return -1;
    }
    const auto *words = static_cast<const volatile std::uint32_t *>(sharedIndex_);
    return sqlite3_int64(words[kIndexBackfillWord]);
}

int MainDbFile::handlePragma(char **args) {
    const char *name = args[1];
    const char *value = args[2];
    if (sqlite3_stricmp(name, "cipher") == 0) {
        if (!value) {
            args[0] = sqlite3_mprintf("%s", "sqlcipher");
            return SQLITE_OK;
        }
        if (sqlite3_stricmp(value, "sqlcipher") == 0) {
            return SQLITE_OK;
        }
        args[0] = sqlite3_mprintf("%s", "unsupported cipher: only 'sqlcipher' is available");
        return SQLITE_ERROR;
    }
    if (sqlite3_stricmp(name, "legacy") == 0) {
        if (!value) {
            args[0] = sqlite3_mprintf("%s", "4");
            return SQLITE_OK;
        }
        if (std::strcmp(value, "4") == 0) {
            return SQLITE_OK;
        }
        args[0] = sqlite3_mprintf("%s", "unsupported legacy version: only 4 is available");
        return SQLITE_ERROR;
    }
    if (sqlite3_stricmp(name, "key") == 0) {
        return setKey(value, &args[0]);
    }
    return FileImpl::fileControl(SQLITE_FCNTL_PRAGMA, args);
}

int MainDbFile::setKey(const char *value, char **error) {
    std::uint8_t key[PageCodec::kKeySize];
    if (!parseRawKey(value, key)) {
        // Never echo the value: it may be a secret.
        *error = sqlite3_mprintf("%s", "only a raw key is accepted: x'<64 hexadecimal digits>'");
        return SQLITE_ERROR;
    }
    dropReadAhead(true);
    auto codec = std::make_unique<PageCodec>(key);
    OPENSSL_cleanse(key, sizeof key);
    if (!codec->valid()) {
        *error = sqlite3_mprintf("%s", "the cipher could not be set up");
        return SQLITE_ERROR;
    }
    sqlite3_int64 size = 0;
    std::uint8_t salt[PageCodec::kSaltSize];
    if (int rc = storedSalt(salt, size); rc != SQLITE_OK) {
        return rc;
    }
    if (size >= PageCodec::kSaltSize && !codec->setSalt(salt)) {
        *error = sqlite3_mprintf("%s", "the cipher could not be set up");
        return SQLITE_ERROR;
    }
    codec_ = std::move(codec);
    reserve_ = -1;
    if (db_) {
        // SQLite must leave room for the IV and HMAC on every page it creates. Asked also when the
        // file is not empty: a hot journal of a first creation can roll it back to nothing, and
        // SQLite then creates the database afresh. An existing file's own header still decides.
        int reserve = PageCodec::kReserve;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    }
    return SQLITE_OK;
}

int MainDbFile::storedSalt(std::uint8_t *salt, sqlite3_int64 &size) {
    if (int rc = rawSize(&size); rc != SQLITE_OK) {
        return rc;
    }
    return size >= PageCodec::kSaltSize ? rawRead(salt, PageCodec::kSaltSize, 0) : SQLITE_OK;
}

int MainDbFile::ensureSalt() {
    if (codec_->hasSalt()) {
        return SQLITE_OK;
    }
    sqlite3_int64 size = 0;
    std::uint8_t salt[PageCodec::kSaltSize];
    if (int rc = storedSalt(salt, size); rc != SQLITE_OK) {
        return rc;
    }
    if (size >= PageCodec::kSaltSize) {
        return codec_->setSalt(salt) ? SQLITE_OK : SQLITE_IOERR;
    }
    return codec_->newSalt() ? SQLITE_OK : SQLITE_IOERR;
}

void MainDbFile::notePageOne(const std::uint8_t *plain) { reserve_ = plain[20]; }

int MainDbFile::encodePage(std::uint32_t pgno, const std::uint8_t *plain, std::uint8_t *stored) {
    return encodePages(1, &pgno, plain, stored, kPageSize);
}

int MainDbFile::encodePages(std::size_t count, const std::uint32_t *pgnos, const std::uint8_t *plain,
                            std::uint8_t *stored, std::size_t stride, const PageCodec::RangeStep *afterSealed,
                            const PageCodec::ReadyStep *ready) {
    if (!codec_) {
        return SQLITE_NOTADB;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (pgnos[i] == 1) {
            // Encrypting a page without room for the IV and HMAC would destroy its last 80 bytes.
            const std::uint8_t *page = plain + i * stride;
            const int pageSize = page[16] << 8 | page[17];
            if (page[20] != PageCodec::kReserve || pageSize != kPageSize) {
                return SQLITE_NOTADB;
            }
            notePageOne(page);
        }
    }
    if (reserve_ >= 0 && reserve_ != PageCodec::kReserve) {
        return SQLITE_NOTADB;
    }
    if (int rc = ensureSalt(); rc != SQLITE_OK) {
        return rc;
    }
    return codec_->encryptPages(count, pgnos, plain, stored, stride, afterSealed, ready) ? SQLITE_OK
                                                                                        : SQLITE_IOERR_WRITE;
}

int MainDbFile::decodePage(std::uint32_t pgno, const std::uint8_t *stored, std::uint8_t *plain) {
    if (!codec_) {
        return SQLITE_NOTADB;
    }
    if (int rc = ensureSalt(); rc != SQLITE_OK) {
        return rc;
    }
    switch (codec_->decrypt(pgno, stored, plain)) {
        case PageCodec::Result::Ok:
            if (pgno == 1) {
                notePageOne(plain);
            }
            return SQLITE_OK;
        case PageCodec::Result::BadPage:
            // Page 1 is where a wrong key shows: SQLite's "file is not a database".
            return pgno == 1 ? SQLITE_NOTADB : SQLITE_CORRUPT;
        case PageCodec::Result::Failed:
            break;
    }
    return SQLITE_IOERR_READ;
}

int MainDbFile::prepareToVerify() { return codec_ ? ensureSalt() : SQLITE_NOTADB; }

int MainDbFile::verifyPage(std::uint32_t pgno, const std::uint8_t *stored) {
    if (!codec_) {
        return SQLITE_NOTADB;
    }
    if (int rc = ensureSalt(); rc != SQLITE_OK) {
        return rc;
    }
    return pageReadResult(codec_->verify(pgno, stored));
}

void MainDbFile::verifyPages(std::size_t count, const std::uint32_t *pgnos, const std::uint8_t *const *stored,
                             int *results) {
    const int rc = codec_ ? ensureSalt() : SQLITE_NOTADB;
    if (rc != SQLITE_OK) {
        std::fill(results, results + count, rc);
        return;
    }
    std::vector<PageCodec::Result> checked(count);
    codec_->verifyPages(count, pgnos, stored, checked.data());
    for (std::size_t i = 0; i < count; ++i) {
        results[i] = pageReadResult(checked[i]);
    }
}

int MainDbFile::readPageOneSalt(const std::uint8_t *stored) {
    // Another connection may have created the file after this one was keyed.
    if (codec_->hasSalt() && std::memcmp(codec_->salt(), stored, PageCodec::kSaltSize) == 0) {
        return SQLITE_OK;
    }
    return codec_->setSalt(stored) ? SQLITE_OK : SQLITE_IOERR_READ;
}

int MainDbFile::readPage(std::uint32_t pgno, std::uint8_t *plain) {
    if (readAhead_ && pgno != 1 && codec_->hasSalt()) {
        int rc = SQLITE_OK;
        if (readAhead_->read(*codec_, pgno, plain, rc)) {
            return rc;
        }
    }
    const sqlite3_int64 at = sqlite3_int64(pgno - 1) * kPageSize;
    int rc = rawRead(stored_, kPageSize, at);
    if (rc == SQLITE_IOERR_SHORT_READ) {
        sqlite3_int64 size = 0;
        rc = rawSize(&size);
        if (rc != SQLITE_OK) {
            return rc;
        }
        if (size <= at) {
            std::memset(plain, 0, kPageSize);
            return SQLITE_IOERR_SHORT_READ;
        }
        // Part of a page: the HMAC check below refuses it.
    } else if (rc != SQLITE_OK) {
        return rc;
    }
    if (pgno == 1) {
        dropReadAhead(true);  // the salt may change
        std::uint8_t previous[PageCodec::kSaltSize];
        const bool hadSalt = codec_->hasSalt();
        if (hadSalt) {
            std::memcpy(previous, codec_->salt(), sizeof previous);
        }
        if (rc = readPageOneSalt(stored_); rc != SQLITE_OK) {
            return rc;
        }
        rc = decodePage(pgno, stored_, plain);
        if (rc != SQLITE_OK && hadSalt) {
            codec_->setSalt(previous);  // keep the salt that worked so far
        }
        return rc;
    }
    // Every page inside the file was written encrypted (see fillTo), so an all-zero page is
    // damage like any other: only a page beyond the end of the file reads as zeros.
    rc = decodePage(pgno, stored_, plain);
    if (rc == SQLITE_OK && readAhead_) {
        readAhead_->noteRead(pgno, plain);
    }
    return rc;
}

int MainDbFile::writePage(std::uint32_t pgno, const std::uint8_t *plain) {
    int rc = encodePage(pgno, plain, stored_);
    if (rc != SQLITE_OK) {
        return rc;
    }
    return rawWrite(stored_, kPageSize, sqlite3_int64(pgno - 1) * kPageSize);
}

int MainDbFile::read(void *buffer, int amount, sqlite3_int64 offset) {
    auto *out = static_cast<std::uint8_t *>(buffer);
    if (!codec_) {
        sqlite3_int64 size = 0;
        if (int rc = rawSize(&size); rc != SQLITE_OK) {
            return rc;
        }
        if (size == 0) {
            return rawRead(buffer, amount, offset);
        }
        if (offset == 0 && amount < kPageSize) {
            // SQLite peeks at the header when it opens the file, before any key can be given:
            // it sees an empty header and learns the real one after keying.
            std::memset(out, 0, std::size_t(amount));
            return SQLITE_IOERR_SHORT_READ;
        }
        return SQLITE_NOTADB;
    }
    bool shortRead = false;
    while (amount > 0) {
        const auto pgno = std::uint32_t(offset / kPageSize + 1);
        const int inPage = int(offset % kPageSize);
        const int chunk = std::min(amount, kPageSize - inPage);
        // A whole page (what SQLite reads on a cache miss) is decrypted straight into the
        // caller's buffer; only a part of one goes through plain_.
        const bool whole = chunk == kPageSize;
        const int rc = readPage(pgno, whole ? out : plain_);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            shortRead = true;
        } else if (rc != SQLITE_OK) {
            return rc;
        }
        if (!whole) {
            std::memcpy(out, plain_ + inPage, std::size_t(chunk));
        }
        out += chunk;
        offset += chunk;
        amount -= chunk;
    }
    return shortRead ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int MainDbFile::fillTo(sqlite3_int64 end) {
    sqlite3_int64 size = checkpointing_ ? checkpointSize_ : -1;
    if (size < 0) {
        if (int rc = rawSize(&size); rc != SQLITE_OK) {
            return rc;
        }
    }
    // SQLite leaves pages it never needs to write (free pages) out of the file; the file
    // system would give them back as zeros, which no longer pass as a page.
    static const std::uint8_t kEmpty[kPageSize] = {};
    // A new file's first transaction can spill pages before page 1 is written: page 1 then
    // gets a bare header that carries the salt and the reserve until SQLite writes the real
    // one, before its commit (a rollback truncates the file to nothing).
    static const auto kHeaderOnly = [] {
        std::array<std::uint8_t, kPageSize> page{};
        page[16] = std::uint8_t(kPageSize >> 8);
        page[17] = std::uint8_t(kPageSize & 0xff);
        page[18] = page[19] = 1;
        page[20] = PageCodec::kReserve;
        page[21] = 64;  // payload fractions SQLite requires
        page[22] = 32;
        page[23] = 12;
        return page;
    }();
    for (sqlite3_int64 at = (size + kPageSize - 1) / kPageSize * kPageSize; at < end; at += kPageSize) {
        const std::uint8_t *plain = at == 0 ? kHeaderOnly.data() : kEmpty;
        if (int rc = writePage(std::uint32_t(at / kPageSize + 1), plain); rc != SQLITE_OK) {
            return rc;
        }
    }
    if (checkpointing_) {
        checkpointSize_ = std::max(size, end);
    }
    return SQLITE_OK;
}

int MainDbFile::truncate(sqlite3_int64 size) {
    dropReadAhead(false);
    if (codec_ && size % kPageSize == 0) {
        sqlite3_int64 current = 0;
        if (int rc = rawSize(&current); rc != SQLITE_OK) {
            return rc;
        }
        if (size > current) {
            return fillTo(size);  // growing: with encrypted empty pages, not zeros
        }
    }
    if (checkpointing_) {
        checkpointSize_ = -1;
    }
    return FileImpl::truncate(size);
}

int MainDbFile::write(const void *buffer, int amount, sqlite3_int64 offset) {
    if (!codec_) {
        return SQLITE_NOTADB;  // never write a page in the clear
    }
    dropReadAhead(false);
    if (int rc = fillTo(offset); rc != SQLITE_OK) {
        return rc;
    }
    if (checkpointing_) {
        // A stored image the log handed over as it is (see WalFile::read), checked before it
        // becomes the only copy of its page.
        if (amount != kPageSize || offset % kPageSize != 0) {
            return SQLITE_IOERR_WRITE;
        }
        const auto *stored = static_cast<const std::uint8_t *>(buffer);
        const auto pgno = std::uint32_t(offset / kPageSize + 1);
        if (!wal_ || !wal_->handedChecked(pgno, stored)) {
            if (int rc = verifyPage(pgno, stored); rc != SQLITE_OK) {
                return rc;
            }
        }
        const int rc = rawWrite(buffer, amount, offset);
        checkpointSize_ = rc == SQLITE_OK ? std::max(checkpointSize_, offset + amount) : -1;
        return rc;
    }
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    while (amount > 0) {
        const auto pgno = std::uint32_t(offset / kPageSize + 1);
        const int inPage = int(offset % kPageSize);
        const int chunk = std::min(amount, kPageSize - inPage);
        int rc = SQLITE_OK;
        if (chunk == kPageSize) {
            rc = writePage(pgno, in);
        } else {
            // SQLite writes whole pages; a partial write is merged into the stored page.
            rc = readPage(pgno, plain_);
            if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) {
                std::memcpy(plain_ + inPage, in, std::size_t(chunk));
                rc = writePage(pgno, plain_);
            }
        }
        if (rc != SQLITE_OK) {
            return rc;
        }
        in += chunk;
        offset += chunk;
        amount -= chunk;
    }
    return SQLITE_OK;
}

// ---- scratch memory ----

namespace {
// One released buffer is kept for the next checkpoint, of this database or another: memory the
// process touches for the first time costs a page fault per 4 KiB, which on some machines
// (virtualised page tables) cost more than reading and checking the frames it holds.
struct SpareScratch {
    std::mutex lock;
    std::uint8_t *data = nullptr;
    std::size_t size = 0;
    bool mapped = false;
};
SpareScratch &spareScratch() {
    static SpareScratch *spare = new SpareScratch;  // never destroyed: used until exit
    return *spare;
}

void freeScratch(std::uint8_t *data, std::size_t size, bool mapped) {
#if defined(__linux__) && defined(MAP_POPULATE)
    if (mapped) {
        munmap(data, size);
        return;
    }
#else
    (void)size;
    (void)mapped;
#endif
    delete[] data;
}
}  // namespace

void releaseSpareScratch() {
    SpareScratch &spare = spareScratch();
    std::uint8_t *data = nullptr;
    std::size_t size = 0;
    bool mapped = false;
    {
        const std::lock_guard<std::mutex> held(spare.lock);
        data = std::exchange(spare.data, nullptr);
        size = std::exchange(spare.size, 0);
        mapped = spare.mapped;
    }
    if (data) {
        freeScratch(data, size, mapped);
    }
}

bool MappedBytes::reserve(std::size_t room) {
    if (room <= capacity_) {
        return true;
    }
#if defined(__linux__)
    // Not populated: a small commit touches only the pages it fills.
    void *mapped = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto *bigger = mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(mapped);
#else
    auto *bigger = new (std::nothrow) std::uint8_t[room];
#endif
    if (!bigger) {
        return false;
    }
    if (size_ > 0) {
        std::memcpy(bigger, data_, size_);
    }
    const std::size_t size = size_;
    release();
    data_ = bigger;
    size_ = size;
    capacity_ = room;
    return true;
}

void MappedBytes::release() {
    if (!data_) {
        return;
    }
#if defined(__linux__)
    munmap(data_, capacity_);
#else
    delete[] data_;
#endif
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool ScratchBuffer::allocate(std::size_t size) {
    release();
    if (size == 0) {
        return true;
    }
    {
        SpareScratch &spare = spareScratch();
        const std::lock_guard<std::mutex> held(spare.lock);
        if (spare.data && spare.size >= size) {
            data_ = std::exchange(spare.data, nullptr);
            size_ = std::exchange(spare.size, 0);
            mapped_ = spare.mapped;
            return true;
        }
    }
#if defined(__linux__) && defined(MAP_POPULATE)
    // Mapped with its pages in one call rather than one fault each.
    void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped != MAP_FAILED) {
        data_ = static_cast<std::uint8_t *>(mapped);
        size_ = size;
        mapped_ = true;
        return true;
    }
#endif
    data_ = new (std::nothrow) std::uint8_t[size];
    size_ = data_ ? size : 0;
    mapped_ = false;
    return data_ != nullptr;
}

void ScratchBuffer::release() {
    if (!data_) {
        return;
    }
    std::uint8_t *data = std::exchange(data_, nullptr);
    std::size_t size = std::exchange(size_, 0);
    bool mapped = mapped_;
    {
        SpareScratch &spare = spareScratch();
        const std::lock_guard<std::mutex> held(spare.lock);
        if (!spare.data || spare.size < size) {
            // Keep the larger one.
            std::swap(data, spare.data);
            std::swap(size, spare.size);
            std::swap(mapped, spare.mapped);
        }
    }
    if (data) {
        freeScratch(data, size, mapped);
    }
}

// ---- write-ahead log ----

namespace {
// Frames held before they are written regardless of commits (a transaction larger than this
// spills to the file as it goes).
constexpr std::size_t kHeldFramesLimit = std::size_t(kFrameSize) * 1024;
// The unix file layer writes at most 128 KiB minus one byte in one call.
constexpr std::size_t kFramesPerWrite = std::size_t(kFrameSize) * 31;
// The most frames a checkpoint reads and checks ahead (12 MiB, mapped only while it runs and
// kept until the store is idle); a longer log is checked page by page as it is copied. The
// automatic checkpoint starts once the log passes 1000 frames, so its log is that plus the
// commit that crossed the mark: a bulk commit of random-id rows adds a thousand frames or more.
constexpr sqlite3_int64 kCheckAheadFrames = 3072;
constexpr std::size_t kCheckAheadRange = 64;
constexpr sqlite3_int64 kCheckAheadStep = 512;
}  // namespace

WalFile::WalFile(sqlite3_file *real, MainDbFile *owner) : FileImpl(real), owner_(owner) {
    if (owner_) {
        owner_->setWal(this);
    }
}

WalFile::~WalFile() {
    if (owner_) {
        owner_->setWal(nullptr);
    }
    OPENSSL_cleanse(plain_, sizeof plain_);
}

void WalFile::dropHeld(sqlite3_int64 offset) {
    if (held_.empty()) {
        return;
    }
    const auto keep = std::size_t(std::clamp<sqlite3_int64>(offset - heldAt_, 0, sqlite3_int64(held_.size())));
    if (!heldSealed_) {
        OPENSSL_cleanse(held_.data() + keep, held_.size() - keep);  // plain page images
    }
    held_.shrink(keep);
    if (held_.empty()) {
        heldAt_ = -1;
        heldSealed_ = false;
    }
}

void WalFile::writeLockReleased() {
    // Whatever is still held belongs to no commit (a commit frame writes out everything held):
    // SQLite rolled the transaction back. Another connection may write there next.
    dropHeld();
    headerHeld_ = false;
    headerAt_ = -1;
    appendEnd_ = 0;
}

int WalFile::flushFrames() {
    if (held_.empty()) {
        return SQLITE_OK;
    }
    // Frames this connection committed reach the file before SQLite publishes the commit, so
    // held frames at or below the committed end of the log are stale: writing them would
    // overwrite another connection's commit.
    const sqlite3_int64 committed = owner_ ? owner_->committedFrames() : -1;
    if (committed >= 0 && (heldAt_ - kWalHeaderSize) / kFrameSize < committed) {
        dropHeld();
        return SQLITE_OK;
    }
    const int rc = sealAndWriteHeld();
    dropHeld();
    return rc;
}

int WalFile::sealAndWriteHeld() {
    if (!owner_) {
        return SQLITE_NOTADB;
    }
    // SQLite's checksums cover the plain images; the log must carry those of the stored ones,
    // chained from the frame before the first held one.
    std::uint32_t s0 = 0;
    std::uint32_t s1 = 0;
    std::uint8_t salts[8];
    if (int rc = previousChecksum(heldAt_, salts, &s0, &s1); rc != SQLITE_OK) {
        return rc;
    }
    const bool bigEndian = bigEndian_ == 1;
    const std::size_t count = held_.size() / std::size_t(kFrameSize);
    std::uint8_t *frames = held_.data();
    std::vector<std::uint32_t> pgnos(count);
    for (std::size_t i = 0; i < count; ++i) {
        pgnos[i] = getBe32(frames + i * std::size_t(kFrameSize));
    }
    // Each frame is summed from zero by the thread that sealed it, while the page is still in
    // its cache, and the sums are chained in order here. After SQLite rewrote a page in place
    // within a transaction, it writes the following frames with zero salts and fixes their
    // headers at the commit; SQLite 3.40 skips that fix when a savepoint rolled the rewritten
    // frame back, and recovery then drops the commit. Every frame written here carries the
    // salts of its log, complete.
    std::vector<std::uint32_t> sums(2 * count);
    std::vector<char> sealed(count, 0);
    const PageCodec::RangeStep summed = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            std::uint8_t *frame = frames + i * std::size_t(kFrameSize);
            std::memcpy(frame + 8, salts, sizeof salts);
            std::uint32_t g0 = 0;
            std::uint32_t g1 = 0;
            walChecksum(bigEndian, frame, 8, g0, g1);
            walChecksum(bigEndian, frame + kFrameHeaderSize, kPageSize, g0, g1);
            sums[2 * i] = g0;
            sums[2 * i + 1] = g1;
            sealed[i] = 1;
        }
        return true;
    };
    // The first frames go to the file while the later ones are still being sealed.
    static const ChecksumStep perFrame = ChecksumStep::overPairs(std::size_t(8 + kPageSize) / 8);
    constexpr std::size_t kWriteFrames = kFramesPerWrite / std::size_t(kFrameSize);
    std::size_t chained = 0;
    std::size_t written = 0;
    int writeRc = SQLITE_OK;
    const PageCodec::ReadyStep ready = [&](std::size_t end) {
        for (; chained < end && writeRc == SQLITE_OK; ++chained) {
            if (!sealed[chained]) {
                writeRc = SQLITE_IOERR_WRITE;  // never written half sealed
                break;
            }
            std::uint8_t *frame = frames + chained * std::size_t(kFrameSize);
            perFrame.apply(s0, s1, sums[2 * chained], sums[2 * chained + 1]);
            putBe32(frame + 16, s0);
            putBe32(frame + 20, s1);
        }
        while (writeRc == SQLITE_OK && written < chained && (chained - written >= kWriteFrames || chained == count)) {
            const std::size_t n = std::min(chained - written, kWriteFrames);
            writeRc = rawWrite(frames + written * std::size_t(kFrameSize), int(n * std::size_t(kFrameSize)),
                               heldAt_ + sqlite3_int64(written * std::size_t(kFrameSize)));
            written += n;
        }
        return writeRc == SQLITE_OK;
    };
    // Sealed in place: the plain images are not needed once they are written (whatever
    // happens, flushFrames drops them), and a second buffer of a bulk commit's size costs
    // more in page faults than the encryption itself.
    heldSealed_ = true;
    const int rc = owner_->encodePages(count, pgnos.data(), frames + kFrameHeaderSize, frames + kFrameHeaderSize,
                                       std::size_t(kFrameSize), &summed, &ready);
    if (rc != SQLITE_OK || writeRc != SQLITE_OK) {
        heldSealed_ = false;  // part of it may still be plain: wiped by dropHeld
        // The file's own failure says what went wrong (SQLITE_FULL for a full disk).
        return writeRc != SQLITE_OK ? writeRc : rc;
    }
    return written == count ? SQLITE_OK : SQLITE_IOERR_WRITE;
}

int WalFile::flushHeader() {
    if (!headerHeld_) {
        return SQLITE_OK;
    }
    headerHeld_ = false;
    return rawWrite(header_, int(sizeof header_), headerAt_);
}

int WalFile::writeHeld() {
    const int rc = flushFrames();
    const int headerRc = flushHeader();
    return rc != SQLITE_OK ? rc : headerRc;
}

int WalFile::flush() {
    // At close nothing held can belong to a commit.
    dropHeld();
    headerHeld_ = false;
    headerAt_ = -1;
    return SQLITE_OK;
}

int WalFile::previousChecksum(sqlite3_int64 frameOffset, std::uint8_t *salts, std::uint32_t *s0, std::uint32_t *s1) {
    // Always from the file, where every frame before the held ones is: the frame before may be
    // another connection's, written after a transaction of this one rolled back.
    std::uint8_t header[kWalHeaderSize];
    int rc = rawRead(header, sizeof header, 0);
    if (rc != SQLITE_OK) {
        return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_CORRUPT : rc;
    }
    if ((getBe32(header) & ~1u) != kWalMagic) {
        return SQLITE_CORRUPT;
    }
    bigEndian_ = int(getBe32(header) & 1);
    std::memcpy(salts, header + 16, 8);
    if (frameOffset == kWalHeaderSize) {
        *s0 = getBe32(header + 24);
        *s1 = getBe32(header + 28);
        return SQLITE_OK;
    }
    std::uint8_t sums[8];
    rc = rawRead(sums, sizeof sums, frameOffset - kFrameSize + 16);
    if (rc != SQLITE_OK) {
        return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_CORRUPT : rc;
    }
    *s0 = getBe32(sums);
    *s1 = getBe32(sums + 4);
    return SQLITE_OK;
}

int WalFile::read(void *buffer, int amount, sqlite3_int64 offset) {
    if (int rc = writeHeld(); rc != SQLITE_OK) {
        return rc;
    }
    const bool pageImage = offset >= kWalHeaderSize && (offset - kWalHeaderSize) % kFrameSize == kFrameHeaderSize &&
                           amount > 0 && amount <= kPageSize;
    if (!pageImage) {
        // The WAL header, frame headers and whole frames (recovery checks their checksums)
        // are read as stored.
        return rawRead(buffer, amount, offset);
    }
    if (owner_ && owner_->checkpointing()) {
        // A checkpoint copies the stored image to the database file as it is: it is valid
        // there unchanged (same key, salt and page number), and the database file checks it
        // before writing it.
        if (amount != kPageSize) {
            return SQLITE_IOERR_READ;
        }
        if (const std::uint8_t *image = checkedAhead(offset - kFrameHeaderSize)) {
            std::memcpy(buffer, image, kPageSize);
            return SQLITE_OK;
        }
        return rawRead(buffer, amount, offset);
    }
    const sqlite3_int64 frame = offset - kFrameHeaderSize;
    int rc = rawRead(frame_, int(kFrameSize), frame);
    if (rc == SQLITE_IOERR_SHORT_READ) {
        sqlite3_int64 size = 0;
        if (rc = rawSize(&size); rc != SQLITE_OK) {
            return rc;
        }
        if (size <= offset) {
            std::memset(buffer, 0, std::size_t(amount));
            return SQLITE_IOERR_SHORT_READ;
        }
    } else if (rc != SQLITE_OK) {
        return rc;
    }
    if (!owner_) {
        return SQLITE_NOTADB;
    }
    if (amount == kPageSize) {
        return owner_->decodePage(getBe32(frame_), frame_ + kFrameHeaderSize, static_cast<std::uint8_t *>(buffer));
    }
    rc = owner_->decodePage(getBe32(frame_), frame_ + kFrameHeaderSize, plain_);
    if (rc != SQLITE_OK) {
        return rc;
    }
    std::memcpy(buffer, plain_, std::size_t(amount));
    return SQLITE_OK;
}

void WalFile::dropCheckedAhead() {
    // The buffer itself is kept as the spare for the next checkpoint (each refills it and
    // checks it afresh): memory mapped anew for every checkpoint cost a fault per page, several
    // times the read and the checks, and an automatic checkpoint comes every few hundred small
    // commits. One spare serves every database: their checkpoints run one after the other.
    checked_.release();
    checkedOk_.clear();
    checkedAt_ = -1;
    checkedAheadTried_ = false;
    handedPgno_ = 0;
    handedImage_ = nullptr;
}

void WalFile::releaseIdleBuffers() {
    if (held_.empty()) {
        // The next write maps it again at its full size, so a burst after a pause pays a page
        // fault per 4 KiB it fills, once.
        held_.release();
        heldAt_ = -1;
        heldSealed_ = false;
    }
    if (!owner_ || !owner_->checkpointing()) {
        dropCheckedAhead();
    }
}

bool WalFile::handedChecked(std::uint32_t pgno, const std::uint8_t *stored) {
    const bool same = handedImage_ && handedPgno_ == pgno && std::memcmp(handedImage_, stored, kPageSize) == 0;
    handedPgno_ = 0;
    handedImage_ = nullptr;
    return same;
}

void WalFile::checkAhead() {
    checkedAheadTried_ = true;
    // Without a shared index (or a log of one frame or two) a checkpoint checks page by page.
    const sqlite3_int64 from = owner_->backfilledFrames();
    const sqlite3_int64 to = owner_->committedFrames();
    if (from < 0 || to - from < 2 || to - from > kCheckAheadFrames || !owner_->keyed()) {
        return;
    }
    const sqlite3_int64 at = kWalHeaderSize + from * kFrameSize;
    const auto size = std::size_t((to - from) * kFrameSize);
    sqlite3_int64 fileSize = 0;
    if (rawSize(&fileSize) != SQLITE_OK || fileSize < at + sqlite3_int64(size)) {
        return;
    }
    if (checked_.size() < size) {
        // Rounded up so that the next log, a few frames longer, still fits.
        const std::size_t step = std::size_t(kCheckAheadStep) * std::size_t(kFrameSize);
        const std::size_t most = std::size_t(kCheckAheadFrames) * std::size_t(kFrameSize);
        if (!checked_.allocate(std::min(most, (size + step - 1) / step * step))) {
            return;  // no memory for it: checked page by page
        }
    }
    for (std::size_t done = 0; done < size; done += kFramesPerWrite) {
        const std::size_t part = std::min(size - done, kFramesPerWrite);
        if (rawRead(checked_.data() + done, int(part), at + sqlite3_int64(done)) != SQLITE_OK) {
            dropCheckedAhead();
            checkedAheadTried_ = true;
            return;
        }
    }
    // Only the last frame of each page is worth checking: a checkpoint copies no other while
    // no reader holds an older snapshot.
    const auto count = std::size_t(to - from);
    std::vector<std::uint32_t> pgnos(count);
    std::vector<bool> last(count, false);
    {
        // (page, frame) sorted: the last frame of a page ends its run. A sort of a few thousand
        // pairs is cheaper than a node-based set of them.
        std::vector<std::uint64_t> keyed(count);
        for (std::size_t i = 0; i < count; ++i) {
            pgnos[i] = getBe32(checked_.data() + i * std::size_t(kFrameSize));
            keyed[i] = std::uint64_t(pgnos[i]) << 32 | std::uint64_t(i);
        }
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t k = 0; k < count; ++k) {
            if (k + 1 == count || keyed[k + 1] >> 32 != keyed[k] >> 32) {
                last[std::size_t(keyed[k] & 0xffffffffu)] = true;
            }
        }
    }
    if (owner_->prepareToVerify() != SQLITE_OK) {
        dropCheckedAhead();
        checkedAheadTried_ = true;
        return;
    }
    std::vector<char> ok(count, 0);
    const std::function<bool(std::size_t, std::size_t)> work = [&](std::size_t begin, std::size_t end) {
        std::vector<std::size_t> frames;
        std::vector<std::uint32_t> framePgnos;
        std::vector<const std::uint8_t *> images;
        for (std::size_t i = begin; i < end; ++i) {
            if (last[i]) {
                frames.push_back(i);
                framePgnos.push_back(pgnos[i]);
                images.push_back(checked_.data() + i * std::size_t(kFrameSize) + kFrameHeaderSize);
            }
        }
        std::vector<int> results(frames.size(), SQLITE_OK);
        owner_->verifyPages(frames.size(), framePgnos.data(), images.data(), results.data());
        for (std::size_t k = 0; k < frames.size(); ++k) {
            ok[frames[k]] = results[k] == SQLITE_OK;
        }
        return true;
    };
    shareWork(count, kCheckAheadRange, work);
    checkedOk_.assign(ok.begin(), ok.end());
    checkedAt_ = at;
}

const std::uint8_t *WalFile::checkedAhead(sqlite3_int64 frame) {
    handedImage_ = nullptr;
    if (!checkedAheadTried_) {
        checkAhead();
    }
    if (checkedAt_ < 0 || frame < checkedAt_ || (frame - checkedAt_) % kFrameSize != 0) {
        return nullptr;
    }
    const auto index = std::size_t((frame - checkedAt_) / kFrameSize);
    if (index >= checkedOk_.size() || !checkedOk_[index]) {
        return nullptr;
    }
    const std::uint8_t *image = checked_.data() + index * std::size_t(kFrameSize) + kFrameHeaderSize;
    handedPgno_ = getBe32(image - kFrameHeaderSize);
    handedImage_ = image;
    return image;
}

int WalFile::appendFrame(const std::uint8_t *image, sqlite3_int64 frame) {
    if (!held_.empty() && heldAt_ + sqlite3_int64(held_.size()) != frame) {
        if (int rc = flushFrames(); rc != SQLITE_OK) {
            return rc;
        }
    }
    if (held_.empty()) {
        heldAt_ = frame;
        // Kept at its full size until the store is idle: growing it by doubling (and giving it
        // back after each large commit) cost a copy and fresh page faults per bulk commit.
        if (!held_.reserve(kHeldFramesLimit)) {
            return SQLITE_NOMEM;
        }
    }
    // A full buffer was written out by the append that filled it.
    const std::size_t at = held_.size();
    held_.append(header_, sizeof header_);
    held_.append(image, kPageSize);
    std::uint8_t *out = held_.data() + at;
    headerHeld_ = false;
    headerAt_ = -1;
    appendEnd_ = frame + kFrameSize;
    // A commit frame (it carries the database size) ends a transaction: SQLite publishes the
    // commit to readers right after, so every frame must be in the file by then.
    if (getBe32(out + 4) != 0 || held_.size() >= kHeldFramesLimit) {
        return flushFrames();
    }
    return SQLITE_OK;
}

void WalFile::noteHeader(const std::uint8_t *header, sqlite3_int64 offset) {
    std::memcpy(header_, header, sizeof header_);
    headerAt_ = offset;
}

int WalFile::write(const void *buffer, int amount, sqlite3_int64 offset) {
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    const sqlite3_int64 inFrame = offset >= kWalHeaderSize ? (offset - kWalHeaderSize) % kFrameSize : -1;
    if (inFrame == kFrameHeaderSize && amount == kPageSize && headerAt_ == offset - kFrameHeaderSize) {
        if (!owner_) {
            return SQLITE_NOTADB;
        }
        return appendFrame(in, headerAt_);
    }
    const bool frameHeader = inFrame == 0 && amount == kFrameHeaderSize;
    if (frameHeader && !held_.empty() && offset < heldAt_ + sqlite3_int64(held_.size())) {
        // A new frame where frames are held: SQLite rewound its log (a savepoint rolled back)
        // and the held frames from here on are no longer part of it.
        dropHeld(offset);
        appendEnd_ = offset;
    }
    const bool heldFollows = held_.empty() || heldAt_ + sqlite3_int64(held_.size()) == offset;
    if (frameHeader && offset >= appendEnd_ && heldFollows) {
        // The header of a new frame, past the frames this file appended: held until its page
        // image follows, and the two are written as one frame with the frames before it.
        if (int rc = flushHeader(); rc != SQLITE_OK) {
            return rc;
        }
        noteHeader(in, offset);
        headerHeld_ = true;
        return SQLITE_OK;
    }
    // Anything else goes to the file after what is held, in the order SQLite wrote it.
    if (int rc = writeHeld(); rc != SQLITE_OK) {
        return rc;
    }
    if (frameHeader) {
        // A header SQLite rewrites on its own, in a frame already logged: it carries the
        // checksum of the stored image and is written as it is.
        noteHeader(in, offset);
        return rawWrite(buffer, amount, offset);
    }
    if (inFrame == kFrameHeaderSize && amount == kPageSize) {
        if (!owner_) {
            return SQLITE_NOTADB;
        }
        // A page rewritten in a frame of the current transaction: its header is already
        // stored, and SQLite recomputes the checksums of these frames before it commits.
        const sqlite3_int64 frame = offset - kFrameHeaderSize;
        std::uint8_t header[kFrameHeaderSize];
        int rc = rawRead(header, int(kFrameHeaderSize), frame);
        if (rc != SQLITE_OK) {
            return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_CORRUPT : rc;
        }
        rc = owner_->encodePage(getBe32(header), in, frame_ + kFrameHeaderSize);
        if (rc != SQLITE_OK) {
            return rc;
        }
        return rawWrite(frame_ + kFrameHeaderSize, kPageSize, offset);
    }
    headerAt_ = -1;
    if (offset + amount > kWalHeaderSize) {
        // Part of a page image (or of several): never written in the clear.
        return SQLITE_IOERR_WRITE;
    }
    if (offset == 0) {
        // A new WAL header (the log restarts).
        appendEnd_ = 0;
        if (amount >= 4) {
            bigEndian_ = int(getBe32(in) & 1);
        }
    }
    return rawWrite(buffer, amount, offset);
}

int WalFile::truncate(sqlite3_int64 size) {
    const int rc = writeHeld();
    headerAt_ = -1;
    appendEnd_ = std::min(appendEnd_, size);
    if (rc != SQLITE_OK) {
        return rc;
    }
    return FileImpl::truncate(size);
}

int WalFile::sync(int flags) {
    if (int rc = writeHeld(); rc != SQLITE_OK) {
        return rc;
    }
    return FileImpl::sync(flags);
}

int WalFile::fileSize(sqlite3_int64 *size) {
    if (int rc = writeHeld(); rc != SQLITE_OK) {
        return rc;
    }
    return FileImpl::fileSize(size);
}

// ---- rollback journal ----

bool JournalFile::checksumInitFor(sqlite3_int64 offset, std::uint32_t *init) const {
    auto it = checksumInits_.upper_bound(offset);
    if (it == checksumInits_.begin()) {
        return false;
    }
    --it;
    *init = it->second;
    return true;
}

int JournalFile::write(const void *buffer, int amount, sqlite3_int64 offset) {
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    if (amount == 4 && imageWriteAt_ >= 0 && offset == imageWriteAt_ + kPageSize) {
        // The record's checksum: SQLite sampled the plain image, the stored one is encrypted.
        imageWriteAt_ = -1;
        std::uint8_t checksum[4];
        putBe32(checksum, getBe32(in) + checksumDelta_);
        return rawWrite(checksum, sizeof checksum, offset);
    }
    if (amount == 4) {
        pgnoWriteAt_ = offset;
        pgnoWritten_ = getBe32(in);
        return rawWrite(buffer, amount, offset);
    }
    if (amount == kPageSize && pgnoWriteAt_ >= 0 && offset == pgnoWriteAt_ + 4) {
        pgnoWriteAt_ = -1;
        if (!owner_) {
            return SQLITE_NOTADB;
        }
        int rc = owner_->encodePage(pgnoWritten_, in, stored_);
        if (rc != SQLITE_OK) {
            return rc;
        }
        checksumDelta_ = journalSample(stored_) - journalSample(in);
        rc = rawWrite(stored_, kPageSize, offset);
        imageWriteAt_ = rc == SQLITE_OK ? offset : -1;
        return rc;
    }
    pgnoWriteAt_ = -1;
    imageWriteAt_ = -1;
    if (amount >= kPageSize) {
        // Headers and the super-journal name are smaller: this would be a page in the clear.
        return SQLITE_IOERR_WRITE;
    }
    if (amount >= 16 && offset % 512 == 0) {
        // A journal header (its magic may still be zero until the journal is synced).
        checksumInits_.erase(checksumInits_.upper_bound(offset), checksumInits_.end());
        checksumInits_[offset] = getBe32(in + 12);
    }
    return rawWrite(buffer, amount, offset);
}

int JournalFile::read(void *buffer, int amount, sqlite3_int64 offset) {
    auto *out = static_cast<std::uint8_t *>(buffer);
    if (amount == 4 && imageReadAt_ >= 0 && offset == imageReadAt_ + kPageSize) {
        imageReadAt_ = -1;
        putBe32(out, readChecksum_);
        return SQLITE_OK;
    }
    if (amount == 4) {
        const int rc = rawRead(buffer, amount, offset);
        if (rc == SQLITE_OK) {
            pgnoReadAt_ = offset;
            pgnoRead_ = getBe32(out);
            if (magicReadAt_ >= 0 && offset == magicReadAt_ + 12) {
                checksumInits_[magicReadAt_] = pgnoRead_;
            }
        } else {
            pgnoReadAt_ = -1;
        }
        return rc;
    }
    if (amount == kPageSize && pgnoReadAt_ >= 0 && offset == pgnoReadAt_ + 4) {
        pgnoReadAt_ = -1;
        imageReadAt_ = -1;
        int rc = rawRead(stored_, kPageSize + 4, offset);
        bool checksumPresent = true;
        if (rc == SQLITE_IOERR_SHORT_READ) {
            sqlite3_int64 size = 0;
            if (rc = rawSize(&size); rc != SQLITE_OK) {
                return rc;
            }
            if (size < offset + kPageSize) {
                std::memset(out, 0, std::size_t(amount));
                return SQLITE_IOERR_SHORT_READ;  // SQLite stops playing back a cut-off journal
            }
            checksumPresent = size >= offset + kPageSize + 4;
        } else if (rc != SQLITE_OK) {
            return rc;
        }
        if (!owner_) {
            return SQLITE_NOTADB;
        }
        const std::uint32_t stored = getBe32(stored_ + kPageSize);
        rc = owner_->decodePage(pgnoRead_, stored_, plain_);
        if (rc == SQLITE_OK) {
            std::memcpy(out, plain_, kPageSize);
            if (checksumPresent) {
                readChecksum_ = stored - journalSample(stored_) + journalSample(plain_);
                imageReadAt_ = offset;
            }
            return SQLITE_OK;
        }
        if (rc != SQLITE_NOTADB && rc != SQLITE_CORRUPT) {
            return rc;
        }
        std::uint32_t init = 0;
        if (checksumPresent && checksumInitFor(offset, &init) && init + journalSample(stored_) != stored) {
            // A record torn by a crash: its checksum does not match either, and SQLite ends the
            // playback there. Hand it zeros and a checksum that cannot match them.
            std::memset(out, 0, kPageSize);
            readChecksum_ = init + 1;
            imageReadAt_ = offset;
            return SQLITE_OK;
        }
        // An intact record that does not decrypt: a wrong key (or tampering). Playing it back
        // would write garbage, so the rollback stops here, the journal stays, and the caller
        // sees what a wrong key gives everywhere else.
        return SQLITE_NOTADB;
    }
    const int rc = rawRead(buffer, amount, offset);
    if (rc == SQLITE_OK && amount == int(sizeof kJournalMagic) &&
        std::memcmp(out, kJournalMagic, sizeof kJournalMagic) == 0) {
        magicReadAt_ = offset;
    }
    return rc;
}

// ---- temporary files ----

int TempFile::read(void *buffer, int amount, sqlite3_int64 offset) {
    auto *out = static_cast<std::uint8_t *>(buffer);
    int rc = rawRead(buffer, amount, offset);
    int valid = amount;
    if (rc == SQLITE_IOERR_SHORT_READ) {
        sqlite3_int64 size = 0;
        if (rawSize(&size) != SQLITE_OK) {
            return SQLITE_IOERR_READ;
        }
        valid = int(std::clamp<sqlite3_int64>(size - offset, 0, amount));
    } else if (rc != SQLITE_OK) {
        return rc;
    }
    if (!cipher_.apply(offset, out, out, std::size_t(valid))) {
        return SQLITE_IOERR_READ;
    }
    return rc;
}

int TempFile::write(const void *buffer, int amount, sqlite3_int64 offset) {
    if (amount > scratchSize_) {
        scratch_.reset(new (std::nothrow) std::uint8_t[std::size_t(amount)]);
        scratchSize_ = scratch_ ? amount : 0;
        if (!scratch_) {
            return SQLITE_NOMEM;
        }
    }
    if (!cipher_.apply(offset, static_cast<const std::uint8_t *>(buffer), scratch_.get(), std::size_t(amount))) {
        return SQLITE_IOERR_WRITE;
    }
    return rawWrite(scratch_.get(), amount, offset);
}

}  // namespace vantery::local_db::cipher_detail
