#pragma once

// Mentions of agents in a message being written: another member's personal agent takes no
// direction from the writer; the composer says so instead of letting it look like a request.

#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"

namespace vantery::agents {

// The first mention link ("](mention:ID)") of the text that names a live personal agent whose
// owner is not `userId`; none when no mention does.
std::optional<OrgApp> otherPersonsAgentMentioned(const QString &text, const AppDirectory &directory, const QString &userId);

}  // namespace vantery::agents
