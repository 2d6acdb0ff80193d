#include "vantery/main/display_loss.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <thread>

namespace vantery {

namespace {
// Never destroyed: the toolkit's messages come during the exit too.
struct DisplayWatch {
    QtMessageHandler previous = nullptr;
    std::function<void()> onLost;
    bool reported = false;
};
DisplayWatch &watch() {
    static auto *w = new DisplayWatch;
    return *w;
}

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    DisplayWatch &w = watch();
    // Logged first: the ending that follows may take a moment, and the line says why it runs.
    if (w.previous) w.previous(type, context, message);
    QCoreApplication *app = QCoreApplication::instance();
    if (w.reported || !w.onLost || !app || QThread::currentThread() != app->thread()) return;
    if (!isDisplayLossMessage(type, message)) return;
    w.reported = true;
    w.onLost();
}
}  // namespace

bool isDisplayLossMessage(QtMsgType type, const QString &message) {
    return (type == QtWarningMsg || type == QtCriticalMsg) &&
           message.startsWith(QLatin1String("The X11 connection broke"));
}

void watchDisplayLoss(std::function<void()> onLost) {
    DisplayWatch &w = watch();
    w.onLost = std::move(onLost);
    w.reported = false;
    w.previous = qInstallMessageHandler(&onQtMessage);
    if (w.previous == &onQtMessage) w.previous = nullptr;
}

bool deliverPostedUntil(const std::function<bool()> &done, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QCoreApplication::sendPostedEvents();
        if (done()) return true;
        // The database threads answer within milliseconds; between looks the processor is theirs.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vantery
