#pragma once

// The operating system's idle time (time since the last input to the computer): the X11
// screen-saver extension on X11, else the desktop's idle monitor over D-Bus where the
// session offers one.

#include <chrono>
#include <functional>
#include <optional>

namespace vantery {

using SystemIdleReader = std::function<std::optional<std::chrono::milliseconds>()>;

// The idle reader of this session, or none when no source answers (logged as
// "status: system idle time unavailable").
std::optional<SystemIdleReader> systemIdle();

// A raw reading in seconds as a reader result: not a number, infinite or negative gives none;
// otherwise rounded to whole milliseconds.
std::optional<std::chrono::milliseconds> idleFromSeconds(double seconds);

}  // namespace vantery
