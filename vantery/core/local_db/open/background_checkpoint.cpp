#include "vantery/core/local_db/open/background_checkpoint.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vantery::local_db {

namespace {

// Once the log holds this many times the checkpoint size, every commit is copied as it
// comes: the log is then copied to its end in the first pause between writes, and the next
// write starts it again.
constexpr int kCatchUpLogs = 3;
// The log may grow to this many times the checkpoint size before a commit waits for it. Only
// writes without any pause get there; the wait covers the last few commits' frames and the
// checkpoint's two syncs, which on a busy disk held a commit for 20-130 ms.
constexpr int kMostLogs = 8;
// How long the thread has had no checkpoint before it calls its idle step.
constexpr std::chrono::milliseconds kIdleAfter{1500};
// What checkpoints that never pause for that long hold is given back at least this often.
constexpr std::chrono::seconds kReleaseWhileBusy{4};

class Checkpointer;

// One thread for the checkpoints of every database of the process, started on first use and
// kept for the life of the process.
class CheckpointThread {
public:
    static CheckpointThread *instance() {
        static CheckpointThread *thread = [] {
            auto *made = new CheckpointThread;
            try {
                std::thread(&CheckpointThread::loop, made).detach();
            } catch (const std::system_error &) {
                delete made;
                return static_cast<CheckpointThread *>(nullptr);
            }
            return made;
        }();
        return thread;
    }

    void setIdleStep(void (*step)()) {
        if (step) {
            idleStep_.store(step, std::memory_order_relaxed);
        }
    }

    void submit(std::shared_ptr<Checkpointer> checkpointer) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(checkpointer));
        }
        wake_.notify_one();
    }

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Checkpointer>> queue_;
    std::atomic<void (*)()> idleStep_{nullptr};
};

class Checkpointer : public std::enable_shared_from_this<Checkpointer> {
public:
    Checkpointer(sqlite3 *second, int frames) : second_(second), frames_(frames) {}
    ~Checkpointer() { sqlite3_close_v2(second_); }
    Checkpointer(const Checkpointer &) = delete;
    Checkpointer &operator=(const Checkpointer &) = delete;

    // After a commit left `logFrames` frames in the log (on the committing thread).
    void committed(int logFrames) {
        std::unique_lock lock(mutex_);
        if (closing_) {
            return;
        }
        if (logFrames < copied_) {
            copied_ = 0;  // the log started again
        }
        // A full log waits for a checkpoint even when little of it is left to copy: only a log
        // copied to its end starts again at the next write.
        const bool full = logFrames >= kMostLogs * frames_;
        const bool catchingUp = logFrames >= kCatchUpLogs * frames_;
        if (logFrames - copied_ < frames_ && !catchingUp) {
            return;
        }
        // A checkpoint that starts from here on covers this commit: the queued one, or the
        // one after the checkpoint that is running.
        const std::uint64_t covering = finished_ + (running_ ? 2 : 1);
        if (!queued_) {
            queued_ = true;
            if (running_) {
                again_ = true;  // submitted when the running one ends
            } else {
                thread_->submit(shared_from_this());
            }
        }
        if (full) {
            done_.wait(lock, [&] { return finished_ >= covering || closing_; });
        }
    }

    // On the background thread.
    void run() {
        {
            std::lock_guard lock(mutex_);
            queued_ = false;
            if (closing_) {
                return;
            }
            running_ = true;
        }
        int logFrames = 0;
        int copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(second_, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
        bool resubmit = false;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            ++finished_;
            if (rc == SQLITE_OK && copied >= 0) {
                copied_ = copied;
            }
            resubmit = std::exchange(again_, false) && queued_ && !closing_;
            if (resubmit) {
                // Still marked queued: it goes to the back of the queue.
                thread_->submit(shared_from_this());
            }
        }
        done_.notify_all();
    }

    // When the first connection closes: waits for a running checkpoint and closes the second
    // connection (which, now the last one, copies what is left and removes the log).
    void close() {
        sqlite3 *second = nullptr;
        {
            std::unique_lock lock(mutex_);
            closing_ = true;
            done_.wait(lock, [&] { return !running_; });
            second = std::exchange(second_, nullptr);
        }
        done_.notify_all();
        sqlite3_close_v2(second);
    }

    void setThread(CheckpointThread *thread) { thread_ = thread; }

private:
    sqlite3 *second_;
    const int frames_;
    CheckpointThread *thread_ = nullptr;
    std::mutex mutex_;
    std::condition_variable done_;
    int copied_ = 0;  // frames of the log the last checkpoint left copied
    std::uint64_t finished_ = 0;
    bool queued_ = false;
    bool running_ = false;
    bool again_ = false;
    bool closing_ = false;
};

void CheckpointThread::loop() {
    bool idleDue = false;
    auto busySince = std::chrono::steady_clock::now();
    for (;;) {
        std::shared_ptr<Checkpointer> next;
        {
            std::unique_lock lock(mutex_);
            const auto queued = [&] { return !queue_.empty(); };
            if (!idleDue) {
                wake_.wait(lock, queued);
            } else if (!wake_.wait_for(lock, kIdleAfter, queued)) {
                idleDue = false;
                lock.unlock();
                if (void (*step)() = idleStep_.load(std::memory_order_relaxed)) {
                    step();
                }
                continue;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!idleDue) {
            busySince = std::chrono::steady_clock::now();
        }
        next->run();
        idleDue = true;
        // Checkpoints that come closer together than the pause still give their buffers back.
        if (std::chrono::steady_clock::now() - busySince >= kReleaseWhileBusy) {
            if (void (*step)() = idleStep_.load(std::memory_order_relaxed)) {
                step();
            }
            busySince = std::chrono::steady_clock::now();
        }
    }
}

int onCommit(void *arg, sqlite3 *, const char *name, int logFrames) {
    if (std::strcmp(name, "main") == 0) {
        static_cast<std::shared_ptr<Checkpointer> *>(arg)->get()->committed(logFrames);
    }
    return SQLITE_OK;
}

void unused(sqlite3_context *context, int, sqlite3_value **) { sqlite3_result_null(context); }

// Runs when the first connection closes (after its files are closed) or the function is replaced.
void release(void *arg) {
    auto *held = static_cast<std::shared_ptr<Checkpointer> *>(arg);
    (*held)->close();
    delete held;
}

}  // namespace

bool checkpointInBackground(sqlite3 *db, const std::function<sqlite3 *()> &openSecond, int frames, void (*whenIdle)()) {
    CheckpointThread *thread = CheckpointThread::instance();
    if (!thread || frames <= 0) {
        return false;
    }
    thread->setIdleStep(whenIdle);
    sqlite3 *second = openSecond();
    if (!second) {
        return false;
    }
    // A connection finds the log when it first reads; until then a checkpoint does nothing.
    if (sqlite3_exec(second, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(second);
        return false;
    }
    auto checkpointer = std::make_shared<Checkpointer>(second, frames);
    checkpointer->setThread(thread);
    auto *held = new std::shared_ptr<Checkpointer>(checkpointer);
    // The function is never called: its destructor ties the second connection to the first.
    if (sqlite3_create_function_v2(db, "vty_background_checkpoint", 0, SQLITE_UTF8, held, &unused, nullptr,
                                   nullptr, &release) != SQLITE_OK) {
        // SQLite has already called release, which closed the second connection.
        return false;
    }
    sqlite3_wal_hook(db, &onCommit, held);
    return true;
}

}  // namespace vantery::local_db
