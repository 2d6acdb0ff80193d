// A window shortcut the app lists runs wherever the focus is, also in a widget that claims every
// key as its own (as a web view does); one it does not list, or one no shortcut is bound to, stays
// the widget's.
#include "vantery/core/widgets/window_shortcuts_first.h"

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace vantery {
namespace {

// Claims every key before shortcuts run, and keeps the keys it was given.
class ClaimsEveryKey final : public QWidget {
public:
    ClaimsEveryKey() { setFocusPolicy(Qt::StrongFocus); }
    QList<QKeyCombination> typed;

protected:
    bool event(QEvent *event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override { typed << event->keyCombination(); }
};

TEST(WindowShortcutsFirst, AListedWindowShortcutRunsFromAWidgetThatClaimsItsKeys) {
    const QKeyCombination search(Qt::ControlModifier, Qt::Key_K);
    const QKeyCombination unlisted(Qt::ControlModifier, Qt::Key_J);
    installWindowShortcutsFirst([search](QKeyCombination keys) { return keys == search; });
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *page = new ClaimsEveryKey;
    auto *field = new QLineEdit;
    column->addWidget(page);
    column->addWidget(field);
    int searches = 0, others = 0;
    auto *find = new QShortcut(QKeySequence(search), &window);
    find->setContext(Qt::WindowShortcut);
    QObject::connect(find, &QShortcut::activated, &window, [&] { ++searches; });
    auto *other = new QShortcut(QKeySequence(unlisted), &window);
    QObject::connect(other, &QShortcut::activated, &window, [&] { ++others; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const struct {
        const char *name;
        QWidget *focus;
    } places[] = {{"a widget claiming every key", page}, {"a text field", field}};
    for (const auto &place : places) {
        place.focus->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return place.focus->hasFocus(); })) << place.name;
        const int before = searches;
        QTest::keyClick(place.focus, Qt::Key_K, Qt::ControlModifier);
        EXPECT_EQ(searches, before + 1) << "Ctrl+K from " << place.name;
    }
    EXPECT_FALSE(page->typed.contains(search)) << "the page took the search's keys as well";

    // Not listed: the widget's own claim stands.
    page->setFocus();
    QTest::keyClick(page, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(others, 0);
    EXPECT_TRUE(page->typed.contains(unlisted));

    // A shortcut of a widget holding the focus runs too; one of a widget beside it does not.
    const QKeyCombination save(Qt::ControlModifier, Qt::Key_S);
    installWindowShortcutsFirst([search, save](QKeyCombination keys) { return keys == search || keys == save; });
    int saves = 0;
    auto *saving = new QShortcut(QKeySequence(save), page);
    saving->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(saving, &QShortcut::activated, &window, [&] { ++saves; });
    QTest::keyClick(page, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 1);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 1) << "a shortcut of the page ran from the field beside it";
    page->setFocus();

    // A widget whose claims stand (a remote computer's keyboard) keeps even a listed one.
    keepClaimedKeys(page);
    const int searchesBefore = searches;
    QTest::keyClick(page, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(searches, searchesBefore);
    page->setProperty("vanteryKeepsClaimedKeys", QVariant());
    page->typed.clear();

    // Listed, but its shortcut is off: the widget keeps the key.
    find->setEnabled(false);
    QTest::keyClick(page, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(page->typed.contains(search));
}

}  // namespace
}  // namespace vantery
