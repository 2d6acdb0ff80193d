/*
 * Checks which scope a widget reads its texts from, how layout direction follows the locale, and
 * that the provider delivers the table of a newly resolved locale. The scope tests share
 * process-wide state: the application's scope and its layout direction. The second test therefore
 * destroys its root view, which clears the application's scope, and the third ends on a
 * left-to-right locale.
 */
#include "vantery/l10n/l10n_scope.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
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
    // No scope sits above the widget and no application scope is set, so the lookup ends in null
    // and throws.
    EXPECT_THROW(AppLocalizations::of(grandChild), std::logic_error);

    L10nScope *scope =
        L10nScope::install(&root, {AppLanguage::serbianLatin, appLanguage::locale(AppLanguage::serbianLatin)});
    EXPECT_EQ(AppLocalizations::of(grandChild).localeName(), QStringLiteral("sr_Latn"));

    int changes = 0;
    QObject::connect(scope, &L10nScope::localeChanged, [&] { ++changes; });
    // The second install updates the existing scope instead of adding one, so the connection above
    // still hears it and the count goes from 0 to 1.
    EXPECT_EQ(L10nScope::install(&root, {AppLanguage::english, Locale(QStringLiteral("en"), QStringLiteral("GB"))}),
              scope);
    // en-GB has its region dropped here: the table found is plain "en".
    EXPECT_EQ(AppLocalizations::of(child).localeName(), QStringLiteral("en"));
    // An equal locale returns before the signal, so the count stays at 1.
    scope->setResolvedLocale(scope->resolvedLocale());
    EXPECT_EQ(changes, 1);
}

TEST(L10nScope, WindowsOutsideTheRootViewReadTheApplicationScope) {
    QWidget mainWindow;
    auto *rootView = new QWidget(&mainWindow);
    QWidget separateWindow;
    {
        // A scope that belongs to one screen serves nothing outside that screen.
        QWidget screen;
        L10nScope::install(&screen, {AppLanguage::english, appLanguage::locale(AppLanguage::english)});
        // The window has no parent and no scope, and a plain install does not set the
        // application's scope.
        EXPECT_THROW(AppLocalizations::of(&separateWindow), std::logic_error);
    }
    {
        L10nScope::installForApplication(rootView,
                                         {AppLanguage::french, appLanguage::locale(AppLanguage::french)});
        // A dialog parented to the main window sits beside the root view, not below it.
        auto *dialog = new QWidget(&mainWindow, Qt::Dialog);
        // The lookup visits the dialog, then the main window. The scope is a child of the root
        // view, one level deeper than the direct-child search looks, so the application's scope
        // answers.
        EXPECT_EQ(AppLocalizations::of(dialog).localeName(), QStringLiteral("fr"));
        EXPECT_EQ(AppLocalizations::of(&separateWindow).localeName(), QStringLiteral("fr"));
        // A nearer scope still wins.
        L10nScope::install(&separateWindow, {AppLanguage::spanish, appLanguage::locale(AppLanguage::spanish)});
        EXPECT_EQ(AppLocalizations::of(&separateWindow).localeName(), QStringLiteral("es"));
    }
    // Deleting the view deletes its child scope, which empties the pointer to the application's
    // scope.
    delete rootView;
    QWidget later;
    EXPECT_THROW(AppLocalizations::of(&later), std::logic_error);
}

TEST(L10nScope, ArabicPseudoLocaleLaysOutRightToLeft) {
    QWidget root;
    auto *child = new QWidget(&root);
    L10nScope *scope = L10nScope::install(&root, {AppLanguage::pseudoRtl, appLanguage::locale(AppLanguage::pseudoRtl)});
    EXPECT_EQ(root.layoutDirection(), Qt::RightToLeft);
    // The child has no direction of its own and inherits the host's.
    EXPECT_EQ(child->layoutDirection(), Qt::RightToLeft);
    // Windows and dialogs take the application's direction.
    EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
    // Created after the switch and without a parent, so its direction can only come from the
    // application.
    QWidget window;
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);

    // en-XA is long, not right to left; switching back restores left to right.
    scope->setResolvedLocale({AppLanguage::pseudoLong, appLanguage::locale(AppLanguage::pseudoLong)});
    EXPECT_EQ(root.layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(child->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(L10nScope::layoutDirectionFor(Locale(QStringLiteral("ar"))), Qt::RightToLeft);
    // The empty braces leave the region out; the script does not affect the result.
    EXPECT_EQ(L10nScope::layoutDirectionFor(Locale(QStringLiteral("sr"), {}, QStringLiteral("Latn"))), Qt::LeftToRight);
}

TEST(AppL10nProvider, FollowsTheResolvedLocale) {
    auto device = std::make_shared<DeviceLocales>();
    // The first tag, de-DE, is passed over and the second is matched, which is why the first name
    // recorded is sr_Latn.
    device->didChangeLocales({Locale::fromTag(QStringLiteral("de-DE")), Locale::fromTag(QStringLiteral("sr-Latn-RS"))});
    ProviderContainer container({deviceLocalesProvider.overrideWithValue(device)});
    QStringList names;
    // The final argument asks for the current value at once, so a name is recorded before the
    // locales change again.
    auto sub = container.listen<AppLocalizations>(
        appL10nProvider, [&](const AppLocalizations &t) { names << t.localeName(); }, true);
    device->didChangeLocales({Locale::fromTag(QStringLiteral("fr-CA"))});
    // Exactly two entries: the value at subscription, then fr for fr-CA.
    EXPECT_EQ(names, (QStringList{QStringLiteral("sr_Latn"), QStringLiteral("fr")}));
}

}  // namespace
}  // namespace vantery
