/*
 * Shows the phone hold as one switch row and sends each click to the controller that
 * phoneHoldProvider hands out. The subscription made in the constructor runs at once and again for
 * a replaced controller; it moves the changed signal over and calls refresh(), which alone decides
 * between the row and the error view. A click starts change(), which waits for the write and then
 * calls refresh() again, so the switch ends on the controller's value whether the write went
 * through or failed.
 */
#include "vantery/features/settings/presentation/phone_hold_setting.h"

#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/link_previews/presentation/link_preview_settings_views.h"
#include "vantery/features/settings/application/phone_hold.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

PhoneHoldSetting::PhoneHoldSetting(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("phone-hold-setting"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _row = new SettingsRow(QStringLiteral("phone-hold"), t.pushHoldTitle(), this);
    _row->setIcon(QStringLiteral("phone-lock"));
    _row->setSubtitle(t.pushHoldSubtitle());
    auto *button = new SwitchButton;
    button->setObjectName(QStringLiteral("phone-hold-switch"));
    button->setAccessibleName(t.pushHoldTitle());
    _switch = button;
    _row->setTrailing(button);
    column->addWidget(_row);
    // Qt emits clicked for a press or click(), but not for setChecked(), so refresh() can move the
    // switch without starting another write.
    connect(button, &QAbstractButton::clicked, this, [this](bool on) { change(QPointer<PhoneHoldSetting>(this), on); });
    _watch = _container.listen<std::shared_ptr<PhoneHoldController>>(
        phoneHoldProvider,
        [this](const std::shared_ptr<PhoneHoldController> &c) {
            // A replaced controller may still be alive; without this it would go on calling
            // refresh() next to the new one.
            disconnect(_changed);
            _changed = connect(c.get(), &ControllerBase::changed, this, &PhoneHoldSetting::refresh);
            refresh();
        },
        true);
}

void PhoneHoldSetting::refresh() {
    const AsyncValue<bool> state = _container.read(phoneHoldProvider)->state();
    // An error beside a known value keeps the switch on screen, as there is still something true
    // to show; the error view is for a load that gave nothing.
    if (state.hasError() && !state.value) {
        if (!_error) {
            ProviderContainer *c = &_container;
            _error = new ErrorView(
                state.error, [c] { c->invalidate(phoneHoldProvider); }, this);
            layout()->addWidget(_error);
        }
        _row->hide();
        return;
    }
    if (_error) {
        discardLater(_error);
        // Set to null so that a later failure builds a new view with its own error; the check
        // above builds one only while this is null.
        _error = nullptr;
    }
    _row->show();
    // While loading the switch shows the server's default, on, and waits.
    _switch->setChecked(state.value.value_or(true));
    _switch->setEnabled(state.value.has_value());
}

// Static with a QPointer because the coroutine can resume after the widget is gone: self is used
// freely up to the first co_await and tested after it. The shared_ptr keeps the controller alive
// through the wait.
QCoro::Task<void> PhoneHoldSetting::change(QPointer<PhoneHoldSetting> self, bool hold) {
    std::shared_ptr<PhoneHoldController> controller = self->_container.read(phoneHoldProvider);
    try {
        auto setting = controller->set(hold);
        co_await std::move(setting);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
    if (self) self->refresh();
}

}  // namespace vantery
