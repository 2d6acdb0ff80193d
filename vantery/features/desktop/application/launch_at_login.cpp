/*
 * Reads and switches launching at login through the desktop channel, and keeps the last answer as
 * a controller's state for display. The controller reads once when it is made and again after each
 * change, so its state is what the service reports, not what was asked for. Until a service is
 * provided, a no-op one stands in and reports the feature as unsupported.
 */
#include "vantery/features/desktop/application/launch_at_login.h"

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

namespace {
const QString kDesktopChannel = QStringLiteral("app.vantery/desktop");

// Where no desktop shell runs: nothing to switch.
class NoopLaunchAtLogin final : public LaunchAtLogin {
public:
    bool isSupported() const override { return false; }
    QCoro::Task<bool> isEnabled() override { co_return false; }
    QCoro::Task<void> setEnabled(bool) override { co_return; }
};
}  // namespace

QCoro::Task<bool> ChannelLaunchAtLogin::isEnabled() {
    const MethodChannel channel(kDesktopChannel);
    auto asking = channel.invokeMethod(QStringLiteral("getLaunchAtLogin"));
    const QVariant answer = co_await std::move(asking);
    // A reply without a value counts as off.
    const bool on = answer.isValid() && answer.toBool();
    co_return on;
}

QCoro::Task<void> ChannelLaunchAtLogin::setEnabled(bool on) {
    const MethodChannel channel(kDesktopChannel);
    auto setting = channel.invokeMethod(QStringLiteral("setLaunchAtLogin"), on);
    co_await std::move(setting);
}

LaunchAtLoginController::LaunchAtLoginController(std::shared_ptr<LaunchAtLogin> service)
    : _service(std::move(service)) {
    // Not awaited: the read goes on by itself and holds its own pointers, so it can outlast the
    // controller.
    load(QPointer<LaunchAtLoginController>(this), _service);
}

QCoro::Task<void> LaunchAtLoginController::load(QPointer<LaunchAtLoginController> self,
                                                std::shared_ptr<LaunchAtLogin> service) {
    std::optional<bool> on;
    try {
        auto reading = service->isEnabled();
        on = co_await std::move(reading);
    } catch (...) {
        logSafe(QStringLiteral("launch at login: read"), std::current_exception());
    }
    // After a failed read the state stays as it was, rather than claiming "off".
    if (self && on) self->setState(on);
}

// Errors from the service are not caught here but reach the caller, and the state then keeps its
// old value.
QCoro::Task<void> LaunchAtLoginController::set(bool on) {
    QPointer<LaunchAtLoginController> self(this);
    std::shared_ptr<LaunchAtLogin> service = _service;
    auto setting = service->setEnabled(on);
    co_await std::move(setting);
    auto reading = service->isEnabled();
    // Asked again because a request may have no effect: with the no-op service, set(true) ends
    // with the state at false.
    const bool now = co_await std::move(reading);
    if (self) self->setState(now);
}

const Provider<std::shared_ptr<LaunchAtLogin>> launchAtLoginProvider(
    QStringLiteral("launchAtLoginProvider"),
    [](Ref &) -> std::shared_ptr<LaunchAtLogin> { return std::make_shared<NoopLaunchAtLogin>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<LaunchAtLoginController>> launchAtLoginEnabledProvider(
    QStringLiteral("launchAtLoginEnabledProvider"),
    [](Ref &ref) { return std::make_shared<LaunchAtLoginController>(ref.watch(launchAtLoginProvider)); });

}  // namespace vantery
