#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>

#include "vantery/core/l10n/app_language.h"
#include "vantery/core/l10n/locale_resolution.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class DeviceLocales;
class PrefsStore;

// The user's language choice; none follows the device. Kept under the preference
// "l10n.locale" as the language's tag.
class LocaleOverrideController : public Controller<std::optional<AppLanguage>> {
    Q_OBJECT
public:
    static inline const QString kPrefKey = QStringLiteral("l10n.locale");

    explicit LocaleOverrideController(std::shared_ptr<PrefsStore> prefs);

    // Takes effect at once; completes when the preference is written.
    QCoro::Task<void> set(std::optional<AppLanguage> language);

private:
    std::shared_ptr<PrefsStore> _prefs;
};

extern const Provider<std::shared_ptr<DeviceLocales>> deviceLocalesProvider;
// Whether the two test languages are offered and honoured: always false here.
extern const Provider<bool> pseudoLocalesEnabledProvider;
extern const Provider<std::shared_ptr<LocaleOverrideController>> localeOverrideProvider;
// resolveLocale(device locales, pseudo switch, override: the user's choice).
extern const Provider<ResolvedLocale> appLocaleProvider;
// The language of the device locales alone, shown by the picker as "device language".
extern const Provider<AppLanguage> deviceLanguageProvider;

}  // namespace vantery
