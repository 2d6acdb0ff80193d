#pragma once

#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/features/apps/data/apps_admin_repository.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::apps {

// The apps admin calls over the current backend client.
extern const Provider<std::shared_ptr<AppsAdminRepository>> appsAdminRepositoryProvider;

// Asks the organisation's sync for a pull: the app tables on the device follow what an admin
// call changed (the directory, the channels' app lists, mentions). A failure waits for the next pull.
void pullAppsNow(ProviderContainer &container, const QString &reason);

}  // namespace vantery::apps
