#pragma once

// Labels read as plain text unless their maker says otherwise. A QLabel left at Qt::AutoText
// renders HTML whenever its text looks like HTML, and most labels show names and texts that
// other people wrote; the app's own few rich labels set Qt::RichText and escape what they join.
// Tooltips are labels too, so they follow.

class QLabel;

namespace vantery {

// Installs, once per process, the rule that turns every QLabel still at Qt::AutoText into
// Qt::PlainText when it is first polished (before it is shown).
void keepLabelsPlain();
// The rule for one label (what the installed rule does when the label is polished).
void makePlainUnlessRich(QLabel *label);

}  // namespace vantery
