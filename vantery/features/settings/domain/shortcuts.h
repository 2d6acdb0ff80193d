#pragma once

#include <QtCore/QKeyCombination>
#include <QtCore/QStringList>
#include <functional>
#include <vector>

namespace vantery {

class AppLocalizations;

struct ShortcutRow {
    std::function<QString(const AppLocalizations &)> label;
    std::vector<QKeyCombination> keys;
};

struct ShortcutGroup {
    std::function<QString(const AppLocalizations &)> title;
    std::vector<ShortcutRow> rows;
};

// The app's keyboard shortcuts by area; the work group only while projects are on.
std::vector<ShortcutGroup> shortcutGroups(bool projectsOn);
// The caps of one combination as this desktop names its keys: "Ctrl", "Alt", "Shift",
// "Super" in that order, then the key.
QStringList shortcutKeyCaps(QKeyCombination keys);
// The cap of one key: "Esc", "↩" (or "Enter" without symbols), arrows, else its label.
QString shortcutKeyName(Qt::Key key, bool symbols = true);

}  // namespace vantery
