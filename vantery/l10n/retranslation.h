#pragma once

#include <QtCore/QString>
#include <functional>

class QWidget;

namespace vantery {

class AppLocalizations;

// Re-reads every text of the table shown at or below `root` in the `to` language: a shown text
// equal to a plain key's text in `from`, or to a message of text arguments with some arguments,
// becomes that key's text in `to` with the same arguments; anything else (a name, typed text, a
// message with counts) stays. It reaches labels,
// buttons, hints, tooltips, accessible names, window titles, menus and actions, tabs and
// list items. Then every widget gets a LanguageChange event (for texts a widget composes
// itself) and repaints (painted views read their texts when they paint). The localisation
// scope runs this whenever its locale changes, so no screen has to be rebuilt for a new language.
void retranslateWidgets(QWidget *root, const AppLocalizations &from, const AppLocalizations &to);

// A window whose owner builds its texts again from the table on a language change (the tray's
// menu): matching its shown texts would only mix in other keys' words, so it is left alone.
void keepOwnTexts(QWidget *window);

// Runs `apply` whenever the language of `widget` changes: for a widget that composes its texts
// itself (a painted list's rows, a formatted date) and must compose them again.
void followLanguage(QWidget *widget, std::function<void()> apply);

}  // namespace vantery
