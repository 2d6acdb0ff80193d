/*
 * Offers the three push preview levels as radio buttons that mirror the state of the controller
 * from pushPreviewProvider. The subscription runs once during construction and again for a
 * replaced controller, and each time the changed signal is tied to refresh(). That method sets all
 * buttons from the state, or swaps them for an error view with a retry when loading gave no value.
 * A click goes to choose(), which resets the buttons, waits for the write and refreshes once more.
 */
#include "vantery/features/settings/presentation/push_preview_setting.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/profiles/application/profile_controller.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

PushPreviewSetting::PushPreviewSetting(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    installLocaleScope(this, container);
    const AppLocalizations t = AppLocalizations::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _choices = new QWidget(this);
    _choices->setObjectName(QStringLiteral("push-preview"));
    auto *choices = new QVBoxLayout(_choices);
    choices->setContentsMargins(16, 4, 16, 4);
    auto *group = new QButtonGroup(this);
    const struct {
        PushPreview value;
        QString title;
        QString line;
    } rows[] = {{PushPreview::full, t.profilePreviewFull(), t.profilePreviewFullDescription()},
                {PushPreview::sender, t.profilePreviewSender(), t.profilePreviewSenderDescription()},
                {PushPreview::none, t.profilePreviewNone(), t.profilePreviewNoneDescription()}};
    for (const auto &r : rows) {
        auto *radio = new QRadioButton(r.title, _choices);
        // The name is also the key by which refresh() finds the button to check, so both places
        // must build it from the same prefix and wireName().
        radio->setObjectName(QStringLiteral("push-preview-") + wireName(r.value));
        group->addButton(radio, int(r.value));
        choices->addWidget(radio);
        QLabel *line = bodyText(r.line, _choices, false, true);
        line->setContentsMargins(26, 0, 0, 6);
        choices->addWidget(line);
        _radios << radio;
        // The click handler takes this copy by value, since the rows array ends with the
        // constructor.
        const PushPreview value = r.value;
        connect(radio, &QRadioButton::clicked, this,
                [this, value] { choose(QPointer<PushPreviewSetting>(this), value); });
    }
    group->setExclusive(false);  // none selected while loading; one at a time by refresh()
    column->addWidget(_choices);
    _watch = _container.listen<std::shared_ptr<PushPreviewController>>(
        pushPreviewProvider,
        [this](const std::shared_ptr<PushPreviewController> &c) {
            // Cut first, so that a controller which has been replaced but is still alive no longer
            // drives the buttons.
            disconnect(_changed);
            _changed = connect(c.get(), &ControllerBase::changed, this, &PushPreviewSetting::refresh);
            refresh();
        },
        true);
}

void PushPreviewSetting::refresh() {
    const AsyncValue<PushPreview> state = _container.read(pushPreviewProvider)->state();
    // With a value at hand an error leaves the choices visible; choose() reports a failed write as
    // a toast instead.
    if (state.hasError() && !state.value) {
        if (!_error) {
            ProviderContainer *c = &_container;
            _error = new ErrorView(
                state.error, [c] { c->invalidate(pushPreviewProvider); }, this);
            layout()->addWidget(_error);
        }
        _choices->hide();
        return;
    }
    if (_error) {
        discardLater(_error);
        _error = nullptr;
    }
    _choices->show();
    for (QRadioButton *radio : _radios) {
        radio->setEnabled(state.value.has_value());
        // With sender as the value, the one button whose name ends in wireName(sender) is checked
        // and the other two are cleared; without a value all three are cleared and disabled.
        radio->setChecked(state.value &&
                          radio->objectName() == QStringLiteral("push-preview-") + wireName(*state.value));
    }
}

QCoro::Task<void> PushPreviewSetting::choose(QPointer<PushPreviewSetting> self, PushPreview value) {
    std::shared_ptr<PushPreviewController> controller = self->_container.read(pushPreviewProvider);
    // The group is not exclusive, so the click has left the new button checked beside the old one,
    // or has unchecked the current one. Refreshing before the write goes back to the controller's
    // value; the new choice shows once the state carries it.
    self->refresh();
    try {
        co_await controller->set(value);
    } catch (...) {
        // The page may have closed during the wait, which empties the QPointer; the write itself
        // is not tied to the widget.
        if (self) {
            showErrorToast(self, std::current_exception());
        }
    }
    if (self) {
        self->refresh();
    }
}

}  // namespace vantery
