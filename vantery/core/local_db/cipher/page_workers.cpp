/*
 * Splits a count of items into ranges that the calling thread and a small set of detached worker
 * threads claim from one atomic counter. A call with something to share puts a reference-counted
 * job on the workers' queue, once per helper wanted, and then claims ranges itself until none is
 * left. It then waits only for ranges that others have claimed. With a follow-up step, the caller
 * also reports the finished prefix in order, between its own ranges and during the final wait.
 * With no helper to use, the same work runs inline.
 */
#include "vantery/core/local_db/cipher/page_workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantery::local_db::cipher_detail {

namespace {

constexpr unsigned kMostWorkers = 3;

// Shared by the caller and the queue entries, so a worker that dequeues it after the call has
// returned still finds valid memory. Such a worker gets no range and so never follows `work`,
// which points at the caller's function.
struct Job {
    const std::function<bool(std::size_t, std::size_t)> *work = nullptr;
    std::size_t count = 0;
    std::size_t perRange = 1;
    std::size_t ranges = 0;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> ok = true;
    // The caller waits for each range in turn, not only for the last.
    bool followed = false;
    // Per range, set once it is done (read by a caller that follows the ranges in order).
    std::unique_ptr<std::atomic<bool>[]> finishedRange;
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;  // under mutex

    // Claims and runs one range; false when none was left.
    bool runOne() {
        // The counter may run past `ranges`; each index below it is still handed out exactly once.
        const std::size_t range = next.fetch_add(1);
        if (range >= ranges) {
            return false;
        }
        const std::size_t from = range * perRange;
        if (!(*work)(from, std::min(count, from + perRange))) {
            ok = false;
        }
        // The release store pairs with the acquire loads in shareWorkInOrder, making the range's
        // results visible there. It comes before the lock so that a follower either sees the flag
        // when it checks or is already waiting when the notification is sent.
        finishedRange[range].store(true, std::memory_order_release);
        std::lock_guard lock(mutex);
        if (++done == ranges || followed) {
            finished.notify_all();
        }
        return true;
    }

    // Claims and runs ranges until none is left.
    void help() {
        while (runOne()) {
        }
    }
};

// Started on first use and kept for the life of the process. A worker holds a job only while
// it runs a range it claimed, so the caller never waits for a thread that has not started.
class Workers {
public:
    static Workers &instance() {
        static Workers *workers = [] {
            // Never deleted, because the detached threads keep using it.
            auto *made = new Workers;
            // usableCores() is at least 1, so the unsigned subtraction cannot wrap.
            const unsigned wanted = std::min(usableCores() - 1, kMostWorkers);
            for (unsigned i = 0; i < wanted; ++i) {
                try {
                    std::thread(&Workers::loop, made).detach();
                    ++made->threads_;
                } catch (const std::system_error &) {
                    break;  // fewer workers; the caller does what nobody takes
                }
            }
            return made;
        }();
        return *workers;
    }

    unsigned threads() const { return threads_; }

    void offer(const std::shared_ptr<Job> &job, unsigned helpers) {
        {
            std::lock_guard lock(mutex_);
            // One entry per helper: a worker takes one entry and stays with that job until its
            // ranges run out.
            for (unsigned i = 0; i < helpers; ++i) {
                queue_.push_back(job);
            }
        }
        if (helpers == 1) {
            wake_.notify_one();
        } else {
            wake_.notify_all();
        }
    }

private:
    void loop() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->help();
        }
    }

    unsigned threads_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
};

}  // namespace

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return unsigned(std::max(1, CPU_COUNT(&set)));
    }
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned sharedWorkers() { return Workers::instance().threads(); }

bool shareWork(std::size_t count, std::size_t perRange, const std::function<bool(std::size_t, std::size_t)> &work) {
    return shareWorkInOrder(count, perRange, work, nullptr);
}

bool shareWorkInOrder(std::size_t count, std::size_t perRange,
                      const std::function<bool(std::size_t, std::size_t)> &work,
                      const std::function<bool(std::size_t)> *ready, unsigned mostHelpers) {
    if (count == 0) {
        return true;
    }
    perRange = std::max<std::size_t>(perRange, 1);
    const std::size_t ranges = (count + perRange - 1) / perRange;
    Workers &workers = Workers::instance();
    // One range is left for the caller. For example, 10 items at 4 per range make 3 ranges, [0,4),
    // [4,8) and [8,10), so at most 2 helpers are asked for.
    const auto helpers = unsigned(std::min<std::size_t>({ranges - 1, workers.threads(), mostHelpers}));
    if (helpers == 0) {
        bool ok = true;
        for (std::size_t from = 0; from < count; from += perRange) {
            const std::size_t to = std::min(count, from + perRange);
            // The call stands left of `&&` so that later ranges still run after a failure.
            ok = work(from, to) && ok;
            if (ready) {
                ok = (*ready)(to) && ok;
            }
        }
        return ok;
    }
    auto job = std::make_shared<Job>();
    job->work = &work;
    job->count = count;
    job->perRange = perRange;
    job->ranges = ranges;
    job->followed = ready != nullptr;
    job->finishedRange = std::make_unique<std::atomic<bool>[]>(ranges);
    for (std::size_t i = 0; i < ranges; ++i) {
        job->finishedRange[i].store(false, std::memory_order_relaxed);
    }
    workers.offer(job, helpers);
    bool readyOk = true;
    std::size_t inOrder = 0;  // ranges done from the first one on, handed to `ready`
    // Reports only an unbroken prefix. In the 10-item example, with ranges 0 and 2 done it calls
    // ready(4); once range 1 is done it skips straight to ready(10).
    const auto handOn = [&] {
        std::size_t reached = inOrder;
        while (reached < ranges && job->finishedRange[reached].load(std::memory_order_acquire)) {
            ++reached;
        }
        if (reached != inOrder) {
            inOrder = reached;
            readyOk = (*ready)(std::min(count, reached * perRange)) && readyOk;
        }
    };
    while (job->runOne()) {
        if (ready) {
            handOn();
        }
    }
    if (ready) {
        while (inOrder < ranges) {
            {
                std::unique_lock lock(job->mutex);
                // Waits for the first unreported range only, so handOn() always advances by at
                // least one.
                job->finished.wait(lock, [&] { return job->finishedRange[inOrder].load(std::memory_order_acquire); });
            }
            handOn();
        }
    } else {
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->done == job->ranges; });
    }
    return job->ok && readyOk;
}

}  // namespace vantery::local_db::cipher_detail
