/*
 * Checks the error and note widgets, the floating label of the outlined text field, the debounced
 * report and the visible share. Timing runs on a fake clock that moves only when a test advances
 * it, so the 300 ms wait is checked to the millisecond without sleeping. The last test moves
 * finished widgets into a dark window, then switches that window to light, reading colours from
 * style sheets and from the icon's pixels.
 */
#include "vantery/core/widgets/error_views.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/fake_time.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

TEST(ErrorView, TryAgainOnlyWithARetry) {
    QWidget root;
    // ErrorView looks its texts up from its parent, so the localizations go onto the root before
    // the view is made.
    L10nScope::install(&root, {});
    const auto error = std::make_exception_ptr(AppException(ErrorTextKey::NotFound, std::nullopt));
    int retries = 0;
    ErrorView withRetry(
        error, [&] { ++retries; }, &root);
    auto *button = withRetry.findChild<QPushButton *>(QStringLiteral("error-view-retry"));
    // A fatal check, since the next lines use the pointer.
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Try again"));
    button->click();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(withRetry.findChild<QLabel *>(QStringLiteral("error-view-text"))->text(), QStringLiteral("Not found."));

    // The empty function is the case without a retry: no push button of any name may exist in the
    // view.
    ErrorView without(error, {}, &root);
    EXPECT_EQ(without.findChild<QPushButton *>(), nullptr);
}

TEST(Banners, CarryTheirTextAndKeys) {
    QWidget root;
    ErrorBanner error(QStringLiteral("Could not save."), &root);
    InfoBanner info(QStringLiteral("Saved drafts stay here."), &root);
    // The label's name comes from the banner's: "error-banner" gives "error-banner-text".
    EXPECT_EQ(error.findChild<QLabel *>(QStringLiteral("error-banner-text"))->text(),
              QStringLiteral("Could not save."));
    EXPECT_EQ(info.objectName(), QStringLiteral("info-banner"));
}

TEST(OutlinedTextField, LabelFloatsWithFocusOrText) {
    QWidget window;
    auto *other = new QLineEdit(&window);
    auto *field = new OutlinedTextField(QStringLiteral("Colour code"), &window);
    window.show();
    // Focus is only given to widgets of the active window, so the window is made active before
    // focus is moved about.
    QApplication::setActiveWindow(&window);
    other->setFocus();
    // Empty and without focus, the label rests; the next checks float it by focus alone, then by
    // text alone.
    EXPECT_FALSE(field->labelFloats());
    field->edit()->setFocus();
    EXPECT_TRUE(field->labelFloats());
    other->setFocus();
    // Focus has already gone to the other field, so only the text can keep the label up.
    field->edit()->setText(QStringLiteral("#7318A7"));
    EXPECT_TRUE(field->labelFloats());
    field->setErrorText(QStringLiteral("Enter # and six hexadecimal digits, like #7318A7."));
    EXPECT_TRUE(field->edit()->property("error").toBool());
    auto *below = field->findChild<QLabel *>(QStringLiteral("text-field-below"));
    EXPECT_EQ(below->text(), QStringLiteral("Enter # and six hexadecimal digits, like #7318A7."));
    field->setErrorText({});
    // isHidden() asks about the label itself, so the result does not depend on whether its parents
    // are shown.
    EXPECT_TRUE(below->isHidden());
}

// The last of ten changes comes at 900 ms and the loop ends at 1000 ms, so 100 ms of the wait are
// over. Another 199 ms make 299, still silent; one more reaches 300 and reports.
TEST(DebouncedVisibility, ReportsOnceAfterTheLastChange) {
    auto time = std::make_shared<test::FakeTime>();
    std::vector<double> reports;
    double value = 0.25;
    DebouncedVisibility visibility([&] { return value; }, [&](double v) { reports.push_back(v); }, time);
    for (int i = 0; i < 10; ++i) {
        visibility.changed();
        time->advance(100ms);
    }
    EXPECT_TRUE(reports.empty());
    // Changed after the last changed() call: the report of 0.5 shows that the value is read when
    // the wait ends, not when it starts.
    value = 0.5;
    time->advance(199ms);
    EXPECT_TRUE(reports.empty());
    time->advance(1ms);
    EXPECT_EQ(reports, std::vector<double>{0.5});

    visibility.changed();
    visibility.cancel();
    time->advance(1000ms);
    EXPECT_EQ(reports.size(), 1u);

    // Disposal has to drop the pending wait and also make later changes do nothing, so the count
    // stays at one.
    visibility.changed();
    visibility.dispose();
    time->advance(1000ms);
    visibility.changed();
    time->advance(1000ms);
    EXPECT_EQ(reports.size(), 1u);
}

TEST(DebouncedVisibility, WindowResizeCountsAsAChange) {
    auto time = std::make_shared<test::FakeTime>();
    QWidget window;
    int metrics = 0, reports = 0;
    // Declared after the window, so it is destroyed first and can still take its event filter off.
    DebouncedVisibility visibility([] { return 1.0; }, [&](double) { ++reports; }, time, &window, [&] { ++metrics; });
    window.resize(300, 200);
    window.show();
    window.resize(400, 200);
    // How many resize events arrive depends on the platform, as a hidden window's resize is
    // delivered when it shows; hence at least one.
    EXPECT_GE(metrics, 1);
    time->advance(300ms);
    // However many resizes came, the fake clock stood still between them, so they share a single
    // wait.
    EXPECT_EQ(reports, 1);
}

TEST(VisibleFraction, HalfScrolledOutReportsHalf) {
    QScrollArea scroll;
    // Without a frame and scroll bars the viewport is exactly the 200 by 100 of the scroll area,
    // which the expected shares count on.
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.resize(200, 100);
    auto *content = new QWidget;
    content->resize(200, 400);
    auto *box = new QWidget(content);
    box->setGeometry(0, 50, 200, 100);
    scroll.setWidget(content);
    scroll.show();
    // The box covers heights 50 to 150 and the viewport 0 to 100, so 50 of its 100 pixels show.
    EXPECT_DOUBLE_EQ(visibleFractionOf(box), 0.5);
    // 300 is the end of the range (400 of content less 100 of viewport); the box then lies wholly
    // above the viewport.
    scroll.verticalScrollBar()->setValue(300);
    EXPECT_DOUBLE_EQ(visibleFractionOf(box), 0.0);
    QWidget hidden;
    EXPECT_DOUBLE_EQ(visibleFractionOf(&hidden), 0.0);
}

// Made before they have a place in a dark window, the messages take the dark theme once
// they are shown there, and follow the window to light.
TEST(ThemedWidgets, TakeTheColoursOfTheThemeWhereTheyAreShown) {
    // A screen under construction: it has the texts but no place in a window yet.
    QWidget screen;
    L10nScope::install(&screen, {});
    const auto error = std::make_exception_ptr(AppException(ErrorTextKey::NotFound, std::nullopt));
    auto *view = new ErrorView(
        error, [] {}, &screen);
    auto *banner = new ErrorBanner(QStringLiteral("Could not save."), &screen);
    auto *info = new InfoBanner(QStringLiteral("Saved drafts stay here."), &screen);
    auto *field = new OutlinedTextField(QStringLiteral("Email"), &screen);
    field->setErrorText(QStringLiteral("Enter a valid email address."));

    QWidget window;
    window.setObjectName(QStringLiteral("dark-window"));
    L10nScope::install(&window, {});
    // Only this window gets the dark theme; the screen where the widgets were made has none
    // applied.
    AppTheme::applyTo(&window, AppTheme::dark());
    window.setAutoFillBackground(true);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 24, 24, 24);
    // Adding a widget to the window's layout moves it from the screen to the window, which then
    // owns and deletes it.
    column->addWidget(banner);
    column->addWidget(info);
    column->addWidget(field);
    column->addWidget(view);
    window.resize(420, 480);
    window.show();
    QCoreApplication::processEvents();

    auto colourIn = [](QWidget *w) { return w->styleSheet(); };
    // The ink of the view's icon: its most opaque pixel.
    auto iconInk = [&] {
        // Edge pixels are partly transparent through antialiasing, so the most opaque one is taken
        // as the icon's true colour.
        const QImage icon = view->findChild<QLabel *>(QStringLiteral("error-view-icon"))->pixmap().toImage();
        QRgb ink = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) > qAlpha(ink)) ink = icon.pixel(x, y);
        return QColor(ink).name();
    };
    auto expectTheme = [&](const ThemePtr &theme) {
        const QString onSurface = theme->color(ColorRole::onSurface).name();
        // Drawn again in the new theme's colour, not kept from the one it was made in.
        EXPECT_EQ(iconInk(), theme->color(ColorRole::error).name());
        EXPECT_TRUE(colourIn(view->findChild<QLabel *>(QStringLiteral("error-view-text"))).contains(onSurface));
        EXPECT_TRUE(colourIn(banner).contains(theme->color(ColorRole::errorContainer).name()));
        EXPECT_TRUE(colourIn(banner).contains(theme->color(ColorRole::onErrorContainer).name()));
        EXPECT_TRUE(colourIn(info).contains(theme->color(ColorRole::secondaryContainer).name()));
        EXPECT_TRUE(colourIn(field->findChild<QLabel *>(QStringLiteral("text-field-below")))
                        .contains(theme->color(ColorRole::error).name()));
    };
    expectTheme(AppTheme::dark());
    // Were both themes to share this colour, the light check on the text could pass without any
    // restyling.
    ASSERT_NE(AppTheme::dark()->color(ColorRole::onSurface), AppTheme::light()->color(ColorRole::onSurface));

    // The pictures go beside the test program, for looking at; the test itself only checks that
    // they could be saved.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/themed_messages_dark.png")));

    AppTheme::applyTo(&window, AppTheme::light());
    QCoreApplication::processEvents();
    expectTheme(AppTheme::light());
    EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/themed_messages_light.png")));
}

}  // namespace
}  // namespace vantery
