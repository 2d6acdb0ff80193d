#pragma once

// The file objects behind the encrypting VFS: one class per kind of file SQLite opens.
// Internal to this library.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "vantery/core/local_db/cipher/page_codec.h"
#include "vantery/core/local_db/cipher/read_ahead.h"
#include "vantery/core/local_db/cipher/temp_file_cipher.h"

namespace vantery::local_db::cipher_detail {

class WalFile;

// A file control of this VFS's main database files: gives back the buffers only writes and
// checkpoints use (see releaseIdleBuffers). Far above SQLite's own opcodes.
inline constexpr int kReleaseIdleBuffersOp = 0x56540001;

// Frees the checkpoint buffer kept for the next checkpoint (see ScratchBuffer). Any thread.
void releaseSpareScratch();

// Bytes mapped apart from the allocator's heaps, so that giving them back returns them to the
// system at once (the heaps keep what is freed in them). Appends stay within the room reserved.
class MappedBytes {
public:
    MappedBytes() = default;
    ~MappedBytes() { release(); }
    MappedBytes(const MappedBytes &) = delete;
    MappedBytes &operator=(const MappedBytes &) = delete;

    // Room for `room` bytes, the contents kept; false when no memory could be had.
    bool reserve(std::size_t room);
    // Gives the memory back; the contents are gone.
    void release();
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t *data() const { return data_; }
    // The caller keeps within capacity().
    void append(const std::uint8_t *bytes, std::size_t n) {
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }
    // Shortens it to `n` bytes (no more than size()).
    void shrink(std::size_t n) { size_ = n < size_ ? n : size_; }

private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A large scratch buffer whose pages are mapped in one go where the system can: filled by a
// read at once, it would otherwise take a page fault per 4 KiB, which cost more than the read.
class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ~ScratchBuffer() { release(); }
    ScratchBuffer(const ScratchBuffer &) = delete;
    ScratchBuffer &operator=(const ScratchBuffer &) = delete;

    // Room for `size` bytes (contents undefined); false when no memory could be had.
    bool allocate(std::size_t size);
    void release();
    std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

class FileImpl {
public:
    explicit FileImpl(sqlite3_file *real) : real_(real) {}
    virtual ~FileImpl() = default;
    FileImpl(const FileImpl &) = delete;
    FileImpl &operator=(const FileImpl &) = delete;

    virtual int read(void *buffer, int amount, sqlite3_int64 offset) { return rawRead(buffer, amount, offset); }
    virtual int write(const void *buffer, int amount, sqlite3_int64 offset) { return rawWrite(buffer, amount, offset); }
    virtual int truncate(sqlite3_int64 size) { return real_->pMethods->xTruncate(real_, size); }
    virtual int sync(int flags) { return real_->pMethods->xSync(real_, flags); }
    virtual int fileControl(int op, void *arg) { return real_->pMethods->xFileControl(real_, op, arg); }
    virtual int fileSize(sqlite3_int64 *size) { return rawSize(size); }
    // Called before the file is closed.
    virtual int flush() { return SQLITE_OK; }

    sqlite3_file *real() const { return real_; }

protected:
    int rawRead(void *buffer, int amount, sqlite3_int64 offset) {
        return real_->pMethods->xRead(real_, buffer, amount, offset);
    }
    int rawWrite(const void *buffer, int amount, sqlite3_int64 offset) {
        return real_->pMethods->xWrite(real_, buffer, amount, offset);
    }
    int rawSize(sqlite3_int64 *size) { return real_->pMethods->xFileSize(real_, size); }

    sqlite3_file *real_;
};

// The main database file. It owns the page codec that its WAL and rollback journal use too.
class MainDbFile final : public FileImpl {
public:
    MainDbFile(sqlite3_file *real, const char *name);
    ~MainDbFile() override;

    int read(void *buffer, int amount, sqlite3_int64 offset) override;
    int write(const void *buffer, int amount, sqlite3_int64 offset) override;
    int truncate(sqlite3_int64 size) override;
    int fileControl(int op, void *arg) override;

    const char *name() const { return name_; }
    // The log of this connection, while it is open.
    void setWal(WalFile *wal) { wal_ = wal; }
    // What the shared-memory methods of this file did (after they succeeded).
    void noteShmMap(int region, void volatile *memory);
    void noteShmUnmap() { sharedIndex_ = nullptr; }
    void noteShmLock(int offset, int n, int flags);
    // The connection's lock on the file changed.
    void noteLock() { dropReadAhead(false); }
    // The number of frames committed to the log as the shared index has it, -1 when this
    // connection keeps its index in its own memory.
    sqlite3_int64 committedFrames() const;
    // The number of frames already copied into this file (the checkpoint's starting point),
    // -1 without a shared index.
    sqlite3_int64 backfilledFrames() const;
    void setConnection(sqlite3 *db) { db_ = db; }
    // A checkpoint is copying pages from the log into this file.
    bool checkpointing() const { return checkpointing_; }

    bool keyed() const { return codec_ != nullptr; }
    // Page images of this database, wherever they are stored (file, WAL frame, journal record).
    // Both return an SQLite result code.
    int encodePage(std::uint32_t pgno, const std::uint8_t *plain, std::uint8_t *stored);
    // The same for `count` images laid out `stride` bytes apart.
    int encodePages(std::size_t count, const std::uint32_t *pgnos, const std::uint8_t *plain, std::uint8_t *stored,
                    std::size_t stride, const PageCodec::RangeStep *afterSealed = nullptr,
                    const PageCodec::ReadyStep *ready = nullptr);
    int decodePage(std::uint32_t pgno, const std::uint8_t *stored, std::uint8_t *plain);
    // SQLITE_CORRUPT when the stored image of page `pgno` fails its HMAC. Safe on several
    // threads at once after prepareToVerify succeeded.
    int verifyPage(std::uint32_t pgno, const std::uint8_t *stored);
    // verifyPage of `count` pages, into `results`; as safe on several threads.
    void verifyPages(std::size_t count, const std::uint32_t *pgnos, const std::uint8_t *const *stored, int *results);
    int prepareToVerify();

private:
    int handlePragma(char **args);
    int setKey(const char *value, char **error);
    int ensureSalt();
    // The file's size, and its salt when the file is long enough to hold one.
    int storedSalt(std::uint8_t *salt, sqlite3_int64 &size);
    int readPage(std::uint32_t pgno, std::uint8_t *plain);
    int writePage(std::uint32_t pgno, const std::uint8_t *plain);
    // Writes encrypted empty pages from the end of the file up to `end`.
    int fillTo(sqlite3_int64 end);
    void notePageOne(const std::uint8_t *plain);
    int readPageOneSalt(const std::uint8_t *stored);
    // Forgets the pages read ahead: the file may change from here on (between transactions,
    // when written) or, with `codecChanges`, the codec is about to.
    void dropReadAhead(bool codecChanges) {
        if (readAhead_) {
            readAhead_->drop(codecChanges);
        }
    }

    const char *name_;
    sqlite3 *db_ = nullptr;
    std::unique_ptr<PageCodec> codec_;
    // Declared after the codec: gone (its workers finished) before the codec is.
    std::unique_ptr<ReadAhead> readAhead_;
    int reserve_ = -1;  // reserved bytes per page from the decrypted header, -1 until page 1 is seen
    bool checkpointing_ = false;
    sqlite3_int64 checkpointSize_ = -1;  // the file's size during a checkpoint, -1 until known
    WalFile *wal_ = nullptr;
    void volatile *sharedIndex_ = nullptr;  // the first region of the shared WAL index
    std::uint8_t stored_[PageCodec::kPageSize];
    std::uint8_t plain_[PageCodec::kPageSize];
};

// The write-ahead log: frame headers stay plain, page images are encrypted, and frame checksums
// cover the encrypted images (SQLite computes them over what it hands us, so new frames get
// their checksums recomputed here).
//
// New frames are held in memory and written together: at the commit frame of a transaction
// (before SQLite publishes the commit to readers), when the held frames grow large, and
// before any other operation on the file, so nothing reads the log behind the held frames.
// Held frames are encrypted and summed together when they are written, on a few threads, and
// their checksums chained in order; the first of a large commit are written while the rest
// are still being encrypted.
//
// Held frames that never reach a commit are dropped: when SQLite rewinds the log within a
// transaction (a savepoint rolled back), when its write lock is released (a rollback), and at
// close. A held frame is never written where the shared index says frames are committed.
class WalFile final : public FileImpl {
public:
    WalFile(sqlite3_file *real, MainDbFile *owner);
    ~WalFile() override;

    int read(void *buffer, int amount, sqlite3_int64 offset) override;
    int write(const void *buffer, int amount, sqlite3_int64 offset) override;
    int truncate(sqlite3_int64 size) override;
    int sync(int flags) override;
    int fileSize(sqlite3_int64 *size) override;
    int flush() override;
    // The connection's write transaction on the log ended (after its commit, if it made one).
    void writeLockReleased();
    // A checkpoint begins or ends: forgets the frames checked ahead, and hands their buffer
    // back for the next checkpoint of any database.
    void dropCheckedAhead();
    // The connection has been idle a while: gives back the buffer of held frames when nothing
    // is held, and the checkpoint's when none runs. The next write or checkpoint makes them anew.
    void releaseIdleBuffers();
    // Whether `stored` is the image of page `pgno` this file just handed to a checkpoint from
    // the frames it checked ahead (so it needs no second check).
    bool handedChecked(std::uint32_t pgno, const std::uint8_t *stored);

private:
    // The running checksum after the frame before `frameOffset`, and the salts of the log.
    int previousChecksum(sqlite3_int64 frameOffset, std::uint8_t *salts, std::uint32_t *s0, std::uint32_t *s1);
    // Encrypts the held frames, recomputes their checksums and writes them, the first ones
    // while the later ones are still being encrypted.
    int sealAndWriteHeld();
    int appendFrame(const std::uint8_t *image, sqlite3_int64 frame);
    // Remembers the frame header SQLite wrote at `offset`.
    void noteHeader(const std::uint8_t *header, sqlite3_int64 offset);
    // Writes out what is held, before any other operation on the file.
    int writeHeld();
    int flushFrames();
    int flushHeader();
    // Forgets the held frames from `offset` on (all of them by default).
    void dropHeld(sqlite3_int64 offset = 0);
    // For a checkpoint: the checked image of the frame at `frame`, or null. The first call of
    // a checkpoint reads the frames it may copy and checks them on the shared workers.
    const std::uint8_t *checkedAhead(sqlite3_int64 frame);
    void checkAhead();

    MainDbFile *owner_;
    std::uint8_t header_[24];      // the frame header SQLite wrote last
    sqlite3_int64 headerAt_ = -1;  // and where
    bool headerHeld_ = false;      // that header is not written yet
    int bigEndian_ = -1;           // checksum byte order from the WAL header's magic, -1 until known
    sqlite3_int64 appendEnd_ = 0;  // the end of the last frame this file appended in this transaction
    // Frames not yet written, in order: headers as SQLite wrote them and plain images, sealed
    // in place (encrypted, checksums recomputed) when they are written.
    MappedBytes held_;
    bool heldSealed_ = false;  // held_ holds sealed frames (nothing plain to wipe)
    sqlite3_int64 heldAt_ = -1;  // the offset of the first of them
    // Frames a checkpoint may copy, read and checked together when it starts: the last frame
    // of each page is checked (an earlier one is checked when it is copied, as without this).
    bool checkedAheadTried_ = false;
    ScratchBuffer checked_;  // whole frames, from checkedAt_ on; only while a checkpoint runs
    std::vector<bool> checkedOk_;
    sqlite3_int64 checkedAt_ = -1;
    std::uint32_t handedPgno_ = 0;  // the page whose checked image was handed out last
    const std::uint8_t *handedImage_ = nullptr;
    std::uint8_t frame_[24 + PageCodec::kPageSize];
    std::uint8_t plain_[PageCodec::kPageSize];
};

// The rollback journal: page numbers, headers and checksums stay plain, page images are
// encrypted, and record checksums cover the encrypted images.
class JournalFile final : public FileImpl {
public:
    JournalFile(sqlite3_file *real, MainDbFile *owner) : FileImpl(real), owner_(owner) {}

    int read(void *buffer, int amount, sqlite3_int64 offset) override;
    int write(const void *buffer, int amount, sqlite3_int64 offset) override;

private:
    enum class Record { None, Good, Torn };
    bool checksumInitFor(sqlite3_int64 offset, std::uint32_t *init) const;

    MainDbFile *owner_;
    std::map<sqlite3_int64, std::uint32_t> checksumInits_;  // journal header offset -> checksum nonce
    sqlite3_int64 magicReadAt_ = -1;
    // Writing: the record SQLite is writing (page number, then image, then checksum).
    sqlite3_int64 pgnoWriteAt_ = -1;
    std::uint32_t pgnoWritten_ = 0;
    sqlite3_int64 imageWriteAt_ = -1;
    std::uint32_t checksumDelta_ = 0;
    // Reading: the record SQLite is playing back.
    sqlite3_int64 pgnoReadAt_ = -1;
    std::uint32_t pgnoRead_ = 0;
    sqlite3_int64 imageReadAt_ = -1;
    Record readRecord_ = Record::None;
    std::uint32_t readChecksum_ = 0;  // what SQLite must see for the record just read
    std::uint8_t stored_[PageCodec::kPageSize + 4];
    std::uint8_t plain_[PageCodec::kPageSize];
};

// SQLite's temporary files, encrypted with a key of their own.
class TempFile final : public FileImpl {
public:
    explicit TempFile(sqlite3_file *real) : FileImpl(real) {}

    bool valid() const { return cipher_.valid(); }
    int read(void *buffer, int amount, sqlite3_int64 offset) override;
    int write(const void *buffer, int amount, sqlite3_int64 offset) override;

private:
    TempFileCipher cipher_;
    std::unique_ptr<std::uint8_t[]> scratch_;
    int scratchSize_ = 0;
};

}  // namespace vantery::local_db::cipher_detail
