/*
 * Turns rows from the server into column values for the local tables of orgs, members,
 * conversations, messages, files, pages and schedules. A mapping constant joins a table schema, a
 * time rule with the keys it reads, and a list of column rules. Four mappings also name a derive
 * function, for columns whose value depends on several keys or on which kind of row arrived. A
 * derive function gets the raw row and the mapped row; deriveMessage reads columns back from the
 * mapped row, so the rule list must have filled it by then. A column that nothing sets stays out
 * of the mapped row, which is different from setting it to null.
 */
#include "vantery/core/local_db/mappers/org_mappers.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <algorithm>

#include "vantery/core/local_db/access/column_converters.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_core_tables.h"
#include "vantery/core/local_db/schema/pages_tables.h"
#include "vantery/core/local_db/schema/schedules_tables.h"
#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/models/chat/mentions.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/message_photo.h"

namespace vantery::local_db {

namespace {
using R = ServerRead;

// Tells a key that is missing from one that is present with null. The derive functions rest on
// this: a missing key mostly leaves its column unset, while a null that is present can clear it.
bool holds(const ServerRow &row, const char *key) { return row.contains(QLatin1String(key)); }
QJsonValue at(const ServerRow &row, const char *key) { return row.value(QLatin1String(key)); }

// A flag set from its own key, else from whether another key holds a value.
void deriveFlag(const ServerRow &row, MappedRow &out, const char *column, const char *fallbackKey) {
    // The column's own key wins even when its value is null or unreadable, and such a value counts
    // as false. For has_draft, a row with has_draft false and a filled draft gives false; with
    // only the draft it gives true, and with a null draft false. With neither key the column stays
    // unset.
    if (holds(row, column)) {
        out.set(column, sqlValue(asBool(at(row, column)).value_or(false)));
    } else if (holds(row, fallbackKey)) {
        out.set(column, sqlValue(!at(row, fallbackKey).isNull()));
    }
}

// Two shapes of row reach this function, and the same key means different things in them, so the
// shape is settled first and steers what follows.
void deriveMember(const ServerRow &row, MappedRow &out) {
    // Holding either key is enough, even with a null value, since the test is on presence.
    const bool profile = holds(row, "email") || holds(row, "time_zone");
    if (profile) {
        if (holds(row, "member_id")) {
            out.set("member_id", readServerValue(R::string, at(row, "member_id")));
        }
    } else if (const auto id = asString(at(row, "id"))) {
        // In a row that is not a profile, the row's own id is the membership id. A profile row
        // never gets this far, so its id is not taken for a member_id.
        out.set("member_id", *id);
    }
    // A membership row never clears the name or picture a profile row wrote.
    for (const char *column : {"display_name", "avatar_key"}) {
        if (!holds(row, column)) {
            continue;
        }
        // A null is written only from a profile row, where it means the name or picture is really
        // gone. From a membership row a null is dropped and the column stays unset.
        const QJsonValue v = at(row, column);
        if (profile) {
            out.set(column, readServerValue(R::string, v));
        } else if (!v.isNull()) {
            out.set(column, readServerValue(R::string, v));
        }
    }
}

void deriveConversationState(const ServerRow &row, MappedRow &out) {
    // The row's id becomes state_id only when user_id is there too. Without user_id the id is
    // ignored and state_id stays unset.
    if (holds(row, "user_id") && holds(row, "id")) {
        out.set("state_id", readServerValue(R::string, at(row, "id")));
    }
    deriveFlag(row, out, "has_draft", "draft");
    if (holds(row, "mention_count")) {
        // The stored count leaves out mentions inside threads: a total of 5 with 2 in threads is
        // stored as 3. When the total cannot be read, the column stays unset rather than falling
        // to 0.
        if (const auto count = topLevelMentionCount(at(row, "mention_count"), at(row, "thread_mention_count"))) {
            out.set("mention_count", *count);
        }
    }
}

// The steps are separate, but several overwrite what the rule list put in the mapped row, such as
// created_at, reply_user_ids and last_reply_at. Running the rules after this function would undo
// those corrections.
void deriveMessage(const ServerRow &row, MappedRow &out) {
    // The card's size is measured here, off the screen's thread, from the card as a read will see
    // it: every read of the conversation learns it from the row.
    if (out.has("card")) {
        // Parses the text that was set for the column, not the server's value, so the size matches
        // the stored form. Text that fails to parse is treated as no card, and the rest of the
        // message is still mapped.
        const std::optional<QString> stored = out.text("card");
        QJsonValue card;
        try {
            if (stored) card = toQtJson(JsonMapConverter::fromSql(*stored));
        } catch (const std::exception &) {
            card = QJsonValue();
        }
        // A card that is null, unparsable or not a JSON object gets a null size, so null means
        // there is nothing to measure and is not the same as 0 bytes.
        out.set("card_bytes", card.isObject() ? SqlValue(qint64(compactJsonBytes(card.toObject()))) : SqlValue(nullptr));
    }
    // Empty optional means the row says nothing about mentions and the column stays unset; an
    // empty list means it mentions nobody and is written as such.
    std::optional<QStringList> mentions;
    if (holds(row, "mention_ids")) {
        mentions = asStringList(at(row, "mention_ids"));
    } else if (holds(row, "message_mentions") && at(row, "message_mentions").isArray()) {
        QStringList ids;
        // Entries without a string user_id are skipped one by one, so [{"user_id":"a"},
        // {"user_id":7}, "b"] gives just "a".
        for (const auto &e : at(row, "message_mentions").toArray()) {
            const QJsonValue userId = e.toObject().value(QLatin1String("user_id"));
            if (e.isObject() && userId.isString()) {
                ids << userId.toString();
            }
        }
        mentions = ids;
    }
    if (mentions) {
        // A member's row may name anyone beside a body that mentions nobody: the badge counts
        // only what the body can carry.
        if (holds(row, "body")) {
            // A null body is treated as empty text. A row without a body key skips this filter, as
            // there is no text to hold the ids against.
            mentions = mentionIdsBodyMayCarry(asString(at(row, "body")).value_or(QString()), *mentions);
        }
        out.set("mention_ids", StringListConverter::toSql(*mentions));
    }

    // A row dated past the clock by more than a few minutes (a member's own "created_at", left in
    // by an older service) is placed and counted as of its arrival: the service's own write time
    // when that is sane, else when it reached this device. It never sits under every later message
    // or becomes a read mark no later message passes. The service's own time stays beside the
    // placement: a read mark never names such a row, as the service would place the mark there.
    const SqlValue *created = out.value("created_at");
    const SqlValue *fetched = out.value("fetched_at");
    if (created && fetched && std::holds_alternative<qint64>(*created) && std::holds_alternative<qint64>(*fetched)) {
        // A fetch time from a clock behind the device's own does not pull ordinary rows forward.
        const qint64 latest = std::max(std::get<qint64>(*fetched), QDateTime::currentMSecsSinceEpoch() * 1000) +
                              kFutureMarginMicros;
        // Copied out before created_at is overwritten below, because service_created_at still
        // needs the original value.
        const qint64 serviceTime = std::get<qint64>(*created);
        if (serviceTime > latest) {
            const std::optional<qint64> written = holds(row, "updated_at") ? asMicros(at(row, "updated_at")) : std::nullopt;
            // Say the device clock reads 12:00, the fetch time is 11:50 and the row is dated
            // 14:00. With updated_at at 11:49 the message is placed at 11:49; with updated_at also
            // at 14:00, or missing, it is placed at 11:50. In both cases service_created_at keeps
            // 14:00.
            out.set("created_at", written && *written <= latest ? *written : std::get<qint64>(*fetched));
            out.set("service_created_at", serviceTime);
        } else {
            // Null marks a row whose created_at is the service's own time, unchanged.
            out.set("service_created_at", nullptr);
        }
    }

    // The service's own count of a root's replies outweighs the row's counter; a root it counts
    // no reply for has no repliers and no last reply, whatever the row says.
    bool counted = false;
    if (const std::optional<qint64> replies = serviceReplyCount(row, &counted)) {
        out.set("reply_count", *replies);
        // A zero alone is not enough: without counted set, the repliers and last reply time taken
        // from the row are left as they are.
        if (counted && *replies == 0) {
            out.set("reply_user_ids", StringListConverter::toSql(QStringList()));
            out.set("last_reply_at", nullptr);
        }
    }

    // The files key wins whenever it is present, even if null, and message_files is then not
    // looked at. With neither key the column stays unset.
    const char *photosKey = holds(row, "files") ? "files" : holds(row, "message_files") ? "message_files" : nullptr;
    if (photosKey) {
        const QList<MessagePhoto> photos = MessagePhoto::listFrom(at(row, photosKey));
        if (photos.isEmpty()) {
            // No photos is stored as null, not as an empty JSON list, so readers have one form of
            // "none" to handle.
            out.set("files", nullptr);
        } else {
            auto list = nlohmann::ordered_json::array();
            for (const MessagePhoto &p : photos) {
                nlohmann::ordered_json photo = nlohmann::ordered_json::object();
                photo["id"] = p.fileId.toStdString();
                // A photo without alt text keeps the alt key with null, so stored entries share
                // one shape. Only the id and alt are kept.
                photo["alt"] = p.alt ? nlohmann::ordered_json(p.alt->toStdString()) : nlohmann::ordered_json(nullptr);
                list.push_back(std::move(photo));
            }
            out.set("files", JsonListConverter::toSql(list));
        }
    }
}

void deriveFile(const ServerRow &row, MappedRow &out) { deriveFlag(row, out, "has_thumbnail", "thumbnail_key"); }
}  // namespace

// Gives no value when the total is unreadable, so the caller can tell "unknown" from zero.
std::optional<qint64> topLevelMentionCount(const QJsonValue &mentionCount, const QJsonValue &threadMentionCount) {
    const auto total = asInt(mentionCount);
    if (!total) {
        return std::nullopt;
    }
    // An unreadable thread count is taken as 0, which leaves the whole total. The two counts may
    // disagree, so the result stops at 0: a total of 2 with 5 in threads gives 0, not -3.
    const qint64 inThreads = asInt(threadMentionCount).value_or(0);
    return inThreads < *total ? *total - inThreads : 0;
}

const ServerRowMapping orgFromServer{
    &$OrgTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "created_at"},
    {required("id", R::string), required("name", R::string), optional("avatar_key", R::string),
     optional("offline_max_days", R::integer), optional("theme_color", R::string),
     optional("link_previews_enabled", R::boolean), optional("gifs_enabled", R::boolean),
     optional("gif_content_filter", R::string), optional("embeds_enabled", R::boolean),
     optional("emoji_policy", R::string), optional("my_role", R::string), optional("created_at", R::micros),
     optional("updated_at", R::micros)}};

// display_name, avatar_key and member_id are absent from the list because deriveMember sets them;
// a plain rule cannot tell a profile row from a membership row.
const ServerRowMapping memberFromServer{
    &$MembersTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at"},
    {required("user_id", R::string), required("org_id", R::string), required("role", R::string),
     required("status", R::string), optional("email", R::string), optional("time_zone", R::string),
     optional("joined_at", R::micros), optional("updated_at", R::micros)},
    &deriveMember};

const ServerRowMapping conversationFromServer{
    &$ConversationsTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "created_at"},
    {required("id", R::string), required("org_id", R::string), required("kind", R::string), optional("name", R::string),
     optional("description", R::string), required("visibility", R::string), required("is_org_wide", R::boolean),
     required("is_archived", R::boolean), optional("avatar_key", R::string), optional("created_by", R::string),
     optional("last_message_at", R::micros), optional("created_at", R::micros), optional("updated_at", R::micros),
     required("pin_policy", R::string), optional("agent_app_id", R::string)}};

const ServerRowMapping conversationMemberFromServer{
    &$ConversationMembersTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"joined_at"},
    {required("id", R::string), required("conversation_id", R::string), optional("org_id", R::string),
     required("user_id", R::string), optional("added_by", R::string), optional("joined_at", R::micros),
     required("role", R::string)}};

// mention_count, state_id and has_draft are set by deriveConversationState. The draft itself is an
// ordinary rule here, and the same key also feeds has_draft.
const ServerRowMapping conversationStateFromServer{
    &$ConversationStateTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at"},
    {required("conversation_id", R::string), optional("org_id", R::string), optional("user_id", R::string),
     optional("last_read_at", R::micros), optional("last_read_message_id", R::string),
     required("notify_level", R::string), optional("draft", R::jsonMap), required("unread_count", R::integer),
     optional("updated_at", R::micros), optional("pin_rank", R::string), optional("pins_seen_at", R::micros)},
    &deriveConversationState};

// The state_id rule is spelled out in full because its column and its server key differ: the row's
// id is stored as state_id. Unlike the conversation state, mention_count is taken as sent, with
// nothing subtracted.
const ServerRowMapping threadStateFromServer{&$ThreadStatesTable::tableSchema,
                                             ServerTimeRule::firstHeld,
                                             {"updated_at", "created_at"},
                                             {required("root_id", R::string),
                                              {"state_id", "id", R::string, ServerRule::optional},
                                              optional("org_id", R::string),
                                              required("conversation_id", R::string),
                                              required("following", R::boolean),
                                              optional("follow_source", R::string),
                                              required("opted_out", R::boolean),
                                              optional("last_read_at", R::micros),
                                              optional("last_read_message_id", R::string),
                                              required("unread_count", R::integer),
                                              required("mention_count", R::integer),
                                              optional("updated_at", R::micros)}};

// The columns mention_ids, files, reply_count, card_bytes and service_created_at have no rule
// here, as deriveMessage works them out. It also relies on the card and created_at rules below,
// whose results it reads back. The time keys include edited_at and deleted_at but not updated_at,
// which is stored as a plain column.
const ServerRowMapping messageFromServer{&$MessagesTable::tableSchema,
                                         ServerTimeRule::message,
                                         {"created_at", "edited_at", "deleted_at"},
                                         {required("id", R::messageId),
                                          optional("org_id", R::string),
                                          required("conversation_id", R::string),
                                          optional("sender_id", R::string),
                                          required("kind", R::string),
                                          required("body", R::string),
                                          optional("code", R::string),
                                          optional("code_language", R::string),
                                          optional("parent_id", R::messageId),
                                          optional("reply_to_id", R::messageId),
                                          optional("file_id", R::string),
                                          optional("call_session_id", R::string),
                                          optional("edited_at", R::micros),
                                          optional("deleted_at", R::micros),
                                          optional("deleted_by", R::string),
                                          required("created_at", R::micros),
                                          optional("updated_at", R::micros),
                                          optional("last_reply_at", R::micros),
                                          optional("reply_user_ids", R::stringList),
                                          optional("broadcast_of_id", R::messageId),
                                          optional("broadcast_root_id", R::messageId),
                                          optional("work_refs", R::extraList),
                                          optional("forwarded_from_id", R::messageId),
                                          optional("forwarded_work_item_id", R::string),
                                          optional("via_agent", R::string),
                                          optional("link_previews", R::extraList),
                                          optional("event", R::jsonMap),
                                          optional("gif", R::extraMap),
                                          optional("app_id", R::string),
                                          optional("agent_session_id", R::string),
                                          optional("agent_session_label", R::string),
                                          optional("card", R::extraMap),
                                          optional("card_state", R::extraMap)},
                                         &deriveMessage};

const ServerRowMapping reactionFromServer{
    &$ReactionsTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"created_at"},
    {required("id", R::string), required("message_id", R::messageId), required("user_id", R::string),
     required("emoji", R::string), optional("org_id", R::string), optional("conversation_id", R::string),
     optional("created_at", R::micros), optional("custom_emoji_id", R::string)}};

// Both pinned_by and pinned_by_app are optional, so a pin may name neither. The required pinned_at
// is also the only time key.
const ServerRowMapping messagePinFromServer{
    &$MessagePinsTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"pinned_at"},
    {required("id", R::string), required("message_id", R::string), optional("org_id", R::string),
     required("conversation_id", R::string), optional("pinned_by", R::string), optional("pinned_by_app", R::string),
     required("pinned_at", R::micros)}};

// The thumbnail_key is not stored by a rule; deriveFile only turns its presence into
// has_thumbnail.
const ServerRowMapping fileFromServer{
    &$FilesTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "created_at"},
    {required("id", R::string), optional("org_id", R::string), optional("conversation_id", R::string),
     optional("uploaded_by", R::string), required("file_name", R::string), required("content_type", R::string),
     required("size_bytes", R::integer), optional("width", R::integer), optional("height", R::integer),
     optional("blurhash", R::string), required("status", R::string), required("purpose", R::string),
     optional("duration_ms", R::integer), optional("created_at", R::micros), optional("updated_at", R::micros)},
    &deriveFile};

const ServerRowMapping pageFromServer{
    &$PagesTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "created_at"},
    {required("id", R::string), optional("org_id", R::string), required("conversation_id", R::string),
     optional("parent_id", R::string), required("title", R::string), optional("body", R::string),
     required("position", R::integer), required("version", R::integer), required("is_home", R::boolean),
     optional("created_by", R::string), optional("updated_by", R::string), optional("updated_via_agent", R::string),
     optional("created_at", R::micros), optional("updated_at", R::micros)}};

// The start and end times and the effective dates stay strings beside their time_zone, while
// created_at and updated_at are read as microseconds.
const ServerRowMapping scheduleFromServer{
    &$SchedulesTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "created_at"},
    {required("id", R::string), required("org_id", R::string), required("user_id", R::string),
     optional("weekdays", R::intList), required("start_time", R::string), required("end_time", R::string),
     required("time_zone", R::string), required("effective_from", R::string), optional("effective_until", R::string),
     optional("note", R::string), optional("created_at", R::micros), optional("updated_at", R::micros)}};

// Here user_id is optional, though schedules require it, so code reading holidays must cope with a
// row that names no user.
const ServerRowMapping holidayFromServer{
    &$HolidaysTable::tableSchema,
    ServerTimeRule::firstHeld,
    {"updated_at", "created_at"},
    {required("id", R::string), required("org_id", R::string), optional("user_id", R::string),
     required("name", R::string), required("starts_on", R::string), required("ends_on", R::string),
     optional("created_by", R::string), optional("created_at", R::micros), optional("updated_at", R::micros)}};

}  // namespace vantery::local_db
