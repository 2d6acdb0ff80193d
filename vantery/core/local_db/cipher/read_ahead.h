#pragma once

// Read-ahead for the main database file. When the pager reads the children of a B-tree page in
// key order (a scan, an index range), the children after the one asked for are read and
// verified and decrypted on a few worker threads, so a scan's crypto is shared among cores.
// Point reads never form such a run and stay on the calling thread. Internal to this library.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vantery/core/local_db/cipher/page_codec.h"

namespace vantery::local_db::cipher_detail {

struct ReadAheadBatch;

// The SQLite result of reading a page (other than page 1) whose check gave `result`.
int pageReadResult(PageCodec::Result result);

class ReadAhead {
public:
    // The most pages read and decoded in one go (128 KiB stored and 128 KiB plain); a batch
    // holds as many as the run has read so far, up to this. A connection holds two, a spare and
    // those a worker is still finishing (one per worker at most).
    static constexpr int kBatchPages = 32;
    // Children read in key order before reading ahead: a point lookup reads one child of each
    // B-tree page on its way down, a full-text query a few; a scan reads hundreds.
    static constexpr int kRunToStart = 8;

    // `real`: the file as stored, read on the calling thread only.
    explicit ReadAhead(sqlite3_file *real) : real_(real) {}
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Whether this process has cores to spare for read-ahead.
    static bool available();

    // Page `pgno` (never page 1) is asked for. When it was read ahead, fills `plain`, sets `rc`
    // to the result its own decoding would have had (SQLITE_CORRUPT for a page that fails its
    // HMAC) and returns true; otherwise returns false and the caller reads the page itself and
    // hands it to noteRead.
    bool read(const PageCodec &codec, std::uint32_t pgno, std::uint8_t *plain, int &rc);
    // A page the caller read and verified itself: an interior B-tree page gives the order in
    // which its children will be read by a scan.
    void noteRead(std::uint32_t pgno, const std::uint8_t *plain);

    // Forgets everything read ahead. Called whenever the file's content may change under it
    // (a lock changes, the file is written); with `codecChanges` (the key or salt changes, the
    // codec goes away) it also waits until no worker uses the codec any more.
    void drop(bool codecChanges);

private:
    // Follows the run of children read in key order; true when `pgno` is the next of them.
    bool follow(std::uint32_t pgno);
    // Starts a batch of the children from `from` on, as many as `pages` (at most a batch):
    // a run reads ahead as far as it has come, so a short run wastes little. False when
    // nothing could be read.
    bool start(const PageCodec &codec, std::size_t from, int pages);
    void release(std::shared_ptr<ReadAheadBatch> &batch);

    sqlite3_file *real_;
    // The children of the interior page read last, in key order, and how far a run of reads
    // in that order has come.
    std::vector<std::uint32_t> children_;
    std::uint64_t generation_ = 0;  // changes with children_
    int position_ = -1;
    int run_ = 0;
    // The batch being consumed and the one after it.
    std::shared_ptr<ReadAheadBatch> current_;
    std::shared_ptr<ReadAheadBatch> next_;
    // A finished batch kept for reuse.
    std::shared_ptr<ReadAheadBatch> spare_;
    // Batches given up while a worker was still decoding into them (a few at most).
    std::vector<std::shared_ptr<ReadAheadBatch>> retired_;
};

}  // namespace vantery::local_db::cipher_detail
