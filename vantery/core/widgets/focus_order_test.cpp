// The keyboard's way through a screen: the Tab order as the screen is laid out, focus that stays on
// the screen when its control hides or the screen is built again, and icons coloured when painted.
#include "vantery/core/widgets/focus_order.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/button_keys.h"
#include "vantery/core/widgets/kit_icons.h"

namespace vantery {
namespace {

QToolButton *button(const char *name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFocusPolicy(Qt::StrongFocus);
    parent->layout()->addWidget(b);
    return b;
}

QStringList tabOrder(QWidget *from, int steps) {
    QStringList names;
    QWidget *w = from;
    for (int i = 0; i < steps; ++i) {
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus));
        names << w->objectName();
    }
    return names;
}

TEST(FocusOrder, ControlsMadeLaterJoinTheirSectionNotTheEnd) {
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *header = new QWidget(&window);
    header->setLayout(new QHBoxLayout);
    auto *messages = new QWidget(&window);
    messages->setLayout(new QHBoxLayout);
    auto *composer = new QWidget(&window);
    composer->setLayout(new QHBoxLayout);
    for (QWidget *w : {header, messages, composer}) column->addWidget(w);
    button("back", header);
    button("list", messages);
    button("attach", composer);
    auto *field = new QLineEdit(composer);
    field->setObjectName(QStringLiteral("field"));
    composer->layout()->addWidget(field);
    // The header's title and actions come once the conversation is known.
    button("title", header);
    button("bell", header);
    EXPECT_EQ(tabOrder(field, 5), (QStringList{"title", "bell", "back", "list", "attach"}));

    orderFocusChain({header, messages, composer, nullptr});
    EXPECT_EQ(tabOrder(field, 5), (QStringList{"back", "title", "bell", "list", "attach"}));
}

TEST(FocusOrder, AHiddenPanelHandsItsFocusToTheSameScreen) {
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    // The window's first control, as the top search is.
    auto *top = new QLineEdit(&window);
    top->setObjectName(QStringLiteral("top-search"));
    row->addWidget(top);
    auto *screen = new QWidget(&window);
    auto *inner = new QHBoxLayout(screen);
    row->addWidget(screen);
    auto *main = new QLineEdit(screen);
    main->setObjectName(QStringLiteral("composer"));
    inner->addWidget(main);
    auto *panel = new QWidget(screen);
    panel->setLayout(new QVBoxLayout);
    inner->addWidget(panel);
    auto *reply = new QLineEdit(panel);
    panel->layout()->addWidget(reply);
    window.resize(600, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    reply->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(reply->hasFocus() || QApplication::focusWidget() == reply);

    EXPECT_EQ(focusHeirOf(panel), main);
    keepFocusOnTheScreen();
    panel->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), main);
}

// A screen as a conversation page builds it: a composer (a button and an unnamed field) and, in
// the wide form, a thread panel with one of its own.
QWidget *conversationScreen(QWidget *page, bool withThread) {
    auto *view = new QWidget(page);
    view->setObjectName(QStringLiteral("conversation-view"));
    auto *row = new QHBoxLayout(view);
    page->layout()->addWidget(view);
    for (const char *name : {"composer-root", "thread-1"}) {
        if (!withThread && QLatin1String(name) == QLatin1String("thread-1")) break;
        auto *part = new QWidget(view);
        part->setObjectName(QString::fromLatin1(name));
        part->setLayout(new QVBoxLayout);
        row->addWidget(part);
        if (QLatin1String(name) == QLatin1String("thread-1")) {
            auto *inner = new QWidget(part);
            inner->setObjectName(QStringLiteral("composer-root"));
            inner->setLayout(new QVBoxLayout);
            part->layout()->addWidget(inner);
            part = inner;
        }
        button("emoji", part);
        part->layout()->addWidget(new QLineEdit(part));
    }
    return view;
}

QWidget *threadField(QWidget *view) { return view->findChild<QWidget *>("thread-1")->findChild<QLineEdit *>(); }
QWidget *mainField(QWidget *view) {
    return view->findChild<QWidget *>("composer-root", Qt::FindDirectChildrenOnly)->findChild<QLineEdit *>();
}
QWidget *mainEmoji(QWidget *view) {
    return view->findChild<QWidget *>("composer-root", Qt::FindDirectChildrenOnly)->findChild<QToolButton *>("emoji");
}

TEST(FocusOrder, TheFocusFindsItsPlaceOnTheScreenBuiltAgain) {
    QWidget window;
    window.setLayout(new QVBoxLayout);
    auto *top = new QLineEdit(&window);
    window.layout()->addWidget(top);
    auto *page = new QWidget(&window);
    page->setLayout(new QVBoxLayout);
    window.layout()->addWidget(page);
    window.resize(800, 300);
    window.show();
    QApplication::setActiveWindow(&window);

    struct Case {
        const char *what;
        QWidget *(*focused)(QWidget *view);
        bool rebuiltWithThread;
        QWidget *(*expected)(QWidget *view);
    };
    const Case cases[] = {
        {"the thread's field, the thread still shown", threadField, true, threadField},
        // Its emoji button is nearer, but the user was typing.
        {"the thread's field, the thread gone", threadField, false, mainField},
        {"the composer's button, by its name", mainEmoji, true, mainEmoji},
    };
    for (const Case &c : cases) {
        QWidget *view = conversationScreen(page, true);
        QCoreApplication::processEvents();
        c.focused(view)->setFocus();
        QCoreApplication::processEvents();
        const FocusPlace place = focusPlaceIn(page);
        ASSERT_FALSE(place.isEmpty()) << c.what;
        delete view;
        view = conversationScreen(page, c.rebuiltWithThread);
        QCoreApplication::processEvents();
        EXPECT_EQ(controlAt(page, place), c.expected(view)) << c.what;
        delete view;
    }
    top->setFocus();
    EXPECT_TRUE(focusPlaceIn(page).isEmpty()) << "the focus outside the screen has no place on it";
}

// A narrower window takes a screen's whole content away before it builds it again: the screen,
// which takes the focus itself, holds it meanwhile instead of the window's navigation.
TEST(FocusOrder, AScreenWhoseContentGoesHoldsTheFocus) {
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *navigation = new QToolButton(&window);
    navigation->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(navigation);
    auto *page = new QWidget(&window);
    page->setFocusPolicy(Qt::ClickFocus);
    page->setLayout(new QVBoxLayout);
    row->addWidget(page);
    auto *content = new QWidget(page);
    content->setLayout(new QVBoxLayout);
    page->layout()->addWidget(content);
    auto *field = new QLineEdit(content);
    content->layout()->addWidget(field);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(focusHeirOf(content, field), page);
    keepFocusOnTheScreen();
    content->hide();
    EXPECT_EQ(QApplication::focusWidget(), page) << "not the navigation";
}

// A page opened before its content is read: nothing of it but its Back (or a list's Hide list) is
// there, and the toolkit hands it the keys as the control that had them goes, or a stack gives them
// to the page itself, no Tab stop, with nothing in it to focus. The content takes them when it
// comes; the Back keeps them only when the user takes it there. Hide list is no Back.
TEST(FocusOrder, APageGivesTheKeysToItsContentNeverToItsBack) {
    enum class StandIn { back, hideList, page };
    for (const StandIn kind : {StandIn::back, StandIn::hideList, StandIn::page}) {
        SCOPED_TRACE(kind == StandIn::back ? "Back" : kind == StandIn::hideList ? "Hide list" : "the page");
        QWidget window;
        auto *row = new QVBoxLayout(&window);
        auto *page = new QWidget(&window);
        page->setLayout(new QVBoxLayout);
        row->addWidget(page);
        QToolButton *back = nullptr;
        if (kind == StandIn::hideList) {
            back = new QToolButton(page);
            markHidesAPart(back);
        } else if (kind == StandIn::back) {
            back = makeBackButton(page, QStringLiteral("page-back"), QStringLiteral("Back"));
        }
        if (back) {
            back->setFocusPolicy(Qt::StrongFocus);
            page->layout()->addWidget(back);
        }
        window.show();
        QApplication::setActiveWindow(&window);
        QCoreApplication::processEvents();
        if (back) {
            EXPECT_EQ(navigatesAway(back), kind == StandIn::back);
            ASSERT_TRUE(handedNoKeys(back));
        }
        EXPECT_EQ(firstControlIn(page), nullptr) << "no first control";
        if (back)
            // The window's first control as it activates, as a Tab would hand it on.
            back->setFocus(Qt::TabFocusReason);
        else
            // As a stack shows a page with nothing to focus in it.
            page->setFocus(Qt::OtherFocusReason);
        focusShownView(page);
        QCoreApplication::processEvents();
        auto *content = button("mark-all-read", page);
        content->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return content->hasFocus(); })) << "the keys stayed on the stand-in";
        if (!back) continue;
        // Shift+Tab by the user to it: it keeps them.
        QTest::keyClick(content, Qt::Key_Backtab, Qt::ShiftModifier);
        QCoreApplication::processEvents();
        QTest::qWait(20);
        EXPECT_TRUE(back->hasFocus());
    }
}

// Return presses the focused button as Space does, outside dialogs, once per press.
TEST(ButtonKeys, ReturnPressesTheFocusedButtonOutsideDialogs) {
    installReturnPressesButtons();
    struct Case {
        const char *what;
        bool dialog;
        bool check;
        bool enabled;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool repeat;
        int clicks;
    };
    const Case cases[] = {
        {"return", false, false, true, Qt::Key_Return, Qt::NoModifier, false, 1},
        {"keypad enter", false, false, true, Qt::Key_Enter, Qt::KeypadModifier, false, 1},
        {"a held return presses once", false, false, true, Qt::Key_Return, Qt::NoModifier, true, 0},
        {"ctrl+return is another chord", false, false, true, Qt::Key_Return, Qt::ControlModifier, false, 0},
        {"a check box keeps space alone", false, true, true, Qt::Key_Return, Qt::NoModifier, false, 0},
        {"a dialog keeps its own rule", true, false, true, Qt::Key_Return, Qt::NoModifier, false, 0},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QWidget> window(c.dialog ? new QDialog : new QWidget);
        window->setLayout(new QVBoxLayout);
        QAbstractButton *b = c.check ? static_cast<QAbstractButton *>(new QCheckBox(window.get()))
                                     : static_cast<QAbstractButton *>(new QToolButton(window.get()));
        b->setFocusPolicy(Qt::StrongFocus);
        window->layout()->addWidget(b);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << c.what;
        b->setFocus(Qt::TabFocusReason);
        int clicks = 0;
        QObject::connect(b, &QAbstractButton::clicked, [&] { ++clicks; });
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods, QString(), c.repeat);
        QCoreApplication::sendEvent(b, &press);
        EXPECT_EQ(clicks, c.clicks) << c.what;
        if (c.check) {
            EXPECT_FALSE(b->isChecked()) << c.what;
        }
    }
}

// A row of buttons in a menu: Down lands on its first button, Left and Right go along it as laid
// out (mirrored right to left), Return presses the focused one.
TEST(ButtonKeys, AMenusRowOfButtonsTakesArrowsAndReturn) {
    installReturnPressesButtons();
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QMenu menu;
        menu.setLayoutDirection(direction);
        menu.addAction(QStringLiteral("Copy text"));
        auto *action = new QWidgetAction(&menu);
        auto *row = new QWidget(&menu);
        auto *layout = new QHBoxLayout(row);
        QStringList pressed;
        for (const char *emoji : {"a", "b", "c"}) {
            auto *b = new QToolButton(row);
            b->setObjectName(QString::fromLatin1(emoji));
            b->setText(b->objectName());
            QObject::connect(b, &QToolButton::clicked, [&pressed, b] { pressed << b->objectName(); });
            layout->addWidget(b);
        }
        arrowsBetweenButtons(row);
        action->setDefaultWidget(row);
        menu.addAction(action);
        menu.popup(QPoint(100, 100));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        const auto focused = [] {
            return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        };
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Down);
        ASSERT_TRUE(test::processUntil([&] { return focused() == QLatin1String("a"); }))
            << int(direction) << ": " << focused().toStdString();
        const Qt::Key forward = direction == Qt::LeftToRight ? Qt::Key_Right : Qt::Key_Left;
        QTest::keyClick(QApplication::focusWidget(), forward);
        QTest::keyClick(QApplication::focusWidget(), forward);
        QTest::keyClick(QApplication::focusWidget(), forward);  // stops at the last
        EXPECT_EQ(focused(), QStringLiteral("c")) << int(direction);
        QTest::keyClick(QApplication::focusWidget(), direction == Qt::LeftToRight ? Qt::Key_Left : Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(pressed, QStringList{"b"}) << int(direction);
        menu.close();
    }
}

TEST(ThemedIcons, AButtonsIconIsDrawnAgainInEachTheme) {
    QWidget window;
    auto *b = new QToolButton(&window);
    setThemedKitIcon(b, KitGlyph::close, ColorRole::onSurfaceVariant, 22);
    window.show();
    for (const ThemePtr &theme : {AppTheme::light(), AppTheme::dark(), AppTheme::light()}) {
        AppTheme::applyToApplication(theme);
        AppTheme::applyTo(&window, theme);
        QCoreApplication::processEvents();
        const QImage drawn = b->icon().pixmap(22, 22).toImage();
        const QRgb ink = theme->color(ColorRole::onSurfaceVariant).rgb();
        // The most opaque pixel of the glyph is drawn in the role's colour.
        QRgb solid = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (qAlpha(drawn.pixel(x, y)) > qAlpha(solid)) solid = drawn.pixel(x, y);
        EXPECT_EQ(QColor::fromRgba(solid).name(), QColor::fromRgb(ink).name()) << (theme->isDark() ? "dark" : "light");
    }
}

// The most opaque pixel of an icon drawn at 22 pixels: the glyph's own colour.
QString inkOf(const QIcon &icon) {
    const QImage drawn = icon.pixmap(22, 22).toImage();
    QRgb solid = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qAlpha(drawn.pixel(x, y)) > qAlpha(solid)) solid = drawn.pixel(x, y);
    return QColor::fromRgb(solid).name();
}

TEST(ThemedIcons, AnIconTakesItsColourWhenItIsPainted) {
    QWidget window;
    auto *b = new QToolButton(&window);
    b->setCheckable(true);
    AppTheme::applyTo(&window, AppTheme::light());
    b->setIcon(themedKitIcon(
        b, KitGlyph::add,
        [](const QWidget &w) {
            const bool on = static_cast<const QToolButton &>(w).isChecked();
            return AppTheme::resolve(&w)->color(on ? ColorRole::primary : ColorRole::onSurfaceVariant);
        },
        22));
    const QIcon icon = b->icon();  // a copy, as a menu or a list item keeps one
    const auto ink = [](const ThemePtr &t, ColorRole r) { return t->color(r).name(); };
    EXPECT_EQ(inkOf(icon), ink(AppTheme::light(), ColorRole::onSurfaceVariant));
    b->setChecked(true);
    EXPECT_EQ(inkOf(icon), ink(AppTheme::light(), ColorRole::primary)) << "the control's state in force";
    AppTheme::applyTo(&window, AppTheme::dark());
    EXPECT_EQ(inkOf(icon), ink(AppTheme::dark(), ColorRole::primary))
        << "the theme in force, with no one making it again";
    delete b;
    EXPECT_EQ(inkOf(icon), ink(AppTheme::dark(), ColorRole::primary)) << "its anchor gone, the last colour stays";
}

}  // namespace
}  // namespace vantery
