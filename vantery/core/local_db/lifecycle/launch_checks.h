#pragma once

#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>

#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class AppLifecycleSource;
class Timer;
}  // namespace vantery

namespace vantery::local_db {

// The end of one run of the launch checks.
struct LaunchCheckReport {};

inline constexpr std::chrono::seconds kLaunchChecksEvery{43'200};
inline constexpr std::chrono::seconds kLaunchChecksOnResumeAfter{3'600};
inline constexpr std::chrono::seconds kLaunchChecksLockedRetry{60};
// A copy whose membership was last confirmed longer ago than this is wiped.
inline constexpr std::chrono::seconds kMembershipExpiry{2'592'000};

// Makes the one-shot timers of the launch checks.
using LaunchChecksTimers = std::function<std::unique_ptr<Timer>(std::chrono::milliseconds, std::function<void()>)>;
extern const Provider<LaunchChecksTimers> launchChecksTimerProvider;
// Where resumes are heard; null when there is no such source (only the timer then).
extern const Provider<AppLifecycleSource *> launchChecksLifecycleProvider;

// Removes what the device should no longer keep: other users' data, leftovers no signed-in
// user owns, and the signed-in user's copies whose membership was last confirmed more than
// 30 days ago (only once the backend has answered since start). Runs at start, when the user
// changes, when the backend first answers, every 12 hours, on a resume at least an hour after
// the last run began, and 60 s after a run that found the key store locked.
extern const Provider<SharedTask<LaunchCheckReport>> localDataLaunchChecksProvider;

}  // namespace vantery::local_db
