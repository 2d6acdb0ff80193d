#pragma once

// Forwarding and forward origins as the screens reach them.

#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery::messages {

class MessageForwarding;
class ForwardOriginLoader;

extern const Provider<std::shared_ptr<MessageForwarding>> messageForwardingProvider;
// Rebuilt when the signed-in user or the current organisation changes, so origins are never
// shared across them.
extern const Provider<std::shared_ptr<ForwardOriginLoader>> forwardOriginLoaderProvider;

}  // namespace vantery::messages
