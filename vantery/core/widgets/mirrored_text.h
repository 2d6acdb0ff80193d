#pragma once

class QLabel;
class QLineEdit;

namespace vantery {

// A plain label aligns its text by the text's own direction, so a left-to-right text stays
// at the left even when the window runs right to left. From this call on, every label and
// field in a right-to-left window puts its leading text at the right (and trailing text at the left),
// and gets its own alignment back when the window turns left to right again. A label that
// asks for an absolute alignment keeps it. The app's root view calls it once.
void installMirroredText();

// Applies the rule above to one label now (the filter does it on polish and on every
// change of direction).
void mirrorLabelAlignment(QLabel *label);
// The same for a field's text and hint.
void mirrorFieldAlignment(QLineEdit *field);

}  // namespace vantery
