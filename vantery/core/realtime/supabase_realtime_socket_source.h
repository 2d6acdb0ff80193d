#pragma once

#include "vantery/core/connectivity/realtime_socket_source.h"

namespace vantery {

class RealtimeClient;

// The connectivity state's view of the backend client's realtime socket: each open,
// close and failure, told apart by the socket's own state when the event arrives.
class SupabaseRealtimeSocketSource final : public RealtimeSocketSource {
public:
    explicit SupabaseRealtimeSocketSource(RealtimeClient &client) : _client(client) {}
    std::function<void()> listen(std::function<void()> down, std::function<void()> idle,
                                 std::function<void()> up) override;

private:
    RealtimeClient &_client;
};

}  // namespace vantery
