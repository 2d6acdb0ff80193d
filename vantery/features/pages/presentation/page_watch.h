/*
 * Collapses many change notices into one call of a refresh callback, through a single-shot timer
 * of zero interval. controller() and value() subscribe to providers and lead into schedule(),
 * which arms the timer; settle() runs an armed call early. The owner is the QObject parent, so
 * this object and its subscriptions go with it.
 */
#pragma once

// A screen's one redraw for many sources: every provider and controller it follows asks for
// it, and it runs once after the current events.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::pages {

class PageRefresh final : public QObject {
public:
    PageRefresh(QObject *owner, std::function<void()> refresh) : QObject(owner), refresh_(std::move(refresh)) {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { refresh_(); });
    }
    // Starting an active timer restarts it, so ten calls in one turn still give one timeout.
    void schedule() { timer_.start(); }
    // Runs the pending redraw now, if any.
    void settle() {
        if (timer_.isActive()) {
            // Stopped first, so the same request does not run the callback a second time from the
            // event loop.
            timer_.stop();
            refresh_();
        }
    }

    template <class C>
    void controller(ProviderContainer &container, const Provider<std::shared_ptr<C>> &provider) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        subs_.push_back(container.listen<std::shared_ptr<C>>(
            provider,
            [this, connection](const std::shared_ptr<C> &c) {
                // The previous controller is let go first; otherwise a replaced one would go on
                // scheduling redraws. A default connection, as on the first call, disconnects to
                // no effect.
                QObject::disconnect(*connection);
                if (c) *connection = connect(c.get(), &ControllerBase::changed, this, [this] { schedule(); });
                schedule();
            },
            true));
        connections_.push_back(connection);
    }

    template <class T>
    void value(ProviderContainer &container, const Provider<T> &provider) {
        subs_.push_back(container.listen<T>(provider, [this](const T &) { schedule(); }, false));
    }

    ~PageRefresh() override {
        for (auto &c : connections_) QObject::disconnect(*c);
    }

private:
    std::function<void()> refresh_;
    QTimer timer_;
    std::vector<ProviderSubscription> subs_;
    std::vector<std::shared_ptr<QMetaObject::Connection>> connections_;
};

}  // namespace vantery::pages
