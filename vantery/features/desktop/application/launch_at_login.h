#pragma once

#include <QCoroTask>
#include <QtCore/QPointer>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

// Starting the app when the user signs in to the desktop.
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    virtual bool isSupported() const = 0;
    virtual QCoro::Task<bool> isEnabled() = 0;
    virtual QCoro::Task<void> setEnabled(bool on) = 0;
};

// Over "getLaunchAtLogin" and "setLaunchAtLogin" of the "app.vantery/desktop" channel; the
// executable answers them (on Linux with an autostart entry). No answer counts as off.
class ChannelLaunchAtLogin final : public LaunchAtLogin {
public:
    bool isSupported() const override { return true; }
    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<void> setEnabled(bool on) override;
};

// Whether launch at login is on, as the system reports it: none until first read.
class LaunchAtLoginController : public Controller<std::optional<bool>> {
    Q_OBJECT
public:
    explicit LaunchAtLoginController(std::shared_ptr<LaunchAtLogin> service);
    const std::shared_ptr<LaunchAtLogin> &service() const { return _service; }
    // Asks for `on`, then takes what the system reports afterwards. Errors pass to the caller.
    QCoro::Task<void> set(bool on);

private:
    static QCoro::Task<void> load(QPointer<LaunchAtLoginController> self, std::shared_ptr<LaunchAtLogin> service);
    std::shared_ptr<LaunchAtLogin> _service;
};

// The service: by default one that cannot start the app with the session (off, unsupported);
// the desktop bootstrap puts the channel's in its place.
extern const Provider<std::shared_ptr<LaunchAtLogin>> launchAtLoginProvider;
extern const Provider<std::shared_ptr<LaunchAtLoginController>> launchAtLoginEnabledProvider;

}  // namespace vantery
