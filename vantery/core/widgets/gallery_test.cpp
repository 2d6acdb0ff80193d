// Renders the kit in light and dark at a narrow and a wide width to PNG files under the
// build folder (gallery/), so a person can look at them, and checks the keys are there.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/fake_time.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/line_dot_icon.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// The sidebar strip as the shell draws it: background, one selected item, line icons.
class SidebarSample : public QWidget {
public:
    // The strip is filled through the palette: auto-fill paints the Window colour, which is
    // replaced here by the seed's sidebar colour. Without auto-fill a child widget would show its
    // parent's background instead.
    SidebarSample(QRgb seed, QWidget *parent) : QWidget(parent), _seed(seed) {
        setFixedWidth(56);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor::fromRgba(AppTheme::sidebarBackground(seed)));
        setPalette(p);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 12, 8, 12);
        column->setSpacing(12);
        const LineDotGlyph glyphs[] = {LineDotGlyph::channels, LineDotGlyph::dms,      LineDotGlyph::work,
                                       LineDotGlyph::pages,    LineDotGlyph::schedule, LineDotGlyph::threads,
                                       LineDotGlyph::settings};
        // Only the first glyph is drawn as selected: pure white, and remembered for paintEvent.
        // The others get white at alpha 214 of 255, about 84 percent, and an accent derived from
        // the seed.
        bool first = true;
        for (const LineDotGlyph glyph : glyphs) {
            auto *icon = new LineDotIcon(glyph, this);
            icon->setIconSize(22);
            icon->setColor(first ? QColor(Qt::white) : QColor(255, 255, 255, 214));
            icon->setAccent(first ? QColor(Qt::white) : QColor::fromRgba(AppTheme::iconAccentOnDark(seed)));
            column->addWidget(icon, 0, Qt::AlignHCenter);
            if (first) _selected = icon;
            first = false;
        }
        column->addStretch();
    }

protected:
    // A parent paints before its children, so the rounded rectangle ends up behind the selected
    // icon and not over it.
    void paintEvent(QPaintEvent *event) override {
        QWidget::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::sidebarSelected(_seed)));
        // The icon is a direct child, so its geometry is already in this widget's coordinates. The
        // rectangle is grown by 6 on the left and right and by 4 above and below, so it is 12
        // wider and 8 higher than the icon.
        if (_selected) p.drawRoundedRect(_selected->geometry().adjusted(-6, -4, 6, 4), 8, 8);
    }

private:
    QRgb _seed;
    QWidget *_selected = nullptr;
};

// Builds and shows the sample window, with one toast already up, and hands its ownership to the
// caller. `time` is only borrowed by the toast host, so it must outlive the returned window.
std::unique_ptr<QWidget> buildGallery(const ThemePtr &theme, int width, test::FakeTime &time) {
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("gallery"));
    L10nScope::install(window.get(), {});
    AppTheme::applyTo(window.get(), theme);
    window->setAutoFillBackground(true);
    auto *outer = new QHBoxLayout(window.get());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new SidebarSample(theme->appSeed().seed, window.get()));
    auto *content = new QWidget(window.get());
    // The stretch gives the content all the width the fixed strip leaves: 304 of 360, or 968 of
    // 1024.
    outer->addWidget(content, 1);
    auto *column = new QVBoxLayout(content);
    // These margins also keep the column's widgets out of the top right corner, where the test
    // samples the bare background.
    column->setContentsMargins(16, 72, 16, 16);
    column->setSpacing(8);

    auto *title = new QLabel(QStringLiteral("UI kit"), content);
    QFont big = title->font();
    big.setPixelSize(22);
    title->setFont(big);
    column->addWidget(title);

    auto *field = new OutlinedTextField(QStringLiteral("Colour code"), content);
    field->edit()->setText(QStringLiteral("#7318A7"));
    field->setHelperText(QStringLiteral("# and six hexadecimal digits, like #7318A7"));
    column->addWidget(field);
    // The value has five digits after the #, so it stands for a rejected entry. The error text is
    // set by hand here; it does not depend on a check of the value.
    auto *invalid = new OutlinedTextField(QStringLiteral("Colour code"), content);
    invalid->edit()->setText(QStringLiteral("#abcde"));
    invalid->setErrorText(QStringLiteral("Enter # and six hexadecimal digits, like #7318A7."));
    column->addWidget(invalid);
    column->addWidget(new OutlinedTextField(QStringLiteral("Organisation name"), content));

    const std::pair<const char *, const char *> buttonRows[2][2] = {{{"Save", "filled"}, {"Try again", "tonal"}},
                                                                    {{"Cancel", ""}, {"Reset", "text"}}};
    for (const auto &row : buttonRows) {
        auto *buttons = new QHBoxLayout;
        for (const auto &[label, variant] : row) {
            auto *button = new QPushButton(QString::fromLatin1(label), content);
            // An empty variant string leaves the property unset, so "Cancel" shows the button's
            // default look.
            if (*variant) button->setProperty("variant", QString::fromLatin1(variant));
            buttons->addWidget(button);
        }
        buttons->addStretch();
        column->addLayout(buttons);
    }

    column->addWidget(new ErrorBanner(QStringLiteral("The colour could not be saved."), content));
    column->addWidget(new InfoBanner(QStringLiteral("Owners and admins can change the theme colour."), content));

    auto *avatars = new QHBoxLayout;
    avatars->setSpacing(8);
    // The names cover different shapes of input for the initials: two words, one lower-case word,
    // three words, and nothing but spaces.
    const QString names[] = {QStringLiteral("Ada Lovelace"), QStringLiteral("grace"), QStringLiteral("Alan M Turing"),
                             QStringLiteral("  ")};
    for (const QString &name : names) avatars->addWidget(new InitialsAvatar(name, 20, content));
    auto *app = new InitialsAvatar(QStringLiteral("Build Bot"), 20, content);
    app->setSquare(true);
    avatars->addWidget(app);
    avatars->addStretch();
    column->addLayout(avatars);
    // The first row already belongs to `column`, so the pointer can be reused for a second one.
    avatars = new QHBoxLayout;
    avatars->setSpacing(8);
    auto *deleted = new InitialsAvatar(QStringLiteral("Gone"), 20, content);
    deleted->setColorKey(kDeletedUserId);
    avatars->addWidget(deleted);
    avatars->addWidget(new GroupAvatar(20, content));
    avatars->addWidget(new ChannelGlyph(false, ColorRole::onSurfaceVariant, content));
    avatars->addWidget(new ChannelGlyph(true, ColorRole::onSurfaceVariant, content));
    avatars->addStretch();
    column->addLayout(avatars);

    auto *icons = new QHBoxLayout;
    icons->setSpacing(8);
    // Walks the enum by value, which relies on the glyphs being numbered from 0 without gaps and
    // on `settings` being the last. A glyph added after it would not be drawn here.
    for (int g = 0; g <= int(LineDotGlyph::settings); ++g) {
        auto *icon = new LineDotIcon(static_cast<LineDotGlyph>(g), content);
        icon->setIconSize(28);
        icons->addWidget(icon);
    }
    icons->addStretch();
    column->addLayout(icons);

    const auto error = std::make_exception_ptr(AppException(ErrorTextKey::NotFound, std::nullopt));
    // The stretch factor of 1 lets the error view take the height left over by the rows above.
    column->addWidget(new ErrorView(
                          error, [] {}, content),
                      1);

    window->resize(width, 940);
    window->show();
    auto *host = new ToastHost(window.get(), false);
    // The deleter does nothing because the fake time belongs to the caller; an ordinary shared_ptr
    // would delete an object it does not own.
    host->setTime(std::shared_ptr<TimerFactory>(&time, [](TimerFactory *) {}), time.nowFn());
    ToastOptions options;
    options.action = ToastAction{QStringLiteral("Undo"), [] {}, QStringLiteral("toast-undo")};
    // The host has to exist before this line: the toaster found from `content` is used without a
    // null check.
    Toaster::maybeOf(content)->show(QStringLiteral("Theme colour saved."), options);
    // Lets pending layout and paint events run, so the caller grabs a settled window.
    QCoreApplication::processEvents();
    return window;
}

// Animations are off while the pictures are taken and switched on again at the end. The checks are
// EXPECTs, which carry on after a failure, so that last line is still reached.
TEST(Gallery, RendersLightAndDarkAtTwoWidths) {
    setAnimationsDisabled(true);
    // Declared outside the loops so that it outlives each window, which is destroyed at the end of
    // its pass.
    test::FakeTime time;
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        for (const int width : {360, 1024}) {
            const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
            auto window = buildGallery(theme, width, time);
            // A window cannot be smaller than its layout's minimum, so this fails when some row is
            // too wide for 360.
            EXPECT_EQ(window->width(), width);
            for (const char *key : {"toast-dismiss", "toast-undo", "error-banner", "info-banner", "error-view-retry",
                                    "deleted-user-avatar", "avatar-square", "group-avatar"}) {
                // The keys are object names, and findChild searches the whole tree below the
                // window, the toast included.
                EXPECT_NE(window->findChild<QWidget *>(QString::fromLatin1(key)), nullptr) << key;
            }
            const QString name = QStringLiteral("%1/kit_%2_%3.png").arg(dir, dark ? "dark" : "light").arg(width);
            EXPECT_TRUE(window->grab().save(name)) << name.toStdString();
            // The page's background is the scheme's surface.
            const QImage shot = window->grab().toImage();
            // At width 360 this is pixel (356, 4), inside the content's right and top margins.
            EXPECT_EQ(shot.pixelColor(width - 4, 4), theme->color(ColorRole::surface)) << name.toStdString();
        }
    }
    setAnimationsDisabled(false);
}

// Every icon name of the settings registry has its glyph; each glyph is inked in its role
// and recoloured by a theme switch, and a chevron points along the line of reading.
TEST(Gallery, SettingsIconsAreDrawnInTheThemeInForce) {
    const QStringList names{QStringLiteral("person"),   QStringLiteral("lock"),          QStringLiteral("password"),
                            QStringLiteral("verified"), QStringLiteral("person-remove"), QStringLiteral("tune"),
                            QStringLiteral("notifications"), QStringLiteral("video"),  QStringLiteral("key"),
                            QStringLiteral("robot"),    QStringLiteral("business"),      QStringLiteral("people"),
                            QStringLiteral("reaction"), QStringLiteral("shield"),        QStringLiteral("offline"),
                            QStringLiteral("storage"),  QStringLiteral("apps"),          QStringLiteral("extension"),
                            QStringLiteral("merge"),    QStringLiteral("info"),          QStringLiteral("e-mail"),
                            QStringLiteral("logout"),   QStringLiteral("tag"),           QStringLiteral("gavel"),
                            QStringLiteral("document"), QStringLiteral("privacy"),
                            QStringLiteral("phone-lock")};
    // An unknown name must give no glyph; if it fell back to some default, the loop below could
    // not notice a missing one.
    EXPECT_FALSE(kitGlyphNamed(QStringLiteral("no-such-icon")).has_value());
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    QWidget window;
    auto *grid = new QGridLayout(&window);
    QList<KitGlyphIcon *> icons;
    for (int i = 0; i < names.size(); ++i) {
        const std::optional<KitGlyph> glyph = kitGlyphNamed(names[i]);
        // ASSERT ends the test here, since the next line dereferences the optional.
        ASSERT_TRUE(glyph.has_value()) << names[i].toStdString();
        auto *icon = new KitGlyphIcon(*glyph, ColorRole::onSurfaceVariant, 24, &window);
        // Nine icons to a row: the 27 names fill rows 0 to 2, the last one (i = 26) landing in row
        // 2, column 8. The chevron then has row 3 to itself.
        grid->addWidget(icon, i / 9, i % 9);
        icons << icon;
    }
    auto *chevron = new KitGlyphIcon(KitGlyph::chevron, ColorRole::onSurfaceVariant, 24, &window);
    grid->addWidget(chevron, 3, 0);
    window.setAutoFillBackground(true);
    // The same icon widgets go through both passes, so the dark pass shows that existing icons are
    // recoloured and not merely created in the right colour.
    for (const bool dark : {false, true}) {
        const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
        // As the app switches: the application first, then its window.
        AppTheme::applyToApplication(theme);
        AppTheme::applyTo(&window, theme);
        window.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(window.grab().toImage().pixelColor(1, 1), theme->color(ColorRole::surface));
        const QColor ink = theme->color(ColorRole::onSurfaceVariant);
        for (KitGlyphIcon *icon : icons) {
            const QImage shot = icon->grab().toImage();
            // Counts the pixels close to the role's colour. The differences of the three channels
            // may add up to 30, for example 10 each, which leaves out edge pixels blended further
            // towards the background.
            int inked = 0;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor p = shot.pixelColor(x, y);
                    if (std::abs(p.red() - ink.red()) + std::abs(p.green() - ink.green()) +
                            std::abs(p.blue() - ink.blue()) <= 30) {
                        ++inked;
                    }
                }
            }
            // Twelve matching pixels are enough to tell a drawn glyph from a blank one or one
            // still in the other theme's ink.
            EXPECT_GE(inked, 12) << int(icon->glyph()) << (dark ? " dark" : " light");
        }
        EXPECT_TRUE(window.grab().save(QStringLiteral("%1/kit_settings_icons_%2.png").arg(dir, dark ? "dark" : "light")));
    }
    // The chevron's point is on the right, and on the left once the window reads right to left.
    const auto pointColumn = [&] {
        const QImage shot = chevron->grab().toImage();
        const QRgb bg = shot.pixel(0, 0);
        int sumLeft = 0;
        int sumRight = 0;
        for (int x = 0; x < shot.width(); ++x) {
            // The conditional picks one of the two counters and the increment applies to that one.
            // In a picture 24 wide, columns 0 to 11 count as left and 12 to 23 as right.
            if (shot.pixel(x, shot.height() / 2) != bg) (x < shot.width() / 2 ? sumLeft : sumRight)++;
        }
        return sumRight > sumLeft;
    };
    EXPECT_TRUE(pointColumn());
    // Child widgets without a direction of their own inherit the window's, so the chevron is
    // turned without being touched itself.
    window.setLayoutDirection(Qt::RightToLeft);
    EXPECT_FALSE(pointColumn());
}

}  // namespace
}  // namespace vantery
