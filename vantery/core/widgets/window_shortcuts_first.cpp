/*
 * Filters the whole application's shortcut override events, so that a listed chord with a live
 * shortcut is answered before the focused widget can claim it. The filter asks the caller's list
 * first and searches the windows for a shortcut only after that.
 */
#include "vantery/core/widgets/window_shortcuts_first.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <utility>

namespace vantery {

namespace {

constexpr char kKeepsClaims[] = "vanteryKeepsClaimedKeys";

bool bound(const QShortcut *shortcut, const QKeySequence &keys, const QWidget *focus) {
    // The whole sequence must match: a shortcut on Ctrl+K, Ctrl+S is not bound to Ctrl+K alone.
    if (!shortcut->isEnabled() || !shortcut->keys().contains(keys)) return false;
    const auto *owner = qobject_cast<const QWidget *>(shortcut->parent());
    if (!owner || !owner->isVisible()) return false;
    switch (shortcut->context()) {
        case Qt::ApplicationShortcut:
            return true;
        case Qt::WindowShortcut:
            return owner->window() == focus->window();
        case Qt::WidgetWithChildrenShortcut:
            return owner == focus || owner->isAncestorOf(focus);
        // A Qt::WidgetShortcut ends here, so the claim stands even when its own widget has the
        // focus.
        default:
            return false;
    }
}

class ShortcutsFirst final : public QObject {
public:
    ShortcutsFirst(std::function<bool(QKeyCombination)> listed, QObject *parent)
        : QObject(parent), _listed(std::move(listed)) {}

    void setListed(std::function<bool(QKeyCombination)> listed) { _listed = std::move(listed); }

    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) return false;
        if (watched->property(kKeepsClaims).toBool()) return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const QKeyCombination chord = key->keyCombination();
        // Plain and Shift-only keys are typing: K or Shift+K stays with the widget even if listed.
        if (!(chord.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return false;
        if (!_listed || !_listed(chord)) return false;
        if (!shortcutReaching(QKeySequence(chord), static_cast<QWidget *>(watched))) return false;
        // Unclaimed: the shortcut runs. The event still climbs to the window, unclaimed each time.
        key->ignore();
        return true;
    }

private:
    std::function<bool(QKeyCombination)> _listed;
};

}  // namespace

QShortcut *shortcutReaching(const QKeySequence &keys, const QWidget *focus) {
    for (QWidget *top : QApplication::topLevelWidgets()) {
        // The focus's own window is searched even while hidden, but bound() still wants a visible
        // owner. `focus` must not be null.
        if (top != focus->window() && !top->isVisible()) continue;
        for (QShortcut *shortcut : top->findChildren<QShortcut *>())
            if (bound(shortcut, keys, focus)) return shortcut;
    }
    return nullptr;
}

void keepClaimedKeys(QWidget *widget) {
    if (widget) widget->setProperty(kKeepsClaims, true);
}

void installWindowShortcutsFirst(std::function<bool(QKeyCombination)> listed) {
    // The pointer clears itself when the application deletes the filter, so a later application
    // gets a new one. While it lives, a second call swaps the list instead of stacking another
    // filter.
    static QPointer<ShortcutsFirst> filter;
    if (!qApp) return;
    if (filter) {
        filter->setListed(std::move(listed));
        return;
    }
    filter = new ShortcutsFirst(std::move(listed), qApp);
    qApp->installEventFilter(filter);
}

}  // namespace vantery
