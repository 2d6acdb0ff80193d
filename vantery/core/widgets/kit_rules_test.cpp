// The kit's app-wide rules: colours from theme roles follow a theme switch, rings only where
// the keyboard moved the focus, dialogs with an edge over a dimmed window.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_color_presets.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/mirrored_text.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/tab_moves_focus.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// The application gets the theme before the window does, and the event loop then runs once, so
// style and palette changes the switch has posted are handled before the caller reads a colour or
// grabs a picture.
void useTheme(QWidget *window, const ThemePtr &theme) {
    AppTheme::applyToApplication(theme);
    AppTheme::applyTo(window, theme);
    QCoreApplication::processEvents();
}

// Resolved through the widget's own foreground role, so this reads the palette entry the widget
// would write its text with, not a pixel of the drawn text.
QColor textOf(QWidget *w) { return w->palette().color(w->foregroundRole()); }

TEST(KitRules, RolesAndLooksFollowEveryThemeSwitch) {
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *muted = new QLabel(QStringLiteral("muted"), &window);
    setColorRole(muted, RolePart::text, ColorRole::onSurfaceVariant);
    auto *cap = new QLabel(QStringLiteral("Ctrl"), &window);
    setKitLook(cap, "keycap");
    auto *badge = new QLabel(QStringLiteral("Admin"), &window);
    setKitLook(badge, "badge");
    for (QWidget *w : {static_cast<QWidget *>(muted), static_cast<QWidget *>(cap), static_cast<QWidget *>(badge)}) {
        column->addWidget(w);
    }
    window.resize(200, 120);
    window.show();
    struct Expect {
        QLabel *widget;
        ColorRole role;
    };
    // Light comes twice on purpose: the second pass shows that a colour leaves the first theme,
    // and the third that it comes back, which a look stuck at its first switch would fail.
    for (const ThemePtr &theme : {AppTheme::light(), AppTheme::dark(), AppTheme::light()}) {
        useTheme(&window, theme);
        for (const Expect &e : {Expect{muted, ColorRole::onSurfaceVariant}, Expect{cap, ColorRole::onSurface},
                                Expect{badge, ColorRole::onSecondaryContainer}}) {
            EXPECT_EQ(textOf(e.widget), theme->color(e.role))
                << e.widget->text().toStdString() << (theme->isDark() ? " dark" : " light");
        }
        // The key cap's fill, read from what it paints.
        const QImage shot = cap->grab().toImage();
        // Sampled at the middle column, two pixels down: away from the corners and above the
        // letters, so that the pixel is the cap's fill and not its text.
        EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, 2)), theme->color(ColorRole::surfaceContainerHigh))
            << (theme->isDark() ? "dark" : "light");
    }
}

// In dark, a check box's and a radio button's indicator stand out from the page (3:1), checked or not.
TEST(KitRules, IndicatorsAreVisibleInDark) {
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *box = new QCheckBox(QStringLiteral("Use my default name"), &window);
    auto *radio = new QRadioButton(QStringLiteral("Always"), &window);
    auto *checked = new QRadioButton(QStringLiteral("Tap to play"), &window);
    // Radio buttons under one parent exclude each other, so checking this one leaves the other
    // unchecked and the loop below sees both states.
    checked->setChecked(true);
    column->addWidget(box);
    column->addWidget(radio);
    column->addWidget(checked);
    window.show();
    for (const ThemePtr &theme : {AppTheme::dark(), AppTheme::light()}) {
        useTheme(&window, theme);
        const QRgb background = theme->color(ColorRole::surface).rgb();
        // The casts give the braced list a single element type; a check box pointer and a radio
        // button pointer side by side could not be deduced.
        for (QAbstractButton *b : {static_cast<QAbstractButton *>(box), static_cast<QAbstractButton *>(radio),
                                   static_cast<QAbstractButton *>(checked)}) {
            const QImage shot = b->grab().toImage();
            // A ratio of 1 is a colour against itself, the lowest there is, so the search for the
            // highest contrast starts there and an indicator that painted nothing visible would
            // stay at 1 and fail.
            double best = 1;
            // The indicator sits at the leading edge, before the label.
            for (int x = 0; x < std::min(22, shot.width()); ++x) {
                // The alpha byte is forced to opaque so that both colours are compared as solid
                // ones. Stopping at column 22 keeps the letters of the label, which contrast
                // strongly with the page, from passing the check in the indicator's place.
                for (int y = 0; y < shot.height(); ++y) best = std::max(best, AppTheme::contrast(shot.pixel(x, y) | 0xFF000000u, background));
            }
            EXPECT_GE(best, 3.0) << b->text().toStdString() << (theme->isDark() ? " dark" : " light");
        }
    }
}

// A chosen button stands out from its unchosen self by 3:1 somewhere (its fill, edge or ink), for
// a button with no look and every look the theme gives a chosen state, in light and dark of every
// preset colour: a tint of the surface alone is no sign of the choice.
TEST(KitRules, EveryButtonLookShowsItsChoiceAtThreeToOne) {
    struct Look {
        bool tool;
        QByteArray property, value;
    };
    // The two entries with an empty property stand for a plain push button and a plain tool
    // button; the looks found in the style sheet are added after them.
    std::vector<Look> looks = {{false, {}, {}}, {true, {}, {}}};
    // The looks are read from the style sheet itself, so one that gains a checked rule is tested
    // without being listed here. A selector such as QToolButton[look="x"]:checked gives the
    // captures Tool, look and x. The raw string needs its own delimiter because the pattern holds
    // a closing bracket followed by a quote, which would otherwise end it.
    static const QRegularExpression named(QStringLiteral(R"re(Q(Push|Tool)Button\[(look|variant)="([^"]+)"\]:checked)re"));
    for (auto it = named.globalMatch(AppTheme::light()->styleSheet()); it.hasNext();) {
        const auto m = it.next();
        const Look look{m.captured(1) == QLatin1String("Tool"), m.captured(2).toLatin1(), m.captured(3).toLatin1()};
        // The same selector can occur in several rules of the sheet; a look already held, compared
        // by button class, property and value, is skipped so that it gets one button.
        if (std::none_of(looks.begin(), looks.end(), [&](const Look &l) {
                return l.tool == look.tool && l.property == look.property && l.value == look.value;
            })) {
            looks.push_back(look);
        }
    }
    // Guards against a test that passes by finding nothing: if the selectors were written in
    // another form, just the two plain entries would be left. More than 6 means at least five
    // named looks were matched.
    ASSERT_GT(looks.size(), 6u);
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    std::vector<QAbstractButton *> buttons;
    for (const Look &look : looks) {
        QAbstractButton *b = look.tool ? static_cast<QAbstractButton *>(new QToolButton(&window))
                                       : static_cast<QAbstractButton *>(new QPushButton(&window));
        b->setText(QStringLiteral("Recent activity"));
        b->setCheckable(true);
        // The property is set before the window is first shown, so the style sheet's property
        // selector already matches when the button is polished. Qt does not match such selectors
        // again by itself when a property changes later.
        if (!look.property.isEmpty()) b->setProperty(look.property.constData(), QString::fromLatin1(look.value));
        column->addWidget(b);
        buttons.push_back(b);
    }
    window.show();
    for (const ThemeColorPreset &preset : themeColorPresets()) {
        const QRgb seed = QColor(preset.hex).rgb();
        for (const ThemePtr &theme : {AppTheme::light(seed), AppTheme::dark(seed)}) {
            useTheme(&window, theme);
            for (size_t i = 0; i < looks.size(); ++i) {
                // Buttons were appended in the order of the looks, so one index serves both
                // vectors; a look skipped in the loop above would shift the pairs.
                QAbstractButton *b = buttons[i];
                b->setChecked(false);
                const QImage off = b->grab().toImage();
                b->setChecked(true);
                const QImage on = b->grab().toImage();
                // The two pictures are compared pixel by pixel and the strongest difference
                // counts. If the fill changes by 1.2 everywhere and an edge pixel by 3.4, the
                // result is 3.4 and passes; the fill alone would leave 1.2 and fail.
                double best = 1;
                // The loops stop at the smaller of the two sizes, because a chosen button may ask
                // for another size than an unchosen one and reading past an image's edge gives no
                // valid pixel.
                for (int y = 0; y < std::min(off.height(), on.height()); ++y) {
                    for (int x = 0; x < std::min(off.width(), on.width()); ++x) {
                        best = std::max(best, AppTheme::contrast(off.pixel(x, y) | 0xFF000000u, on.pixel(x, y) | 0xFF000000u));
                    }
                }
                EXPECT_GE(best, 3.0) << (looks[i].tool ? "QToolButton " : "QPushButton ") << looks[i].property.constData()
                                     << "=" << looks[i].value.constData() << " on " << preset.hex.toStdString()
                                     << (theme->isDark() ? " dark" : " light");
            }
        }
    }
}

// A text field's hint reads at 4.5:1 at least on every surface a field is placed on, in both
// themes and for every kind of field: the darkest ink of the hint's glyphs against the ground.
TEST(KitRules, TextFieldHintsReadOnEverySurface) {
    for (const ThemePtr &theme : {AppTheme::dark(), AppTheme::light()}) {
        for (const ColorRole ground : {ColorRole::surface, ColorRole::surfaceContainerLow, ColorRole::surfaceContainer,
                                       ColorRole::surfaceContainerHigh}) {
            // Each pairing of theme and ground gets a window of its own, so no palette or polish
            // is carried over from the pairing before.
            QWidget window;
            auto *column = new QVBoxLayout(&window);
            auto *line = new QLineEdit(&window);
            line->setPlaceholderText(QStringLiteral("Search messages, pages and work items"));
            auto *plain = new QPlainTextEdit(&window);
            plain->setPlaceholderText(QStringLiteral("Steps to reproduce"));
            auto *rich = new QTextEdit(&window);
            rich->setPlaceholderText(QStringLiteral("What happened"));
            for (QWidget *field : {static_cast<QWidget *>(line), static_cast<QWidget *>(plain), static_cast<QWidget *>(rich)})
                column->addWidget(field);
            // With this attribute the window draws its background through the style, which lets a
            // fill set by style sheet show behind the fields.
            window.setAttribute(Qt::WA_StyledBackground);
            setColorRole(&window, RolePart::fill, ground);
            window.resize(480, 400);
            window.show();
            useTheme(&window, theme);
            const QRgb behind = theme->color(ground).rgb();
            // The window is grabbed whole, not field by field: the ground then shows through
            // wherever a field is translucent, and the fields' geometry, given in the window's
            // coordinates, can index the picture directly.
            const QImage shot = window.grab().toImage();
            for (QWidget *field : {static_cast<QWidget *>(line), static_cast<QWidget *>(plain), static_cast<QWidget *>(rich)}) {
                // Inside the field's frame, where only its hint is drawn.
                const QRect inner = field->geometry().adjusted(4, 4, -4, -4);
                // Letters are drawn with softened edges whose pixels lie between ink and ground.
                // Taking the highest contrast finds the solid part of a stroke, which is the
                // colour the rule is about.
                double best = 1;
                for (int y = inner.top(); y <= inner.bottom(); ++y)
                    for (int x = inner.left(); x <= inner.right(); ++x)
                        best = std::max(best, AppTheme::contrast(shot.pixel(x, y) | 0xFF000000u, behind));
                EXPECT_GE(best, 4.5) << field->metaObject()->className() << " on " << colorRoleName(ground).toStdString()
                                     << (theme->isDark() ? " dark" : " light");
            }
        }
    }
}

// A role given to a label (even one that made its own interface when its text was set) or to a
// container is the one a reader hears; a button given one keeps its name and its press.
// The toolkit's calendar names neither itself, its grid nor its month arrows; a given name stays.
TEST(KitRules, EveryCalendarIsNamedByItsMonthAndItsArrowsByWhereTheyGo) {
    // Installed before the first query, because Qt keeps the interface it makes for an object and
    // hands the same one out on later queries.
    installButtonAccessibility();
    QWidget window;
    L10nScope::install(&window, {});
    auto *calendar = new QCalendarWidget(&window);
    calendar->setSelectedDate(QDate(2027, 3, 9));
    auto *named = new QCalendarWidget(&window);
    named->setAccessibleName(QStringLiteral("Due date"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Queries on each call and dereferences the answer directly, so the widget passed in must
    // exist and have an interface.
    const auto nameOf = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    // The object names beginning with qt_calendar are those Qt gives the calendar's inner widgets;
    // the test finds the grid and the month arrows by them.
    QWidget *days = calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_TRUE(days);
    EXPECT_EQ(nameOf(calendar), QStringLiteral("March 2027"));
    EXPECT_EQ(nameOf(days), QStringLiteral("March 2027"));
    EXPECT_EQ(nameOf(calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_prevmonth"))), QStringLiteral("Previous"));
    EXPECT_EQ(nameOf(calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_nextmonth"))), QStringLiteral("Next"));
    // Turning the page leaves the selected date at 9 March 2027, so the names expected next show
    // that they follow the month on display and not the selection.
    calendar->showNextMonth();
    EXPECT_EQ(nameOf(calendar), QStringLiteral("April 2027"));
    EXPECT_EQ(nameOf(days), QStringLiteral("April 2027"));
    EXPECT_EQ(nameOf(named), QStringLiteral("Due date"));
}

TEST(KitRules, AGivenRoleIsTheOneAReaderHears) {
    installButtonAccessibility();
    QWidget window;
    auto *label = new QLabel(QStringLiteral("Development"), &window);
    // This query makes Qt build and keep an interface for the label before the role is given, so
    // what follows also covers a role that arrives late.
    ASSERT_TRUE(QAccessible::queryAccessibleInterface(label));
    setAccessibleRole(label, QAccessible::Heading);
    // Asked for again instead of reusing the earlier answer, as giving the role may have put
    // another interface in its place.
    QAccessibleInterface *heading = QAccessible::queryAccessibleInterface(label);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Development"));
    auto *rich = new QLabel(QStringLiteral("<b>Bold</b> words"), &window);
    setAccessibleRole(rich, QAccessible::Heading);
    // The name is the text a reader would speak, so the markup of a rich text label must be gone
    // from it.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rich)->text(QAccessible::Name), QStringLiteral("Bold words"));
    auto *group = new QWidget(&window);
    group->setAccessibleName(QStringLiteral("Links"));
    setAccessibleRole(group, QAccessible::Grouping);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(group)->role(), QAccessible::Grouping);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(group)->text(QAccessible::Name), QStringLiteral("Links"));

    auto *title = new QToolButton(&window);
    title->setText(QStringLiteral("Tom && &Jerry"));  // an ampersand, and J as the shortcut
    int clicks = 0;
    QObject::connect(title, &QToolButton::clicked, &window, [&] { ++clicks; });
    // This pointer is held across both role changes below, so a button has to keep the same
    // interface alive and report its new role through it; code that replaced the interface would
    // leave the pointer dangling.
    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(title);
    setAccessibleRole(title, QAccessible::Heading);
    EXPECT_EQ(button->role(), QAccessible::Heading);
    setAccessibleRole(title, QAccessible::Button);
    EXPECT_EQ(button->role(), QAccessible::Button);
    // The doubled ampersand stands for one real one, and the single one before the J marks the
    // shortcut and drops out. Removing every ampersand alike would give a name without the sign.
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Tom & Jerry"));
    // A reader presses only what is on screen.
    window.show();
    title->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Waited for instead of read at once, since the click may come from the event loop after
    // doAction() has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }));
}

// A tab bar's tabs: named by their given name or their text, pressed as a click (what listens to
// tabBarClicked() hears it), and one claim of the focus at most, the bar's own.
TEST(KitRules, ATabIsPressedAsAClickAndClaimsTheFocusOnlyWithItsBar) {
    installButtonAccessibility();
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *bar = new QTabBar(&window);
    bar->addTab(QStringLiteral("&Details"));
    bar->addTab(QStringLiteral("Thread"));
    bar->setAccessibleTabName(1, QStringLiteral("Thread, no comments"));
    bar->addTab(QStringLiteral("History"));
    auto *other = new QPushButton(QStringLiteral("Other"), &window);
    column->addWidget(bar);
    column->addWidget(other);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicked = -1;
    QObject::connect(bar, &QTabBar::tabBarClicked, &window, [&](int index) { clicked = index; });
    QAccessibleInterface *tabs = QAccessible::queryAccessibleInterface(bar);
    ASSERT_TRUE(tabs);
    // The bar also owns the buttons that scroll its tabs. They must not count as children here,
    // because the checks below take a child's index for the tab's index.
    ASSERT_EQ(tabs->childCount(), 3);
    EXPECT_EQ(tabs->child(0)->text(QAccessible::Name), QStringLiteral("Details"));
    EXPECT_EQ(tabs->child(1)->text(QAccessible::Name), QStringLiteral("Thread, no comments"));
    // Going from child to index and from child to parent has to lead back to where it started, or
    // a reader could walk into the bar but not out of it.
    EXPECT_EQ(tabs->indexOfChild(tabs->child(2)), 2);
    EXPECT_EQ(tabs->child(2)->parent(), tabs);

    // The focus is first put on another control, so that the current tab has to separate its two
    // states: it is still selected, yet it must not claim the focus.
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(tabs->child(i)->state().focused) << i;
    EXPECT_TRUE(tabs->child(0)->state().selected);

    // Qt emits tabBarClicked() for a mouse press, not for setCurrentIndex(). A press that merely
    // changed the index would reach tab 2 but leave clicked at -1, hence the check of both.
    tabs->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked == 2; }));
    EXPECT_EQ(bar->currentIndex(), 2);

    bar->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->hasFocus(); }));
    // The bar and its three tabs are added up. A bar that claims the focus together with its
    // current tab would come to 2, and one where neither does to 0; both fail.
    int claims = tabs->state().focused ? 1 : 0;
    for (int i = 0; i < 3; ++i) claims += tabs->child(i)->state().focused ? 1 : 0;
    EXPECT_EQ(claims, 1);
    EXPECT_TRUE(tabs->child(2)->state().selected);
}

// A reader's action on a choice runs what a click runs, whatever the button and whoever listens.
TEST(KitRules, AReadersToggleOnAChoiceIsAClick) {
    installButtonAccessibility();
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    // A button group is exclusive by default. That makes the checkable push button in it one
    // choice of several, so it is expected to read as a radio button although its class is a push
    // button.
    auto *group = new QButtonGroup(&window);
    auto *grouped = new QPushButton(QStringLiteral("&Dark"), &window);
    grouped->setCheckable(true);
    group->addButton(grouped, 2);
    auto *segment = new QToolButton(&window);
    segment->setText(QStringLiteral("List"));
    segment->setCheckable(true);
    // Exclusive among its siblings without a group: the second way a button becomes one of
    // several, with the same role expected.
    segment->setAutoExclusive(true);
    auto *box = new QCheckBox(QStringLiteral("Sounds"), &window);
    auto *plain = new QPushButton(QStringLiteral("Send"), &window);
    for (QWidget *w : std::initializer_list<QWidget *>{grouped, segment, box, plain}) column->addWidget(w);
    int groupClicked = -1;
    // The group reports idClicked for a click but not for setChecked(), so a toggle that merely
    // set the state would leave groupClicked at -1.
    QObject::connect(group, &QButtonGroup::idClicked, &window, [&](int id) { groupClicked = id; });
    // A reader presses only what is on screen.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const struct {
        QAbstractButton *button;
        QString name;
        QAccessible::Role role;
    } cases[] = {{grouped, QStringLiteral("Dark"), QAccessible::RadioButton},
                 {segment, QStringLiteral("List"), QAccessible::RadioButton},
                 {box, QStringLiteral("Sounds"), QAccessible::CheckBox}};
    for (const auto &c : cases) {
        int clicks = 0;
        const auto counted = QObject::connect(c.button, &QAbstractButton::clicked, &window, [&] { ++clicks; });
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(c.button);
        ASSERT_TRUE(node && node->actionInterface()) << c.name.toStdString();
        EXPECT_EQ(node->text(QAccessible::Name), c.name);
        EXPECT_EQ(node->role(), c.role) << c.name.toStdString();
        ASSERT_TRUE(node->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        node->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; })) << c.name.toStdString() << ": no click";
        EXPECT_TRUE(c.button->isChecked()) << c.name.toStdString();
        EXPECT_TRUE(node->state().checked) << c.name.toStdString();
        // The handler holds a reference to this pass's click counter. It is cut off before the
        // counter goes out of scope, or a later click on the button would write to a dead
        // variable.
        QObject::disconnect(counted);
    }
    EXPECT_EQ(groupClicked, 2) << "the group heard its choice";

    // The loop above left the box checked. It is cleared first, so that a toggle wrongly let
    // through would show as checked.
    box->setChecked(false);
    box->setEnabled(false);
    QAccessible::queryAccessibleInterface(box)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // That nothing happens can be shown just by letting time pass: qWaitFor() runs events for 300
    // milliseconds and gives false if the box stayed unchecked throughout.
    EXPECT_FALSE(QTest::qWaitFor([&] { return box->isChecked(); }, 300)) << "a disabled choice does not change";
    // A button that is not a choice is pressed; one made checkable after it was first read is a choice.
    QAccessibleInterface *send = QAccessible::queryAccessibleInterface(plain);
    EXPECT_EQ(send->role(), QAccessible::Button);
    EXPECT_TRUE(send->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    int sent = 0;
    QObject::connect(plain, &QAbstractButton::clicked, &window, [&] { ++sent; });
    send->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sent == 1; }));
    // The same interface pointer is read before and after, so role and actions have to be worked
    // out when asked for, not fixed when the interface was made.
    plain->setCheckable(true);
    EXPECT_EQ(send->role(), QAccessible::CheckBox);
    EXPECT_TRUE(send->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    // An icon button without text reads as its tooltip.
    auto *icon = new QToolButton(&window);
    icon->setToolTip(QStringLiteral("Close"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(icon)->text(QAccessible::Name), QStringLiteral("Close"));
}

// A list view reads as its rows on screen (named by their spoken text), one claim of the focus
// (the keyboard's row), and a row's press is the click on it: what opens on a click opens.
// Return on a focused button clicks it, in a dialog whose buttons are no defaults as in a window;
// a checkable one and a field keep Return to themselves.
TEST(KitRules, ReturnOnAFocusedButtonClicksIt) {
    installButtonAccessibility();
    QDialog dialog;
    auto *column = new QVBoxLayout(&dialog);
    auto *field = new QLineEdit(&dialog);
    auto *save = new QPushButton(QStringLiteral("Save"), &dialog);
    // In a dialog a push button is an auto default and would answer Return by itself. Turning that
    // off leaves the click to the installed rule, and leaves the dialog without a default button
    // that Return in the field could press.
    save->setAutoDefault(false);
    auto *tool = new QToolButton(&dialog);
    auto *toggle = new QToolButton(&dialog);
    toggle->setCheckable(true);
    for (QWidget *w : std::initializer_list<QWidget *>{field, save, tool, toggle}) column->addWidget(w);
    int saved = 0, tooled = 0;
    QObject::connect(save, &QPushButton::clicked, &dialog, [&] { ++saved; });
    QObject::connect(tool, &QToolButton::clicked, &dialog, [&] { ++tooled; });
    dialog.show();
    // A widget has the keyboard focus only while its window is the active one, so the dialog is
    // made active before the focus is set.
    QApplication::setActiveWindow(&dialog);
    save->setFocus();
    QTest::keyClick(save, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return saved == 1; })) << "Return on Save";
    tool->setFocus();
    // Qt reports the Enter of the number pad as another key than Return, with the keypad modifier
    // set, so it needs a case of its own.
    QTest::keyClick(tool, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tooled == 1; })) << "Enter on a tool button";
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Return);
    EXPECT_FALSE(toggle->isChecked());
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(saved, 1) << "Return in a field pressed a button that is no default";
}

TEST(KitRules, AListsRowsAreReadAndPressedAsClicked) {
    installButtonAccessibility();
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *list = new QListWidget(&window);
    for (int i = 0; i < 40; ++i) {
        auto *item = new QListWidgetItem(QStringLiteral("row %1").arg(i), list);
        // Just this row carries a spoken text. The others have no such data and fall back on what
        // they display.
        if (i == 1) item->setData(Qt::AccessibleTextRole, QStringLiteral("row 1, 3 unread"));
    }
    column->addWidget(list);
    // At 200 pixels high the window shows a few of the 40 rows, so row 0 is in view and row 39 is
    // scrolled out, as the checks of the invisible state need.
    window.resize(240, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList opened;
    QObject::connect(list, &QListWidget::itemClicked, &window, [&](QListWidgetItem *item) { opened << item->text(); });
    QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->role(), QAccessible::List);
    ASSERT_EQ(rows->childCount(), 40);
    EXPECT_EQ(rows->child(0)->role(), QAccessible::ListItem);
    EXPECT_EQ(rows->child(1)->text(QAccessible::Name), QStringLiteral("row 1, 3 unread"));
    EXPECT_FALSE(rows->child(0)->state().invisible);
    EXPECT_TRUE(rows->child(39)->state().invisible) << "a row scrolled out is not showing";

    list->setFocus();
    list->setCurrentRow(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
    // The list and all of its rows are added up, because a list that claims the focus beside its
    // current row would give a reader two focused nodes.
    int claims = rows->state().focused ? 1 : 0;
    for (int i = 0; i < rows->childCount(); ++i) claims += rows->child(i)->state().focused ? 1 : 0;
    EXPECT_EQ(claims, 1);
    EXPECT_TRUE(rows->child(2)->state().focused);

    ASSERT_TRUE(rows->child(39)->actionInterface());
    // Row 39 is out of view when it is pressed, so the press has to reach a row wherever the list
    // is scrolled. The itemClicked signal tells it from a mere change of the current row, which
    // does not emit it.
    rows->child(39)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(opened.isEmpty()) << "the reader's call answers before the press runs";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("row 39")});
    EXPECT_TRUE(list->item(39)->isSelected());
}

// A menu button's ShowMenu answers at once; the menu, with its own loop, opens after.
TEST(KitRules, AReadersShowMenuAnswersBeforeTheMenuRuns) {
    installButtonAccessibility();
    QWidget window;
    auto *button = new QToolButton(&window);
    button->setText(QStringLiteral("More"));
    auto *menu = new QMenu(button);
    menu->addAction(QStringLiteral("Edit"));
    button->setMenu(menu);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface *more = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(more && more->actionInterface());
    ASSERT_TRUE(more->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    bool shown = false;
    // The menu's loop ends as soon as it shows.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&] {
        shown = true;
        // The signal comes just before the menu is on screen, when there is nothing to close yet.
        // A timer of zero lets the menu show first and then closes it from within its own loop;
        // without it the test would wait in that loop.
        QTimer::singleShot(0, menu, &QMenu::close);
    });
    more->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    // Had the action opened the menu directly, doAction() would have come back after the menu's
    // loop had ended, with shown already true.
    EXPECT_FALSE(shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown; }));
}

TEST(KitRules, ARingOnlyWhereTheKeyboardMovedTheFocus) {
    installFocusRings();
    QWidget window;
    L10nScope::install(&window, {});
    auto *column = new QVBoxLayout(&window);
    auto *first = new QPushButton(QStringLiteral("one"), &window);
    auto *second = new QPushButton(QStringLiteral("two"), &window);
    column->addWidget(first);
    column->addWidget(second);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // A property that was never set reads as an invalid value, which turns into false, so a button
    // that never had a ring counts as one without.
    const auto ring = [](QWidget *w) { return w->property("focusRing").toBool(); };

    QTest::mouseClick(first, Qt::LeftButton);
    // Whether a click moves the focus depends on the button's focus policy. The explicit call
    // makes sure that it is here, for the same reason a click would give.
    first->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(ring(first)) << "a click gave the focus";

    // The key goes to whichever widget holds the focus, as a real one would, so the Tab starts
    // from the first button and lands on the second.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(ring(second)) << "Tab moved the focus";
    EXPECT_FALSE(ring(first));
    EXPECT_TRUE(window.testAttribute(Qt::WA_KeyboardFocusChange)) << "the style's own frames follow the Tab";

    QTest::mouseClick(first, Qt::LeftButton);
    first->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ring(first));
    EXPECT_FALSE(ring(second));
    EXPECT_FALSE(window.testAttribute(Qt::WA_KeyboardFocusChange)) << "a click ends the style's focus frames";
    // Focus the app moves after a click (to the next control) draws no frame either.
    second->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ring(second));
    EXPECT_FALSE(window.testAttribute(Qt::WA_KeyboardFocusChange));
}

// Every Tab stop shows a ring, drawn around it clear of its fill and in an ink that stands out
// from what is behind it, only while the keyboard moves the focus; a scroll area around
// controls is no stop of its own.
TEST(KitRules, ADialogThatHandsItsFocusToAFieldLeavesTheFieldTheOneFocusedNode) {
    installButtonAccessibility();
    QDialog dialog;
    auto *column = new QVBoxLayout(&dialog);
    auto *name = new QLineEdit(&dialog);
    column->addWidget(name);
    column->addWidget(new QPushButton(QStringLiteral("Create"), &dialog));
    // With a proxy, QWidget::hasFocus() is true for the dialog as well as for the field. A dialog
    // that built its focused state from that alone would be a second focused node beside the
    // field.
    dialog.setFocusProxy(name);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(name)->state().focused);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&dialog);
    EXPECT_EQ(node->role(), QAccessible::Dialog);
    EXPECT_FALSE(node->state().focused) << "the dialog claims its field's focus";
    // So does a plain holder that hands its focus to the one control it holds.
    auto *holder = new QWidget(&dialog);
    auto *held = new QPushButton(QStringLiteral("Refresh"), holder);
    // The same proxy arrangement on a plain widget, whose interface is not a dialog's, so the rule
    // cannot rest on the dialog role.
    holder->setFocusProxy(held);
    column->addWidget(holder);
    holder->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->hasFocus(); }));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(held)->state().focused);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(holder)->state().focused) << "the holder claims its button's focus";
}

TEST(KitRules, TabInAFormMovesOnFromEveryMultiLineFieldUnlessItTakesTabs) {
    keepTabForFocus();
    QDialog dialog;
    auto *column = new QVBoxLayout(&dialog);
    auto *name = new QLineEdit(&dialog);
    auto *plain = new QPlainTextEdit(&dialog);
    auto *rich = new QTextEdit(&dialog);
    auto *code = new QPlainTextEdit(&dialog);
    // The field is marked before the dialog is shown, so that the exemption is in place by the
    // time the form is polished and the app-wide rule could reach it.
    takeTabs(code);
    auto *create = new QPushButton(QStringLiteral("Create"), &dialog);
    for (QWidget *w : std::initializer_list<QWidget *>{name, plain, rich, code, create}) column->addWidget(w);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    name->setFocus(Qt::TabFocusReason);

    // Forward through both kinds of multi-line field, typing in each: no tab is typed.
    struct Step {
        QWidget *from;
        QWidget *to;
    };
    // Each step ends in the field where the next one begins, so the focus has to travel the whole
    // chain from the name to the code field.
    for (const Step &step : {Step{name, plain}, Step{plain, rich}, Step{rich, code}}) {
        QTest::keyClicks(step.from, QStringLiteral("first"));
        QTest::keyClick(step.from, Qt::Key_Tab);
        EXPECT_TRUE(QTest::qWaitFor([&] { return step.to->hasFocus(); })) << step.to->metaObject()->className();
    }
    // Exactly the typed word: a Tab that moved the focus but was also typed would leave a tab
    // character at the end.
    EXPECT_EQ(plain->toPlainText(), QStringLiteral("first"));
    EXPECT_EQ(rich->toPlainText(), QStringLiteral("first"));
    rich->setFocus(Qt::TabFocusReason);
    // Qt delivers Shift+Tab as a key of its own, Backtab, so handling Tab alone would not cover
    // the way back.
    QTest::keyClick(rich, Qt::Key_Backtab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return plain->hasFocus(); })) << "Shift+Tab goes back";
    EXPECT_EQ(rich->toPlainText(), QStringLiteral("first"));

    // A text browser keeps its Tab for its links.
    QTextBrowser browser;
    // The browser is never shown, so the polish that showing would bring is forced here; without
    // it a rule applied at that moment would not have had its chance to change the setting.
    browser.ensurePolished();
    EXPECT_FALSE(browser.tabChangesFocus());

    // The field that says it takes tabs types one and keeps the focus.
    code->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(code, QStringLiteral("a"));
    QTest::keyClick(code, Qt::Key_Tab);
    QTest::keyClicks(code, QStringLiteral("b"));
    // The tab lies between the two letters, which proves both halves: it was typed, and the letter
    // after it still went to the same field.
    EXPECT_EQ(code->toPlainText(), QStringLiteral("a\tb"));
    EXPECT_TRUE(code->hasFocus());
}

TEST(KitRules, EveryTabStopShowsARingAndAScrollAreaOfControlsIsNoStop) {
    installFocusRings();
    QWidget window;
    L10nScope::install(&window, {});
    useTheme(&window, AppTheme::light());
    auto *column = new QVBoxLayout(&window);
    // The ring lies outside the control it marks, so the margins leave room for it between the
    // outermost controls and the window's edge.
    column->setContentsMargins(12, 12, 12, 12);
    auto *filled = new QPushButton(QStringLiteral("Sign in"), &window);
    filled->setProperty("variant", QStringLiteral("filled"));
    auto *icon = new QToolButton(&window);
    icon->setText(QStringLiteral("x"));
    icon->setFocusPolicy(Qt::StrongFocus);
    auto *area = new QScrollArea(&window);
    auto *content = new QWidget;
    auto *inner = new QPushButton(QStringLiteral("inside"), content);
    (new QVBoxLayout(content))->addWidget(inner);
    // The content was made without a parent; the scroll area takes ownership of it here and
    // deletes it with itself.
    area->setWidget(content);
    area->setWidgetResizable(true);
    for (QWidget *w : {static_cast<QWidget *>(filled), static_cast<QWidget *>(icon), static_cast<QWidget *>(area)})
        column->addWidget(w);
    window.resize(240, 260);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Searched for afresh on each call and counted just while visible, so a ring that is kept but
    // hidden reads as none. The result is null then, which is why the waits below test it before
    // its geometry is used.
    const auto ring = [&]() -> QWidget * {
        for (QWidget *w : window.findChildren<QWidget *>(QStringLiteral("focus-ring")))
            if (w->isVisible()) return w;
        return nullptr;
    };

    filled->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(filled, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ring()) << "a click gave the focus";
    QTest::keyClick(filled, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->hasFocus() && ring(); }));
    // The ring's rectangle can be compared with the button's because both are in the window's
    // coordinates. It has to contain the button without being equal to it, so that it surrounds
    // the control instead of covering its edge.
    const QRect around = ring()->geometry();
    EXPECT_TRUE(around.contains(icon->geometry())) << "the ring goes round the control";
    EXPECT_FALSE(around == icon->geometry());
    QTest::keyClick(icon, Qt::Key_Backtab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return filled->hasFocus() && ring(); }));
    // Around the filled button, clear of its fill: the ring stands out from the window behind it.
    const QImage shot = window.grab().toImage();
    const QRect r = ring()->geometry();
    // Read down the middle of the ring's top side, away from its corners. With the ring's top at
    // row 10, row 11 is its ink and row 13, compared further down, is the gap between the ink and
    // the button's fill.
    const QRgb ink = shot.pixel(r.center().x(), r.top() + 1);
    const QRgb behind = window.palette().color(QPalette::Window).rgb();
    EXPECT_GE(AppTheme::contrast(ink, behind), 3.0);
    EXPECT_GE(AppTheme::contrast(ink, shot.pixel(r.center().x(), r.top() + 3)), 3.0) << "its gap";

    QTest::keyClick(filled, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->hasFocus(); }));
    QTest::keyClick(icon, Qt::Key_Tab);
    // One Tab from the tool button lands directly on the button inside. Had the scroll area been a
    // stop, it would have taken this key and the wait would run out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return inner->hasFocus(); })) << "Tab passed over the scroll area";
    EXPECT_FALSE(area->focusPolicy() & Qt::TabFocus);

    QTest::mouseClick(inner, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ring()) << "a click ends the ring";
}

TEST(KitRules, ADialogHasAnEdgeAndDimsTheWindowBehindIt) {
    installDialogChrome();
    QWidget window;
    L10nScope::installForApplication(&window, {});
    useTheme(&window, AppTheme::light());
    window.resize(400, 300);
    window.show();
    // The window has no content at this point of the page. The same pixel is read before, during
    // and after the dialog, so any difference comes from the dimming.
    const QRgb before = window.grab().toImage().pixel(10, 10);

    auto *dialog = new QDialog(&window);
    dialog->resize(200, 100);
    // open() shows the dialog as modal to its window and returns at once, where exec() would hold
    // the test in a loop of its own.
    dialog->open();
    QCoreApplication::processEvents();
    QWidget *dim = dialogDimLayerOf(&window);
    ASSERT_NE(dim, nullptr);
    EXPECT_TRUE(dim->isVisible());
    // The dialog is a window of its own and is not part of this grab, so the pixel shows the page
    // under the dim layer and not the dialog.
    const QRgb dimmed = window.grab().toImage().pixel(10, 10);
    // Grey runs from 0 to 255. A page at 250 has to fall below 230, so a change too faint to
    // notice does not pass as dimming.
    EXPECT_LT(qGray(dimmed), qGray(before) - 20) << "the page behind is darker";
    const QImage card = dialog->grab().toImage();
    // Column 0 at half height is the edge line, clear of the corners. The centre read next is
    // plain fill, as the dialog holds no widgets.
    EXPECT_EQ(QColor(card.pixel(0, card.height() / 2)), AppTheme::light()->color(ColorRole::outline));
    EXPECT_EQ(QColor(card.pixel(card.width() / 2, card.height() / 2)), AppTheme::light()->color(ColorRole::surface));

    dialog->reject();
    QCoreApplication::processEvents();
    // The layer need not go in the same moment as the dialog, so events run until it is gone. The
    // page must then match its first colour exactly, with no tint left behind.
    test::processUntil([&] { return dialogDimLayerOf(&window) == nullptr; });
    EXPECT_EQ(dialogDimLayerOf(&window), nullptr);
    EXPECT_EQ(window.grab().toImage().pixel(10, 10), before);
    delete dialog;
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// The first and last columns of `label` that hold ink.
std::pair<int, int> inkColumns(QLabel *label) {
    const QImage shot = label->grab().toImage();
    // The top left pixel stands for the background, so the label's text must not reach that
    // corner; every pixel that differs from it counts as ink.
    const QRgb background = shot.pixel(0, 0);
    int first = -1;
    int last = -1;
    for (int x = 0; x < shot.width(); ++x) {
        for (int y = 0; y < shot.height(); ++y) {
            if (shot.pixel(x, y) != background) {
                if (first < 0) first = x;
                last = x;
                // One pixel of ink settles the column, so the rest of it is skipped. Ink from
                // column 300 to 360 gives {300, 360}, and a label without ink gives {-1, -1}.
                break;
            }
        }
    }
    return {first, last};
}

// A left-to-right text (the reversed letters of the pseudo-locale, an English name) in a
// right-to-left window starts at the right edge, and goes back when the window turns.
TEST(KitRules, LabelsPutTheirTextAtTheLeadingEdgeOfTheWindow) {
    installMirroredText();
    AppTheme::applyToApplication(AppTheme::light());
    QWidget window;
    window.resize(400, 200);
    auto *column = new QVBoxLayout(&window);
    auto *plain = new QLabel(QStringLiteral("sgnitteS"), &window);
    auto *centred = new QLabel(QStringLiteral("sgnitteS"), &window);
    centred->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    auto *pinned = new QLabel(QStringLiteral("12:30"), &window);
    // AlignAbsolute tells Qt that left means the left side whatever the layout direction, so this
    // label must stay put while the others are mirrored.
    pinned->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    auto *trailing = new QLabel(QStringLiteral("3 MB"), &window);
    trailing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel *label : {plain, centred, pinned, trailing}) column->addWidget(label);
    window.setLayoutDirection(Qt::RightToLeft);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int width = plain->width();
    // Text at the right is shown by its first inked column and text at the left by its last, so
    // the whole text has to lie in one half. In a label 380 wide, leading text must start after
    // column 190.
    EXPECT_GT(inkColumns(plain).first, width / 2) << "leading text sits at the right";
    EXPECT_LT(inkColumns(trailing).second, width / 2) << "trailing text sits at the left";
    EXPECT_EQ(centred->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_LT(inkColumns(pinned).second, width / 2) << "an absolute alignment is kept";
    // The label's own code may ask again while mirrored: that request is what is mirrored next.
    plain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    window.setLayoutDirection(Qt::LeftToRight);
    // Back in a left-to-right window the label reports the alignment its code asked for last, not
    // the default it began with nor a mirrored form of it.
    EXPECT_EQ(plain->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    window.setLayoutDirection(Qt::RightToLeft);
    // Right now stands for the trailing side, so in a right-to-left window the same label that
    // began at the right ends up at the left.
    EXPECT_LT(inkColumns(plain).second, width / 2);
    window.setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(trailing->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_GT(inkColumns(trailing).first, width / 2);
    // A label made inside a window that is already right to left is mirrored when shown.
    window.setLayoutDirection(Qt::RightToLeft);
    auto *late = new QLabel(QStringLiteral("weN"), &window);
    column->addWidget(late);
    late->show();
    // Lets the layout place the new label before its picture and width are read.
    QCoreApplication::processEvents();
    EXPECT_GT(inkColumns(late).first, late->width() / 2);
}

// The account changing closes what its session left open: a dialog answers as dismissed, and a
// menu and a pop-up of another kind close without running an entry; a dialog of the new session
// stays.
TEST(KitRules, AnEndedSessionClosesItsDialogsMenusAndPopups) {
    installDialogChrome();
    QWidget window;
    L10nScope::installForApplication(&window, {});
    window.resize(400, 300);
    window.show();
    auto *dialog = new QDialog(&window);
    dialog->open();
    auto *menu = new QMenu(&window);
    bool ran = false;
    // The entry records whether it ran, so the test can tell a menu that was closed from one whose
    // entry was set off in closing.
    QObject::connect(menu->addAction(QStringLiteral("Set a status")), &QAction::triggered, [&ran] { ran = true; });
    // popup() returns at once, unlike exec(), so the dialog, the menu and the frame can all be
    // open together when the session ends.
    menu->popup(QPoint(20, 20));
    auto *popup = new QFrame(&window, Qt::Popup);
    popup->resize(80, 40);
    popup->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog->isVisible() && menu->isVisible() && popup->isVisible());

    endAccountSessionDialogs();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());
    // The result matters as well as the closing: code waiting on the dialog must see a refusal,
    // not an accepted answer from the account that has gone.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(ran);

    // Opened after the call, to show that ending a session closes what is open at that moment and
    // leaves no lasting ban on new dialogs.
    auto *next = new QDialog(&window);
    next->open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(next->isVisible()) << "the next session's dialog";
    next->reject();
    // The dim layer is given time to leave the window before the dialogs are deleted and the
    // window itself goes out of scope.
    test::processUntil([&] { return dialogDimLayerOf(&window) == nullptr; });
    delete next;
    delete popup;
    delete menu;
    delete dialog;
}

}  // namespace
}  // namespace vantery
