/*
 * Passes each Qt event delivery through deliverReportingErrors, so a throwing handler makes notify
 * return false.
 */
#include "vantery/core/logging/error_reporting_application.h"

#include "vantery/core/logging/crash_logging.h"

namespace vantery {

bool ErrorReportingApplication::notify(QObject *receiver, QEvent *event) {
    return deliverReportingErrors([&] { return QApplication::notify(receiver, event); });
}

}  // namespace vantery
