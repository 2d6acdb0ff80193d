/*
 * Reads an organisation's shared data and the user's own states from the server and joins them
 * into one snapshot keyed by table name. The requests go out in three groups, each awaited whole
 * before the next starts; a last read then fetches the members of the direct conversations found
 * in the first group. Two functions without side effects merge profiles with membership rows and
 * read states with unread counts. Nothing is written to the local database here, so a failed read
 * ends the load before the caller has anything to store.
 */
#include "vantery/core/sync/initial_load/org_scope_reads.h"

#include <QtCore/QJsonArray>

#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::sync {

namespace {

// Neither id nor updated_at is among these columns; memberRows adds both from the org_members row.
const QString kProfiles =
    QStringLiteral("org_id, user_id, role, status, display_name, avatar_key, email, time_zone, joined_at");
// The part after the exclamation mark names the foreign key that PostgREST must follow to reach
// profiles. The profile's update time arrives nested under "profile", where memberRows looks for
// it.
const QString kOrgMembers =
    QStringLiteral("id, user_id, updated_at, profile:profiles!org_members_user_id_fkey(updated_at)");
const QString kStates = QStringLiteral(
    "id, conversation_id, org_id, user_id, last_read_at, last_read_message_id, notify_level, draft, updated_at, "
    "pin_rank, pins_seen_at");
const QString kPages = QStringLiteral(
    "id, org_id, conversation_id, parent_id, title, position, version, is_home, created_by, updated_by, "
    "updated_via_agent, created_at, updated_at");
const QString kThreadStates = QStringLiteral(
    "id, org_id, conversation_id, root_id, user_id, following, follow_source, opted_out, last_read_at, "
    "last_read_message_id, created_at, updated_at");
const QString kAppInstallations =
    QStringLiteral("id, org_id, app_id, status, channel_policy, scopes, installed_by, installed_at, updated_at");
const QString kAppChannelMembers =
    QStringLiteral("id, org_id, conversation_id, installation_id, app_id, added_by, added_at");
const QString kFeedbackOrgs = QStringLiteral(
    "id, org_id, app_id, installation_id, channel_id, form_message_id, label_slug, status, status_at, status_by, "
    "installed_at, updated_at");
const QString kCustomEmoji = QStringLiteral(
    "id, org_id, name, animated, still_key, anim_key, width, height, bytes, created_by, created_at, renamed_at, "
    "retired_at, retired_by, purged_at, purged_by");

// A table name without a known column list raises no error here but gives an empty string, so a
// new caller has to pass a name that columnsFetchedById knows.
QString columns(const char *table) { return columnsFetchedById(QLatin1String(table)).value_or(QString()); }

// The client is a plain pointer and must outlive the task; the organisation id is taken by value,
// so the coroutine keeps its own copy across the await.
QCoro::Task<QList<ServerRow>> unreadCounts(SupabaseClient *client, QString orgId) {
    auto calling = client->rpc(QStringLiteral("unread_counts"), QJsonObject{{QStringLiteral("p_org_id"), orgId}});
    const QJsonValue answer = co_await std::move(calling);
    co_return serverRowsOf(answer);
}

}  // namespace

// Indexes the memberships by user and then walks the profiles, so the result has one row per
// profile in the order given. A membership without a profile is dropped.
QList<ServerRow> memberRows(const QList<ServerRow> &profiles, const QList<ServerRow> &members) {
    QHash<QString, ServerRow> byUser;
    for (const ServerRow &member : members) {
        // If a user had two membership rows, the later one in the list would replace the earlier.
        byUser.insert(member.value(QLatin1String("user_id")).toString(), member);
    }
    QList<ServerRow> out;
    for (const ServerRow &profile : profiles) {
        const auto found = byUser.constFind(profile.value(QLatin1String("user_id")).toString());
        // A profile without a membership passes through unchanged and so carries no member_id.
        if (found == byUser.cend()) {
            out.append(profile);
            continue;
        }
        ServerRow merged = profile;
        merged.insert(QStringLiteral("id"), found->value(QLatin1String("id")));
        merged.insert(QStringLiteral("member_id"), found->value(QLatin1String("id")));
        const QJsonValue memberAt = found->value(QLatin1String("updated_at"));
        const QJsonValue profileAt =
            found->value(QLatin1String("profile")).toObject().value(QLatin1String("updated_at"));
        // The times are parsed in separate try blocks, so an unreadable value on one side leaves
        // the other usable.
        std::optional<qint64> member;
        std::optional<qint64> prof;
        try {
            member = local_db::asMicros(memberAt);
        } catch (...) {
        }
        try {
            prof = local_db::asMicros(profileAt);
        } catch (...) {
        }
        // The membership's time stands unless the profile's is strictly later. Member 2026-01-01
        // with profile 2026-02-01 gives the February value; a tie keeps the membership's own text.
        QJsonValue updated = memberAt;
        if (!member) {
            // An absent profile time becomes an explicit null, because inserting an undefined
            // value into a Qt JSON object removes the key instead of setting it.
            updated = profileAt.isUndefined() ? QJsonValue() : profileAt;
        } else if (prof && *prof > *member) {
            updated = profileAt;
        }
        merged.insert(QStringLiteral("updated_at"), updated);
        out.append(merged);
    }
    return out;
}

// Splits the counts in two: those whose conversation has a state row are folded into that row, the
// others are returned as they came, so that no count is lost.
std::pair<QList<ServerRow>, QList<ServerRow>> stateRowsWithCounts(const QList<ServerRow> &states,
                                                                  const QList<ServerRow> &counts) {
    QHash<QString, ServerRow> byConversation;
    for (const ServerRow &count : counts) {
        byConversation.insert(count.value(QLatin1String("conversation_id")).toString(), count);
    }
    QSet<QString> stated;
    QList<ServerRow> withCounts;
    for (const ServerRow &state : states) {
        const QString conversation = state.value(QLatin1String("conversation_id")).toString();
        stated.insert(conversation);
        ServerRow row = state;
        const QJsonValue draft = row.value(QLatin1String("draft"));
        // Only null or an absent field means no draft; an empty text counts as one.
        row.insert(QStringLiteral("has_draft"), !draft.isNull() && !draft.isUndefined());
        // A conversation without counts yields an empty row here, which the loop below turns into
        // zeros.
        const ServerRow count = byConversation.value(conversation);
        for (const char *key : {"unread_count", "mention_count"}) {
            const QJsonValue v = count.value(QLatin1String(key));
            row.insert(QLatin1String(key), v.isNull() || v.isUndefined() ? QJsonValue(0) : v);
        }
        // Thread counts are copied only if the server sent the key, null included. Unlike the two
        // counts above, an absent one stays absent and is not reported as 0.
        for (const char *key : {"thread_mention_count", "thread_unread_count"}) {
            if (count.contains(QLatin1String(key))) {
                row.insert(QLatin1String(key), count.value(QLatin1String(key)));
            }
        }
        withCounts.append(row);
    }
    QList<ServerRow> countsOnly;
    // With states for c1 and c2 and counts for c1 and c3, only the c3 row ends up here.
    for (const ServerRow &count : counts) {
        if (!stated.contains(count.value(QLatin1String("conversation_id")).toString())) {
            countsOnly.append(count);
        }
    }
    return {withCounts, countsOnly};
}

// The results are picked by position, a[0] to a[4], b[0] to b[5] and c[0] to c[4], so a read added
// or moved in a group shifts the indices used further down. The api is held by reference and must
// outlive the task.
QCoro::Task<Snapshot> orgScope(SupabaseSyncApi &api, QString orgId, QString userId) {
    const QueryFilter byOrg = eqFilter(QStringLiteral("org_id"), orgId);
    // Personal rows are limited to this user within this organisation; the shared tables use
    // byOrg.
    const QueryFilter mine = eqFilter(QStringLiteral("org_id"), orgId, QStringLiteral("user_id"), userId);

    std::vector<QCoro::Task<QList<ServerRow>>> first;
    first.push_back(
        selectRows(api.client(), QStringLiteral("orgs"), columns("orgs"), eqFilter(QStringLiteral("id"), orgId)));
    first.push_back(api.all(QStringLiteral("org_member_profiles"), kProfiles, byOrg, QStringLiteral("user_id")));
    first.push_back(api.all(QStringLiteral("org_members"), kOrgMembers, byOrg));
    first.push_back(api.all(QStringLiteral("conversations"), columns("conversations"), byOrg));
    first.push_back(api.all(QStringLiteral("conversation_members"), columns("conversation_members"), mine));
    auto waitingFirst = awaitAll(std::move(first));
    const std::vector<QList<ServerRow>> a = co_await std::move(waitingFirst);

    std::vector<QCoro::Task<QList<ServerRow>>> second;
    second.push_back(api.all(QStringLiteral("conversation_user_state"), kStates, mine));
    second.push_back(unreadCounts(api.client(), orgId));
    second.push_back(api.all(QStringLiteral("pages"), kPages, byOrg));
    second.push_back(api.all(QStringLiteral("schedules"), columns("schedules"), byOrg));
    second.push_back(api.all(QStringLiteral("holidays"), columns("holidays"), byOrg));
    second.push_back(api.all(QStringLiteral("thread_user_state"), kThreadStates, mine));
    auto waitingSecond = awaitAll(std::move(second));
    const std::vector<QList<ServerRow>> b = co_await std::move(waitingSecond);

    std::vector<QCoro::Task<QList<ServerRow>>> third;
    third.push_back(api.all(QStringLiteral("apps"), columns("apps"), byOrg));
    third.push_back(api.all(QStringLiteral("app_installations"), kAppInstallations, byOrg));
    third.push_back(api.all(QStringLiteral("app_channel_members"), kAppChannelMembers, byOrg));
    // Wrapped so that a server without these two tables gives an empty list instead of failing the
    // whole group.
    third.push_back(optionalTable(api.all(QStringLiteral("feedback_orgs"), kFeedbackOrgs, byOrg)));
    third.push_back(optionalTable(api.all(QStringLiteral("custom_emoji"), kCustomEmoji, byOrg)));
    auto waitingThird = awaitAll(std::move(third));
    const std::vector<QList<ServerRow>> c = co_await std::move(waitingThird);

    // Everyone in the user's direct conversations.
    QStringList dms;
    // a[3] holds the conversations. The membership read of the first group covers the user alone,
    // so the other people in direct conversations have to be fetched by conversation id.
    for (const ServerRow &conversation : a[3]) {
        if (conversation.value(QLatin1String("kind")).toString() == QLatin1String("dm")) {
            dms << conversation.value(QLatin1String("id")).toString();
        }
    }
    auto readingDmMembers = api.byIds(QStringLiteral("conversation_members"), columns("conversation_members"),
                                      QStringLiteral("conversation_id"), dms);
    const QList<ServerRow> dmMembers = co_await std::move(readingDmMembers);

    const QList<ServerRow> members = memberRows(a[1], a[2]);
    // Stays unset if the user has no profile row in the organisation; my_role is then left off the
    // organisation and not written as empty.
    std::optional<QString> role;
    for (const ServerRow &member : members) {
        if (member.value(QLatin1String("user_id")).toString() == userId) {
            role = member.value(QLatin1String("role")).toString();
            break;
        }
    }
    const auto [states, countsOnly] = stateRowsWithCounts(b[0], b[1]);
    QList<ServerRow> orgs;
    // Iterates by value because the row is changed before it is appended; a is const.
    for (ServerRow org : a[0]) {
        if (role) {
            org.insert(QStringLiteral("my_role"), *role);
        }
        orgs.append(org);
    }

    // The user's own rows in direct conversations come from both membership reads, hence
    // uniqueById. Under "unread_counts" go just the counts that found no state row, as the rest
    // already sit in the state rows.
    Snapshot snapshot{{QStringLiteral("orgs"), orgs},
                      {QStringLiteral("org_member_profiles"), members},
                      {QStringLiteral("conversations"), a[3]},
                      {QStringLiteral("conversation_members"), uniqueById(a[4] + dmMembers)},
                      {QStringLiteral("conversation_user_state"), states},
                      {QStringLiteral("unread_counts"), countsOnly},
                      {QStringLiteral("pages"), b[2]},
                      {QStringLiteral("schedules"), b[3]},
                      {QStringLiteral("holidays"), b[4]},
                      {QStringLiteral("thread_user_state"), b[5]},
                      {QStringLiteral("apps"), c[0]},
                      {QStringLiteral("app_installations"), c[1]},
                      {QStringLiteral("app_channel_members"), c[2]},
                      {QStringLiteral("feedback_orgs"), c[3]},
                      {QStringLiteral("custom_emoji"), c[4]}};
    co_return snapshot;
}

}  // namespace vantery::sync
