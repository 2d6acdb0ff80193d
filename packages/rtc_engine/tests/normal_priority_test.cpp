// The library's task queues run at normal priority, even where it could make them real-time.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "api/task_queue/default_task_queue_factory.h"
#include "packages/rtc_engine/native/normal_priority_task_queues.h"
#include "rtc_base/event.h"

using namespace vantery::rtc::native;

namespace {

struct Scheduling {
    int policy = -1;
    int nice = 0;
};

Scheduling schedulingOnQueueOf(const webrtc::TaskQueueFactory &factory, webrtc::TaskQueueFactory::Priority priority) {
    auto queue = factory.CreateTaskQueue("probe", priority);
    Scheduling s;
    ::rtc::Event done;
    queue->PostTask([&] {
        s.policy = sched_getscheduler(0);
        errno = 0;
        s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        done.Set();
    });
    EXPECT_TRUE(done.Wait(webrtc::TimeDelta::Seconds(60)));
    return s;
}

// Whether this process may give a thread the nice value `nice` (its limit is 20 - RLIMIT_NICE).
bool mayHave(int nice, int own) {
    struct rlimit limit {};
    return nice >= own || geteuid() == 0 ||
           (getrlimit(RLIMIT_NICE, &limit) == 0 && nice >= 20 - static_cast<int>(limit.rlim_cur));
}

TEST(NormalPriorityTaskQueues, EveryQueueRunsAtNormalPriorityAheadOfOrdinaryWork) {
    const auto plain = webrtc::CreateDefaultTaskQueueFactory();
    const auto normal = normalPriorityTaskQueues(webrtc::CreateDefaultTaskQueueFactory());
    const int own = getpriority(PRIO_PROCESS, 0);
    using Priority = webrtc::TaskQueueFactory::Priority;
    for (Priority priority : {Priority::LOW, Priority::NORMAL, Priority::HIGH}) {
        // Where the process may run real-time threads the library's own queues are real-time.
        const Scheduling library = schedulingOnQueueOf(*plain, priority);
        const Scheduling ours = schedulingOnQueueOf(*normal, priority);
        EXPECT_EQ(ours.policy, SCHED_OTHER)
            << "priority " << int(priority) << ", the library's own queue has policy " << library.policy;
        EXPECT_EQ(ours.nice, mayHave(niceOf(priority), own) ? niceOf(priority) : own) << "priority " << int(priority);
    }
    EXPECT_LT(niceOf(Priority::HIGH), niceOf(Priority::NORMAL));
    EXPECT_LE(niceOf(Priority::NORMAL), niceOf(Priority::LOW));
}

}  // namespace
