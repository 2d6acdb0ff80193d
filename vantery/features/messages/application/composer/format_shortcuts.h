#pragma once

// The format shortcuts of the composer and their labels. The Command key of other desktops is
// Ctrl here.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/chat/markdown.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::composer {

// A single key with its modifiers: `command` is the platform's shortcut modifier (Ctrl here),
// `control` the other one (Meta here); neither Alt.
struct FormatActivator {
    int key = 0;  // Qt::Key
    bool command = false;
    bool control = false;
    bool shift = false;
    friend bool operator==(const FormatActivator &, const FormatActivator &) = default;
};

// The formats in the order the toolbar offers them.
const QList<MdFormat> &composerFormats();
QString formatName(MdFormat format);
std::optional<FormatActivator> formatShortcut(MdFormat format);
// "Ctrl+B", "Ctrl+Shift+X".
QString formatShortcutLabel(const FormatActivator &activator);
QString formatLabel(const AppLocalizations &l10n, MdFormat format);
// The tooltip of a toolbar button: the label, with its shortcut in parentheses when it has one.
QString formatTooltip(const AppLocalizations &l10n, MdFormat format);
// The format a key press completes; only a first press counts, never an auto-repeat.
// `modifiers` is a Qt::KeyboardModifiers value.
std::optional<MdFormat> formatForKey(int key, int modifiers, bool autoRepeat);

}  // namespace vantery::composer
