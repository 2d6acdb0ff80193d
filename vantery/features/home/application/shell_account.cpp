/*
 * Finds the membership with the current id; no id, or one not in the list, gives none.
 */
#include "vantery/features/home/application/shell_account.h"

namespace vantery {

std::optional<OrgMembership> ShellAccount::currentOrg() const {
    const auto id = currentOrgId();
    if (!id) return std::nullopt;
    for (const OrgMembership &m : orgs()) {
        if (m.orgId == *id) return m;
    }
    return std::nullopt;
}

}  // namespace vantery
