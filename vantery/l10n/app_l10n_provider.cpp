/*
 * Supplies the text table for the locale held by appLocaleProvider; an UnsupportedLocaleError from
 * the lookup is not caught here.
 */
#include "vantery/l10n/app_l10n_provider.h"

#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {

const Provider<AppLocalizations> appL10nProvider(QStringLiteral("appL10nProvider"), [](Ref &ref) {
    return lookupAppLocalizations(ref.watch(appLocaleProvider).locale);
});

}  // namespace vantery
