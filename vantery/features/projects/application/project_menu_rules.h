#pragma once

// Who may turn a channel's project on and back on, and the one rule that joins names.

#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::projects {

// Owners and admins anywhere, members outside org-wide channels, never guests.
bool canTurnOnProject(bool orgWide, std::optional<OrgRole> role);
// Organisation owners and admins and project admins; otherwise only when nobody else can.
bool canRestoreProject(bool someoneElseCanRestore, bool isProjectAdmin, bool orgWide, std::optional<OrgRole> role);

// "None", "a", "a and b", "a, b and c".
QString joinNames(const AppLocalizations &texts, const QStringList &names);

}  // namespace vantery::projects
