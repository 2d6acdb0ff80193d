/*
 * Decides from role, channel and user id whether pages may be edited or deleted, and words the
 * reason when they may not; the reason and deletion checks both start from canEdit().
 */
#include "vantery/features/pages/domain/page_access.h"

#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

QString readOnlyText(const AppLocalizations &l10n, PageReadOnlyReason reason) {
    switch (reason) {
    case PageReadOnlyReason::notMember:
        return l10n.pagesReadOnlyNotMember();
    case PageReadOnlyReason::guest:
        return l10n.pagesReadOnlyGuest();
    case PageReadOnlyReason::archived:
        return l10n.conversationsErrorArchived();
    }
    return l10n.pagesReadOnlyNotMember();
}

bool PageAccess::canEdit() const {
    return role != OrgRole::guest && conversation && !conversation->isDm() && !conversation->isArchived;
}

std::optional<PageReadOnlyReason> PageAccess::readOnlyReason() const {
    if (canEdit()) {
        return std::nullopt;
    }
    if (!conversation) {
        return PageReadOnlyReason::notMember;
    }
    if (role == OrgRole::guest) {
        return PageReadOnlyReason::guest;
    }
    if (conversation->isArchived) {
        return PageReadOnlyReason::archived;
    }
    // Reached by a non-guest when the unarchived conversation has isDm() true: editing is refused
    // without a reason, so an empty result does not prove that canEdit() holds.
    return std::nullopt;
}

bool PageAccess::canDelete(const PageSummary &page) const {
    if (!canEdit()) {
        return false;
    }
    // A page with no recorded creator can be deleted only by an owner or admin.
    return (page.createdBy && *page.createdBy == userId) || role == OrgRole::owner || role == OrgRole::admin;
}

}  // namespace vantery::pages
