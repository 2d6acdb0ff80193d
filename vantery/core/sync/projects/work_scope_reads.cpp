/*
 * Reads one scope of work data from the server and returns it as a Snapshot, rows listed under the
 * local table they belong to; nothing is stored here. workOrgScope reads what spans the
 * organisation, projectScope one project with its items and thread roots, and throughItem serves
 * tables that are selected by the project of the item they refer to. Requests are started in
 * batches, and each batch is awaited before the next begins. Results are picked up by position, so
 * the order in which reads are pushed and the order in which they are unpacked must change
 * together.
 */
#include "vantery/core/sync/projects/work_scope_reads.h"

#include <QtCore/QTimeZone>

#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::sync {

namespace {

const QString kWorkItemTypes = QStringLiteral(
    "id, org_id, system_key, name, icon, color, level, position, created_by, archived_at, created_at, updated_at");
// What a guest gets of an initiative: compared with kInitiatives it lacks description, color,
// rank, version, created_by and created_at.
const QString kInitiativeSummaries =
    QStringLiteral("id, org_id, number, name, status, owner_id, start_date, target_date, archived_at, updated_at");
const QString kInitiatives = QStringLiteral(
    "id, org_id, number, name, description, owner_id, status, start_date, target_date, color, rank, version, "
    "created_by, archived_at, created_at, updated_at");
const QString kOrgFeatures = QStringLiteral("id, org_id, feature, enabled_at");
// Used by both scopes: the org scope reads the keys of kind "initiative", a project scope those
// with its project_id.
const QString kProjectKeys = QStringLiteral("id, org_id, key, kind, project_id, is_current, created_at, retired_at");
const QString kWorkInbox = QStringLiteral(
    "id, org_id, user_id, project_id, work_item_id, event, actor_id, detail, created_at, read_at, via_agent");
const QString kProjectUserSettings = QStringLiteral("id, org_id, project_id, user_id, notify, created_at, updated_at");
const QString kSavedFilters =
    QStringLiteral("id, org_id, owner_id, name, project_id, filter, view, shared, created_at, updated_at");

const QString kProjects = QStringLiteral(
    "id, org_id, channel_id, key, template_key, template_version, sprints_enabled, releases_enabled, "
    "calendar_enabled, estimate_scale, estimate_values, sprint_length_days, board_done_days, default_type_id, "
    "time_zone, created_by, archived_at, created_at, updated_at");
const QString kProjectAdmins = QStringLiteral("id, org_id, project_id, user_id, granted_by, created_at");
const QString kWorkflows =
    QStringLiteral("id, org_id, project_id, name, system_key, restrict_transitions, created_at, updated_at");
const QString kBoardColumns =
    QStringLiteral("id, org_id, project_id, name, system_key, position, wip_limit, created_at, updated_at");
const QString kWorkflowStatuses = QStringLiteral(
    "id, org_id, project_id, workflow_id, system_key, name, category, color, position, is_initial, "
    "board_column_id, archived_at, created_at, updated_at");
const QString kWorkflowTransitions = QStringLiteral(
    "id, org_id, project_id, workflow_id, from_status_id, to_status_id, required_fields, admins_only, created_at, "
    "updated_at");
const QString kProjectTypes =
    QStringLiteral("id, org_id, project_id, type_id, workflow_id, position, created_at, updated_at");
const QString kCustomFieldDefs = QStringLiteral(
    "id, org_id, project_id, name, system_key, kind, options, type_ids, required_on_create, position, archived_at, "
    "created_at, updated_at");
const QString kLabels = QStringLiteral("id, org_id, project_id, name, color, created_at, updated_at");
const QString kSprints = QStringLiteral(
    "id, org_id, project_id, number, name, goal, starts_on, ends_on, state, started_at, completed_at, "
    "completed_by, created_by, created_at, updated_at");
const QString kReleases = QStringLiteral(
    "id, org_id, project_id, name, description, start_date, target_date, status, released_at, notes_page_id, "
    "notes_version, created_by, created_at, updated_at");
const QString kWorkItems = QStringLiteral(
    "id, org_id, project_id, number, type_id, status_id, status_category, parent_id, initiative_id, title, "
    "description, description_version, priority, assignee_id, assignee_agent_app_id, reporter_id, start_date, "
    "due_date, estimate, sprint_id, fix_release_id, label_ids, needs, rank, custom, source_message_id, "
    "thread_root_id, version, started_at, completed_at, canceled_at, created_at, updated_at, deleted_at, "
    "deleted_by");
// Has no project_id, so links can only be tied to a project through one of their two items.
// Watchers, pages and feedback items are reached through their item as well.
const QString kLinks = QStringLiteral("id, org_id, from_item_id, to_item_id, kind, created_by, created_at");
const QString kWatchers = QStringLiteral("id, org_id, work_item_id, user_id, reason, watching, created_at, updated_at");
const QString kItemPages = QStringLiteral("id, org_id, work_item_id, page_id, created_by, created_at");
// Has a project_id of its own, but projectScope selects by the project of the item the alias
// points to.
const QString kAliases = QStringLiteral("id, org_id, project_id, number, work_item_id, alias_keys, created_at");
const QString kFeedbackItems = QStringLiteral(
    "id, org_id, work_item_id, reporter_name, org_name, org_label, kind, severity, device, plus_ones, state, "
    "created_at, updated_at");

// A time as the backend's filters take it: ISO 8601 in UTC.
QString isoUtc(const QDateTime &time) { return time.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace

// The user's role is read first because it decides which initiatives table to ask. `api` is held
// by reference across every co_await and must outlive the task; the ids are copied into the
// coroutine frame.
QCoro::Task<Snapshot> workOrgScope(SupabaseSyncApi &api, QString orgId, QString userId) {
    auto readingRole = selectRows(api.client(), QStringLiteral("org_members"), QStringLiteral("role"),
                                  eqFilter(QStringLiteral("org_id"), orgId, QStringLiteral("user_id"), userId));
    const QList<ServerRow> roles = co_await std::move(readingRole);
    // Without a membership row the user counts as a non-guest, and the full initiatives table is
    // asked for.
    const bool guest =
        !roles.isEmpty() && roles.first().value(QLatin1String("role")).toString() == QLatin1String("guest");

    const QueryFilter byOrg = eqFilter(QStringLiteral("org_id"), orgId);
    std::vector<QCoro::Task<QList<ServerRow>>> first;
    first.push_back(api.all(QStringLiteral("work_item_types"), kWorkItemTypes, byOrg));
    // Exactly one read is pushed on either branch, so a[1] holds the initiatives in both cases and
    // the later indexes do not shift.
    if (guest) {
        first.push_back(api.all(QStringLiteral("initiative_summaries"), kInitiativeSummaries, byOrg));
    } else {
        first.push_back(api.all(QStringLiteral("initiatives"), kInitiatives, byOrg));
    }
    first.push_back(api.all(QStringLiteral("org_features"), kOrgFeatures, byOrg));
    // Only keys of initiatives; those of projects come with each project's own scope.
    first.push_back(
        api.all(QStringLiteral("project_keys"), kProjectKeys,
                eqFilter(QStringLiteral("org_id"), orgId, QStringLiteral("kind"), QStringLiteral("initiative"))));
    auto waitingFirst = awaitAll(std::move(first));
    std::vector<QList<ServerRow>> a = co_await std::move(waitingFirst);

    // Inbox and project settings are personal, so they are narrowed to this user. Saved filters
    // are asked for by organisation alone, so the ones the server returns may have other owners.
    const QueryFilter mine = eqFilter(QStringLiteral("org_id"), orgId, QStringLiteral("user_id"), userId);
    std::vector<QCoro::Task<QList<ServerRow>>> second;
    second.push_back(api.all(QStringLiteral("work_inbox"), kWorkInbox, mine));
    second.push_back(api.all(QStringLiteral("project_user_settings"), kProjectUserSettings, mine));
    second.push_back(api.all(QStringLiteral("saved_filters"), kSavedFilters, byOrg));
    auto waitingSecond = awaitAll(std::move(second));
    std::vector<QList<ServerRow>> b = co_await std::move(waitingSecond);

    // Index by index in push order: a[0] to a[3] from the first batch, b[0] to b[2] from the
    // second. A guest's summaries go under "initiatives" too, so later steps need not know the
    // role.
    Snapshot snapshot{{QStringLiteral("work_item_types"), a[0]}, {QStringLiteral("initiatives"), a[1]},
                      {QStringLiteral("org_features"), a[2]},    {QStringLiteral("project_keys"), a[3]},
                      {QStringLiteral("work_inbox"), b[0]},      {QStringLiteral("project_user_settings"), b[1]},
                      {QStringLiteral("saved_filters"), b[2]}};
    co_return snapshot;
}

// Reads rows whose work item, reached by the named foreign key, belongs to the project. The key
// must be named where a table refers to work_items more than once, as links do. For the outgoing
// links the select ends in "work_item:work_items!work_item_links_from_fk!inner(project_id)".
QCoro::Task<QList<ServerRow>> throughItem(SupabaseSyncApi &api, QString table, QString columns, QString foreignKey,
                                          QString projectId, QueryFilter filter) {
    // With "!inner" PostgREST drops rows whose item does not pass the filter. Without it they
    // would come back with an empty work_item, and links of other projects would slip in.
    const QString embedded =
        columns + QStringLiteral(", work_item:work_items!") + foreignKey + QStringLiteral("!inner(project_id)");
    // Captures by value, so the filter does not refer to the caller's variables when it is
    // applied. The caller's own filter is optional and is added to the project condition, not put
    // in its place.
    QueryFilter combined = [filter, projectId](PostgrestQuery &q) {
        if (filter) {
            filter(q);
        }
        q.eq(QStringLiteral("work_item.project_id"), projectId);
    };
    auto reading = api.all(table, embedded, combined);
    QList<ServerRow> rows = co_await std::move(reading);
    // The embedded work_item is there only to filter by. It is taken out so that rows hold just
    // the columns asked for.
    for (ServerRow &row : rows) {
        row.remove(QStringLiteral("work_item"));
    }
    co_return rows;
}

// Open items are read whatever their age, closed ones only if updated at or after `closedSince`.
// Links, watchers and pages are not limited by that time, so they may refer to closed items that
// are not in the snapshot.
QCoro::Task<Snapshot> projectScope(SupabaseSyncApi &api, QString projectId, QDateTime closedSince) {
    const QString since = isoUtc(closedSince);
    const auto &session = api.client()->auth().currentSession();
    // Copied before the first co_await. The same value decides whether watchers are requested and
    // whether they are unpacked, so a session that changes during the reads cannot shift the
    // positions.
    const std::optional<QString> userId = session ? std::optional<QString>(session->userId()) : std::nullopt;
    const QueryFilter byProject = eqFilter(QStringLiteral("project_id"), projectId);

    std::vector<QCoro::Task<QList<ServerRow>>> first;
    // Gives an empty list when the server returns no such project; the remaining reads still run,
    // and the snapshot then has no "projects" row.
    first.push_back(
        selectRows(api.client(), QStringLiteral("projects"), kProjects, eqFilter(QStringLiteral("id"), projectId)));
    first.push_back(api.all(QStringLiteral("project_keys"), kProjectKeys, byProject));
    first.push_back(api.all(QStringLiteral("project_admins"), kProjectAdmins, byProject));
    first.push_back(api.all(QStringLiteral("workflows"), kWorkflows, byProject));
    first.push_back(api.all(QStringLiteral("board_columns"), kBoardColumns, byProject));
    first.push_back(api.all(QStringLiteral("workflow_statuses"), kWorkflowStatuses, byProject));
    auto waitingFirst = awaitAll(std::move(first));
    std::vector<QList<ServerRow>> a = co_await std::move(waitingFirst);

    std::vector<QCoro::Task<QList<ServerRow>>> second;
    second.push_back(api.all(QStringLiteral("workflow_transitions"), kWorkflowTransitions, byProject));
    second.push_back(api.all(QStringLiteral("project_types"), kProjectTypes, byProject));
    second.push_back(api.all(QStringLiteral("custom_field_defs"), kCustomFieldDefs, byProject));
    second.push_back(api.all(QStringLiteral("labels"), kLabels, byProject));
    second.push_back(api.all(QStringLiteral("sprints"), kSprints, byProject));
    second.push_back(api.all(QStringLiteral("releases"), kReleases, byProject));
    auto waitingSecond = awaitAll(std::move(second));
    std::vector<QList<ServerRow>> b = co_await std::move(waitingSecond);

    // Known only after the first batch, which is why the messages wait for the third. With no
    // project row, or a channel_id that is not a string, no messages are read.
    const QJsonValue channel = a[0].isEmpty() ? QJsonValue() : a[0].first().value(QLatin1String("channel_id"));

    // Both conditions must hold: the project, and either an open category or a recent update. With
    // a window of 30 days, an item done 2 days ago is read, one done 90 days ago is not, and one
    // started 90 days ago still is. The time is quoted because it contains ":" and ".", which
    // PostgREST reserves inside such a list.
    const QueryFilter items = [projectId, since](PostgrestQuery &q) {
        q.eq(QStringLiteral("project_id"), projectId)
            .orFilter(QStringLiteral("(status_category.in.(not_started,started),updated_at.gte.\"") + since +
                      QStringLiteral("\")"));
    };
    std::vector<QCoro::Task<QList<ServerRow>>> third;
    third.push_back(api.all(QStringLiteral("work_items"), kWorkItems, items, QStringLiteral("id"),
                            SupabaseSyncApi::kWorkItemPageSize));
    // Links are read once from each end. A link between two items of this project comes back from
    // both reads, while one that leaves the project comes back only from the first.
    third.push_back(throughItem(api, QStringLiteral("work_item_links"), kLinks,
                                QStringLiteral("work_item_links_from_fk"), projectId));
    third.push_back(throughItem(api, QStringLiteral("work_item_links"), kLinks, QStringLiteral("work_item_links_to_fk"),
                                projectId));
    // Pushed only when there is a user, so every later position depends on it; the unpacking below
    // tests the same condition.
    if (userId) {
        third.push_back(throughItem(api, QStringLiteral("work_item_watchers"), kWatchers,
                                    QStringLiteral("work_item_watchers_item_fk"), projectId,
                                    eqFilter(QStringLiteral("user_id"), *userId)));
    }
    third.push_back(throughItem(api, QStringLiteral("work_item_pages"), kItemPages,
                                QStringLiteral("work_item_pages_item_fk"), projectId));
    // Aliases and feedback items are wrapped in optionalTable, but each still fills one position
    // in the batch, which the unpacking counts on.
    third.push_back(optionalTable(throughItem(api, QStringLiteral("work_item_aliases"), kAliases,
                                              QStringLiteral("work_item_aliases_item_fk"), projectId),
                                  true));
    third.push_back(optionalTable(throughItem(api, QStringLiteral("feedback_items"), kFeedbackItems,
                                              QStringLiteral("feedback_items_item_fk"), projectId)));
    // Thread roots are messages of kind "work_item" without a parent and with at least one reply.
    // They are chosen by channel, not by project, so two projects in the same channel read the
    // same roots.
    if (channel.isString()) {
        const QString channelId = channel.toString();
        third.push_back(api.all(QStringLiteral("messages"), kMessageSelect, [channelId](PostgrestQuery &q) {
            q.eq(QStringLiteral("conversation_id"), channelId)
                .eq(QStringLiteral("kind"), QStringLiteral("work_item"))
                .is(QStringLiteral("parent_id"), QStringLiteral("null"))
                .gt(QStringLiteral("reply_count"), QStringLiteral("0"));
        }));
    }
    auto waitingThird = awaitAll(std::move(third));
    std::vector<QList<ServerRow>> c = co_await std::move(waitingThird);
    // Walks the lists in push order. With a user and a channel there are eight, with neither there
    // are six, so pages sit at index 4 or 3 depending on whether watchers were read. A new read
    // must be added at the same place in both sequences.
    std::size_t next = 0;
    const QList<ServerRow> workItems = c[next++];
    QList<ServerRow> links = c[next++];
    // Joins the two directions; duplicates are still present here and are dropped by uniqueById
    // when the snapshot is built.
    links += c[next++];
    // The index moves on only if the read was pushed; otherwise the list is empty and pages take
    // this position. The roots at the end work the same way.
    const QList<ServerRow> watchers = userId ? c[next++] : QList<ServerRow>{};
    const QList<ServerRow> pages = c[next++];
    const QList<ServerRow> aliases = c[next++];
    const QList<ServerRow> feedback = c[next++];
    const QList<ServerRow> roots = channel.isString() ? c[next++] : QList<ServerRow>{};

    // The same table names are present whether or not there was a user or a channel, so an empty
    // list of watchers or messages can also mean that nothing was asked for.
    Snapshot snapshot{{QStringLiteral("projects"), a[0]},
                      {QStringLiteral("project_keys"), a[1]},
                      {QStringLiteral("project_admins"), a[2]},
                      {QStringLiteral("workflows"), a[3]},
                      {QStringLiteral("board_columns"), a[4]},
                      {QStringLiteral("workflow_statuses"), a[5]},
                      {QStringLiteral("workflow_transitions"), b[0]},
                      {QStringLiteral("project_types"), b[1]},
                      {QStringLiteral("custom_field_defs"), b[2]},
                      {QStringLiteral("labels"), b[3]},
                      {QStringLiteral("sprints"), b[4]},
                      {QStringLiteral("releases"), b[5]},
                      {QStringLiteral("work_items"), workItems},
                      {QStringLiteral("work_item_links"), uniqueById(links)},
                      {QStringLiteral("work_item_watchers"), watchers},
                      {QStringLiteral("work_item_pages"), pages},
                      {QStringLiteral("work_item_aliases"), aliases},
                      {QStringLiteral("feedback_items"), feedback},
                      {QStringLiteral("messages"), roots}};
    co_return snapshot;
}

}  // namespace vantery::sync
