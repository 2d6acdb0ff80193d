/*
 * Decides from role and channel scope who may turn a project on or restore it, and joins names
 * with localized patterns; it keeps no state.
 */
#include "vantery/features/projects/application/project_menu_rules.h"

#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

bool canTurnOnProject(bool orgWide, std::optional<OrgRole> role) {
    if (!role || *role == OrgRole::guest) return false;
    if (*role == OrgRole::owner || *role == OrgRole::admin) return true;
    return !orgWide;
}

bool canRestoreProject(bool someoneElseCanRestore, bool isProjectAdmin, bool orgWide, std::optional<OrgRole> role) {
    if (role == OrgRole::owner || role == OrgRole::admin || isProjectAdmin) return true;
    // Owners and admins have passed already, so this turns away just those who depend on the
    // fallback rule.
    if (someoneElseCanRestore) return false;
    return canTurnOnProject(orgWide, role);
}

QString joinNames(const AppLocalizations &texts, const QStringList &names) {
    if (names.isEmpty()) return texts.projectEnableListNone();
    if (names.size() == 1) return names.first();
    QString rest = texts.formatListTwo(names[names.size() - 2], names.last());
    // Builds from the end: for a, b, c, d it starts with "c and d", then puts b and finally a in
    // front. With two names `i` starts at -1 and the loop is skipped.
    for (qsizetype i = names.size() - 3; i >= 0; --i) rest = texts.formatListMiddle(names[i], rest);
    return rest;
}

}  // namespace vantery::projects
