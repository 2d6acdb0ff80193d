#pragma once

#include <QtCore/QString>
#include <QtCore/QTime>
#include <optional>

class QTimeEdit;

namespace vantery {

// Every time field reads to a screen reader as its time and takes one from it: text written
// into it ("9:30", "09:30", "9:30 PM") sets the time, its value is the minutes since midnight,
// and Increase and Decrease step the hour (the minutes when the cursor is on them). The
// toolkit's own spin box interface writes into the text alone, which the field never reads
// back, and its value is the number a time field does not have. The app's root view calls it
// once. A date field reads and takes its date so: its value is the days since its first date, and
// Increase and Decrease step the day (the month or the year when the cursor is on them).
void installTimeFieldAccessibility();

// The time a reader's text names for `field`: its own display format, the locale's short
// form, and 24- and 12-hour forms with or without a leading zero. None when the text names
// no time in the field's range.
std::optional<QTime> timeFromReaderText(const QTimeEdit &field, const QString &text);

}  // namespace vantery
