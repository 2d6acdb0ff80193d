#include "vantery/core/widgets/button_keys.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QRadioButton>

namespace vantery {

namespace {

bool inDialog(const QWidget *w) {
    for (; w; w = w->parentWidget())
        if (qobject_cast<const QDialog *>(w)) return true;
    return false;
}

class ReturnPresser final : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible()) return false;
        if (qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button) || inDialog(button)) return false;
        if (!key->isAutoRepeat()) button->click();
        return true;
    }
};

}  // namespace

void installReturnPressesButtons() {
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
