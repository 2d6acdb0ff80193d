/*
 * Builds the remote-control part of a settings page: a bold title and a wrapped line naming the
 * stop hot key. Everything happens once, in the constructor. On a device that cannot host, the
 * section hides itself and creates no labels.
 */
#include "vantery/features/remote_control/presentation/remote_control_settings.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/remote_control/application/remote_control_overlay.h"
#include "vantery/features/remote_control/host/remote_input_host.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::remote_control {

RemoteControlSettingsSection::RemoteControlSettingsSection(ProviderContainer &container, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("rc-settings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(8);
    // A device that cannot host (Wayland, no XTEST) has nothing to set here.
    if (!remote_input::RemoteInputHost::isSupported()) {
        // The named, empty section still exists after this return, so code that looks for child
        // labels must expect none here.
        hide();
        return;
    }
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *title = new QLabel(t.remoteControlSettingsTitle(), this);
    title->setObjectName(QStringLiteral("rc-settings-title"));
    QFont heading = title->font();
    heading.setBold(true);
    // Scaling the label's own size keeps the title in proportion to the font in use: 10 pt becomes
    // 11.5 pt.
    heading.setPointSizeF(heading.pointSizeF() * 1.15);
    title->setFont(heading);
    title->setAccessibleName(title->text());
    column->addWidget(title);
    auto *setting = new QWidget(this);
    setting->setObjectName(QStringLiteral("rc-settings-hotkey-setting"));
    auto *row = new QVBoxLayout(setting);
    row->setContentsMargins(0, 0, 0, 0);
    // The chord is read once and turned into text, and nothing in this class updates the label
    // afterwards.
    const std::shared_ptr<RevokeHotkey> hotkey = container.read(revokeHotkeyProvider);
    auto *chord = new QLabel(t.remoteControlSettingsHotkey(remoteControlChord(*hotkey)), setting);
    chord->setObjectName(QStringLiteral("rc-settings-hotkey"));
    chord->setWordWrap(true);
    row->addWidget(chord);
    column->addWidget(setting);
}

}  // namespace vantery::remote_control
