// The organisation database's schema entities in creation order. Each table is followed by
// its indexes; each trigger comes after every table it reads or writes.
#include "vantery/core/local_db/schema/org_database.h"

#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_core_tables.h"
#include "vantery/core/local_db/schema/outbox_tables.h"
#include "vantery/core/local_db/schema/pages_tables.h"
#include "vantery/core/local_db/schema/schedules_tables.h"
#include "vantery/core/local_db/schema/search_tables.h"
#include "vantery/core/local_db/schema/sync_state_tables.h"
#include "vantery/core/local_db/schema/work_tables.h"

namespace vantery::local_db {

std::vector<const SchemaEntity *> OrgDatabase::allSchemaEntities() const {
    return {
        // work item and project configuration tables with their indexes
        &workItems(),
        &workItemsRankIdx(),
        &workItemsCategoryIdx(),
        &workItemsAssigneeIdx(),
        &workItemsSprintIdx(),
        &workItemsParentIdx(),
        &workItemsReleaseIdx(),
        &workItemsNumberIdx(),
        &workItemsInitiativeIdx(),
        &workItemsListIdx(),
        &projects(),
        &projectsChannelIdx(),
        &projectKeys(),
        &projectKeysKeyIdx(),
        &projectKeysProjectIdx(),
        &projectAdmins(),
        &projectAdminsProjectIdx(),
        &projectTypes(),
        &projectTypesProjectIdx(),
        &workflows(),
        &workflowsProjectIdx(),
        &workflowStatuses(),
        &workflowStatusesWorkflowIdx(),
        &workflowStatusesProjectIdx(),
        &workflowTransitions(),
        &workflowTransitionsWorkflowIdx(),
        &boardColumns(),
        &boardColumnsProjectIdx(),
        &customFieldDefs(),
        &customFieldDefsProjectIdx(),
        &labels(),
        &labelsProjectIdx(),
        &workItemLinks(),
        &workItemLinksFromIdx(),
        &workItemLinksToIdx(),
        &workItemWatchers(),
        &workItemWatchersItemIdx(),
        &workItemPages(),
        &workItemPagesItemIdx(),
        &workItemPagesPageIdx(),
        &workItemAliases(),
        &workItemAliasesNumberIdx(),
        &workItemAliasesItemIdx(),
        &sprints(),
        &sprintsProjectIdx(),
        &releases(),
        &releasesProjectIdx(),
        &initiatives(),
        &initiativesRankIdx(),
        &savedFilters(),
        &savedFiltersProjectIdx(),
        &workInbox(),
        &workInboxUserIdx(),
        &userProjectSettings(),
        &projectUserSettingsProjectIdx(),
        &orgFeatures(),
        &orgFeaturesFeatureIdx(),
        // work item search
        &workItemsSearch(),
        &workItemsSearchProjectIdx(),
        &workSearchBuckets(),
        &workItemsFts(),
        &workItemsSearchInsert(),
        &workItemsSearchUpdate(),
        &workItemsSearchDelete(),
        &workItemsSearchProjectInsert(),
        &workItemsSearchProjectUpdate(),
        &workItemsFtsInsert(),
        &workItemsFtsDelete(),
        &workItemsFtsUpdate(),
        // work tables without indexes
        &workItemTypes(),
        &workDrafts(),
        &workScopeState(),
        // chat tables
        &messages(),
        &messagesHistoryIdx(),
        &messagesThreadIdx(),
        &messagesCreatedIdx(),
        &messagesMeetingIdx(),
        &messagesBroadcastOfIdx(),
        &messagesUnsyncedIdx(),
        &messagesFileIdx(),
        &messagesCardIdx(),
        &messagesSystemIdx(),
        &threadStates(),
        &threadStateConversationIdx(),
        &reactions(),
        &reactionsMessageIdx(),
        &reactionsConversationIdx(),
        &messagePins(),
        &messagePinsConversationIdx(),
        &conversationMembers(),
        &conversationMembersUserIdx(),
        &conversationState(),
        &conversationStateStateIdx(),
        &members(),
        &membersMemberIdx(),
        &files(),
        &filesConversationIdx(),
        // pages, schedules, holidays and the outbox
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
        // message search
        &messagesSearch(),
        &messagesSearchConversationIdx(),
        &messagesFts(),
        &messagesSearchInsert(),
        &messagesSearchUpdate(),
        &messagesSearchDelete(),
        &messagesFtsInsert(),
        &messagesFtsDelete(),
        &messagesFtsUpdate(),
        // page search
        &pagesSearch(),
        &pagesFts(),
        &pagesSearchInsert(),
        &pagesSearchUpdate(),
        &pagesSearchDelete(),
        &pagesFtsInsert(),
        &pagesFtsDelete(),
        &pagesFtsUpdate(),
        // tables without indexes
        &org(),
        &conversations(),
        &cardResponses(),
        &syncState(),
        &scopeState(),
        &outboxBlobs(),
        &drafts(),
        &editDrafts(),
        &pageDrafts(),
        &recentSearches(),
        &apps(),
        &appInstallations(),
        &appChannelMembers(),
        &appReactions(),
        &feedbackOrgs(),
        &feedbackItems(),
        &customEmojis(),
    };
}

namespace {
// Added last, as the messages table declares it: the upgraded table reads as a new one.
const SchemaEntity &messagesServiceCreatedAtColumn() {
    static const StoredStatementEntity column(EntityKind::table, QStringLiteral("messages.service_created_at"),
                                              QStringLiteral("ALTER TABLE messages ADD COLUMN service_created_at INTEGER"));
    return column;
}

const SchemaEntity &messagesCardBytesColumn() {
    static const StoredStatementEntity column(EntityKind::table, QStringLiteral("messages.card_bytes"),
                                              QStringLiteral("ALTER TABLE messages ADD COLUMN card_bytes INTEGER"));
    return column;
}
}  // namespace

std::vector<GeneratedDatabase::SchemaUpgrade> OrgDatabase::schemaUpgrades() const {
    return {
        // The evictor finds the messages a pending write still needs without reading every row.
        {1, 780433390, {&messagesUnsyncedIdx()}},
        // A project's items are listed from one index, without a lookup of each row.
        {2, 12171413, {&workItemsListIdx()}},
        // A message keeps the service's own time beside its placement at arrival.
        {3, 583190259, {&messagesServiceCreatedAtColumn()}},
        // A message keeps its card's size, measured once as it is stored.
        {4, 914307662, {&messagesCardBytesColumn()}},
        // The waiting cards and the system lines are read from indexes of their own, not every message.
        {5, 402719158, {&messagesCardIdx(), &messagesSystemIdx()}},
        // An edit of a sent message typed in a composer is kept on the device until it is sent or let go.
        {6, 2093554801, {&editDrafts()}},
    };
}

}  // namespace vantery::local_db
