/*
 * Checks colour text parsing, the theme and accent caches, derived colours, theming of widget
 * subtrees, the steady style, the controller, code colours and the preset list. The caches and the
 * application's theme are shared by the whole process, so one test can see what another left
 * behind. Tests that compare against the application's theme therefore install it first, and the
 * accent test fills its cache by count. Many checks compare theme pointers, which works because a
 * cached theme is handed out again as the same object.
 */
#include "vantery/core/theme/app_theme.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QToolButton>
#include <memory>
#include <QtWidgets/QWidget>

#include "vantery/core/theme/app_theme_controller.h"
#include "vantery/core/theme/code_theme.h"
#include "vantery/core/theme/steady_palette_style.h"
#include "vantery/core/theme/theme_color_presets.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

TEST(ThemeColorText, NormalizesAndParses) {
    struct Case {
        std::optional<QString> text;
        std::optional<QString> normalized;
    };
    // Outer white space is dropped, the '#' is optional and the digits come out in upper case, but
    // there must be exactly six of them: five or eight are refused. An empty string and an absent
    // one both give none.
    const Case cases[] = {
        {QStringLiteral("  #7318a7 "), QStringLiteral("#7318A7")},
        {QStringLiteral("7318a7"), QStringLiteral("#7318A7")},
        {QStringLiteral("#7318A7"), QStringLiteral("#7318A7")},
        {QStringLiteral(" #abcdef\t"), QStringLiteral("#ABCDEF")},
        {QStringLiteral("#abcde"), std::nullopt},
        {QStringLiteral("#7318A7FF"), std::nullopt},
        {QStringLiteral("red"), std::nullopt},
        {QStringLiteral("##7318A7"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(normalizeThemeColor(c.text), c.normalized) << c.text.value_or(QStringLiteral("<none>")).toStdString();
    }
    // Parsing adds the opaque alpha that the text does not carry: #00bcd4 becomes 0xFF00BCD4.
    EXPECT_EQ(parseThemeColor(QStringLiteral("#00bcd4")), std::optional<QRgb>(0xFF00BCD4));
    EXPECT_EQ(parseThemeColor(std::nullopt), std::nullopt);
    EXPECT_EQ(parseThemeColor(QStringLiteral("#abcde")), std::nullopt);
}

TEST(AppTheme, ThemeCacheKeepsSixteenMostRecent) {
    const ThemePtr first = AppTheme::light();
    EXPECT_EQ(AppTheme::light().get(), first.get());
    EXPECT_EQ(first->appSeed(), AppSeed{AppTheme::kDefaultSeed});
    // The dark theme of the seed is another key; with 14 more, 15 other keys keep it.
    EXPECT_NE(AppTheme::dark().get(), first.get());
    for (QRgb i = 0; i < 14; ++i) AppTheme::light(0xFF000100 + i);
    // This read also makes the theme the most recent again, so it takes sixteen new keys, not one,
    // to push it out.
    EXPECT_EQ(AppTheme::light().get(), first.get());
    // These seeds differ from the 0xFF0001xx ones above, so each is a new key and the default
    // light theme is the oldest when the last one arrives.
    for (QRgb i = 0; i < 16; ++i) AppTheme::light(0xFF000200 + i);
    EXPECT_EQ(AppTheme::cachedThemeCount(), AppTheme::kThemeCacheSize);
    const ThemePtr rebuilt = AppTheme::light();
    // The test still holds the first theme, so its address cannot be reused and a different
    // pointer proves a rebuild.
    EXPECT_NE(rebuilt.get(), first.get());
    EXPECT_EQ(rebuilt->scheme()[ColorRole::primary], first->scheme()[ColorRole::primary]);
}

TEST(AppTheme, AccentCacheEmptiesWhenFull) {
    const QRgb before = AppTheme::iconAccentOnLight(0xFF7318A7);
    // Fills up to the limit by asking for the count, since entries from earlier calls may already
    // be there. The fill seeds stay well below 0xFF202020, which must be a new key in the next
    // step.
    for (QRgb i = 0; AppTheme::cachedAccentCount() < AppTheme::kAccentCacheSize; ++i) {
        AppTheme::iconAccentOnDark(0xFF101010 + i);
    }
    AppTheme::iconAccentOnDark(0xFF202020);  // the 65th distinct key
    // A full cache is emptied as a whole instead of losing its oldest entry, so only the key just
    // added is left.
    EXPECT_EQ(AppTheme::cachedAccentCount(), 1);
    // The purple accent was dropped with the rest, so this is a fresh computation that must give
    // the same colour.
    EXPECT_EQ(AppTheme::iconAccentOnLight(0xFF7318A7), before);
    EXPECT_EQ(qAlpha(before), 255);
}

TEST(AppTheme, DerivedColours) {
    EXPECT_EQ(AppTheme::contrastingOutline(0xFFFFFFFF), 0xFF121212u);
    EXPECT_EQ(AppTheme::contrastingOutline(0xFF000000), 0xFFFFFFFFu);
    EXPECT_EQ(AppTheme::darken(0xFF7318A7, 60), AppTheme::sidebarBackground(0xFF7318A7));
    EXPECT_EQ(AppTheme::sidebarSelected(0xFF7318A7), 0xFF7318A7u);
    EXPECT_NEAR(AppTheme::contrast(0xFF7318A7, 0xFFFFFFFF), 8.7, 0.1);
    // Black cannot be darkened, so background and selection would look alike; the selected entry
    // is lightened by 20 instead.
    EXPECT_EQ(AppTheme::sidebarBackground(0xFF000000), 0xFF000000u);
    EXPECT_EQ(AppTheme::sidebarSelected(0xFF000000), AppTheme::lighten(0xFF000000, 20));
    // Alpha stays 0x80 while each channel goes half way to white: 0 + 255 * 0.5 = 127.5, rounded
    // to 128, which is 0x80.
    EXPECT_EQ(AppTheme::lighten(0x80000000, 50), 0x80808080u);
    EXPECT_EQ(AppTheme::darken(0xFFFFFFFF, 50), 0xFF808080u);
    // A light seed's sidebar still keeps white text readable.
    const QRgb bg = AppTheme::sidebarBackground(0xFFFFEB3B);
    // 4.5 is the WCAG AA minimum for normal text.
    EXPECT_GE(AppTheme::contrast(bg, 0xFFFFFFFF), 4.5);
}

TEST(AppTheme, BubblesFollowBrightness) {
    const ThemePtr light = AppTheme::light();
    const ThemePtr dark = AppTheme::dark();
    // The user's own bubble changes role with brightness: primary in light, primaryContainer in
    // dark, each with its matching text role.
    EXPECT_EQ(AppTheme::ownBubble(*light), light->scheme()[ColorRole::primary]);
    EXPECT_EQ(AppTheme::onOwnBubble(*light), light->scheme()[ColorRole::onPrimary]);
    EXPECT_EQ(AppTheme::ownBubble(*dark), dark->scheme()[ColorRole::primaryContainer]);
    EXPECT_EQ(AppTheme::onOwnBubble(*dark), dark->scheme()[ColorRole::onPrimaryContainer]);
    EXPECT_EQ(AppTheme::otherBubble(*dark), dark->scheme()[ColorRole::surfaceContainerHighest]);
}

TEST(AppTheme, SeedAndAccentOfAPlaceInTheWidgetTree) {
    QWidget outside;
    AppTheme::applyToApplication(AppTheme::light());
    QWidget root;
    // Owned by root, which deletes it at the end of the test.
    auto *child = new QWidget(&root);
    const ThemePtr teal = AppTheme::dark(0xFF009688);
    AppTheme::applyTo(&root, teal);
    // The child was given no theme itself, so the seed has to come from its ancestor root.
    EXPECT_EQ(AppTheme::seedOf(child), 0xFF009688u);
    EXPECT_EQ(AppTheme::iconAccentOf(child), AppTheme::iconAccentOnDark(0xFF009688));
    EXPECT_EQ(child->palette().color(QPalette::Window), teal->color(ColorRole::surface));
    // With no themed ancestor the lookup ends at the application's theme, here the light default,
    // hence the accent for light.
    EXPECT_EQ(AppTheme::seedOf(&outside), AppTheme::kDefaultSeed);
    EXPECT_EQ(AppTheme::iconAccentOf(&outside), AppTheme::iconAccentOnLight(AppTheme::kDefaultSeed));
}

// A switch polishes the window once: a subtree of the application's own theme takes the
// application's sheet instead of carrying a second copy of it.
TEST(AppTheme, ASubtreeOfTheApplicationsThemeCarriesNoSheetOfItsOwn) {
    AppTheme::applyToApplication(AppTheme::light());
    QWidget root;
    auto *child = new QWidget(&root);
    AppTheme::applyTo(&root, AppTheme::dark());
    EXPECT_FALSE(root.styleSheet().isEmpty()) << "another theme than the application's needs its sheet";
    // The application has to switch first: applyTo() compares with the application's theme at that
    // moment to decide whether root needs a sheet.
    AppTheme::applyToApplication(AppTheme::dark());
    AppTheme::applyTo(&root, AppTheme::dark());
    EXPECT_TRUE(root.styleSheet().isEmpty()) << "the sheet is the application's, so it is dropped";
    // Without a sheet of its own the subtree must still resolve to its theme, and its palette must
    // follow.
    EXPECT_EQ(AppTheme::of(child), AppTheme::dark());
    EXPECT_EQ(child->palette().color(QPalette::Window), AppTheme::dark()->color(ColorRole::surface));
    AppTheme::applyToApplication(AppTheme::light());
    AppTheme::applyTo(&root, AppTheme::light());
    EXPECT_TRUE(root.styleSheet().isEmpty());
    EXPECT_EQ(AppTheme::of(child), AppTheme::light());
    EXPECT_EQ(child->palette().color(QPalette::Window), AppTheme::light()->color(ColorRole::surface));
    // A shown window that had its own sheet keeps the new palette once the sheet goes (taking a
    // sheet away puts back the palette of the time it came).
    QWidget shown;
    // Makes the widget paint its Window colour, so the pixel grabbed below shows the palette
    // really in use.
    shown.setAutoFillBackground(true);
    AppTheme::applyTo(&shown, AppTheme::dark());
    shown.show();
    QCoreApplication::processEvents();
    AppTheme::applyToApplication(AppTheme::dark());
    // Light differs from the application's dark theme, so this gives the window a sheet; the next
    // call takes it away again, which is the moment an old palette could return.
    AppTheme::applyTo(&shown, AppTheme::light());
    AppTheme::applyTo(&shown, AppTheme::dark());
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.styleSheet().isEmpty());
    EXPECT_EQ(shown.palette().color(QPalette::Window), AppTheme::dark()->color(ColorRole::surface));
    // Checks what is painted as well as what the palette reports.
    EXPECT_EQ(shown.grab().toImage().pixelColor(2, 2), AppTheme::dark()->color(ColorRole::surface));
    // Puts the light theme back, as the application outlives this test.
    AppTheme::applyToApplication(AppTheme::light());
}

// Every view is built afresh when it opens, and each widget resolves a palette of its own: the
// style's cached pictures of its buttons and arrows were kept under that palette's identity, so
// each view opened added a set no later one used. Equal palettes now draw as one.
TEST(AppTheme, ControlsBuiltAgainDrawFromTheStylesCachedPictures) {
    AppTheme::applyToApplication(AppTheme::light());
    QWidget window;
    AppTheme::applyTo(&window, AppTheme::dark());
    window.resize(200, 60);
    // Bytes in live allocations of glibc's malloc, so memory that was freed but is still held by
    // the allocator does not count.
    auto heapInUse = [] { return mallinfo2().uordblks; };
    // A header of three buttons as a conversation builds it: raised, held down and with arrows.
    auto buildAndDraw = [&] {
        // Destroyed with its buttons at the end of each call, so growth between calls comes from
        // what outlives the widgets, such as cached pictures.
        QWidget header(&window);
        header.resize(200, 60);
        for (int i = 0; i < 3; ++i) {
            auto *button = new QToolButton(&header);
            button->setAutoRaise(true);
            button->setArrowType(i == 0 ? Qt::LeftArrow : Qt::DownArrow);
            button->setCheckable(true);
            // Buttons 0 and 2 are held down and button 1 is not, so both states are drawn with the
            // down arrow.
            button->setChecked(i != 1);
            button->setGeometry(i * 44, 0, 40, 40);
        }
        (void)header.grab();
    };
    // Three rounds first, so that one-time allocations and the first set of pictures are already
    // in the baseline.
    for (int i = 0; i < 3; ++i) buildAndDraw();
    const size_t before = heapInUse();
    for (int i = 0; i < 40; ++i) buildAndDraw();
    // Each count becomes a double before the subtraction; as unsigned numbers they would wrap
    // round if the heap had shrunk.
    const double keptKiB = double(heapInUse()) / 1024 - double(before) / 1024;
    std::printf("40 headers built and drawn again keep %.0f KiB\n", keptKiB);
    // Each kept its own pictures before: 671 KiB for the forty.
    EXPECT_LT(keptKiB, 64.0);
}

// The steady style draws each control as the platform's style does, in either theme and in
// each control's own state.
TEST(AppTheme, TheSteadyStyleDrawsAsThePlatformsStyle) {
    for (const ThemePtr &theme : {AppTheme::light(), AppTheme::dark()}) {
        // Builds the same window for each style and returns its picture. The window dies before
        // the style does, which matters because setStyle() does not take ownership.
        auto draw = [&](QStyle *style) {
            QWidget window;
            AppTheme::applyTo(&window, theme);
            window.resize(300, 120);
            auto *layout = new QHBoxLayout(&window);
            // Created without a parent; addWidget() hands it to the window, which deletes it.
            auto *raised = new QToolButton;
            raised->setAutoRaise(true);
            raised->setArrowType(Qt::DownArrow);
            raised->setCheckable(true);
            raised->setChecked(true);
            auto *check = new QCheckBox(QStringLiteral("On"));
            check->setChecked(true);
            auto *combo = new QComboBox;
            combo->addItem(QStringLiteral("One"));
            auto *bar = new QScrollBar(Qt::Vertical);
            layout->addWidget(raised);
            layout->addWidget(new QPushButton(QStringLiteral("Push")));
            // Drawn in the disabled colours of the same palette.
            auto *off = new QPushButton(QStringLiteral("Off"));
            off->setEnabled(false);
            layout->addWidget(off);
            layout->addWidget(check);
            layout->addWidget(combo);
            layout->addWidget(bar);
            // A style set on a widget does not pass to its children, so every descendant gets it,
            // including the inner widgets of the combo box.
            for (QWidget *w : window.findChildren<QWidget *>()) w->setStyle(style);
            layout->activate();
            return window.grab().toImage();
        };
        SteadyPaletteStyle steady;
        // A separate instance of the very style that the steady one wraps, so a difference between
        // the pictures comes from the wrapper.
        std::unique_ptr<QStyle> platform(QStyleFactory::create(steady.baseStyle()->name()));
        // The factory returns null for a name it does not know, and the next line dereferences the
        // pointer.
        ASSERT_TRUE(platform);
        EXPECT_EQ(draw(&steady), draw(platform.get())) << (theme->isDark() ? "dark" : "light");
    }
}

TEST(AppThemeController, ModeAndSeedRestyleTheApplication) {
    bool systemDark = true;
    // Captured by reference, so the test can change the desktop preference under a living
    // controller.
    AppThemeController controller([&] { return systemDark; });
    QWidget window;
    // The constructor has already styled the application; no setter was called yet.
    EXPECT_TRUE(AppTheme::applicationTheme()->isDark());
    controller.setThemeColor(QStringLiteral("#00bcd4"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(AppTheme::applicationTheme()->appSeed().seed, 0xFF00BCD4u);
    EXPECT_EQ(window.palette().color(QPalette::Window), AppTheme::dark(0xFF00BCD4)->color(ColorRole::surface));
    systemDark = false;
    // Changing the variable has no effect until the controller reads it again here.
    controller.refreshSystemMode();
    EXPECT_FALSE(AppTheme::applicationTheme()->isDark());
    // The user's dark mode wins over a desktop that is now light.
    controller.setMode(ThemeMode::dark);
    EXPECT_TRUE(AppTheme::applicationTheme()->isDark());
    // Invalid text resets the seed to the default instead of keeping the cyan one.
    controller.setThemeColor(QStringLiteral("not a colour"));
    EXPECT_EQ(AppTheme::seedOf(&window), AppTheme::kDefaultSeed);
}

TEST(CodeTheme, MapsClassesAndFallsBackToBase) {
    EXPECT_EQ(CodeTheme::light().colorOf(QStringLiteral("keyword")), 0xFFBF3441u);
    EXPECT_EQ(CodeTheme::dark().colorOf(QStringLiteral("title.function_")), 0xFFD2A8FFu);
    EXPECT_EQ(CodeTheme::light().colorOf(QStringLiteral("unknown")), 0xFF24292Eu);
    EXPECT_EQ(CodeTheme::dark().base(), 0xFFC9D1D9u);
    // The order of the styles is part of the contract: the first class of the first row leads and
    // the last row ends the list.
    EXPECT_EQ(CodeTheme::light().styles().front().first, QStringLiteral("doctag"));
    EXPECT_EQ(CodeTheme::dark().styles().back().first, QStringLiteral("name"));
    EXPECT_TRUE(CodeTheme::classes().contains(QStringLiteral("meta-string")));
    // Compares addresses, as each theme is a single shared object.
    EXPECT_EQ(&CodeTheme::forDark(true), &CodeTheme::dark());
}

TEST(ThemeColorPresets, LabelsAndLookups) {
    const AppLocalizations en(QStringLiteral("en"));
    ASSERT_EQ(themeColorPresets().size(), 21u);
    struct Case {
        std::optional<QString> hex;
        QString label;
    };
    // Lower-case text finds its preset, a colour outside the presets is labelled with upper-case
    // digits, and no colour at all means the default.
    const Case cases[] = {
        {QStringLiteral("#00bcd4"), QStringLiteral("Cyan")},
        {QStringLiteral("#123456"), QStringLiteral("Custom (#123456)")},
        {QStringLiteral("#abcdef"), QStringLiteral("Custom (#ABCDEF)")},
        {std::nullopt, QStringLiteral("Default purple")},
        {QStringLiteral("#000000"), QStringLiteral("Black")},
        {QStringLiteral("#607d8b"), QStringLiteral("Blue grey")},
    };
    for (const Case &c : cases) EXPECT_EQ(themeColorLabel(en, c.hex), c.label);
    EXPECT_EQ(themeColorPresetOf(std::nullopt)->id, QStringLiteral("default"));
    // The lookup is stricter than normalizeThemeColor(), which accepts digits without '#'.
    EXPECT_FALSE(themeColorPresetOf(QStringLiteral("00BCD4")).has_value());
}

}  // namespace
}  // namespace vantery
