#include "vantery/app/app_quit.h"

#include <QtCore/QCoreApplication>

#include "vantery/core/providers/provider_container.h"

namespace vantery {

const Provider<std::function<void()>> appQuitProvider(QStringLiteral("appQuitProvider"), [](Ref &) {
    return std::function<void()>([] {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    });
});

}  // namespace vantery
