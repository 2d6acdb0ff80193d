// A time or date field as a screen reader meets it: the text it writes sets the time (the date),
// the value and the Increase and Decrease actions move it, and text that names none leaves it.
#include "vantery/core/widgets/time_field_accessible.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QTimeEdit>

namespace vantery {
namespace {

// A time field on screen at 08:00. The interface belongs to QAccessible's cache, so the fixture
// does not delete it.
struct Field {
    Field() {
        // Must precede the query below, or the toolkit's own interface would be cached for the
        // field.
        installTimeFieldAccessibility();
        // A fixed format keeps the text comparisons independent of the machine's locale.
        edit.setDisplayFormat(QStringLiteral("HH:mm"));
        edit.setTime(QTime(8, 0));
        // A reader writes only into what is on screen.
        edit.show();
        iface = QAccessible::queryAccessibleInterface(&edit);
    }
    QTimeEdit edit;
    QAccessibleInterface *iface = nullptr;
};

// Rows that name no time expect 08:00, the fixture's starting time, which is how an ignored write
// shows. "25:00" and "10:61" have an hour or a minute that does not exist, and "" is turned away
// before parsing.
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
        // A new field for each row, so an ignored write is measured against 08:00 and not against
        // the previous row's time.
        Field f;
        ASSERT_TRUE(f.iface && f.iface->editableTextInterface() && f.iface->textInterface());
        QAccessibleTextInterface *text = f.iface->textInterface();
        f.iface->editableTextInterface()->replaceText(0, text->characterCount(), QString::fromUtf8(c.written));
        EXPECT_EQ(f.edit.time(), c.expected) << c.written;
        // The shown text is checked as well as the time: a refused write must leave the old text
        // on the line. The character count is read again because the write may have changed it.
        EXPECT_EQ(text->text(0, text->characterCount()), c.expected.toString(QStringLiteral("HH:mm"))) << c.written;
    }
}

TEST(TimeFieldAccessible, TypingIntoTheShownTextReadsTheWholeLine) {
    Field f;
    // "08:00" with its minutes replaced.
    f.iface->editableTextInterface()->replaceText(3, 5, QStringLiteral("45"));
    EXPECT_EQ(f.edit.time(), QTime(8, 45));
    // Deleting all five characters leaves an empty line to parse, so the 08:45 set above must
    // stay.
    f.iface->editableTextInterface()->deleteText(0, 5);
    EXPECT_EQ(f.edit.time(), QTime(8, 45)) << "an emptied line names no time";
}

// Values are in minutes, so the 06:00 to 22:00 range reads as 360 to 1320.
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
    // 1380 is above the maximum of 1320 and is clamped to it, unlike out-of-range text, which is
    // refused.
    value->setCurrentValue(23 * 60);
    EXPECT_EQ(f.edit.time(), QTime(22, 0)) << "kept in the field's range";

    QAccessibleActionInterface *actions = f.iface->actionInterface();
    ASSERT_TRUE(actions);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    // No section is selected, so the steps move the hour and keep the minutes: 9:30, 10:30, then
    // twice down to 8:30.
    value->setCurrentValue(9 * 60 + 30);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(f.edit.time(), QTime(10, 30)) << "the hour steps";
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(f.edit.time(), QTime(8, 30));
    // 21:30 plus an hour would be 22:30, half an hour past the end of the range.
    value->setCurrentValue(21 * 60 + 30);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(f.edit.time(), QTime(22, 0)) << "stepping stops at the end of the range";

    // Read-only has to close both ways in: the step leaves the action list, and written text is
    // ignored even though 07:00 lies in the range.
    f.edit.setReadOnly(true);
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    f.iface->editableTextInterface()->replaceText(0, 5, QStringLiteral("07:00"));
    EXPECT_EQ(f.edit.time(), QTime(22, 0)) << "a read-only field takes no time";
}

// As the schedule's date fields are made: a weekday, the day, the month's name and the year.
TEST(TimeFieldAccessible, ADateFieldStepsWritesAndReadsItsDate) {
    installTimeFieldAccessibility();
    QDateEdit edit;
    edit.setCalendarPopup(true);
    edit.setDateRange(QDate(2000, 1, 1), QDate(2100, 1, 1));
    edit.setDisplayFormat(QStringLiteral("ddd d MMM yyyy"));
    // The last day of January, so that one step up has to carry into February.
    edit.setDate(QDate(2030, 1, 31));
    edit.show();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&edit);
    ASSERT_TRUE(iface && iface->actionInterface() && iface->valueInterface() && iface->editableTextInterface());
    EXPECT_EQ(iface->role(), QAccessible::SpinBox);
    QAccessibleActionInterface *actions = iface->actionInterface();
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(edit.date(), QDate(2030, 2, 1)) << "the day steps, into the next month";
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(edit.date(), QDate(2030, 1, 30));
    // Moves the cursor off the day. January 30 plus a month has no counterpart in February 2030,
    // so the 28th is expected.
    edit.setCurrentSection(QDateTimeEdit::MonthSection);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(edit.date(), QDate(2030, 2, 28)) << "the month, when the cursor is on it";
    EXPECT_EQ(iface->text(QAccessible::Value), edit.text());

    QAccessibleValueInterface *value = iface->valueInterface();
    EXPECT_EQ(value->currentValue().toInt(), QDate(2000, 1, 1).daysTo(QDate(2030, 2, 28)));
    // 0 is the first date of the range, which also sets up the step below it that must not move
    // the date.
    value->setCurrentValue(0);
    EXPECT_EQ(edit.date(), QDate(2000, 1, 1));
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(edit.date(), QDate(2000, 1, 1)) << "kept in the field's range";

    const struct {
        const char *written;
        QDate expected;
    } cases[] = {
        {"2030-05-07", QDate(2030, 5, 7)},
        {"Tue 7 May 2030", QDate(2030, 5, 7)},
        {"soon", QDate(2000, 1, 1)},
        {"1999-12-31", QDate(2000, 1, 1)},
    };
    for (const auto &c : cases) {
        // Back to the first date before each row, so refused text shows as 2000-01-01. The ISO row
        // does not match the display format and is read by the fixed form; the weekday row follows
        // the display format.
        edit.setDate(QDate(2000, 1, 1));
        QAccessibleTextInterface *text = iface->textInterface();
        iface->editableTextInterface()->replaceText(0, text->characterCount(), QString::fromUtf8(c.written));
        EXPECT_EQ(edit.date(), c.expected) << c.written;
    }
}

}  // namespace
}  // namespace vantery
