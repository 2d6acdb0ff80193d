#pragma once

#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/features/apps/data/apps_admin_repository.h"

namespace vantery::apps {

// The apps admin calls over the current backend client.
extern const Provider<std::shared_ptr<AppsAdminRepository>> appsAdminRepositoryProvider;

}  // namespace vantery::apps
