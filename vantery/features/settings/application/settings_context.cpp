#include "vantery/features/settings/application/settings_context.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/desktop/application/desktop_shell.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"

namespace vantery {

const Provider<bool> settingsOnPhoneProvider(QStringLiteral("settingsOnPhoneProvider"), [](Ref &) { return false; });

const Provider<bool> storageSettingsVisibleProvider(QStringLiteral("storageSettingsVisibleProvider"),
                                                    [](Ref &) { return true; });

const Provider<SettingsContext> settingsContextProvider(QStringLiteral("settingsContextProvider"), [](Ref &ref) {
    SettingsContext c;
    const std::optional<OrgMembership> org = ref.watch(currentOrgProvider);
    if (org) c.role = org->role;
    // The organisation's projects feature: none while its flags are not yet known.
    c.projectsOn = org ? ref.watch(work::projectsFeatureKnownProvider(org->orgId)) : std::optional<bool>(false);
    // This build has no git feature of its own: only the projects feature can show its pages.
    c.gitOn = false;
    c.desktop = ref.watch(desktopShellProvider)->isAvailable();
    c.onPhone = ref.watch(settingsOnPhoneProvider);
    c.storage = ref.watch(storageSettingsVisibleProvider);
    c.speakerChoice = true;
    // This build cannot host remote control.
    c.remoteControl = false;
#ifdef Q_OS_MACOS
    c.macos = true;
#else
    c.macos = false;
#endif
    // The GIF service is there when it has a key.
    c.gifs = !ref.watch(gifs::klipyApiKeyProvider).isEmpty();
    // No update feed is configured for this build, so nothing can check for updates.
    c.updates = false;
    c.assumeFlagsOn = false;
    return c;
});

}  // namespace vantery
