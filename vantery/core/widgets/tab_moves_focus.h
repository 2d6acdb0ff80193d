#pragma once

// In a form, Tab moves the focus. A QTextEdit or QPlainTextEdit takes a Tab as a tab
// character unless told otherwise, so a multi-line field in a dialog would swallow the Tab
// that should reach the next field (and store the character). Every multi-line field moves
// on Tab unless its maker says it takes tabs; a text browser keeps Tab for its links.

class QWidget;

namespace vantery {

// Installs, once per process, the rule that makes every QTextEdit and QPlainTextEdit move the
// focus on Tab when it is first polished (before it is shown).
void keepTabForFocus();
// Marks `field` as one that types the tab character (the rule then leaves it alone).
void takeTabs(QWidget *field);
// The rule for one widget.
void moveFocusOnTabUnlessTaken(QWidget *widget);

}  // namespace vantery
