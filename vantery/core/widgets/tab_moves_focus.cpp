#include "vantery/core/widgets/tab_moves_focus.h"
#include "vantery/core/widgets/toolkit_dialogs.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QTextEdit>

namespace vantery {

namespace {

constexpr char kTakesTabs[] = "vanteryTakesTabs";

class TabMovesFocus final : public QObject {
public:
    using QObject::QObject;
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Polish && watched->isWidgetType() && !inToolkitDialog(watched)) {
            moveFocusOnTabUnlessTaken(static_cast<QWidget *>(watched));
        }
        return false;
    }
};

}  // namespace

void takeTabs(QWidget *field) {
    if (!field) return;
    field->setProperty(kTakesTabs, true);
    if (auto *text = qobject_cast<QTextEdit *>(field)) text->setTabChangesFocus(false);
    if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) plain->setTabChangesFocus(false);
}

void moveFocusOnTabUnlessTaken(QWidget *widget) {
    if (!widget || widget->property(kTakesTabs).toBool()) return;
    // A text browser's Tab goes from link to link, as in a page: it types nothing.
    if (qobject_cast<QTextBrowser *>(widget)) return;
    if (auto *text = qobject_cast<QTextEdit *>(widget)) text->setTabChangesFocus(true);
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) plain->setTabChangesFocus(true);
}

void keepTabForFocus() {
    static TabMovesFocus *rule = [] {
        auto *r = new TabMovesFocus(qApp);
        qApp->installEventFilter(r);
        return r;
    }();
    Q_UNUSED(rule);
}

}  // namespace vantery
