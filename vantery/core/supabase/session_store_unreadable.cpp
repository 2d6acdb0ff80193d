/*
 * Exposes a single process-wide flag through a provider that drops its value whenever the flag
 * signals a change.
 */
#include "vantery/core/supabase/session_store_unreadable.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

SessionStoreUnreadableFlag &appSessionStoreUnreadable() {
    static SessionStoreUnreadableFlag flag;
    return flag;
}

const Provider<bool> sessionStoreUnreadableProvider(QStringLiteral("sessionStoreUnreadableProvider"), [](Ref &ref) {
    SessionStoreUnreadableFlag &flag = appSessionStoreUnreadable();
    Ref self = ref;
    auto connection = QObject::connect(&flag, &SessionStoreUnreadableFlag::changed, &flag,
                                       [self]() mutable { self.invalidateSelf(); });
    // The flag outlives a build, so its handler must be dropped here or it would stay connected.
    ref.onDispose([connection] { QObject::disconnect(connection); });
    return flag.value();
});

}  // namespace vantery
