#pragma once

// The app's own window shortcuts win over a focused widget's claim on the same keys. A widget
// asks for a key before shortcuts run ("shortcut override"): text fields and web views claim
// their editing keys there (Ctrl+K deletes to the end of the line on this desktop), and a
// window shortcut on such a key never ran while one had the focus. For a combination `listed`
// names, and only while an enabled shortcut that reaches the focus (of its window, of a widget
// holding it, or of the app) is bound to it, the claim is turned down and the shortcut runs.

#include <QtCore/QKeyCombination>
#include <functional>

class QKeySequence;
class QShortcut;
class QWidget;

namespace vantery {

void installWindowShortcutsFirst(std::function<bool(QKeyCombination)> listed);

// The enabled shortcut bound to `keys` that reaches `focus` (of its window, of a widget holding
// it, or of the app), if any.
QShortcut *shortcutReaching(const QKeySequence &keys, const QWidget *focus);

// A widget whose claims stand: every key it claims is another's (the keyboard of a computer it
// controls), not the app's.
void keepClaimedKeys(QWidget *widget);

}  // namespace vantery
