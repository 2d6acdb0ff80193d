#pragma once

#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery::messages {

class TrustedLinkDomains;

// The signed-in user's trusted link domains on this device; rebuilt when the user changes.
extern const Provider<std::shared_ptr<TrustedLinkDomains>> trustedLinkDomainsProvider;

}  // namespace vantery::messages
