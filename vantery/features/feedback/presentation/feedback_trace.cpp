/*
 * Passes the widget tree to the shared key tracer, together with the variable that switches it on
 * and a test of names.
 */
#include "vantery/features/feedback/presentation/feedback_trace.h"

#include "vantery/core/widgets/key_trace.h"

namespace vantery::feedback {

void traceFeedbackKeys(QWidget *root, const QString &what) {
    traceKeys(root, what, "VANTERY_FEEDBACK_TRACE", [](const QString &name) {
        return name.startsWith(QLatin1String("feedback-")) || name == QLatin1String("settings-about-send-feedback");
    });
}

}  // namespace vantery::feedback
