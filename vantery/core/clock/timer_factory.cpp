#include "vantery/core/clock/timer_factory.h"

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/providers/provider_container.h"

#include <QtCore/QObject>
#include <QtCore/QTimer>

namespace vantery {

namespace {
class QtTimer final : public Timer {
public:
    QtTimer(std::chrono::milliseconds ms, bool repeat, std::function<void()> callback) {
        _timer.setSingleShot(!repeat);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [cb = std::move(callback)] { cb(); });
        _timer.start(ms);
    }
    void cancel() override { _timer.stop(); }
    bool isActive() const override { return _timer.isActive(); }

private:
    QTimer _timer;
};

class DelaySignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};
}  // namespace

std::unique_ptr<Timer> QtTimerFactory::oneShot(std::chrono::milliseconds delay, std::function<void()> callback) {
    return std::make_unique<QtTimer>(delay, false, std::move(callback));
}

std::unique_ptr<Timer> QtTimerFactory::periodic(std::chrono::milliseconds interval, std::function<void()> callback) {
    return std::make_unique<QtTimer>(interval, true, std::move(callback));
}

std::shared_ptr<TimerFactory> systemTimerFactory() {
    static auto factory = std::make_shared<QtTimerFactory>();
    return factory;
}

const Provider<std::shared_ptr<TimerFactory>> timerFactoryProvider(
    QStringLiteral("timerFactoryProvider"), [](Ref &) { return systemTimerFactory(); }, ProviderLifetime::KeepAlive);

QCoro::Task<void> delayFor(TimerFactory &factory, std::chrono::milliseconds delay) {
    DelaySignal signal;
    auto timer = factory.oneShot(delay, [&signal] { Q_EMIT signal.fired(); });
    co_await nextSignal(&signal, &DelaySignal::fired);
}

}  // namespace vantery

#include "timer_factory.moc"
