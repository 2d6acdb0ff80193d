/*
 * Wraps a task queue factory so that each queue it makes first takes its own thread off real-time
 * scheduling. The wrapper passes the creation on to the inner factory, then posts one task that
 * runs on the new queue's thread and sets the normal policy there with a nice value picked from
 * the queue's priority. Later tasks run under those settings.
 */
#include "packages/rtc_engine/native/normal_priority_task_queues.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vantery::rtc::native {

namespace {

class NormalPriorityTaskQueues final : public webrtc::TaskQueueFactory {
public:
    explicit NormalPriorityTaskQueues(std::unique_ptr<webrtc::TaskQueueFactory> inner) : _inner(std::move(inner)) {}

    std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> CreateTaskQueue(absl::string_view name,
                                                                                     Priority priority) const override {
        auto queue = _inner->CreateTaskQueue(name, priority);
        // The queue's first task, so it runs before any of the library's.
        if (queue) {
            // The nice value is worked out here and carried in the task: a HIGH queue's task takes
            // -10 along.
            queue->PostTask([nice = niceOf(priority)] {
                sched_param normal{};
                normal.sched_priority = 0;
                // SCHED_OTHER accepts only a sched_priority of 0.
                pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
                // This thread only (Linux keeps a nice value per thread); refused without the right.
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
            });
        }
        return queue;
    }

private:
    std::unique_ptr<webrtc::TaskQueueFactory> _inner;
};

}  // namespace

int niceOf(webrtc::TaskQueueFactory::Priority priority) {
    switch (priority) {
    case webrtc::TaskQueueFactory::Priority::LOW: return 0;
    case webrtc::TaskQueueFactory::Priority::NORMAL: return -5;
    case webrtc::TaskQueueFactory::Priority::HIGH: return -10;
    }
    // Reached only by a value outside the three enumerators.
    return 0;
}

std::unique_ptr<webrtc::TaskQueueFactory> normalPriorityTaskQueues(std::unique_ptr<webrtc::TaskQueueFactory> inner) {
    return std::make_unique<NormalPriorityTaskQueues>(std::move(inner));
}

}  // namespace vantery::rtc::native
