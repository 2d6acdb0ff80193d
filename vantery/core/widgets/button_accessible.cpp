#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/menu_accessible.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextDocumentFragment>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toolkit_dialogs.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {

QString withoutMnemonics(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) out += text[++i];
            continue;
        }
        out += text[i];
    }
    return out;
}

namespace {

constexpr const char *kDisclosureProperty = "vanteryDisclosure";

bool isDisclosure(const QWidget *widget) { return widget && widget->property(kDisclosureProperty).toBool(); }

// A line edit's own clear button, which the toolkit leaves without a name: "Clear text".
QString clearButtonName(const QAbstractButton *button) {
    const auto *tool = qobject_cast<const QToolButton *>(button);
    const QAction *action = tool ? tool->defaultAction() : nullptr;
    if (!action || action->objectName() != QLatin1String("_q_qlineeditclearaction") || !L10nScope::of(button)) return {};
    return AppLocalizations::of(button).workViewBarSearchClear();
}

// A calendar's month buttons, which the toolkit draws as arrows with no name: "Previous", "Next".
QString calendarButtonName(const QAbstractButton *button) {
    const QString name = button->objectName();
    const bool previous = name == QLatin1String("qt_calendar_prevmonth");
    if ((!previous && name != QLatin1String("qt_calendar_nextmonth")) || !L10nScope::of(button)) return {};
    const AppLocalizations l = AppLocalizations::of(button);
    return previous ? l.workCalendarPrevious() : l.workCalendarNext();
}

// Every button, read as it is now: a button is made before it becomes checkable or gets its
// menu, and the toolkit's own interface, made at that moment, toggles the check mark alone.
class ButtonAccessible final : public QAccessibleWidget {
public:
    explicit ButtonAccessible(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QAccessible::Role role() const override {
        if (const std::optional<QAccessible::Role> given = accessibleRoleOf(widget())) return *given;
        QAbstractButton *b = button();
        if (isDisclosure(b)) return QAccessible::Button;
        if (qobject_cast<QRadioButton *>(b)) return QAccessible::RadioButton;
        if (qobject_cast<QCheckBox *>(b)) return QAccessible::CheckBox;
        if (b->isCheckable()) {
            // One of several exclusive choices reads as a radio button, as it behaves.
            const QButtonGroup *group = b->group();
            return b->autoExclusive() || (group && group->exclusive()) ? QAccessible::RadioButton
                                                                       : QAccessible::CheckBox;
        }
        return hasMenu() ? QAccessible::ButtonMenu : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            QString name = widget()->accessibleName();
            if (name.isEmpty()) name = withoutMnemonics(button()->text());
            if (name.isEmpty()) name = widget()->toolTip();
            if (name.isEmpty()) name = clearButtonName(button());
            if (name.isEmpty()) name = calendarButtonName(button());
            return readerName(name);
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        QAbstractButton *b = button();
        s.checkable = b->isCheckable();
        s.checked = b->isChecked();
        s.pressed = b->isDown();
        s.hasPopup = hasMenu();
        if (auto *push = qobject_cast<QPushButton *>(b)) s.defaultButton = push->isDefault();
        if (isDisclosure(b)) {
            // Open or closed, not checked: what its check mark means is whether the part below shows.
            s.checkable = false;
            s.checked = false;
            s.expandable = true;
            s.expanded = b->isChecked();
            s.collapsed = !b->isChecked();
        }
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            if (button()->isCheckable() && !isDisclosure(button())) {
                names << toggleAction();
            } else if (hasMenu()) {
                names << showMenuAction();
            } else {
                names << pressAction();
            }
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override {
        if (!readerMayAct(widget())) return;
        notePressedByReader(this);
        if (name == showMenuAction() && hasMenu()) {
            // The menu runs its own loop: later, so that the reader's call has its answer now.
            QPointer<QAbstractButton> target(button());
            QMetaObject::invokeMethod(
                target.data(),
                [target] {
                    if (auto *push = qobject_cast<QPushButton *>(target.data())) push->showMenu();
                    else if (auto *tool = qobject_cast<QToolButton *>(target.data())) tool->showMenu();
                },
                Qt::QueuedConnection);
            return;
        }
        // A click, not toggle(): what listens to clicked() (most choices do) runs as for the
        // pointer. Later, so that a dialog it opens does not hold the reader's call.
        if (name == toggleAction() || name == pressAction()) {
            button()->animateClick();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }

    bool hasMenu() const {
        if (auto *push = qobject_cast<QPushButton *>(button())) return push->menu();
        if (auto *tool = qobject_cast<QToolButton *>(button())) {
            return tool->menu() || (tool->defaultAction() && tool->defaultAction()->menu());
        }
        return false;
    }
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *buttonFactory(const QString &, QObject *object) {
    auto *button = qobject_cast<QAbstractButton *>(object);
    return button ? new ButtonAccessible(button) : nullptr;
}

constexpr const char *kRoleProperty = "vanteryAccessibleRole";

constexpr const char *kPressName = "vantery-accessible-press";
constexpr const char *kCurrentProperty = "vanteryAccessibleCurrent";

// What a widget's Press runs, kept with the widget (found by its name: it has no meta-object of
// its own for a cast to tell it apart).
class PressHolder final : public QObject {
public:
    PressHolder(QObject *parent, std::function<void()> press) : QObject(parent), press(std::move(press)) {
        setObjectName(QLatin1String(kPressName));
    }
    std::function<void()> press;
};

PressHolder *pressOf(const QWidget *widget) {
    if (!widget) return nullptr;
    for (QObject *child : widget->children())
        if (child->objectName() == QLatin1String(kPressName)) return dynamic_cast<PressHolder *>(child);
    return nullptr;
}

// A label or a container with a role given to it; buttons keep theirs above.
class RoleAccessible final : public QAccessibleWidget {
public:
    RoleAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QAccessible::Role role() const override { return accessibleRoleOf(widget()).value_or(QAccessibleWidget::role()); }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const QVariant current = widget()->property(kCurrentProperty);
        if (current.isValid()) {
            s.selectable = true;
            s.selected = current.toBool();
        }
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (auto *label = qobject_cast<QLabel *>(widget())) {
                const QString text = label->text();
                const bool rich = label->textFormat() == Qt::RichText ||
                                  (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
                return accessibleText(rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text);
            }
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (pressOf(widget()) && widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }
    void doAction(const QString &name) override {
        if (name == pressAction() && pressOf(widget()) && readerMayAct(widget())) {
            notePressedByReader(this);
            QPointer<QWidget> target(widget());
            QMetaObject::invokeMethod(
                target.data(),
                [target] {
                    if (PressHolder *holder = pressOf(target.data())) holder->press();
                },
                Qt::QueuedConnection);
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// A dialog that hands its focus on to a field (its focus proxy) does not claim the focus as well:
// the field is the one node a reader hears has it. So for a plain holder of one control (a
// strip's button in its slot, a scroll area's viewport handing it back to the area).
class ProxyHolderAccessible final : public QAccessibleWidget {
public:
    ProxyHolderAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget()->focusProxy() && QApplication::focusWidget() != widget()) s.focused = false;
        return s;
    }
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *dialogFactory(const QString &className, QObject *object) {
    if (auto *dialog = qobject_cast<QDialog *>(object))
        return !accessibleRoleOf(dialog) ? new ProxyHolderAccessible(dialog, QAccessible::Dialog) : nullptr;
    // Asked as a bare widget (no class of its own answered): the toolkit would read it as a client.
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType()) return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Whether it hands its focus on is asked each time: a row gets its proxy after its name.
    return !accessibleRoleOf(widget) ? new ProxyHolderAccessible(widget, QAccessible::Client) : nullptr;
}

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *roleFactory(const QString &, QObject *object) {
    if (!object || !object->isWidgetType() || qobject_cast<QAbstractButton *>(object)) return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    const std::optional<QAccessible::Role> role = accessibleRoleOf(widget);
    return role ? new RoleAccessible(widget, *role) : nullptr;
}

// A tab bar's tabs as its painted parts: the toolkit's own current tab claims the focus always,
// and its press only sets the index, unheard by what listens to tabBarClicked().
PaintedParts tabBarParts() {
    PaintedParts parts;
    parts.role = QAccessible::PageTabList;
    parts.count = [](const QWidget &w) { return static_cast<const QTabBar &>(w).count(); };
    parts.name = [](const QWidget &w, int i) {
        const auto &bar = static_cast<const QTabBar &>(w);
        const QString given = bar.accessibleTabName(i);
        return given.isEmpty() ? withoutMnemonics(bar.tabText(i)) : given;
    };
    parts.rect = [](const QWidget &w, int i) { return static_cast<const QTabBar &>(w).tabRect(i); };
    parts.partRole = [](const QWidget &, int) { return QAccessible::PageTab; };
    parts.description = [](const QWidget &w, int i) { return static_cast<const QTabBar &>(w).tabToolTip(i); };
    parts.selected = [](const QWidget &w, int i) { return static_cast<const QTabBar &>(w).currentIndex() == i; };
    parts.press = [](QWidget &w, int i) {
        // Later, as a click arrives: what the tab opens must not hold the reader's call.
        QPointer<QTabBar> bar(static_cast<QTabBar *>(&w));
        QMetaObject::invokeMethod(
            bar.data(),
            [bar, i] {
                if (!bar || i >= bar->count() || !bar->isTabEnabled(i)) return;
                Q_EMIT bar->tabBarClicked(i);
                if (bar) bar->setCurrentIndex(i);
            },
            Qt::QueuedConnection);
    };
    return parts;
}

// Return on a focused push or tool button clicks it, as Space does: dialogs turn their buttons'
// default off so that Return in a field sends nothing, which left Return on the button itself
// doing nothing either. A button the toolkit clicks on Return already (a dialog's default) keeps that.
class ReturnClicksButtons final : public QObject {
public:
    using QObject::QObject;

protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || button->isCheckable()) return false;
        if (!qobject_cast<QPushButton *>(button) && !qobject_cast<QToolButton *>(button)) return false;
        if (auto *push = qobject_cast<QPushButton *>(button); push && (push->autoDefault() || push->isDefault()))
            return false;
        button->animateClick();
        return true;
    }
};

// Every calendar, and its grid of days, is named by the month it shows: the toolkit names neither.
class CalendarNames final : public QObject {
public:
    using QObject::QObject;

protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Show) return false;
        auto *calendar = qobject_cast<QCalendarWidget *>(watched);
        if (!calendar || inToolkitDialog(calendar) || !L10nScope::of(calendar)) return false;
        if (!calendar->property(kNamedProperty).toBool()) {
            calendar->setProperty(kNamedProperty, true);
            connect(calendar, &QCalendarWidget::currentPageChanged, calendar, [calendar] { name(calendar); });
        }
        name(calendar);
        return false;
    }

private:
    static constexpr const char *kNamedProperty = "vanteryCalendarNamed";

    static constexpr const char *kGivenProperty = "vanteryCalendarName";

    // A name the app gave the calendar itself stays; the month is only what it has otherwise.
    static void name(QCalendarWidget *calendar) {
        const QString month =
            AppFormats::of(calendar).monthYear(QDateTime(QDate(calendar->yearShown(), calendar->monthShown(), 1), QTime(12, 0)));
        for (QWidget *w : {static_cast<QWidget *>(calendar),
                           calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_calendarview"))}) {
            if (!w || (!w->accessibleName().isEmpty() && w->accessibleName() != w->property(kGivenProperty).toString()))
                continue;
            w->setAccessibleName(month);
            w->setProperty(kGivenProperty, month);
        }
    }
};

}  // namespace

void setAccessibleRole(QWidget *widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRoleProperty, int(role));
    // The widget may have its own interface already (a label makes one when its text is set): it
    // is made again as ours. Buttons read their role when asked.
    if (qobject_cast<QAbstractButton *>(widget)) return;
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
    if (made && !dynamic_cast<RoleAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void setAccessiblePress(QWidget *widget, std::function<void()> press) {
    if (PressHolder *held = pressOf(widget)) {
        held->press = std::move(press);
        return;
    }
    new PressHolder(widget, std::move(press));
    setAccessibleRole(widget, QAccessible::Button);
}

void clearAccessiblePress(QWidget *widget) { delete pressOf(widget); }

void setAccessibleCurrent(QWidget *widget, bool current, bool tell) {
    const QVariant was = widget->property(kCurrentProperty);
    widget->setProperty(kCurrentProperty, current);
    if (tell && current && !(was.isValid() && was.toBool()) && QAccessible::isActive()) {
        QAccessibleEvent selected(widget, QAccessible::Selection);
        QAccessible::updateAccessibility(&selected);
    }
}

void setAccessibleDisclosure(QAbstractButton *button) {
    button->setCheckable(true);
    button->setProperty(kDisclosureProperty, true);
}

std::optional<QAccessible::Role> accessibleRoleOf(const QWidget *widget) {
    const QVariant role = widget ? widget->property(kRoleProperty) : QVariant();
    if (!role.isValid()) return std::nullopt;
    return QAccessible::Role(role.toInt());
}

void installButtonAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(buttonFactory);
        QAccessible::installFactory(dialogFactory);
        registerPaintedParts("QTabBar", tabBarParts());
        registerListViewRows("QListView");
        qApp->installEventFilter(new ReturnClicksButtons(qApp));
        qApp->installEventFilter(new CalendarNames(qApp));
        return true;
    }();
    (void)installed;
}

}  // namespace vantery
