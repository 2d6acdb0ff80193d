#pragma once

// Turning a channel into a project: template, key, confirm; then the backend's enable and
// the new project loaded onto the device.

#include <QCoroTask>
#include <QtCore/QString>
#include <optional>

class QWidget;

#include "vantery/core/models/chat/display_text.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::projects {

// The new project's id, or none when the dialog was cancelled.
QCoro::Task<std::optional<QString>> showEnableProjectDialog(QWidget *context, ProviderContainer &container,
                                                            QString channelId, MemberText channelName, QString orgId);

}  // namespace vantery::projects
