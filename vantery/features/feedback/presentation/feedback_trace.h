#pragma once

// With VANTERY_FEEDBACK_TRACE naming a file (relative names are under HOME), the feedback
// screens append where their keyed controls are on screen, for the outside-in tests:
// "<ms> <what> <json>" per line, the JSON mapping each key to [x, y, w, h, enabled, text].
// Off, and free, without the variable.

#include <QtCore/QString>

class QWidget;

namespace vantery::feedback {

// After the current events: the visible controls under `root` keyed "feedback-" or
// "settings-about-send-feedback".
void traceFeedbackKeys(QWidget *root, const QString &what);

}  // namespace vantery::feedback
