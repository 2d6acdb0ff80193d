#include "vantery/features/desktop/application/desktop_shell.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

WindowDesktopShell::WindowDesktopShell(std::shared_ptr<ShellWindowOps> ops) : _ops(std::move(ops)) {}

WindowDesktopShell::~WindowDesktopShell() {
    if (_ops) {
        _ops->init(nullptr);
    }
}

QCoro::Task<void> WindowDesktopShell::init() {
    _ops->init(this);
    QCoro::Task<bool> visible = _ops->isVisible();
    _hidden = !(co_await std::move(visible));
}

QCoro::Task<void> WindowDesktopShell::showWindow() {
    QCoro::Task<void> show = _ops->show();
    co_await std::move(show);
    _hidden = false;
}

QCoro::Task<void> WindowDesktopShell::hideWindow() {
    QCoro::Task<void> hide = _ops->hide();
    co_await std::move(hide);
    _hidden = true;
}

const Provider<std::shared_ptr<DesktopShell>> desktopShellProvider(
    QStringLiteral("desktopShellProvider"),
    [](Ref &) -> std::shared_ptr<DesktopShell> { return std::make_shared<NoopDesktopShell>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
