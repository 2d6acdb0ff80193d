#include "vantery/core/widgets/width_layout.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

#include "vantery/core/logging/log_safe.h"

namespace vantery {

namespace {
constexpr const char *kOpenEditor = "openEditor";
int closedEditors = 0;

// The editors open now, so that a relayout (on every resize) looks at these alone.
QList<QPointer<QWidget>> &openEditors() {
    static QList<QPointer<QWidget>> open;
    return open;
}

bool takesKeys(const QWidget *w) { return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus; }

// A field typed into, which a view focused on purpose as it opened (a panel's reply box).
bool takesText(const QWidget *w) {
    return w->inherits("QLineEdit") || w->inherits("QTextEdit") || w->inherits("QPlainTextEdit") ||
           w->property("typingControl").toBool();
}

// The keys back on `holder` when it is still shown; one made anew is found again by the focus
// keeper's walk to the control nearest its place.
void giveBack(QWidget *holder) {
    if (holder && takesKeys(holder) && QApplication::focusWidget() != holder) holder->setFocus(Qt::OtherFocusReason);
}
}  // namespace

void markOpenEditor(QWidget *editor, bool open) {
    if (!editor) return;
    editor->setProperty(kOpenEditor, open);
    QList<QPointer<QWidget>> &list = openEditors();
    list.removeIf([editor](const QPointer<QWidget> &w) { return !w || w == editor; });
    if (open) list.append(editor);
}

bool isOpenEditor(const QWidget *widget) { return widget && widget->property(kOpenEditor).toBool(); }

QWidget *keepWidgetAcrossLayouts(QWidget *part, QWidget *view) {
    if (!part || !view) return nullptr;
    if (QWidget *parent = part->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(part);
    if (part->parentWidget() != view) part->setParent(view);
    part->hide();
    return part;
}

int editorsClosedByWidth() { return closedEditors; }

QList<QWidget *> openEditorsNow() {
    QList<QWidget *> now;
    for (const QPointer<QWidget> &w : std::as_const(openEditors()))
        if (w && isOpenEditor(w)) now.append(w);
    return now;
}

void relayoutForWidth(QWidget *view, const std::function<void()> &relayout) {
    if (!view) return;
    QWidget *focused = QApplication::focusWidget();
    const bool holds = focused && view->isAncestorOf(focused);
    QPointer<QWidget> holder = holds ? focused : nullptr;
    QList<QPointer<QWidget>> editors;
    for (const QPointer<QWidget> &w : std::as_const(openEditors()))
        if (w && isOpenEditor(w) && w->isVisible() && view->isAncestorOf(w)) editors.append(w);
    QPointer<QWidget> guard = view;
    relayout();
    if (!guard || (editors.isEmpty() && !holder)) return;
    // Where the change left the keys: moved on from there since to a field (a panel's reply box
    // focused as it opens), they stay where they were put.
    QPointer<QWidget> after = QApplication::focusWidget();
    // Parts placed again show once the layout runs: looked at then.
    QTimer::singleShot(0, view, [view, holder, after, editors] {
        for (const QPointer<QWidget> &editor : editors) {
            // One still there, hidden, is carried on by the view shown in its place.
            if (editor) continue;
            ++closedEditors;
            logSafe(QStringLiteral("width layout: %1 deleted an open editor")
                        .arg(QString::fromLatin1(view->metaObject()->className())));
        }
        QWidget *now = QApplication::focusWidget();
        if (!now || now == after.data() || !takesText(now)) giveBack(holder);
    });
}

}  // namespace vantery
