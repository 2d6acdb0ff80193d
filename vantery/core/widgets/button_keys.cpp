/*
 * Two event filters give buttons extra keys. One sits on the application and turns Return or Enter
 * on a focused button into a click. The other belongs to a single row, is installed on the buttons
 * directly inside it, and moves the focus between them on Left and Right. Both look only at key
 * presses and return true to stop a key they have handled; other events go on to their target.
 */
#include "vantery/core/widgets/button_keys.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QWidget>

namespace vantery {

namespace {

bool inDialog(const QWidget *w) {
    for (; w; w = w->parentWidget())
        if (qobject_cast<const QDialog *>(w)) return true;
    return false;
}

class ReturnPresser final : public QObject {
protected:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Enter carries KeypadModifier, so that one is let through; Ctrl+Return or
        // Shift+Return is left to others.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible()) return false;
        if (qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button) || inDialog(button)) return false;
        // An auto-repeat is swallowed without a click, so it doesn't travel on to a parent either.
        if (!key->isAutoRepeat()) button->click();
        return true;
    }
};

class RowArrows final : public QObject {
public:
    explicit RowArrows(QWidget *row) : QObject(row), _row(row) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Left && key->key() != Qt::Key_Right) || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        // Built afresh for each key, so a button hidden or disabled since the last one is stepped
        // over.
        const QList<QAbstractButton *> buttons = shown();
        const int at = int(buttons.indexOf(static_cast<QAbstractButton *>(watched)));
        if (at < 0) return false;
        // As laid out: a right-to-left row puts the first button at the right.
        const bool rightward = key->key() == Qt::Key_Right;
        // In a right-to-left row Right gives true == false, so -1: from index 2 the focus goes to
        // index 1, which lies to the right.
        const int step = rightward == (_row->layoutDirection() == Qt::LeftToRight) ? 1 : -1;
        const int next = at + step;
        if (next >= 0 && next < buttons.size()) buttons[next]->setFocus(Qt::TabFocusReason);
        // Handled at the ends too: there is no wrap, and the arrow doesn't leave the row.
        return true;
    }

private:
    QList<QAbstractButton *> shown() const {
        QList<QAbstractButton *> out;
        for (QAbstractButton *b : _row->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
            if (!b->isHidden() && b->isEnabled()) out << b;
        return out;
    }
    QWidget *_row;
};

}  // namespace

void arrowsBetweenButtons(QWidget *row) {
    if (!row) return;
    // The row owns the filter, which goes when the row does.
    auto *arrows = new RowArrows(row);
    const QList<QAbstractButton *> buttons = row->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly);
    for (QAbstractButton *b : buttons) {
        b->setFocusPolicy(Qt::StrongFocus);
        b->installEventFilter(arrows);
    }
    if (buttons.isEmpty()) return;
    // A menu moving onto the row gives its focus to the first button.
    row->setFocusPolicy(Qt::StrongFocus);
    row->setFocusProxy(buttons.first());
}

void installReturnPressesButtons() {
    // The static initialiser runs once, so later calls add no second filter; the application
    // object must exist by the first call.
    static ReturnPresser *presser = [] {
        auto *made = new ReturnPresser;
        if (auto *app = QCoreApplication::instance()) {
            made->setParent(app);
            app->installEventFilter(made);
        }
        return made;
    }();
    Q_UNUSED(presser);
}

}  // namespace vantery
