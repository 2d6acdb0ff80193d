/*
 * Turns the description of one card input into an editable widget. cardInputView picks the kind of
 * control, and each builder frames it with column(), fills it from spec.value and closes with
 * finish(), which puts an error underneath. Answers leave through spec.onChanged as JSON values:
 * an option id, an array of ids, a date string, or text, with null for emptied text. The spec is
 * never written back, so captions such as the chosen date keep showing the value the view was
 * built from. Handlers hold copies of what they need, because the spec is passed by reference and
 * may be gone when the user acts.
 */
#include "vantery/features/cards/presentation/card_inputs.h"

#include <QtCore/QJsonArray>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/cards/card_validation.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/cards/domain/card_view_state.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/features/messages/presentation/body/body_text_view.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// The icon is pinned to the top so that it stays beside the first line when the message wraps, and
// the stretch gives the message the remaining width.
QWidget *errorLine(const QString &text, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *icon = new QLabel(box);
    setThemedKitIcon(icon, KitGlyph::warning, ColorRole::error, 14);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *label = new QLabel(text, box);
    label->setObjectName(QStringLiteral("card-input-error"));
    label->setWordWrap(true);
    setKitLook(label, "caption");
    setColorRole(label, RolePart::text, ColorRole::error);
    row->addWidget(label, 1);
    return box;
}

QLabel *inputLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(isolated(text), parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setWeight(QFont::Medium);
    label->setFont(f);
    return label;
}

// Hands back two things: the box as the result and its layout through the reference, which callers
// pass in as null. The input's id goes into the object name, and the box carries the label as its
// accessible name even where no visible label is added.
QWidget *column(const CardInputSpec &spec, QVBoxLayout *&layout, QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("card-input-") + spec.input.id);
    box->setAccessibleName(accessibleText(spec.input.label));
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    return box;
}

// Has to be called last, since the error is appended to the end of the layout and belongs below
// the control.
void finish(const CardInputSpec &spec, QVBoxLayout *layout, QWidget *box) {
    if (spec.error) layout->addWidget(errorLine(*spec.error, box));
}

// Shows every option at once, as check boxes or radio buttons. This is the one builder that
// honours showLabel; the others add the label unconditionally.
QWidget *choiceList(const CardInputSpec &spec, const CardChoiceInput &choice, QWidget *parent) {
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(spec, layout, parent);
    if (spec.showLabel) layout->addWidget(inputLabel(spec.input.label, box));
    const QList<QString> chosen = chosenOptionIds(spec.value);
    auto *group = new QButtonGroup(box);
    // An exclusive group lets go of the old radio button when another is chosen; check boxes need
    // it off to be independent.
    group->setExclusive(!choice.multiple);
    const auto onChanged = spec.onChanged;
    const QList<CardChoiceOption> options = choice.options;
    const bool multiple = choice.multiple;
    for (const CardChoiceOption &option : options) {
        QAbstractButton *control = multiple ? static_cast<QAbstractButton *>(new QCheckBox(box))
                                            : static_cast<QAbstractButton *>(new QRadioButton(box));
        // Built from the input's id and the option's id. The click handler looks the controls up
        // by this exact name, so both places must change together.
        control->setObjectName(QStringLiteral("card-option-") + spec.input.id + QLatin1Char('-') + option.id);
        control->setText(isolated(option.label));
        control->setAccessibleName(accessibleText(option.description ? option.label + QStringLiteral(", ") + *option.description
                                                                     : option.label));
        // Setting the state in code does not emit clicked, so filling in the stored answer reports
        // nothing.
        control->setChecked(chosen.contains(option.id));
        control->setEnabled(spec.enabled && bool(onChanged));
        group->addButton(control);
        layout->addWidget(control);
        if (option.description) {
            auto *description = new BodyTextView(cardMarkdown(*option.description), true, {}, box);
            description->setObjectName(QStringLiteral("card-option-description"));
            description->setContentsMargins(24, 0, 0, 0);
            setKitLook(description, "caption");
            layout->addWidget(description);
        }
        const QString id = option.id;
        const QString inputId = spec.input.id;
        // Listens to clicked, which comes from user action. A single choice reports its id; a
        // multiple choice rereads all boxes and reports the full set, not the change.
        QObject::connect(control, &QAbstractButton::clicked, box, [options, multiple, onChanged, id, inputId, box](bool) {
            if (!onChanged) return;
            if (!multiple) {
                onChanged(QJsonValue(id));
                return;
            }
            // Collected in option order, not click order: with options a, b and c, ticking c and
            // then a reports ["a","c"]. Clearing the last box reports an empty array, not null.
            QJsonArray picked;
            for (const CardChoiceOption &o : options) {
                auto *c = box->findChild<QAbstractButton *>(QStringLiteral("card-option-") + inputId + QLatin1Char('-') +
                                                            o.id);
                if (c && c->isChecked()) picked.append(o.id);
            }
            onChanged(picked);
        });
    }
    finish(spec, layout, box);
    return box;
}

// Used for a single choice from a longer list. The option id travels as item data, since the
// visible text is the isolated label.
QWidget *dropdown(const CardInputSpec &spec, const CardChoiceInput &choice, QWidget *parent) {
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(spec, layout, parent);
    layout->addWidget(inputLabel(spec.input.label, box));
    auto *combo = new QComboBox(box);
    combo->setObjectName(QStringLiteral("card-dropdown-") + spec.input.id);
    combo->setAccessibleName(accessibleText(spec.input.label));
    // The blank first row is what shows when there is no answer yet or the stored id matches no
    // option; without it the combo box would display the first option as if it were chosen.
    combo->addItem(QString(), QString());
    const QString current = spec.value.isString() ? spec.value.toString() : QString();
    for (const CardChoiceOption &o : choice.options) {
        combo->addItem(isolated(o.label), o.id);
        combo->setItemData(combo->count() - 1, accessibleText(o.label), Qt::AccessibleTextRole);
        // The item just added sits at count() - 1, because the blank row shifts the options by
        // one.
        if (o.id == current) combo->setCurrentIndex(combo->count() - 1);
    }
    combo->setEnabled(spec.enabled && bool(spec.onChanged));
    const auto onChanged = spec.onChanged;
    // activated is emitted for a choice made by the user, not for setCurrentIndex, so restoring
    // the stored answer is not reported.
    QObject::connect(combo, &QComboBox::activated, box, [combo, onChanged](int index) {
        const QString id = combo->itemData(index).toString();
        // An empty choice reports nothing.
        if (onChanged && !id.isEmpty()) onChanged(QJsonValue(id));
    });
    layout->addWidget(combo);
    finish(spec, layout, box);
    return box;
}

// A button that opens a menu of check boxes. Its caption is worked out once from spec.value, so
// toggling a box reports the new set but leaves the caption until a view is built from the new
// value.
QWidget *multiDropdown(const CardInputSpec &spec, const CardChoiceInput &choice, const AppFormats &formats,
                       QWidget *parent) {
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(spec, layout, parent);
    layout->addWidget(inputLabel(spec.input.label, box));
    auto *field = new QToolButton(box);
    field->setObjectName(QStringLiteral("card-multi-value-") + spec.input.id);
    field->setAccessibleName(accessibleText(spec.input.label));
    // The menu opens on press, as the button has no action of its own.
    field->setPopupMode(QToolButton::InstantPopup);
    field->setToolButtonStyle(Qt::ToolButtonTextOnly);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QList<QString> chosen = chosenOptionIds(spec.value);
    QStringList labels;
    for (const CardChoiceOption &o : choice.options) {
        if (chosen.contains(o.id)) labels << o.label;
    }
    const QString joined = labels.join(QStringLiteral(", "));
    // Two or more labels wider than 260 together are replaced by a count. A single long label is
    // kept, since a count of one would hide which option it is.
    field->setText(labels.size() >= 2 && field->fontMetrics().horizontalAdvance(joined) > 260
                       ? formats.l10n().appsCardChosenCount(int(labels.size()))
                       : joined);
    // The field is the menu's parent because setMenu does not take ownership; this way the menu is
    // destroyed with its button.
    auto *menu = new QMenu(field);
    const auto onChanged = spec.onChanged;
    const QList<CardChoiceOption> options = choice.options;
    for (const CardChoiceOption &o : options) {
        auto *check = new QCheckBox(isolated(o.label), menu);
        check->setAccessibleName(accessibleText(o.label));
        check->setObjectName(QStringLiteral("card-option-") + spec.input.id + QLatin1Char('-') + o.id);
        // Must come before the connect below: toggled also fires for changes made in code, and
        // each preset box would report an answer while the menu is being built.
        check->setChecked(chosen.contains(o.id));
        auto *action = new QWidgetAction(menu);
        // The action takes ownership of the check box and shows it as the menu row.
        action->setDefaultWidget(check);
        menu->addAction(action);
        // The menu stays open so that several options can be toggled in a row.
        QObject::connect(check, &QCheckBox::toggled, menu, [menu, options, onChanged] {
            QJsonArray picked;
            for (const CardChoiceOption &x : options) {
                for (QCheckBox *c : menu->findChildren<QCheckBox *>()) {
                    if (c->objectName().endsWith(QLatin1Char('-') + x.id) && c->isChecked()) {
                        picked.append(x.id);
                        break;
                    }
                }
            }
            if (onChanged) onChanged(picked);
        });
    }
    field->setMenu(menu);
    field->setEnabled(spec.enabled && bool(spec.onChanged));
    layout->addWidget(field);
    finish(spec, layout, box);
    return box;
}

// Shows the stored date on a button and opens a calendar on click. A value that is not a string or
// does not parse counts as no date, and the button then asks for one.
QWidget *dateField(const CardInputSpec &spec, const CardDateInput &date, const AppFormats &formats, QWidget *parent) {
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(spec, layout, parent);
    layout->addWidget(inputLabel(spec.input.label, box));
    auto *field = new QPushButton(box);
    field->setObjectName(QStringLiteral("card-date-value-") + spec.input.id);
    field->setAccessibleName(accessibleText(spec.input.label));
    const std::optional<QDate> value =
        spec.value.isString() ? parseCardDate(spec.value.toString()) : std::optional<QDate>();
    // The formatter takes a date with a time; noon lies well away from midnight, where a clock
    // change could make the time invalid.
    field->setText(value ? formats.date(QDateTime(*value, QTime(12, 0))) : formats.l10n().appsCardChooseDate());
    setThemedKitIcon(field, KitGlyph::monthCalendar, ColorRole::onSurfaceVariant, 16);
    field->setEnabled(spec.enabled && bool(spec.onChanged));
    const auto onChanged = spec.onChanged;
    const CardDateInput bounds = date;
    const QString heading = spec.input.label;
    QObject::connect(field, &QPushButton::clicked, box, [field, bounds, value, onChanged, heading] {
        const auto [first, last] = cardDateRange(bounds);
        QDate initial = value.value_or(QDate::currentDate());
        // Today, or the stored date, may lie outside the allowed range, so the calendar opens on
        // the nearest allowed day: with a minimum of 10 March and today 1 March, it opens on 10
        // March.
        initial = std::clamp(initial, first, last);
        // The window is the parent, not the field, so the dialog can outlive a rebuilt input. Its
        // own handler therefore uses just the dialog and the copied callback.
        auto *dialog = new QDialog(field->window());
        dialog->setObjectName(QStringLiteral("card-date-picker"));
        dialog->setWindowTitle(windowTitleText(heading));
        // Each click creates a new dialog; this attribute deletes it when it is accepted or
        // dismissed, so they do not pile up under the window.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto *l = new QVBoxLayout(dialog);
        auto *calendar = new QCalendarWidget(dialog);
        calendar->setDateRange(first, last);
        calendar->setSelectedDate(initial);
        l->addWidget(calendar);
        // activated comes from a double click or Enter, so moving through days and months does not
        // answer yet. Closing the dialog another way reports nothing.
        QObject::connect(calendar, &QCalendarWidget::activated, dialog, [dialog, onChanged](QDate picked) {
            if (onChanged) onChanged(QJsonValue(picked.toString(QStringLiteral("yyyy-MM-dd"))));
            dialog->accept();
        });
        // open() returns at once and leaves the dialog modal to its window, so the click handler
        // is finished long before a date is picked.
        dialog->open();
    });
    layout->addWidget(field);
    finish(spec, layout, box);
    return box;
}

// Builds a one-line or multi-line editor with the same rules: the limit is counted in code points,
// longer text is cut before it is reported, and emptied text is reported as null instead of an
// empty string.
QWidget *textField(const CardInputSpec &spec, const CardTextInput &text, QWidget *parent) {
    QVBoxLayout *layout = nullptr;
    QWidget *box = column(spec, layout, parent);
    layout->addWidget(inputLabel(spec.input.label, box));
    const QString value = spec.value.isString() ? spec.value.toString() : QString();
    const int max = text.maxLength;
    // The parent matters here, because showCounter calls setVisible, and a label without a parent
    // would open as a window of its own.
    auto *counter = new QLabel(box);
    counter->setObjectName(QStringLiteral("card-counter-") + spec.input.id);
    setKitLook(counter, "caption");
    // Shared by the first display and both editors' handlers. Having no value hides the label as
    // well as emptying it.
    auto showCounter = [counter, max](const QString &t) {
        const std::optional<int> left = cardTextCounter(codePoints(t), max);
        counter->setVisible(left.has_value());
        counter->setText(left ? QString::number(*left) : QString());
    };
    const auto onChanged = spec.onChanged;
    QWidget *editor = nullptr;
    if (text.multiline) {
        auto *edit = new QPlainTextEdit(box);
        fieldNeedNotKeep(
            edit, "kept by keepTypedFields of the card it sits in (InteractiveCardView, AgentQuestionsCardView)");
        // Done before the connect, since textChanged fires for changes made in code too and would
        // report the stored text as a new answer.
        edit->setPlainText(value);
        if (text.placeholder) edit->setPlaceholderText(isolated(*text.placeholder));
        const int line = edit->fontMetrics().lineSpacing();
        // Keeps the editor between two and five lines tall, plus 12: a line spacing of 17 gives 46
        // to 97, and longer text scrolls.
        edit->setMinimumHeight(2 * line + 12);
        edit->setMaximumHeight(5 * line + 12);
        QObject::connect(edit, &QPlainTextEdit::textChanged, box, [edit, max, onChanged, showCounter] {
            const QString now = edit->toPlainText();
            // Input beyond the limit is refused, counted in code points.
            if (codePoints(now) > max) {
                const QString cut = cardCutToCodePoints(now, max);
                // Without the blocker, setPlainText would emit textChanged and enter this handler
                // again. The counter and the callback are therefore called by hand below.
                QSignalBlocker block(edit);
                edit->setPlainText(cut);
                // setPlainText puts the cursor back at the start, so it is moved to the end for
                // typing to go on there.
                edit->moveCursor(QTextCursor::End);
                showCounter(cut);
                if (onChanged) onChanged(QJsonValue(cut));
                return;
            }
            showCounter(now);
            if (onChanged) onChanged(now.isEmpty() ? QJsonValue() : QJsonValue(now));
        });
        editor = edit;
    } else {
        auto *edit = new QLineEdit(value, box);
        fieldNeedNotKeep(
            edit, "kept by keepTypedFields of the card it sits in (InteractiveCardView, AgentQuestionsCardView)");
        if (text.placeholder) edit->setPlaceholderText(isolated(*text.placeholder));
        // textEdited is emitted for the user's edits and not for setText, so writing the cut text
        // back does not call this handler again. setText leaves the cursor at the end, so no move
        // is needed as in the multi-line case.
        QObject::connect(edit, &QLineEdit::textEdited, box, [edit, max, onChanged, showCounter](const QString &now) {
            QString t = now;
            if (codePoints(t) > max) {
                t = cardCutToCodePoints(t, max);
                QSignalBlocker block(edit);
                edit->setText(t);
            }
            showCounter(t);
            if (onChanged) onChanged(t.isEmpty() ? QJsonValue() : QJsonValue(t));
        });
        editor = edit;
    }
    editor->setObjectName(QStringLiteral("card-text-") + spec.input.id);
    editor->setAccessibleName(accessibleText(spec.input.label));
    editor->setEnabled(spec.enabled && bool(spec.onChanged));
    layout->addWidget(editor);
    // Brings the counter in line with the stored text, which has not passed through either
    // handler.
    showCounter(value);
    layout->addWidget(counter, 0, Qt::AlignRight);
    if (spec.sentTo) {
        auto *sent = new QLabel(QStringLiteral("\u2197 ") + *spec.sentTo, box);
        sent->setObjectName(QStringLiteral("card-sent-to-") + spec.input.id);
        sent->setWordWrap(true);
        setKitLook(sent, "caption");
        layout->addWidget(sent);
    }
    finish(spec, layout, box);
    return box;
}

}  // namespace

// A bound that is absent or does not parse is filled in. With neither given the range is
// 1900-01-01 to 2100-12-31.
std::pair<QDate, QDate> cardDateRange(const CardDateInput &input) {
    std::optional<QDate> first = input.min ? parseCardDate(*input.min) : std::nullopt;
    std::optional<QDate> last = input.max ? parseCardDate(*input.max) : std::nullopt;
    // A missing bound follows the given one, so that the range never inverts.
    const QDate defaultFirst(1900, 1, 1), defaultLast(2100, 12, 31);
    // A lone maximum of 1850-06-01 pulls the start down to that same day, leaving a range of one
    // day. This line must run first, because the next one relies on the start being set.
    if (!first) first = last ? std::min(defaultFirst, *last) : defaultFirst;
    if (!last) last = std::max(defaultLast, *first);
    return {*first, *last};
}

// The remaining count appears once four fifths of the limit are used. With a limit of 100, length
// 79 gives 395 < 400 and no counter, while length 80 gives 20 left. Whole-number multiplication
// avoids rounding.
std::optional<int> cardTextCounter(qsizetype length, int maxLength) {
    if (length * 5 < qsizetype(maxLength) * 4) return std::nullopt;
    return int(maxLength - length);
}

// Keeps the start of the text, at most max code points, and never splits a surrogate pair. For
// "a", an emoji and "b" with max 2, the loop takes 1 + 2 units and returns the first three. Text
// within the limit comes back whole.
QString cardCutToCodePoints(const QString &text, int max) {
    qsizetype units = 0;
    int points = 0;
    while (units < text.size() && points < max) {
        // A high surrogate directly followed by a low one is one code point in two units; a lone
        // surrogate counts as one point of one unit, so the loop moves on with malformed text too.
        units += (text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate()) ? 2 : 1;
        ++points;
    }
    return text.left(units);
}

// Asks for a choice first, then a date, and treats the rest as text, so the input must be one of
// these three kinds: the text pointer is used without a check.
QWidget *cardInputView(const CardInputSpec &spec, const AppFormats &formats, QWidget *parent) {
    if (const CardChoiceInput *choice = spec.input.choice()) {
        bool described = false;
        for (const CardChoiceOption &o : choice->options) described = described || o.description.has_value();
        // Five options or fewer are listed openly and six go into a dropdown. One description is
        // enough to force the list at any length, because the dropdowns do not show descriptions.
        if (described || choice->options.size() < 6) return choiceList(spec, *choice, parent);
        return choice->multiple ? multiDropdown(spec, *choice, formats, parent) : dropdown(spec, *choice, parent);
    }
    if (const CardDateInput *date = spec.input.dateInput()) return dateField(spec, *date, formats, parent);
    return textField(spec, *spec.input.textInput(), parent);
}

}  // namespace vantery
