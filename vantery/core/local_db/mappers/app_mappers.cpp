/*
 * Declares, as data, how server rows become local rows; the code that reads them is mapServerRow.
 * Each mapping names its table, the keys the row's server time comes from with the rule for
 * choosing among them, and a reader for each column. A null in a `required` column leaves the
 * column out, while a null in an `optional` one is written as NULL, or as an empty list or map
 * where the reader has such a default. Keys the server did not send leave their columns out in
 * both cases.
 */
#include "vantery/core/local_db/mappers/app_mappers.h"

#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/messaging_tables.h"

namespace vantery::local_db {

namespace {
using R = ServerRead;
}

// Key order matters in the time list: with `updated_at` null and `created_at` 10 the server time
// is NULL, because the first key held decides even when it is null. Only a row without
// `updated_at` falls back to `created_at`.
const ServerRowMapping appFromServer{
    &$AppsTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "created_at"},
    {required("id", R::string), required("org_id", R::string), required("name", R::string),
     optional("description", R::string), optional("avatar_key", R::string), optional("created_by", R::string),
     optional("created_at", R::micros), optional("updated_at", R::micros), optional("disabled_at", R::micros),
     optional("deleted_at", R::micros), optional("platform_kind", R::string), required("kind", R::string),
     optional("mode", R::string), optional("owner_user_id", R::string), optional("directed_by", R::string)}};

// `scopes` accepts a list or the array text `{a,b}`, both stored as a JSON list; null is stored as
// `[]`.
const ServerRowMapping appInstallationFromServer{
    &$AppInstallationsTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "installed_at"},
    {required("id", R::string), required("org_id", R::string), required("app_id", R::string),
     required("status", R::string), required("channel_policy", R::string), optional("scopes", R::stringList),
     optional("installed_by", R::string), optional("installed_at", R::micros), optional("updated_at", R::micros)}};

// `added_at` is the only source of a server time here; a row sent without it brings none. `org_id`
// and `installation_id` may be null, but the conversation and app may not.
const ServerRowMapping appChannelMemberFromServer{
    &$AppChannelMembersTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"added_at"},
    {required("id", R::string), optional("org_id", R::string), required("conversation_id", R::string),
     optional("installation_id", R::string), required("app_id", R::string), optional("added_by", R::string),
     optional("added_at", R::micros)}};

// `custom_emoji_id` may be null, while `emoji` is required beside it.
const ServerRowMapping appReactionFromServer{
    &$AppReactionsTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"created_at"},
    {required("id", R::string), optional("org_id", R::string), required("conversation_id", R::string),
     required("message_id", R::string), required("app_id", R::string), required("emoji", R::string),
     optional("created_at", R::micros), optional("custom_emoji_id", R::string)}};

// `status_at` is stored but takes no part in the server time, so a status change moves that time
// only through `updated_at`.
const ServerRowMapping feedbackOrgFromServer{
    &$FeedbackOrgsTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "installed_at"},
    {required("id", R::string), required("org_id", R::string), optional("app_id", R::string),
     optional("installation_id", R::string), optional("channel_id", R::string), optional("form_message_id", R::string),
     optional("label_slug", R::string), required("status", R::string), optional("status_at", R::micros),
     optional("status_by", R::string), optional("installed_at", R::micros), optional("updated_at", R::micros)}};

// An answer is never NULL: null or a value that is not a map writes an empty map.
const ServerRowMapping cardResponseFromServer{
    &$CardResponsesTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "created_at"},
    {required("id", R::string), optional("org_id", R::string), required("conversation_id", R::string),
     required("message_id", R::string), required("user_id", R::string), optional("answer", R::jsonMapOrEmpty),
     required("status", R::string), optional("note", R::string), required("revision", R::integer),
     optional("created_at", R::micros), optional("updated_at", R::micros)}};

// The server time is the latest of the emoji's life-cycle times.
const ServerRowMapping customEmojiFromServer{
    &$CustomEmojisTable::tableSchema,
    ServerTimeRule::latest,
    {"created_at", "renamed_at", "retired_at", "purged_at"},
    {required("id", R::string), required("org_id", R::string), required("name", R::string),
     required("animated", R::boolean), optional("still_key", R::string), optional("anim_key", R::string),
     optional("width", R::integer), optional("height", R::integer), optional("bytes", R::integer),
     optional("created_by", R::string), optional("created_at", R::micros), optional("renamed_at", R::micros),
     optional("retired_at", R::micros), optional("retired_by", R::string), optional("purged_at", R::micros),
     optional("purged_by", R::string)}};

}  // namespace vantery::local_db
