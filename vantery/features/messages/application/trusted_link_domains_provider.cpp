/*
 * Builds the user's trusted link domains from the preferences store and the local data's user id;
 * both are watched, so a change of either builds a new instance.
 */
#include "vantery/features/messages/application/trusted_link_domains_provider.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/messages/data/trusted_link_domains.h"

namespace vantery::messages {

const Provider<std::shared_ptr<TrustedLinkDomains>> trustedLinkDomainsProvider(
    QStringLiteral("trustedLinkDomainsProvider"), [](Ref &ref) {
        // May be none, which is passed on as it is.
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        return std::make_shared<TrustedLinkDomains>(ref.watch(prefsStoreProvider), userId);
    });

}  // namespace vantery::messages
