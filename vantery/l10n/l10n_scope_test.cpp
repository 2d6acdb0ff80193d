#include "vantery/l10n/l10n_scope.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include "vantery/core/l10n/device_locales.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/l10n/app_l10n_provider.h"

namespace vantery {
namespace {

TEST(L10nScope, WidgetsBelowTheScopeReadItsTable) {
    QWidget root;
    auto *child = new QWidget(&root);
    auto *grandChild = new QWidget(child);
    EXPECT_THROW(AppLocalizations::of(grandChild), std::logic_error);

    L10nScope *scope =
        L10nScope::install(&root, {AppLanguage::serbianLatin, appLanguage::locale(AppLanguage::serbianLatin)});
    EXPECT_EQ(AppLocalizations::of(grandChild).localeName(), QStringLiteral("sr_Latn"));

    int changes = 0;
    QObject::connect(scope, &L10nScope::localeChanged, [&] { ++changes; });
    EXPECT_EQ(L10nScope::install(&root, {AppLanguage::english, Locale(QStringLiteral("en"), QStringLiteral("GB"))}),
              scope);
    EXPECT_EQ(AppLocalizations::of(child).localeName(), QStringLiteral("en"));
    scope->setResolvedLocale(scope->resolvedLocale());
    EXPECT_EQ(changes, 1);
}

TEST(AppL10nProvider, FollowsTheResolvedLocale) {
    auto device = std::make_shared<DeviceLocales>();
    device->didChangeLocales({Locale::fromTag(QStringLiteral("de-DE")), Locale::fromTag(QStringLiteral("sr-Latn-RS"))});
    ProviderContainer container({deviceLocalesProvider.overrideWithValue(device)});
    QStringList names;
    auto sub = container.listen<AppLocalizations>(
        appL10nProvider, [&](const AppLocalizations &t) { names << t.localeName(); }, true);
    device->didChangeLocales({Locale::fromTag(QStringLiteral("fr-CA"))});
    EXPECT_EQ(names, (QStringList{QStringLiteral("sr_Latn"), QStringLiteral("fr")}));
}

}  // namespace
}  // namespace vantery
