#pragma once

#include <functional>
#include <optional>

namespace vantery {

// The realtime socket's changes as the connectivity state needs them.
class RealtimeSocketSource {
public:
    virtual ~RealtimeSocketSource() = default;
    // `down`: the socket failed or closed unexpectedly; `idle`: the app closed it;
    // `up`: it opened. Returns the function that stops listening.
    virtual std::function<void()> listen(std::function<void()> down, std::function<void()> idle,
                                         std::function<void()> up) = 0;
};

// The socket's own state when one of its events arrives.
enum class RealtimeSocketState { connecting, open, disconnecting, disconnected };
enum class RealtimeSocketEvent { opened, closed, failed };
enum class RealtimeSocketCallback { up, idle, down };

// Which callback an event stands for: a close the app asked for (the socket is already
// disconnecting or disconnected) is idle, an unexpected close or failure is down, and a
// failure after the app's own close is nothing.
std::optional<RealtimeSocketCallback> realtimeSocketCallbackFor(RealtimeSocketEvent event, RealtimeSocketState state);

}  // namespace vantery
