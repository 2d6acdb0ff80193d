/*
 * Supplies the current time by two routes, a provider for services and an AppClock child object
 * for widgets, both falling back to systemNow.
 */
#include "vantery/core/clock/app_clock.h"

#include "vantery/core/providers/provider_container.h"

#include <QtWidgets/QWidget>

namespace vantery {

QDateTime systemNow() { return QDateTime::currentDateTime(); }

const Provider<NowFn> clockProvider(
    QStringLiteral("clockProvider"), [](Ref &) -> NowFn { return &systemNow; }, ProviderLifetime::KeepAlive);

AppClock *AppClock::install(QWidget *host, NowFn now) {
    // A host keeps at most one clock of its own, so a second install swaps the function and
    // returns the same object.
    if (auto *existing = host->findChild<AppClock *>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->setNow(std::move(now));
        return existing;
    }
    return new AppClock(std::move(now), host);
}

NowFn AppClock::of(const QObject *context) {
    for (const QObject *o = context; o; o = o->parent()) {
        if (auto *clock = o->findChild<AppClock *>(QString(), Qt::FindDirectChildrenOnly)) {
            return clock->_now;
        }
    }
    return &systemNow;
}

void AppClock::setNow(NowFn now) { _now = std::move(now); }

bool AppClock::updateShouldNotify(const NowFn &oldNow, const NowFn &newNow) {
    // target() gives null unless a plain function pointer is held; two wrappers of &systemNow
    // compare equal.
    auto *a = oldNow.target<QDateTime (*)()>();
    auto *b = newNow.target<QDateTime (*)()>();
    if (a && b) {
        return *a != *b;
    }
    // Closures cannot be compared: treat every new one as a change.
    return true;
}

}  // namespace vantery
