/*
 * Keeps one ending callback for the whole process and runs it on request, or quits the Qt event
 * loop when none is stored.
 */
#include "vantery/app/app_quit.h"

#include <QtCore/QCoreApplication>

#include "vantery/core/providers/provider_container.h"

namespace vantery {

namespace {
std::function<void()> &ending() {
    static std::function<void()> e;
    return e;
}
}  // namespace

void setAppEnding(std::function<void()> e) { ending() = std::move(e); }

void endApp() {
    // Works on a copy, so an ending that replaces the stored one does not destroy itself mid-run.
    if (const std::function<void()> e = ending()) {
        e();
    } else if (QCoreApplication::instance()) {
        QCoreApplication::quit();
    }
}

const Provider<std::function<void()>> appQuitProvider(QStringLiteral("appQuitProvider"), [](Ref &) {
    return std::function<void()>([] {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, &endApp, Qt::QueuedConnection);
        }
    });
});

}  // namespace vantery
