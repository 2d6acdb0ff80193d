/*
 * Compares the kind of a conversation with the route its screen was opened on and queues the move
 * when they differ. The constructor subscribes and then checks the current value, so both a known
 * kind and a later one end in check().
 */
#include "vantery/app/kind_guard.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "vantery/app/app_router.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/location.h"

namespace vantery {

KindGuard::KindGuard(ProviderContainer &container, QString conversationId, bool directRoute, QObject *screen)
    : QObject(screen), _container(container), _id(std::move(conversationId)), _directRoute(directRoute) {
    setObjectName(QStringLiteral("kind-guard"));
    _sub = std::make_unique<ProviderSubscription>(container.listen<std::optional<bool>>(
        conversationIsDirectProvider(_id), [this](const std::optional<bool> &direct) { check(direct); }));
    check(container.read(conversationIsDirectProvider(_id)));
}

// Defined here because the header only forward-declares ProviderSubscription, which unique_ptr
// must see complete to delete.
KindGuard::~KindGuard() = default;

void KindGuard::check(const std::optional<bool> &direct) {
    if (_redirected || !direct || *direct == _directRoute) return;
    Router &router = _container.read(routerProvider)->router();
    Location location = Location::parse(router.currentLocation());
    const QString here = (_directRoute ? QStringLiteral("/dms/") : QStringLiteral("/conversations/")) + _id;
    // Only the path is compared, and the flag is still unset: a user who has gone elsewhere is
    // left alone.
    if (location.path != here) return;
    _redirected = true;
    const QString root = _directRoute ? QStringLiteral("/dms") : QStringLiteral("/conversations");
    // With `_directRoute` true and id c1, "/dms/c1?m=5" goes to "/dms", then
    // "/conversations/c1?m=5".
    location.path = (_directRoute ? QStringLiteral("/conversations/") : QStringLiteral("/dms/")) + _id;
    const QString target = location.toString();
    // The section root first, so the conversation opens in the other section's stack. The
    // router outlives this screen, which the first navigation replaces.
    QPointer<Router> guard(&router);
    QTimer::singleShot(0, &router, [guard, root, target] {
        if (!guard) return;
        guard->go(root);
        QTimer::singleShot(0, guard.data(), [guard, target] {
            if (guard) guard->go(target);
        });
    });
}

}  // namespace vantery
