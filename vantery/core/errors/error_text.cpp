#include "vantery/core/errors/error_text.h"

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

QString orgReadOnlyText(const AppLocalizations &l10n, bool isAdmin) {
    return errorKeyText(l10n, isAdmin ? ErrorTextKey::OrgReadOnlyAdmin : ErrorTextKey::OrgReadOnlyMember);
}

namespace {
bool currentUserIsAdmin(ProviderContainer *container) {
    if (!container) {
        return false;
    }
    try {
        const std::optional<OrgMembership> membership = container->read(currentOrgProvider);
        return membership && (membership->role == OrgRole::owner || membership->role == OrgRole::admin);
    } catch (...) {
        return false;  // a failed read counts as not admin
    }
}
}  // namespace

QString L10nContext::errorText(const std::exception_ptr &error) const {
    if (isOrgReadOnlyError(error)) {
        return orgReadOnlyText(_l10n, currentUserIsAdmin(_container));
    }
    return AppException::from(error)->messageIn(_l10n);
}

}  // namespace vantery
