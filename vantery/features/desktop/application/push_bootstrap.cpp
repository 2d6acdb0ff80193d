/*
 * Completes without awaiting anything and yields an empty override list.
 */
#include "vantery/features/desktop/application/push_bootstrap.h"

namespace vantery {

QCoro::Task<std::vector<ProviderOverride>> PushBootstrap::init() { co_return std::vector<ProviderOverride>(); }

}  // namespace vantery
