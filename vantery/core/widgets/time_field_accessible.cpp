/*
 * Presents time and date fields to accessibility clients as one spin box whose value, steps and
 * text act on the time or the date itself. A factory registered once with QAccessible builds the
 * adapter for a QTimeEdit or QDateEdit. Changes pass readerMayActOn() and reach the field through
 * setTime() or setDate(): numbers and steps are clamped into its range, while text is parsed as a
 * whole line and dropped when it gives nothing in range. Cursor and selection calls are forwarded
 * to the line edit inside the field.
 */
#include "vantery/core/widgets/time_field_accessible.h"

#include <QtCore/QLocale>
#include <QtCore/QStringList>
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTimeEdit>
#include <algorithm>

#include "vantery/core/widgets/reader_gate.h"
#include "vantery/core/widgets/reader_text.h"

namespace vantery {

namespace {

constexpr int kMinute = 60;
constexpr int kHour = 60 * kMinute;

// Seconds since midnight, so 08:30 gives 30600.
int secondsOf(QTime t) { return QTime(0, 0).secsTo(t); }

// The date a reader's text names for a date field: its own display format, the locale's short
// form or the ISO form; none outside the field's range.
std::optional<QDate> dateFromReaderText(const QDateEdit &field, const QString &text) {
    const QString typed = text.simplified();
    if (typed.isEmpty()) return std::nullopt;
    const QLocale locale = field.locale();
    for (const QString &format :
         {field.displayFormat(), locale.dateFormat(QLocale::ShortFormat), QStringLiteral("yyyy-MM-dd")}) {
        // The field's language is tried first, then the C locale, so English month names are read
        // in a field of another language too. The first match wins, which lets the display format
        // decide an ambiguous day and month.
        for (const QLocale &reading : {locale, QLocale::c()}) {
            const QDate date = reading.toDate(typed, format);
            // A reading outside the range does not end the search, as a later format may read the
            // same text differently.
            if (date.isValid() && date >= field.minimumDate() && date <= field.maximumDate()) return date;
        }
    }
    return std::nullopt;
}

// The field's text, read and chosen as the line inside it; what is written goes through the time
// (or the date, for a date field).
class TimeFieldAccessible final : public QAccessibleWidget,
                                  public QAccessibleValueInterface,
                                  public ReaderTextInterface,
                                  public QAccessibleEditableTextInterface {
public:
    explicit TimeFieldAccessible(QDateTimeEdit *field) : QAccessibleWidget(field, QAccessible::SpinBox) {
        // QAccessibleWidget reports the field as the controller of objects connected to this
        // signal. The base constructor has already stored the widget, so dateField() works here.
        addControllingSignal(dateField() ? QStringLiteral("dateChanged(QDate)") : QStringLiteral("timeChanged(QTime)"));
    }

    // The result is a void pointer and each interface is a separate base with its own address, so
    // `this` is cast to the exact interface before it is returned. The action interface comes from
    // the base class.
    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface *>(this);
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // One control to a reader: the line inside is how it reads, not a second field.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return field()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !field()->isReadOnly();
        s.readOnly = field()->isReadOnly();
        return s;
    }

    // Value: minutes since midnight; for a date, days since the first one the field takes.
    QVariant currentValue() const override {
        // With a first date of 2000-01-01, 2000-01-31 reads as 30.
        if (dateField()) return field()->minimumDate().daysTo(field()->date());
        // The division drops seconds: 10:15:40 reads as 615.
        return secondsOf(field()->time()) / kMinute;
    }
    // The inverse of currentValue(): 615 sets 10:15, and 0 sets a date field to its first date. A
    // value that does not convert to a whole number changes nothing.
    void setCurrentValue(const QVariant &value) override {
        if (!readerMayActOn(this)) return;
        bool ok = false;
        const int amount = value.toInt(&ok);
        if (!ok) return;
        if (dateField())
            setDate(field()->minimumDate().addDays(amount));
        else
            setSeconds(amount * kMinute);
    }
    QVariant maximumValue() const override {
        if (dateField()) return field()->minimumDate().daysTo(field()->maximumDate());
        return secondsOf(field()->maximumTime()) / kMinute;
    }
    QVariant minimumValue() const override {
        // Dates are counted from the minimum date, so the lowest value is 0 whatever the range.
        if (dateField()) return 0;
        return secondsOf(field()->minimumTime()) / kMinute;
    }
    QVariant minimumStepSize() const override { return 1; }

    QStringList actionNames() const override {
        QStringList names;
        if (field()->isEnabled() && !field()->isReadOnly())
            names << QAccessibleActionInterface::increaseAction() << QAccessibleActionInterface::decreaseAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override {
        if (!readerMayActOn(this)) return;
        const bool up = name == QAccessibleActionInterface::increaseAction();
        if (up || name == QAccessibleActionInterface::decreaseAction()) {
            // Checked again although actionNames() hides the steps, because a client can call an
            // action by name without listing it first.
            if (!field()->isEnabled() || field()->isReadOnly()) return;
            const int sign = up ? 1 : -1;
            // The section the cursor is on, as the arrow keys step it; the hour (the day) otherwise.
            if (dateField()) {
                const QDate date = field()->date();
                switch (field()->currentSection()) {
                    case QDateTimeEdit::MonthSection:
                        // QDate::addMonths shortens to the last day of a shorter month: January 30
                        // plus one month is February 28 in 2030.
                        setDate(date.addMonths(sign));
                        break;
                    case QDateTimeEdit::YearSection:
                        setDate(date.addYears(sign));
                        break;
                    default:
                        setDate(date.addDays(sign));
                        break;
                }
                return;
            }
            // Any section but the minutes steps the hour. A minute step carries, so 08:59 goes to
            // 09:00.
            const int step = field()->currentSection() == QDateTimeEdit::MinuteSection ? kMinute : kHour;
            setSeconds(secondsOf(field()->time()) + sign * step);
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    // Text: the shown line.
    void selection(int index, int *start, int *end) const override {
        if (auto *t = line()) t->selection(index, start, end);
    }
    int selectionCount() const override { return line() ? line()->selectionCount() : 0; }
    // The calls that change the cursor, the selection or the content ask readerMayActOn() first;
    // those that only read do not.
    void addSelection(int start, int end) override {
        if (!readerMayActOn(this)) return;
        if (auto *t = line()) t->addSelection(start, end);
    }
    void removeSelection(int index) override {
        if (!readerMayActOn(this)) return;
        if (auto *t = line()) t->removeSelection(index);
    }
    void setSelection(int index, int start, int end) override {
        if (!readerMayActOn(this)) return;
        if (auto *t = line()) t->setSelection(index, start, end);
    }
    int cursorPosition() const override { return line() ? line()->cursorPosition() : 0; }
    void setCursorPosition(int position) override {
        if (!readerMayActOn(this)) return;
        if (auto *t = line()) t->setCursorPosition(position);
    }
    // `end` is exclusive: 0 and 5 give the whole of "08:00".
    QString text(int start, int end) const override { return field()->text().mid(start, end - start); }
    int characterCount() const override { return int(field()->text().size()); }
    QRect characterRect(int offset) const override { return line() ? line()->characterRect(offset) : QRect(); }
    int offsetAtPoint(const QPoint &point) const override { return line() ? line()->offsetAtPoint(point) : -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *start, int *end) const override {
        *start = *end = offset;
        return QString();
    }

    // Editable text: the edited text is read as a time; text that names none changes nothing.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    // Insert and delete end here too. The edit is applied to a copy of the shown text and the
    // whole result is parsed, so replacing 3 to 5 of "08:00" with "45" is read as "08:45". The
    // line itself changes only through the field.
    void replaceText(int start, int end, const QString &text) override {
        if (!readerMayActOn(this)) return;
        if (!field()->isEnabled() || field()->isReadOnly()) return;
        QString next = field()->text();
        // `start` is clamped first because it is the lower bound for `end`, and std::clamp needs
        // its bounds in order. On five characters, 9 and 2 become 5 and 5, an insertion at the
        // end.
        start = std::clamp(start, 0, int(next.size()));
        end = std::clamp(end, start, int(next.size()));
        next.replace(start, end - start, text);
        // The factory builds this class for QTimeEdit and QDateEdit alone, so a field that is not
        // a date field can be cast to QTimeEdit below.
        if (QDateEdit *dates = dateField()) {
            if (const std::optional<QDate> date = dateFromReaderText(*dates, next)) field()->setDate(*date);
        } else if (const std::optional<QTime> time = timeFromReaderText(*static_cast<QTimeEdit *>(field()), next)) {
            field()->setTime(*time);
        }
    }

private:
    QDateTimeEdit *field() const { return static_cast<QDateTimeEdit *>(widget()); }
    QDateEdit *dateField() const { return qobject_cast<QDateEdit *>(widget()); }

    void setDate(QDate date) {
        // An invalid date is dropped before the clamp, which would sort it below the minimum and
        // move the field to its first date.
        if (date.isValid()) field()->setDate(std::clamp(date, field()->minimumDate(), field()->maximumDate()));
    }

    // Null when the field has no line edit or that has no text interface; callers then answer with
    // no selection, cursor 0, an empty rectangle or offset -1. QAccessible keeps the interface, so
    // nothing is deleted here.
    QAccessibleTextInterface *line() const {
        auto *edit = field()->findChild<QLineEdit *>();
        QAccessibleInterface *iface = edit ? QAccessible::queryAccessibleInterface(edit) : nullptr;
        return iface ? iface->textInterface() : nullptr;
    }

    // Clamps the count before making a QTime, since QTime::addSecs wraps at midnight: 23:30 plus
    // an hour would become 00:30 instead of stopping at the maximum.
    void setSeconds(int seconds) {
        const int low = secondsOf(field()->minimumTime());
        const int high = secondsOf(field()->maximumTime());
        field()->setTime(QTime(0, 0).addSecs(std::clamp(seconds, low, high)));
    }
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *timeFieldFactory(const QString &, QObject *object) {
    // Null leaves the object to the other factories. A plain QDateTimeEdit matches neither cast
    // and keeps the toolkit's interface.
    if (auto *field = qobject_cast<QTimeEdit *>(object)) return new TimeFieldAccessible(field);
    if (auto *field = qobject_cast<QDateEdit *>(object)) return new TimeFieldAccessible(field);
    return nullptr;
}

}  // namespace

std::optional<QTime> timeFromReaderText(const QTimeEdit &field, const QString &text) {
    const QString typed = text.simplified();
    if (typed.isEmpty()) return std::nullopt;
    const QLocale locale = field.locale();
    const QStringList formats = {field.displayFormat(),    locale.timeFormat(QLocale::ShortFormat),
                                 QStringLiteral("H:mm"),   QStringLiteral("h:mm AP"),
                                 QStringLiteral("h:mmAP"), QStringLiteral("h AP"),
                                 QStringLiteral("hAP"),    QStringLiteral("H")};
    // Formats are tried in order and the first reading within the range wins. "9:30 PM" can be
    // read by "h:mm AP" as 21:30, and a bare "7" by the last format as 07:00. The C locale adds
    // the English AM and PM where the field's language has its own.
    for (const QString &format : formats) {
        for (const QLocale &reading : {locale, QLocale::c()}) {
            const QTime time = reading.toTime(typed, format);
            if (time.isValid() && time >= field.minimumTime() && time <= field.maximumTime()) return time;
        }
    }
    return std::nullopt;
}

// The static makes repeated calls harmless. Call it before a field is first queried, because
// QAccessible caches the interface it made for an object.
void installTimeFieldAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(timeFieldFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace vantery
