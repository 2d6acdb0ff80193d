#include "vantery/core/local_db/cipher/read_ahead.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "vantery/core/local_db/cipher/page_workers.h"

namespace vantery::local_db::cipher_detail {

namespace {

constexpr int kPageSize = PageCodec::kPageSize;
constexpr int kBatchPages = ReadAhead::kBatchPages;
// Pages handed over together. One: the reading thread, when it gets to a page no worker has
// started, decodes that page alone (a short run, as in a full-text query, would otherwise
// pay for pages it never reads).
constexpr int kChunkPages = 1;
constexpr int kChunks = kBatchPages / kChunkPages;
constexpr unsigned kMostWorkers = 3;
// Decoding a page takes about 10 microseconds on one core.
constexpr int kBriefWaitMicros = 20;

enum ChunkState : int { kQueued, kRunning, kDone };

}  // namespace

struct ReadAheadBatch {
    std::uint32_t pgnos[kBatchPages] = {};
    int count = 0;  // pages read
    // Where the pages are in the children they were taken from.
    std::uint64_t generation = 0;
    std::size_t end = 0;  // the index after the last of them
    const PageCodec *codec = nullptr;
    // A decryption context per chunk, keyed for the codec with this serial.
    EVP_CIPHER_CTX *contexts[kChunks] = {};
    std::uint64_t keyedFor = 0;
    std::atomic<int> state[kChunks] = {};
    int rc[kBatchPages] = {};
    std::mutex mutex;
    std::condition_variable finished;
    std::uint8_t stored[kBatchPages * kPageSize];
    std::uint8_t plain[kBatchPages * kPageSize];

    ~ReadAheadBatch() {
        for (EVP_CIPHER_CTX *ctx : contexts) {
            EVP_CIPHER_CTX_free(ctx);
        }
        OPENSSL_cleanse(plain, sizeof plain);
    }

    bool keyFor(const PageCodec &from) {
        if (keyedFor == from.serial()) {
            return true;
        }
        keyedFor = 0;
        for (EVP_CIPHER_CTX *&ctx : contexts) {
            EVP_CIPHER_CTX_free(ctx);
            ctx = from.newDecryptor();
            if (!ctx) {
                return false;
            }
        }
        keyedFor = from.serial();
        return true;
    }

    // The page's index in the batch, -1 when it is not in it.
    int indexOf(std::uint32_t pgno) const {
        for (int i = 0; i < count; ++i) {
            if (pgnos[i] == pgno) {
                return i;
            }
        }
        return -1;
    }

    // Whoever claims a chunk decodes it; the others wait for it.
    bool claim(int chunk) {
        int expected = kQueued;
        return state[chunk].compare_exchange_strong(expected, kRunning);
    }

    void decode(int chunk) {
        EVP_CIPHER_CTX *ctx = contexts[chunk];
        const int last = std::min(count, (chunk + 1) * kChunkPages);
        for (int i = chunk * kChunkPages; i < last; ++i) {
            const std::size_t at = std::size_t(i) * kPageSize;
            rc[i] = pageReadResult(codec->decryptWith(ctx, pgnos[i], stored + at, plain + at));
        }
        {
            std::lock_guard lock(mutex);
            state[chunk] = kDone;
        }
        finished.notify_all();
    }

    // Waits a little for a worker that is decoding the chunk: about the time one page takes.
    // False when it has not finished by then (its thread may not be running).
    bool awaitBriefly(int chunk) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kBriefWaitMicros);
        while (state[chunk].load(std::memory_order_acquire) != kDone) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
        }
        return true;
    }

    void waitFor(int chunk) {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return state[chunk] == kDone; });
    }

    // Keeps the workers from starting what they have not started.
    void stop() {
        for (auto &chunk : state) {
            int expected = kQueued;
            chunk.compare_exchange_strong(expected, kDone);
        }
    }

    bool running() const {
        return std::any_of(std::begin(state), std::end(state), [](const auto &chunk) { return chunk == kRunning; });
    }

    void waitIdle() {
        for (int chunk = 0; chunk < kChunks; ++chunk) {
            waitFor(chunk);
        }
    }
};

namespace {

// Worker threads shared by every connection of the process, started on first use and kept
// for the life of the process.
class Workers {
public:
    static Workers *instance() {
        static Workers *workers = [] {
            const unsigned wanted = std::min(usableCores() - 1, kMostWorkers);
            if (wanted == 0) {
                return static_cast<Workers *>(nullptr);
            }
            auto *made = new Workers;
            for (unsigned i = 0; i < wanted; ++i) {
                try {
                    std::thread(&Workers::loop, made).detach();
                } catch (const std::system_error &) {
                    break;  // fewer workers; the reading thread decodes what nobody takes
                }
            }
            return made;
        }();
        return workers;
    }

    void submit(const std::shared_ptr<ReadAheadBatch> &batch, int chunks) {
        {
            std::lock_guard lock(mutex_);
            // Last page first: the reading thread decodes from the front whatever no worker has
            // reached, so the two meet in the middle instead of taking turns on the same pages.
            for (int chunk = chunks - 1; chunk >= 0; --chunk) {
                queue_.emplace_back(batch, chunk);
            }
        }
        wake_.notify_all();
    }

private:
    void loop() {
        for (;;) {
            std::pair<std::shared_ptr<ReadAheadBatch>, int> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            if (job.first->claim(job.second)) {
                job.first->decode(job.second);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::shared_ptr<ReadAheadBatch>, int>> queue_;
};

}  // namespace

ReadAhead::~ReadAhead() { drop(true); }

int pageReadResult(PageCodec::Result result) {
    switch (result) {
        case PageCodec::Result::Ok:
            return SQLITE_OK;
        case PageCodec::Result::BadPage:
            return SQLITE_CORRUPT;
        case PageCodec::Result::Failed:
            break;
    }
    return SQLITE_IOERR_READ;
}

bool ReadAhead::available() { return Workers::instance() != nullptr; }

namespace {

std::uint32_t getBe32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// The children of an interior B-tree page in key order (the cells' left children, then the
// right-most child); empty for any other page. The page has passed its HMAC, yet a bad
// pointer only costs a useless read-ahead, so everything is checked against the page's size.
void interiorChildren(std::uint32_t pgno, const std::uint8_t *plain, std::vector<std::uint32_t> &children) {
    children.clear();
    constexpr int kUsable = kPageSize - PageCodec::kReserve;
    const int header = pgno == 1 ? 100 : 0;
    const std::uint8_t type = plain[header];
    if (type != 0x02 && type != 0x05) {  // index and table interior pages
        return;
    }
    const int cells = plain[header + 3] << 8 | plain[header + 4];
    if (header + 12 + 2 * cells > kUsable) {
        return;
    }
    for (int i = 0; i < cells; ++i) {
        const int at = plain[header + 12 + 2 * i] << 8 | plain[header + 13 + 2 * i];
        if (at + 4 > kUsable) {
            children.clear();
            return;
        }
        children.push_back(getBe32(plain + at));
    }
    children.push_back(getBe32(plain + header + 8));
}

}  // namespace

void ReadAhead::noteRead(std::uint32_t pgno, const std::uint8_t *plain) {
    const std::uint8_t type = plain[pgno == 1 ? 100 : 0];
    if (type == 0x02 || type == 0x05) {
        interiorChildren(pgno, plain, children_);
        ++generation_;
        position_ = -1;
        run_ = 0;
    }
}

bool ReadAhead::follow(std::uint32_t pgno) {
    const auto next = std::size_t(position_ + 1);
    if (next < children_.size() && children_[next] == pgno) {
        ++position_;
        ++run_;
        return true;
    }
    // Anything else (an overflow page, another tree's page) leaves the run as it is, unless it
    // is one of the children out of order.
    const auto found = std::find(children_.begin(), children_.end(), pgno);
    if (found != children_.end()) {
        position_ = int(found - children_.begin());
        run_ = 1;
    }
    return false;
}

bool ReadAhead::read(const PageCodec &codec, std::uint32_t pgno, std::uint8_t *plain, int &rc) {
    int index = next_ ? next_->indexOf(pgno) : -1;
    if (index >= 0) {
        release(current_);
        current_ = std::move(next_);
    } else {
        index = current_ ? current_->indexOf(pgno) : -1;
    }
    const bool continues = follow(pgno);
    if (index < 0) {
        // Not read ahead: start when this very read continues a run in key order (a page read
        // in between, such as a row's overflow page, starts nothing).
        if (continues && run_ >= kRunToStart && std::size_t(position_ + 1) < children_.size()) {
            release(current_);
            release(next_);
            if (start(codec, std::size_t(position_ + 1), run_)) {
                current_ = std::move(next_);
            }
        }
        return false;
    }
    ReadAheadBatch &batch = *current_;
    const int chunk = index / kChunkPages;
    if (batch.claim(chunk)) {
        batch.decode(chunk);
    } else if (!batch.awaitBriefly(chunk)) {
        // A worker is on it but slow to finish: rather than wait for a thread the system may
        // not be running, this thread reads the page itself.
        return false;
    }
    std::memcpy(plain, batch.plain + std::size_t(index) * kPageSize, kPageSize);
    rc = batch.rc[index];
    // Halfway through a batch the one after it is started, so the workers stay ahead.
    if (!next_ && index >= batch.count / 2 && batch.generation == generation_ && batch.end < children_.size()) {
        start(codec, batch.end, run_);
    }
    if (rc == SQLITE_OK) {
        noteRead(pgno, plain);
    }
    return true;
}

bool ReadAhead::start(const PageCodec &codec, std::size_t from, int pages) {
    std::shared_ptr<ReadAheadBatch> batch = std::move(spare_);
    if (!batch) {
        try {
            batch = std::make_shared<ReadAheadBatch>();
        } catch (const std::bad_alloc &) {
            return false;  // read page by page as without read-ahead
        }
    }
    const std::size_t end = std::min(children_.size(), from + std::size_t(std::clamp(pages, 1, kBatchPages)));
    int count = 0;
    for (std::size_t i = from; i < end; ++i) {
        const std::uint32_t pgno = children_[i];
        if (pgno <= 1) {
            break;
        }
        // Only whole pages: a page cut off by the end of the file is read as without read-ahead.
        const int rc = real_->pMethods->xRead(real_, batch->stored + std::size_t(count) * kPageSize, kPageSize,
                                              sqlite3_int64(pgno - 1) * kPageSize);
        if (rc != SQLITE_OK) {
            break;
        }
        batch->pgnos[count++] = pgno;
    }
    if (count == 0 || !batch->keyFor(codec)) {
        spare_ = std::move(batch);
        return false;
    }
    batch->count = count;
    batch->generation = generation_;
    batch->end = from + std::size_t(count);
    batch->codec = &codec;
    const int chunks = (count + kChunkPages - 1) / kChunkPages;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        batch->state[chunk] = chunk < chunks ? kQueued : kDone;
    }
    if (Workers *workers = Workers::instance()) {
        workers->submit(batch, chunks);
    }
    next_ = std::move(batch);
    return true;
}

void ReadAhead::release(std::shared_ptr<ReadAheadBatch> &batch) {
    if (!batch) {
        return;
    }
    batch->stop();
    if (batch->running()) {
        // Kept until its workers finish: they use the codec, which must outlive them.
        retired_.push_back(std::move(batch));
    } else if (!spare_ && batch.use_count() == 1) {
        // Reused only when no worker still holds it (a stopped chunk waiting in the queue).
        spare_ = std::move(batch);
    }
    batch.reset();
    std::erase_if(retired_, [](const auto &old) { return !old->running(); });
}

void ReadAhead::drop(bool codecChanges) {
    release(current_);
    release(next_);
    if (codecChanges) {
        for (const auto &old : retired_) {
            old->waitIdle();
        }
        retired_.clear();
    }
    children_.clear();
    ++generation_;
    position_ = -1;
    run_ = 0;
}

}  // namespace vantery::local_db::cipher_detail
