/*
 * Holds the table of keyboard shortcuts as data and turns key combinations into the short names
 * shown on key caps. shortcutGroups() stores each label as a function of the localizations, so the
 * text is worked out only when a caller supplies a language. shortcutKeyCaps() splits one
 * combination into its modifiers and its key, and leaves the naming of the key to
 * shortcutKeyName(). Nothing here binds a key to an action; the functions return plain data.
 */
#include "vantery/features/settings/domain/shortcuts.h"

#include <QtGui/QKeySequence>

#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
using T = const AppLocalizations &;
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
QKeyCombination ctrl(Qt::Key key) { return QKeyCombination(Qt::ControlModifier, key); }
QKeyCombination plain(Qt::Key key) { return QKeyCombination(kNone, key); }
}  // namespace

// Builds a new vector on each call. The label lambdas capture nothing, so the result depends on no
// other object staying alive.
std::vector<ShortcutGroup> shortcutGroups(bool projectsOn) {
    std::vector<ShortcutGroup> groups;
    groups.push_back({[](T t) { return t.settingsShortcutsGroupGeneral(); },
                      {{[](T t) { return t.settingsShortcutsOpenSettings(); }, {ctrl(Qt::Key_Comma)}},
                       {[](T t) { return t.settingsShortcutsSearch(); }, {ctrl(Qt::Key_K)}},
                       {[](T t) { return t.settingsShortcutsCloseSearch(); }, {plain(Qt::Key_Escape)}}}});
    // A combination is not unique in this table, even within one group: Escape stands here twice
    // and again under General, and Ctrl+E is both code formatting here and the camera under Calls.
    // It cannot serve as a key for finding one row.
    groups.push_back(
        {[](T t) { return t.settingsShortcutsGroupMessages(); },
         {{[](T t) { return t.settingsShortcutsSend(); }, {plain(Qt::Key_Return)}},
          {[](T t) { return t.settingsShortcutsNewLine(); }, {QKeyCombination(Qt::ShiftModifier, Qt::Key_Return)}},
          {[](T t) { return t.settingsShortcutsCancelEdit(); }, {plain(Qt::Key_Escape)}},
          {[](T t) { return t.settingsShortcutsClosePanel(); }, {plain(Qt::Key_Escape)}},
          {[](T t) { return t.settingsShortcutsCopy(); }, {ctrl(Qt::Key_C)}},
          {[](T t) { return t.messagesFormatBold(); }, {ctrl(Qt::Key_B)}},
          {[](T t) { return t.messagesFormatItalic(); }, {ctrl(Qt::Key_I)}},
          {[](T t) { return t.messagesFormatUnderline(); }, {ctrl(Qt::Key_U)}},
          {[](T t) { return t.messagesFormatStrike(); },
           {QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_X)}},
          {[](T t) { return t.messagesFormatCode(); }, {ctrl(Qt::Key_E)}}}});
    groups.push_back({[](T t) { return t.settingsShortcutsGroupCalls(); },
                      {{[](T t) { return t.settingsShortcutsMute(); }, {ctrl(Qt::Key_D)}},
                       {[](T t) { return t.settingsShortcutsCamera(); }, {ctrl(Qt::Key_E)}}}});
    // A row holds a list of combinations because one label can cover several: moving a page takes
    // Alt+Up and Alt+Down.
    groups.push_back({[](T t) { return t.settingsShortcutsGroupPages(); },
                      {{[](T t) { return t.settingsShortcutsSavePage(); }, {ctrl(Qt::Key_S)}},
                       {[](T t) { return t.settingsShortcutsMovePage(); },
                        {QKeyCombination(Qt::AltModifier, Qt::Key_Up), QKeyCombination(Qt::AltModifier, Qt::Key_Down)}}}});
    // Appended last, so the four groups above keep their indexes whether projects are on or off.
    if (projectsOn) {
        groups.push_back({[](T t) { return t.settingsShortcutsGroupWork(); },
                          {{[](T t) { return t.workCreateNewItem(); }, {plain(Qt::Key_C)}},
                           {[](T t) { return t.settingsShortcutsWorkFilter(); }, {plain(Qt::Key_Slash)}},
                           {[](T t) { return t.settingsShortcutsWorkNext(); }, {plain(Qt::Key_J)}},
                           {[](T t) { return t.settingsShortcutsWorkPrevious(); }, {plain(Qt::Key_K)}},
                           {[](T t) { return t.settingsShortcutsWorkOpen(); }, {plain(Qt::Key_Return)}},
                           {[](T t) { return t.settingsShortcutsWorkEditTitle(); }, {plain(Qt::Key_E)}},
                           {[](T t) { return t.settingsShortcutsWorkAssign(); }, {plain(Qt::Key_A)}},
                           {[](T t) { return t.settingsShortcutsWorkStatus(); }, {plain(Qt::Key_S)}},
                           {[](T t) { return t.settingsShortcutsWorkTabs(); },
                            {ctrl(Qt::Key_1), ctrl(Qt::Key_2), ctrl(Qt::Key_3)}},
                           {[](T t) { return t.settingsShortcutsWorkBack(); }, {ctrl(Qt::Key_BracketLeft)}},
                           {[](T t) { return t.settingsShortcutsWorkClose(); }, {plain(Qt::Key_Escape)}}}});
    }
    return groups;
}

QString shortcutKeyName(Qt::Key key, bool symbols) {
    switch (key) {
        case Qt::Key_Escape: return QStringLiteral("Esc");
        // Qt tells the main Return key from the keypad's Enter; both get the same cap.
        case Qt::Key_Return:
        case Qt::Key_Enter: return symbols ? QStringLiteral("\u21a9") : QStringLiteral("Enter");
        case Qt::Key_Up: return QStringLiteral("\u2191");
        case Qt::Key_Down: return QStringLiteral("\u2193");
        case Qt::Key_Left: return QStringLiteral("\u2190");
        case Qt::Key_Right: return QStringLiteral("\u2192");
        // PortableText keeps the name independent of the language. Upper-casing also reaches named
        // keys: Key_Comma gives ",", Key_K gives "K" and Key_Space gives "SPACE".
        default: return QKeySequence(key).toString(QKeySequence::PortableText).toUpper();
    }
}

QStringList shortcutKeyCaps(QKeyCombination keys) {
    QStringList caps;
    // Testing the flags one by one fixes the order of the caps however they were combined:
    // Shift|Control with X gives "Ctrl", "Shift", "X". A bare key gives a list of one.
    const Qt::KeyboardModifiers m = keys.keyboardModifiers();
    if (m & Qt::ControlModifier) caps << QStringLiteral("Ctrl");
    if (m & Qt::AltModifier) caps << QStringLiteral("Alt");
    if (m & Qt::ShiftModifier) caps << QStringLiteral("Shift");
    if (m & Qt::MetaModifier) caps << QStringLiteral("Super");
    caps << shortcutKeyName(keys.key());
    return caps;
}

}  // namespace vantery
