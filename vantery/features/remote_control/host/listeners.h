#pragma once

// The host's streams are the call engine's broadcasts: synchronous listeners on the UI
// thread, as the data channels the session reads in a call deliver their frames.

#include "vantery/features/calls/engine/state_stream.h"

namespace vantery::remote_input {

using calls::Subscription;
template <class T>
using Listeners = calls::Broadcast<T>;

}  // namespace vantery::remote_input
