// A time field as a screen reader meets it: the text it writes sets the time, the value and the
// Increase and Decrease actions move it, and text that names no time leaves it as it was.
#include "vantery/core/widgets/time_field_accessible.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QTimeEdit>

namespace vantery {
namespace {

struct Field {
    Field() {
        installTimeFieldAccessibility();
        edit.setDisplayFormat(QStringLiteral("HH:mm"));
        edit.setTime(QTime(8, 0));
        iface = QAccessible::queryAccessibleInterface(&edit);
    }
    QTimeEdit edit;
    QAccessibleInterface *iface = nullptr;
};

TEST(TimeFieldAccessible, WrittenTextSetsTheTimeOrNothing) {
    const struct {
        const char *written;
        QTime expected;
    } cases[] = {
        {"10:30", QTime(10, 30)},   {"9:05", QTime(9, 5)}, {" 21:45 ", QTime(21, 45)}, {"9:30 PM", QTime(21, 30)},
        {"12:15 am", QTime(0, 15)}, {"7 AM", QTime(7, 0)}, {"25:00", QTime(8, 0)},     {"10:61", QTime(8, 0)},
        {"soon", QTime(8, 0)},      {"", QTime(8, 0)},
    };
    for (const auto &c : cases) {
        Field f;
        ASSERT_TRUE(f.iface && f.iface->editableTextInterface() && f.iface->textInterface());
        QAccessibleTextInterface *text = f.iface->textInterface();
        f.iface->editableTextInterface()->replaceText(0, text->characterCount(), QString::fromUtf8(c.written));
        EXPECT_EQ(f.edit.time(), c.expected) << c.written;
        EXPECT_EQ(text->text(0, text->characterCount()), c.expected.toString(QStringLiteral("HH:mm"))) << c.written;
    }
}

TEST(TimeFieldAccessible, TypingIntoTheShownTextReadsTheWholeLine) {
    Field f;
    // "08:00" with its minutes replaced.
    f.iface->editableTextInterface()->replaceText(3, 5, QStringLiteral("45"));
    EXPECT_EQ(f.edit.time(), QTime(8, 45));
    f.iface->editableTextInterface()->deleteText(0, 5);
    EXPECT_EQ(f.edit.time(), QTime(8, 45)) << "an emptied line names no time";
}

TEST(TimeFieldAccessible, ValueAndStepsMoveTheTimeWithinItsRange) {
    Field f;
    f.edit.setTimeRange(QTime(6, 0), QTime(22, 0));
    QAccessibleValueInterface *value = f.iface->valueInterface();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->currentValue().toInt(), 8 * 60);
    EXPECT_EQ(value->minimumValue().toInt(), 6 * 60);
    EXPECT_EQ(value->maximumValue().toInt(), 22 * 60);
    value->setCurrentValue(10 * 60 + 15);
    EXPECT_EQ(f.edit.time(), QTime(10, 15));
    value->setCurrentValue(23 * 60);
    EXPECT_EQ(f.edit.time(), QTime(22, 0)) << "kept in the field's range";

    QAccessibleActionInterface *actions = f.iface->actionInterface();
    ASSERT_TRUE(actions);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    value->setCurrentValue(9 * 60 + 30);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(f.edit.time(), QTime(10, 30)) << "the hour steps";
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(f.edit.time(), QTime(8, 30));
    value->setCurrentValue(21 * 60 + 30);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(f.edit.time(), QTime(22, 0)) << "stepping stops at the end of the range";

    f.edit.setReadOnly(true);
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    f.iface->editableTextInterface()->replaceText(0, 5, QStringLiteral("07:00"));
    EXPECT_EQ(f.edit.time(), QTime(22, 0)) << "a read-only field takes no time";
}

}  // namespace
}  // namespace vantery
