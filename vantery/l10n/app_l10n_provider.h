#pragma once

#include "vantery/core/providers/provider.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// The table of the resolved locale, for code that runs outside the widget tree.
extern const Provider<AppLocalizations> appL10nProvider;

}  // namespace vantery
