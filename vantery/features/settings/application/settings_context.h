#pragma once

#include "vantery/core/providers/provider.h"
#include "vantery/features/settings/domain/settings_pages.h"

namespace vantery {

// False on the desktop; nothing here overrides it.
extern const Provider<bool> settingsOnPhoneProvider;
// True unless the container turns the storage page off.
extern const Provider<bool> storageSettingsVisibleProvider;
// The settings context of the current organisation and this device.
extern const Provider<SettingsContext> settingsContextProvider;

}  // namespace vantery
