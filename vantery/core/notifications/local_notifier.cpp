/*
 * Emits a clicked notification's payload through `tapped`, or holds the latest one for
 * `takeEarlyTap` while no slot is connected, and gives the provider a default notifier that shows
 * nothing.
 */
#include "vantery/core/notifications/local_notifier.h"

#include <QtCore/QMetaMethod>

#include "vantery/core/providers/provider_container.h"

namespace vantery {

void LocalNotifier::reportTap(const PushPayload &payload) {
    if (isSignalConnected(QMetaMethod::fromSignal(&LocalNotifier::tapped))) {
        // Otherwise `takeEarlyTap` could still return an older click after this one was handled.
        _earlyTap.reset();
        Q_EMIT tapped(payload);
    } else {
        _earlyTap = payload;
    }
}

const Provider<std::shared_ptr<LocalNotifier>> localNotifierProvider(QStringLiteral("localNotifierProvider"),
                                                                     [](Ref &) -> std::shared_ptr<LocalNotifier> {
                                                                         return std::make_shared<NoopLocalNotifier>();
                                                                     });

}  // namespace vantery
