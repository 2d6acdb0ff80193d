#include "vantery/features/apps/application/apps_admin_providers.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"

namespace vantery::apps {

const Provider<std::shared_ptr<AppsAdminRepository>> appsAdminRepositoryProvider(
    QStringLiteral("appsAdminRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<AppsAdminRepository> {
        ProviderContainer *c = &ref.container();
        return std::make_shared<SupabaseAppsAdminRepository>([c] { return c->read(supabaseClientProvider); });
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::apps
