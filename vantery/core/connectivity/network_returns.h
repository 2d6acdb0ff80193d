#pragma once

#include <functional>

namespace vantery {

class ProviderContainer;

// Calls `onReturn` each time the network comes back: the connectivity state turns online from
// connecting or offline, or the operating system reports a network after none. Returns the
// function that stops it. For work with a retry of its own that should not wait it out.
std::function<void()> listenNetworkReturns(ProviderContainer &container, std::function<void()> onReturn);

}  // namespace vantery
