// The organisation database's schema entities in creation order. Each table is followed by
// its indexes; each trigger comes after every table it reads or writes.
#include "vantery/core/local_db/schema/org_database.h"

#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/outbox_tables.h"
#include "vantery/core/local_db/schema/pages_tables.h"
#include "vantery/core/local_db/schema/schedules_tables.h"
#include "vantery/core/local_db/schema/search_tables.h"
#include "vantery/core/local_db/schema/sync_state_tables.h"

namespace vantery::local_db {

std::vector<const SchemaEntity *> OrgDatabase::allSchemaEntities() const {
    // Work item, project and chat tables, and the search triggers on them, join this list
    // with their declarations.
    return {
        &workItemsSearch(),
        &workItemsSearchProjectIdx(),
        &workItemsFts(),
        &workItemsFtsInsert(),
        &workItemsFtsDelete(),
        &workItemsFtsUpdate(),
        &pages(),
        &pagesTreeIdx(),
        &schedules(),
        &schedulesUserIdx(),
        &holidays(),
        &holidaysDatesIdx(),
        &outboxEntries(),
        &outboxStateIdx(),
        &outboxEntityIdx(),
        &outboxConversationIdx(),
        &messagesSearch(),
        &messagesSearchConversationIdx(),
        &messagesFts(),
        &messagesFtsInsert(),
        &messagesFtsDelete(),
        &messagesFtsUpdate(),
        &pagesSearch(),
        &pagesFts(),
        &pagesSearchInsert(),
        &pagesSearchUpdate(),
        &pagesSearchDelete(),
        &pagesFtsInsert(),
        &pagesFtsDelete(),
        &pagesFtsUpdate(),
        &syncState(),
        &outboxBlobs(),
        &pageDrafts(),
        &recentSearches(),
        &apps(),
        &appInstallations(),
        &appChannelMembers(),
        &appReactions(),
        &feedbackOrgs(),
        &feedbackItems(),
    };
}

}  // namespace vantery::local_db
