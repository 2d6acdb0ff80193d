/*
 * Runs the real locale providers in a container, with preferences held in memory and a device list
 * the test sets itself. The cases cover the way from device locales and stored choice to the
 * resolved language, and the reaction to the platform's locale event. An application object must
 * exist, because DeviceLocales observes changes through it.
 */
#include "vantery/core/l10n/l10n_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

#include "tests/support/task_helpers.h"
#include "vantery/core/l10n/device_locales.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {
namespace {

struct Fixture {
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::shared_ptr<DeviceLocales> device = std::make_shared<DeviceLocales>();
    std::unique_ptr<ProviderContainer> container;

    // The tag has to be stored before the container builds the controller, which reads the
    // preference only in its constructor. Replacing the list that DeviceLocales read from the
    // machine makes the results the same everywhere.
    explicit Fixture(QList<Locale> deviceLocales, std::optional<QString> storedTag = std::nullopt) {
        if (storedTag) {
            test::await(prefs->setString(LocaleOverrideController::kPrefKey, *storedTag));
        }
        device->didChangeLocales(deviceLocales);
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            prefsStoreProvider.overrideWithValue(prefs),
            deviceLocalesProvider.overrideWithValue(device),
        });
    }
};

TEST(L10nProviders, ResolvedLocaleFollowsDeviceChangesAndTheUsersChoice) {
    Fixture f({Locale::fromTag(QStringLiteral("de-DE")), Locale::fromTag(QStringLiteral("fr-BE"))});
    QList<ResolvedLocale> seen;
    // The final true is needed to get the current value at once: the check below calls seen.last()
    // before anything has changed, and the list would otherwise be empty.
    auto sub = f.container->listen<ResolvedLocale>(
        appLocaleProvider, [&](const ResolvedLocale &r) { seen.append(r); }, true);
    // No language here matches de-DE, so the second device locale decides. The result keeps the
    // device's region, fr-BE, although the tag of french is fr-CA.
    EXPECT_EQ(seen.last(), (ResolvedLocale{AppLanguage::french, Locale::fromTag(QStringLiteral("fr-BE"))}));

    f.device->didChangeLocales({Locale::fromTag(QStringLiteral("es-MX"))});
    EXPECT_EQ(f.container->read(appLocaleProvider).locale, Locale::fromTag(QStringLiteral("es-MX")));

    auto choice = f.container->read(localeOverrideProvider);
    test::await(choice->set(AppLanguage::serbianLatin));
    EXPECT_EQ(f.container->read(appLocaleProvider).language, AppLanguage::serbianLatin);
    EXPECT_EQ(f.prefs->getString(QStringLiteral("l10n.locale")), QStringLiteral("sr-Latn"));
    EXPECT_EQ(f.container->read(deviceLanguageProvider), AppLanguage::spanish);

    test::await(choice->set(std::nullopt));
    // Going back to the device language removes the key instead of storing an empty tag.
    EXPECT_EQ(f.prefs->getString(QStringLiteral("l10n.locale")), std::nullopt);
    EXPECT_EQ(f.container->read(appLocaleProvider).language, AppLanguage::spanish);
    EXPECT_FALSE(f.container->read(pseudoLocalesEnabledProvider));
}

TEST(L10nProviders, StoredChoiceIsReadAtStart) {
    struct Case {
        const char *stored;
        AppLanguage expected;
    } cases[] = {
        {"fr-CA", AppLanguage::french},
        // A pseudo choice is ignored while pseudo-locales are off.
        {"en-XA", AppLanguage::english},
        // Not the tag of any language: follow the device.
        {"klingon", AppLanguage::english},
    };
    for (const auto &c : cases) {
        // A new fixture per case, since a controller already built would not see another stored
        // tag. The en-US device makes english the sign that the stored tag was not used.
        Fixture f({Locale::fromTag(QStringLiteral("en-US"))}, QString::fromLatin1(c.stored));
        EXPECT_EQ(f.container->read(appLocaleProvider).language, c.expected) << c.stored;
    }
}

TEST(DeviceLocales, ReadsThePlatformListAndFollowsLocaleChangeEvents) {
    DeviceLocales device;
    EXPECT_TRUE(device.observing());
    EXPECT_EQ(device.state(), DeviceLocales::platformLocales());
    device.didChangeLocales({Locale::fromTag(QStringLiteral("fr-FR"))});
    int changes = 0;
    // Connected after the manual change above, so that only the event's change is counted.
    QObject::connect(&device, &ControllerBase::changed, [&] { ++changes; });
    QEvent event(QEvent::LocaleChange);
    // sendEvent() runs the event filters before it returns, so the checks need no event loop. The
    // receiver must be the application object, as the filter ignores a LocaleChange sent to other
    // objects.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(device.state(), DeviceLocales::platformLocales());
}

}  // namespace
}  // namespace vantery
