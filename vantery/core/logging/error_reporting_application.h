#pragma once

#include <QtWidgets/QApplication>

namespace vantery {

// The application object to create at start-up: an exception that escapes an event
// handler becomes a framework error (logged, and reported once crash reporting runs)
// instead of unwinding through the event loop.
class ErrorReportingApplication : public QApplication {
    Q_OBJECT
public:
    ErrorReportingApplication(int &argc, char **argv) : QApplication(argc, argv) {}
    bool notify(QObject *receiver, QEvent *event) override;
};

}  // namespace vantery
