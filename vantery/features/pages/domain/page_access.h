#pragma once

// Whether the signed-in user may edit pages of a channel, may delete a page, and why pages
// are read-only when not. The backend enforces the same rules.

#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/conversations/domain/conversation.h"
#include "vantery/features/pages/domain/page_models.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::pages {

enum class PageReadOnlyReason { notMember, guest, archived };
QString readOnlyText(const AppLocalizations &l10n, PageReadOnlyReason reason);

struct PageAccess {
    OrgRole role = OrgRole::guest;                             // guest without a membership
    std::optional<conversations::Conversation> conversation;  // when a member channel
    QString userId;                                            // empty when signed out

    bool canEdit() const;
    // Not-member is told before the role.
    std::optional<PageReadOnlyReason> readOnlyReason() const;
    bool canDelete(const PageSummary &page) const;
};

}  // namespace vantery::pages
