/*
 * Holds the tables that tell the row mapper how each kind of work row from the server becomes a
 * local row. Each constant joins a local table schema, the work time rule, a list of time keys and
 * the fields to read, where a field has a server key, a read kind and a required or optional mark.
 * There is no logic here, so a column change in a table schema has to be matched by hand in its
 * field list. The constants are built at program start in the order written, so the helpers and
 * the shared key list have to stay above them.
 */
#include "vantery/core/local_db/mappers/work_mappers.h"

#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/org_core_tables.h"
#include "vantery/core/local_db/schema/work_tables.h"

namespace vantery::local_db {

namespace {
using R = ServerRead;
// Columns most work tables share.
ServerField id() { return required("id", R::string); }
// Optional in the shared form; orgFeatureFromServer declares its own required org_id instead of
// using this.
ServerField orgId() { return optional("org_id", R::string); }
ServerField createdAt() { return optional("created_at", R::micros); }
// Not part of every mapping: keys, admins, links, pages, aliases, inbox rows and features do not
// read it.
ServerField updatedAt() { return optional("updated_at", R::micros); }
// Has to be defined before the mappings that use it, because objects in one source file are
// initialized from top to bottom. Used where created_at is the only time key to list; three
// mappings write out a longer list.
const std::vector<const char *> kCreated{"created_at"};
}  // namespace

// template_key and template_version are both optional and nothing here ties them together, so one
// may be present without the other. estimate_values is the one list of numbers in these mappings,
// while estimate_scale beside it is required.
const ServerRowMapping projectFromServer{
    &$ProjectsTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("channel_id", R::string), required("key", R::string), optional("template_key", R::string),
     optional("template_version", R::integer), required("sprints_enabled", R::boolean),
     required("releases_enabled", R::boolean), required("calendar_enabled", R::boolean),
     required("estimate_scale", R::string), optional("estimate_values", R::realList),
     required("sprint_length_days", R::integer), required("board_done_days", R::integer),
     optional("default_type_id", R::string), required("time_zone", R::string), optional("created_by", R::string),
     optional("archived_at", R::micros), createdAt(), updatedAt()}};

// A key row may come without a project and may be one that is no longer current, so finding a row
// for a key does not by itself give a live project. Its time key list adds retired_at, which is
// also read below as an optional time.
const ServerRowMapping projectKeyFromServer{
    &$ProjectKeysTable::tableSchema,
    ServerTimeRule::work,
    {"created_at", "retired_at"},
    {id(), orgId(), required("key", R::string), required("kind", R::string), optional("project_id", R::string),
     required("is_current", R::boolean), createdAt(), optional("retired_at", R::micros)}};

// One row joins one user to one project. There is no updated_at, so code that compares rows by
// change time cannot use this table.
const ServerRowMapping projectAdminFromServer{
    &$ProjectAdminsTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), required("user_id", R::string),
     optional("granted_by", R::string), createdAt()}};

// name and system_key are both optional and the mapping does not insist on either, so code that
// shows a type has to cope with a row lacking a name. The row carries no project_id;
// projectTypeFromServer makes that link.
const ServerRowMapping workItemTypeFromServer{
    &$WorkItemTypesTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), optional("system_key", R::string), optional("name", R::string), optional("icon", R::string),
     optional("color", R::string), required("level", R::string), optional("created_by", R::string),
     optional("archived_at", R::micros), required("position", R::integer), createdAt(), updatedAt()}};

// Ties a type to a project and to the workflow it uses there, so all three ids are required. The
// position here is separate from the position on the type itself.
const ServerRowMapping projectTypeFromServer{
    &$ProjectTypesTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), required("type_id", R::string),
     required("workflow_id", R::string), required("position", R::integer), createdAt(), updatedAt()}};

// Holds only the workflow's own settings. Its statuses and transitions arrive as rows of their own
// that point back through workflow_id, so a workflow may be stored before or after them.
const ServerRowMapping workflowFromServer{
    &$WorkflowsTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), optional("name", R::string), optional("system_key", R::string),
     required("restrict_transitions", R::boolean), createdAt(), updatedAt()}};

// category is required while name, system_key and board_column_id are not, so category is the
// value that can be counted on. A status may have no board column. archived_at is an ordinary
// column: an archived status is still mapped.
const ServerRowMapping workflowStatusFromServer{
    &$WorkflowStatusesTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), required("workflow_id", R::string),
     optional("system_key", R::string), optional("name", R::string), required("category", R::string),
     optional("color", R::string), required("position", R::integer), required("is_initial", R::boolean),
     optional("board_column_id", R::string), optional("archived_at", R::micros), createdAt(), updatedAt()}};

// Only the target status is required; a row without from_status_id is accepted, so lookups by
// source status have to allow for its absence. project_id is optional too, unlike on workflows and
// statuses, which makes workflow_id the dependable link.
const ServerRowMapping workflowTransitionFromServer{
    &$WorkflowTransitionsTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), optional("project_id", R::string), required("workflow_id", R::string),
     optional("from_status_id", R::string), required("to_status_id", R::string),
     optional("required_fields", R::stringList), required("admins_only", R::boolean), createdAt(), updatedAt()}};

// wip_limit is optional, so a missing limit has to stay distinct from a limit of 0.
const ServerRowMapping boardColumnFromServer{
    &$BoardColumnsTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), optional("name", R::string), optional("system_key", R::string),
     required("position", R::integer), optional("wip_limit", R::integer), createdAt(), updatedAt()}};

// type_ids is the only field here with the OrNull list read, whereas options uses the OrEmpty one.
// Swapping either read kind would change what an absent list turns into for the code that reads
// the column.
const ServerRowMapping customFieldDefFromServer{
    &$CustomFieldDefsTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), optional("name", R::string), optional("system_key", R::string),
     required("kind", R::string), optional("options", R::jsonListOrEmpty), optional("type_ids", R::stringListOrNull),
     required("required_on_create", R::boolean), required("position", R::integer), optional("archived_at", R::micros),
     createdAt(), updatedAt()}};

// Unlike types, statuses and board columns, a label has no system_key, and its name is required.
const ServerRowMapping labelFromServer{&$LabelsTable::tableSchema,
                                       ServerTimeRule::work,
                                       kCreated,
                                       {id(), orgId(), required("project_id", R::string), required("name", R::string),
                                        optional("color", R::string), createdAt(), updatedAt()}};

// start_date and due_date are read as text because they are calendar days: parseTimestampMicros
// would turn a bare date into local midnight, a different instant on each device zone. The _at
// fields are instants and use micros. Only created_at is in the time key list, although several
// other times are read. number, type_id and status_id are optional, but status_category is
// required, so grouping by category works without the status row. A row with deleted_at set is
// mapped like the others, so readers have to test that column.
const ServerRowMapping workItemFromServer{&$WorkItemsTable::tableSchema,
                                          ServerTimeRule::work,
                                          kCreated,
                                          {id(),
                                           orgId(),
                                           required("project_id", R::string),
                                           optional("number", R::integer),
                                           optional("type_id", R::string),
                                           optional("status_id", R::string),
                                           required("status_category", R::string),
                                           optional("parent_id", R::string),
                                           optional("initiative_id", R::string),
                                           required("title", R::string),
                                           optional("description", R::string),
                                           required("description_version", R::integer),
                                           required("priority", R::string),
                                           optional("assignee_id", R::string),
                                           optional("assignee_agent_app_id", R::string),
                                           optional("reporter_id", R::string),
                                           optional("start_date", R::string),
                                           optional("due_date", R::string),
                                           optional("estimate", R::real),
                                           optional("sprint_id", R::string),
                                           optional("fix_release_id", R::string),
                                           optional("label_ids", R::stringList),
                                           optional("needs", R::stringList),
                                           required("rank", R::string),
                                           optional("custom", R::jsonMapOrEmpty),
                                           optional("source_message_id", R::string),
                                           optional("thread_root_id", R::string),
                                           required("version", R::integer),
                                           optional("started_at", R::micros),
                                           optional("completed_at", R::micros),
                                           optional("canceled_at", R::micros),
                                           createdAt(),
                                           updatedAt(),
                                           optional("deleted_at", R::micros),
                                           optional("deleted_by", R::string)}};

// The two ends are stored under separate keys, so a link has a direction; finding the links of an
// item means looking at both columns.
const ServerRowMapping workItemLinkFromServer{
    &$WorkItemLinksTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("from_item_id", R::string), required("to_item_id", R::string), required("kind", R::string),
     optional("created_by", R::string), createdAt()}};

// watching is a required flag of its own, so a row can exist for a user who is not watching.
// Counting rows is not the same as counting watchers.
const ServerRowMapping workItemWatcherFromServer{
    &$WorkItemWatchersTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("work_item_id", R::string), required("user_id", R::string), required("reason", R::string),
     required("watching", R::boolean), createdAt(), updatedAt()}};

// Carries ids only; the title and text of the page are not part of this row.
const ServerRowMapping workItemPageFromServer{
    &$WorkItemPagesTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("work_item_id", R::string), required("page_id", R::string),
     optional("created_by", R::string), createdAt()}};

// number is required here though it is optional on the work item itself: an alias is found by its
// project and number, and leads to the item through work_item_id.
const ServerRowMapping workItemAliasFromServer{
    &$WorkItemAliasesTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), required("number", R::integer),
     required("work_item_id", R::string), optional("alias_keys", R::stringList), createdAt()}};

// The device column is plain text: the compact JSON of the map, an empty map for null.
const ServerRowMapping feedbackItemFromServer{
    &$FeedbackItemsTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("work_item_id", R::string), optional("reporter_name", R::string),
     required("org_name", R::string), required("org_label", R::string), required("kind", R::string),
     required("severity", R::string), optional("device", R::jsonMapOrEmpty), required("plus_ones", R::integer),
     required("state", R::string), createdAt(), updatedAt()}};

// starts_on and ends_on are calendar days kept as text, while started_at and completed_at are
// instants. The two pairs are independent, so a sprint can have planned days and no actual start.
const ServerRowMapping sprintFromServer{
    &$SprintsTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), optional("number", R::integer), required("name", R::string),
     optional("goal", R::string), optional("starts_on", R::string), optional("ends_on", R::string),
     required("state", R::string), optional("started_at", R::micros), optional("completed_at", R::micros),
     optional("completed_by", R::string), optional("created_by", R::string), createdAt(), updatedAt()}};

// The planned days are text and released_at is an instant, as for sprints. notes_page_id and
// notes_version are separate optional fields, so neither implies the other.
const ServerRowMapping releaseFromServer{
    &$ReleasesTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), required("name", R::string), optional("description", R::string),
     optional("start_date", R::string), optional("target_date", R::string), required("status", R::string),
     optional("released_at", R::micros), optional("notes_page_id", R::string), optional("notes_version", R::integer),
     optional("created_by", R::string), createdAt(), updatedAt()}};

// Has no project_id: work items point to an initiative through their own initiative_id. rank is
// text, unlike the integer position of types and columns, so the two are not interchangeable as
// sort keys.
const ServerRowMapping initiativeFromServer{
    &$InitiativesTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), optional("number", R::integer), required("name", R::string), optional("description", R::string),
     optional("owner_id", R::string), required("status", R::string), optional("start_date", R::string),
     optional("target_date", R::string), optional("color", R::string), required("rank", R::string),
     required("version", R::integer), optional("created_by", R::string), optional("archived_at", R::micros),
     createdAt(), updatedAt()}};

// filter and view use different read kinds: filter takes the OrEmpty form and view the plain map,
// so code that reads view cannot assume the same result when the key is absent.
const ServerRowMapping savedFilterFromServer{
    &$SavedFiltersTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), optional("owner_id", R::string), required("name", R::string), optional("project_id", R::string),
     optional("filter", R::jsonMapOrEmpty), optional("view", R::jsonMap), required("shared", R::boolean), createdAt(),
     updatedAt()}};

// Lists read_at as a time key next to created_at. user_id and event are required, but project,
// work item and actor may each be missing, so an entry has to be displayable without them.
const ServerRowMapping workInboxFromServer{
    &$WorkInboxTable::tableSchema,
    ServerTimeRule::work,
    {"created_at", "read_at"},
    {id(), orgId(), required("user_id", R::string), optional("project_id", R::string),
     optional("work_item_id", R::string), required("event", R::string), optional("actor_id", R::string),
     optional("detail", R::jsonMap), createdAt(), optional("read_at", R::micros), optional("via_agent", R::string)}};

// The table class name has its words in another order than this constant; both concern one user's
// notify setting in one project.
const ServerRowMapping projectUserSettingFromServer{
    &$UserProjectSettingsTable::tableSchema,
    ServerTimeRule::work,
    kCreated,
    {id(), orgId(), required("project_id", R::string), required("user_id", R::string), required("notify", R::string),
     createdAt(), updatedAt()}};

// enabled_at is optional, so a row may be present without a time of enabling.
const ServerRowMapping orgFeatureFromServer{
    &$OrgFeaturesTable::tableSchema,
    ServerTimeRule::work,
    {"created_at", "enabled_at"},
    {id(), required("org_id", R::string), required("feature", R::string), optional("enabled_at", R::micros)}};

}  // namespace vantery::local_db
