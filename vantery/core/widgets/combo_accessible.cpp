#include "vantery/core/widgets/combo_accessible.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/menu_accessible.h"
#include "vantery/core/widgets/reader_text.h"

namespace vantery {

namespace {

// Closed, a combo box reads its choice as its text: a reader announces the label and the value
// ("Priority, High"), where the toolkit's own bridge carries only the name.
class ComboAccessible final : public QAccessibleWidget, public ReaderTextInterface {
public:
    explicit ComboAccessible(QComboBox *combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("activated(int)"));
    }

    void *interface_cast(QAccessible::InterfaceType t) override {
        // An editable one's text is its line edit's, its child.
        if (t == QAccessible::TextInterface && !combo()->isEditable())
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return value().mid(start, end - start); }
    int characterCount() const override { return int(value().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *start, int *end) const override {
        *start = *end = offset;
        return {};
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            // The name (or the label that names it); its choice is its value, read apart.
            QString name = withoutMnemonics(QAccessibleWidget::text(QAccessible::Name));
            if (name.isEmpty()) name = combo()->toolTip();
            return name.isEmpty() ? value() : name;
        }
        if (t == QAccessible::Value) return value();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view() && combo()->view()->isVisible();
        s.collapsed = !s.expanded;
        s.editable = combo()->isEditable();
        s.hasPopup = true;
        return s;
    }

    int childCount() const override { return combo()->isEditable() && combo()->lineEdit() ? 2 : 1; }
    QAccessibleInterface *child(int index) const override {
        if (index == 0 && combo()->view()) return QAccessible::queryAccessibleInterface(combo()->view());
        if (index == 1 && combo()->isEditable()) return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        if (!child) return -1;
        if (combo()->view() && child->object() == combo()->view()) return 0;
        if (combo()->isEditable() && child->object() == combo()->lineEdit()) return 1;
        return -1;
    }

    QStringList actionNames() const override {
        if (!widget()->isEnabled()) return QAccessibleWidget::actionNames();
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override {
        if (!readerMayAct(widget()) || (name != showMenuAction() && name != pressAction())) {
            QAccessibleWidget::doAction(name);
            return;
        }
        notePressedByReader(this);
        // Later: the reader's call has its answer before the list opens.
        QPointer<QComboBox> target(combo());
        QMetaObject::invokeMethod(
            target.data(),
            [target] {
                if (!target) return;
                if (target->view() && target->view()->isVisible())
                    target->hidePopup();
                else
                    target->showPopup();
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString &name) const override {
        if (name == showMenuAction() || name == pressAction()) return {QStringLiteral("Alt+Down")};
        return {};
    }

private:
    QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }
    QString value() const {
        return combo()->isEditable() && combo()->lineEdit() ? combo()->lineEdit()->text() : combo()->currentText();
    }
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *comboFactory(const QString &, QObject *object) {
    auto *combo = qobject_cast<QComboBox *>(object);
    return combo ? new ComboAccessible(combo) : nullptr;
}

constexpr char kFollowed[] = "vanteryReaderChoiceFollowed";
constexpr char kChecking[] = "vanteryReaderChoiceChecking";
// Set from a reader's choice until the list opens again: the list flashes the chosen entry as it
// closes, taking its mark off and back, which is no choice.
constexpr char kChosen[] = "vanteryReaderChoiceMade";

QWidget *listOf(QAbstractItemView *view) {
    QWidget *list = view->parentWidget();
    while (list && !list->inherits("QComboBoxPrivateContainer")) list = list->parentWidget();
    return list;
}

// What a click on the entry emits: the combo box takes it and closes the list.
void choose(QComboBox *box, QAbstractItemView *view, const QModelIndex &index) {
    view->selectionModel()->setProperty(kChosen, true);
    QWidget *list = listOf(view);
    if (!list || !QMetaObject::invokeMethod(list, "itemSelected", Q_ARG(QModelIndex, index)))
        box->setCurrentIndex(index.row());
    // Emitted from here the toolkit leaves its list open: it closes as after a click.
    if (box->view() == view && view->isVisible()) box->hidePopup();
}

// The list's entry a reader selected is the choice, as the entry's click makes it. A key or the
// pointer moving in the list sets its current entry together with the selection; a reader's
// selection (or its Toggle) leaves the current entry where it was, and that tells them apart.
// The check runs once the change is over: a move selects before it sets the current entry.
void followReaderChoice(QComboBox *combo) {
    QAbstractItemView *view = combo->view();
    QItemSelectionModel *selection = view ? view->selectionModel() : nullptr;
    if (!selection) return;
    selection->setProperty(kChosen, false);
    if (selection->property(kFollowed).toBool()) return;
    selection->setProperty(kFollowed, true);
    QPointer<QComboBox> box(combo);
    QPointer<QItemSelectionModel> model(selection);
    QObject::connect(selection, &QItemSelectionModel::selectionChanged, combo, [box, view, model] {
        // The toolkit's flash of a chosen entry, as the list closes, runs with the list's signals blocked.
        if (!box || box->view() != view || !view->isVisible() || view->signalsBlocked() ||
            model->property(kChecking).toBool() || model->property(kChosen).toBool())
            return;
        model->setProperty(kChecking, true);
        QTimer::singleShot(0, box, [box, view, model] {
            if (!model) return;
            model->setProperty(kChecking, false);
            if (!box || box->view() != view || view->selectionModel() != model || !view->isVisible() ||
                model->property(kChosen).toBool())
                return;
            const QModelIndexList selected = model->selectedIndexes();
            const QModelIndex current = view->currentIndex();
            // One entry marked away from the current one: the reader chose it.
            if (!selected.isEmpty() && selected.first() != current) choose(box, view, selected.first());
            // The reader's Toggle on the entry already chosen cleared its mark: chosen again.
            else if (selected.isEmpty() && current.isValid())
                choose(box, view, current);
        });
    });
}

class ComboWatch final : public QObject {
public:
    using QObject::QObject;
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        // The list's model (and its selection) may be new each time it opens.
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            watched->inherits("QComboBoxPrivateContainer")) {
            if (auto *combo = qobject_cast<QComboBox *>(watched->parent())) followReaderChoice(combo);
        }
        return false;
    }
};

}  // namespace

void installComboAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(comboFactory);
        if (qApp) qApp->installEventFilter(new ComboWatch(qApp));
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace vantery
