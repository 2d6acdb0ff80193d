#pragma once

// The library runs its task queues (the video encoder and decoder among them) at real-time
// priorities (SCHED_FIFO) wherever the process may have them: as root, or under an rtprio limit.
// A real-time thread keeps its core until it has no more work, so an encoder behind on a busy or
// pinned core takes that core from every normal thread: the app's window stops answering and
// the call stops being served, and it never catches up.

#include <memory>

#include "api/task_queue/task_queue_factory.h"

namespace vantery::rtc::native {

// The nice value a queue of `priority` asks for: ahead of ordinary work where the process may
// raise its threads, but sharing the processor with it.
int niceOf(webrtc::TaskQueueFactory::Priority priority);

// `inner`'s task queues, each of whose threads first goes back to normal scheduling at the nice
// value of its priority (or the process's own, where raising it is not allowed).
std::unique_ptr<webrtc::TaskQueueFactory> normalPriorityTaskQueues(std::unique_ptr<webrtc::TaskQueueFactory> inner);

}  // namespace vantery::rtc::native
