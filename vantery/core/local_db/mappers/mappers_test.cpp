/*
 * Feeds literal JSON rows through mapServerRow and compares chosen columns of the result with
 * expected slots. The table-driven cases go through `check`, which also tests what holds for each
 * of them: the fetch time is stamped and `local_state` is left alone. Tests that need a clock, a
 * measured size or an exception call the mapper directly. Throughout, a column that is absent and
 * one that is written as NULL are different results, since the first leaves a stored value alone
 * and the second clears it.
 */
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/local_db/mappers/app_mappers.h"
#include "vantery/core/local_db/mappers/org_mappers.h"
#include "vantery/core/local_db/mappers/work_mappers.h"
#include "vantery/core/models/cards/card_json.h"

namespace vantery::local_db {
namespace {

// Small and unlike any other time in the rows, so a column holding 777 can only have taken the
// fetch time.
constexpr qint64 kFetched = 777;

// Turns a JSON literal into the object the mapper takes. Text that does not parse gives an empty
// object.
ServerRow row(const char *json) {
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(QByteArray(json), &error);
    // An EXPECT, because an ASSERT returns without a value and cannot stand in a function that
    // returns one. The literal is printed, so a typing slip in a case is told apart from a mapper
    // failure.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

// Expected slot: absent, NULL, or a value.
struct Slot {
    // The kind is needed beside the value because `v` alone cannot tell absent from NULL: both
    // constants below hold a null pointer there.
    enum { absent, null, value } kind;
    SqlValue v;
};
// For a column the mapping must not write at all.
const Slot kAbsent{Slot::absent, nullptr};
// For a column the mapping must write as NULL.
const Slot kNull{Slot::null, nullptr};
// Takes a ready SqlValue, for types the two overloads below do not cover, such as
// `is(SqlValue(2.5))` for a real number.
Slot is(SqlValue v) { return {Slot::value, std::move(v)}; }
// Stores a QString, the text type that `describe` looks for.
Slot is(const char *text) { return {Slot::value, QString::fromUtf8(text)}; }
// Widens to qint64, the integer type that `describe` looks for, so `is(3)` matches a stored
// integer and not a real 3.0.
Slot is(int v) { return {Slot::value, qint64(v)}; }

// Gives each value a text that also shows its type, so that a wrong type fails a comparison: the
// integer 3 reads `3`, the real reads `3.000000` and the text reads `"3"` with its quotes. The
// quotes also keep the text NULL apart from a real NULL.
std::string describe(const SqlValue &v) {
    if (std::holds_alternative<std::nullptr_t>(v)) return "NULL";
    if (std::holds_alternative<qint64>(v)) return std::to_string(std::get<qint64>(v));
    if (std::holds_alternative<double>(v)) return std::to_string(std::get<double>(v));
    if (std::holds_alternative<QString>(v)) return '"' + std::get<QString>(v).toStdString() + '"';
    return "blob";
}

// One row and what it must become. Only the columns listed in `expect` are compared, so a case
// says nothing about the others; `name` leads each failure message.
struct Case {
    const char *name;
    const ServerRowMapping *mapping;
    const char *json;
    std::vector<std::pair<const char *, Slot>> expect;
};

// Maps the case's row and compares it column by column. The checks are EXPECTs, so one wrong
// column does not hide the next.
void check(const Case &c) {
    const MappedRow mapped = mapServerRow(*c.mapping, row(c.json), kFetched);
    // The fetch time comes from the argument and not from the row, so it must be there whatever
    // the JSON holds.
    EXPECT_EQ(mapped.value("fetched_at") ? describe(*mapped.value("fetched_at")) : "absent", "777") << c.name;
    // A server row must not write `local_state`; absent is required here, as a NULL would
    // overwrite the stored one.
    EXPECT_FALSE(mapped.has("local_state")) << c.name;
    for (const auto &[column, slot] : c.expect) {
        // A null pointer means the mapping left the column out; a column written as NULL gives a
        // pointer to a null value.
        const SqlValue *got = mapped.value(column);
        const std::string gotText = got ? describe(*got) : "absent";
        // Both sides become text before they are compared, so a failure prints for example
        // `absent` against `NULL` instead of raw variants.
        const std::string wantText = slot.kind == Slot::absent ? "absent" : describe(slot.v);
        EXPECT_EQ(gotText, wantText) << c.name << ": " << column;
    }
}

// Column names in the mappings are plain strings that the compiler cannot check against the
// tables, so resolving each mapping here is what catches a misspelt or removed column.
TEST(ServerRowMappers, EveryDeclaredColumnExistsInItsTable) {
    // The list is kept by hand: a new mapping is covered only once it is added here.
    for (const ServerRowMapping *m : {&orgFromServer,
                                      &memberFromServer,
                                      &conversationFromServer,
                                      &conversationMemberFromServer,
                                      &conversationStateFromServer,
                                      &threadStateFromServer,
                                      &messageFromServer,
                                      &reactionFromServer,
                                      &messagePinFromServer,
                                      &fileFromServer,
                                      &pageFromServer,
                                      &scheduleFromServer,
                                      &holidayFromServer,
                                      &projectFromServer,
                                      &projectKeyFromServer,
                                      &projectAdminFromServer,
                                      &workItemTypeFromServer,
                                      &projectTypeFromServer,
                                      &workflowFromServer,
                                      &workflowStatusFromServer,
                                      &workflowTransitionFromServer,
                                      &boardColumnFromServer,
                                      &customFieldDefFromServer,
                                      &labelFromServer,
                                      &workItemFromServer,
                                      &workItemLinkFromServer,
                                      &workItemWatcherFromServer,
                                      &workItemPageFromServer,
                                      &workItemAliasFromServer,
                                      &feedbackItemFromServer,
                                      &sprintFromServer,
                                      &releaseFromServer,
                                      &initiativeFromServer,
                                      &savedFilterFromServer,
                                      &workInboxFromServer,
                                      &projectUserSettingFromServer,
                                      &orgFeatureFromServer,
                                      &appFromServer,
                                      &appInstallationFromServer,
                                      &appChannelMemberFromServer,
                                      &appReactionFromServer,
                                      &feedbackOrgFromServer,
                                      &cardResponseFromServer,
                                      &customEmojiFromServer}) {
        // An EXPECT in the loop lets the remaining mappings run after one fails, and the table
        // name tells which one it was.
        EXPECT_NO_THROW(m->resolved()) << m->schema().name;
    }
}

// The server time cases separate three situations. A deciding key that is null writes NULL, no key
// at all leaves the column out, and a life-cycle rule takes the later time: created at 5 and read
// at 8 gives 8. An emoji created at 10, retired at 30 and with a null purge time gets 30, so nulls
// are passed over there, whereas for an app a null `updated_at` wins over a `created_at` of 10.
TEST(ServerRowMappers, ReadingRulesAndServerTimes) {
    // Lists keep the entries that can be read and drop the others: `[1,"2.5","x"]` becomes
    // `[1.0,2.5]` and the array text `{1,x,3}` becomes `[1,3]`. Null becomes an empty list for
    // columns such as `label_ids`, but stays NULL for `type_ids` and `estimate_values`; for
    // `type_ids` an empty list is a different value and is stored as `[]`. A single number that
    // cannot be read, such as the estimate `big`, is stored as NULL.
    const std::vector<Case> cases = {
        // Server time: the first key held decides, its null included.
        {"app: updated_at null beats created_at",
         &appFromServer,
         R"({"id":"a","updated_at":null,"created_at":10})",
         {{"server_updated_at", kNull}}},
        {"conversation: created_at when no updated_at",
         &conversationFromServer,
         R"({"id":"c","created_at":10})",
         {{"server_updated_at", is(10)}}},
        {"conversation member: no joined_at, no time",
         &conversationMemberFromServer,
         R"({"id":"m"})",
         {{"server_updated_at", kAbsent}}},
        {"custom emoji: latest life-cycle time",
         &customEmojiFromServer,
         R"({"id":"e","created_at":10,"retired_at":30,"purged_at":null})",
         {{"server_updated_at", is(30)}}},
        {"custom emoji: no times",
         &customEmojiFromServer,
         R"({"id":"e","created_at":null})",
         {{"server_updated_at", kAbsent}}},
        {"custom emoji: animated as text t",
         &customEmojiFromServer,
         R"({"id":"e","animated":"t"})",
         {{"animated", is(1)}}},
        {"custom emoji: animated null stays",
         &customEmojiFromServer,
         R"({"id":"e","animated":null})",
         {{"animated", kAbsent}}},
        // Work time rule.
        {"work: updated_at null writes NULL",
         &workItemFromServer,
         R"({"id":"w","updated_at":null,"created_at":5})",
         {{"server_updated_at", kNull}}},
        {"work: created_at fallback",
         &projectAdminFromServer,
         R"({"id":"p","created_at":5})",
         {{"server_updated_at", is(5)}}},
        {"work: neither time", &projectAdminFromServer, R"({"id":"p"})", {{"server_updated_at", kAbsent}}},
        {"org feature: enabled later",
         &orgFeatureFromServer,
         R"({"id":"f","created_at":5,"enabled_at":9})",
         {{"server_updated_at", is(9)}}},
        {"org feature: enabled null",
         &orgFeatureFromServer,
         R"({"id":"f","created_at":5,"enabled_at":null})",
         {{"server_updated_at", is(5)}}},
        {"inbox: read later",
         &workInboxFromServer,
         R"({"id":"i","created_at":5,"read_at":8})",
         {{"server_updated_at", is(8)}}},
        {"project key: retired later",
         &projectKeyFromServer,
         R"({"id":"k","created_at":5,"retired_at":7})",
         {{"server_updated_at", is(7)}}},
        {"work: fallback keys all null",
         &workInboxFromServer,
         R"({"id":"i","created_at":null})",
         {{"server_updated_at", kNull}}},
        // Lists, maps and their defaults.
        {"installation scopes null", &appInstallationFromServer, R"({"id":"i","scopes":null})", {{"scopes", is("[]")}}},
        {"installation scopes absent", &appInstallationFromServer, R"({"id":"i"})", {{"scopes", kAbsent}}},
        {"installation scopes array text",
         &appInstallationFromServer,
         R"({"id":"i","scopes":"{a,b}"})",
         {{"scopes", is(R"(["a","b"])")}}},
        {"card answer object text",
         &cardResponseFromServer,
         R"({"id":"r","answer":"{\"o\":1}"})",
         {{"answer", is(R"({"o":1})")}}},
        {"card answer null",
         &cardResponseFromServer,
         R"({"id":"r","answer":null,"revision":null})",
         {{"answer", is("{}")}, {"revision", kAbsent}}},
        {"card answer absent", &cardResponseFromServer, R"({"id":"r"})", {{"answer", kAbsent}}},
        {"estimate number, text, junk",
         &workItemFromServer,
         R"({"id":"w","estimate":"2.5"})",
         {{"estimate", is(SqlValue(2.5))}}},
        {"estimate junk", &workItemFromServer, R"({"id":"w","estimate":"big"})", {{"estimate", kNull}}},
        {"estimate values null",
         &projectFromServer,
         R"({"id":"p","estimate_values":null})",
         {{"estimate_values", kNull}}},
        {"estimate values mixed",
         &projectFromServer,
         R"({"id":"p","estimate_values":[1,"2.5","x"]})",
         {{"estimate_values", is("[1.0,2.5]")}}},
        {"custom null and list",
         &workItemFromServer,
         R"({"id":"w","custom":[1],"label_ids":null,"needs":null})",
         {{"custom", is("{}")}, {"label_ids", is("[]")}, {"needs", is("[]")}}},
        {"custom object text",
         &workItemFromServer,
         R"({"id":"w","custom":"{\"a\":2}"})",
         {{"custom", is(R"({"a":2})")}}},
        {"options null, type ids null",
         &customFieldDefFromServer,
         R"({"id":"d","options":null,"type_ids":null})",
         {{"options", is("[]")}, {"type_ids", kNull}}},
        {"type ids empty list", &customFieldDefFromServer, R"({"id":"d","type_ids":[]})", {{"type_ids", is("[]")}}},
        {"required lists null",
         &workItemAliasFromServer,
         R"({"id":"a","alias_keys":null})",
         {{"alias_keys", is("[]")}}},
        {"transition fields null",
         &workflowTransitionFromServer,
         R"({"id":"t","required_fields":null})",
         {{"required_fields", is("[]")}}},
        {"feedback device null", &feedbackItemFromServer, R"({"id":"f","device":null})", {{"device", is("{}")}}},
        {"feedback device map",
         &feedbackItemFromServer,
         R"({"id":"f","device":{"os":"linux"}})",
         {{"device", is(R"({"os":"linux"})")}}},
        {"feedback device absent", &feedbackItemFromServer, R"({"id":"f"})", {{"device", kAbsent}}},
        {"work item missing title, rank, priority",
         &workItemFromServer,
         R"({"id":"w","project_id":"p"})",
         {{"title", kAbsent}, {"rank", kAbsent}, {"priority", kAbsent}, {"project_id", is("p")}}},
        // Members: profile rows and membership rows.
        {"membership row with null name",
         &memberFromServer,
         R"({"id":"m1","user_id":"u","org_id":"o","display_name":null,"avatar_key":"k"})",
         {{"member_id", is("m1")}, {"display_name", kAbsent}, {"avatar_key", is("k")}}},
        {"profile row with null name",
         &memberFromServer,
         R"({"user_id":"u","email":"a@b","display_name":null})",
         {{"member_id", kAbsent}, {"display_name", kNull}, {"email", is("a@b")}}},
        {"membership row with null id", &memberFromServer, R"({"id":null,"user_id":"u"})", {{"member_id", kAbsent}}},
        {"profile row with member id",
         &memberFromServer,
         R"({"user_id":"u","time_zone":null,"member_id":"m2"})",
         {{"member_id", is("m2")}, {"time_zone", kNull}}},
        // Conversation state.
        {"unread counts row",
         &conversationStateFromServer,
         R"({"conversation_id":"c","id":"s","unread_count":3,"mention_count":5,"thread_mention_count":2})",
         {{"state_id", kAbsent},
          {"org_id", kAbsent},
          {"user_id", kAbsent},
          {"has_draft", kAbsent},
          {"mention_count", is(3)},
          {"unread_count", is(3)}}},
        {"mentions below thread mentions",
         &conversationStateFromServer,
         R"({"conversation_id":"c","mention_count":5,"thread_mention_count":7})",
         {{"mention_count", is(0)}}},
        {"mentions without thread mentions",
         &conversationStateFromServer,
         R"({"conversation_id":"c","mention_count":5})",
         {{"mention_count", is(5)}}},
        {"mentions as junk text",
         &conversationStateFromServer,
         R"({"conversation_id":"c","mention_count":"many"})",
         {{"mention_count", kAbsent}}},
        {"own state row",
         &conversationStateFromServer,
         R"({"conversation_id":"c","id":"s","user_id":"u"})",
         {{"state_id", is("s")}, {"user_id", is("u")}}},
        {"has_draft null",
         &conversationStateFromServer,
         R"({"conversation_id":"c","has_draft":null})",
         {{"has_draft", is(0)}}},
        {"draft map",
         &conversationStateFromServer,
         R"({"conversation_id":"c","draft":{"t":"x"}})",
         {{"has_draft", is(1)}, {"draft", is(R"({"t":"x"})")}}},
        {"draft null",
         &conversationStateFromServer,
         R"({"conversation_id":"c","draft":null})",
         {{"has_draft", is(0)}, {"draft", kNull}}},
        {"thread state takes mentions as they come",
         &threadStateFromServer,
         R"({"root_id":"r","id":"s","mention_count":4,"thread_mention_count":9})",
         {{"mention_count", is(4)}, {"state_id", is("s")}}},
        // Messages.
        {"message ids are stored lower-cased",
         &messageFromServer,
         R"({"id":"AB-1","parent_id":"Root","reply_to_id":"Q","broadcast_of_id":"B","broadcast_root_id":"R","forwarded_from_id":"F"})",
         {{"id", is("ab-1")}, {"parent_id", is("root")}, {"reply_to_id", is("q")}, {"broadcast_of_id", is("b")},
          {"broadcast_root_id", is("r")}, {"forwarded_from_id", is("f")}}},
        {"reaction message ids are stored lower-cased",
         &reactionFromServer,
         R"({"id":"R1","message_id":"M1","user_id":"u","emoji":"x"})",
         {{"id", is("R1")}, {"message_id", is("m1")}}},
        {"mention ids null", &messageFromServer, R"({"id":"m","mention_ids":null})", {{"mention_ids", is("[]")}}},
        {"message mentions embed",
         &messageFromServer,
         R"({"id":"m","message_mentions":[{"user_id":"u1"},{"user_id":5},"x"]})",
         {{"mention_ids", is(R"(["u1"])")}}},
        {"mention ids beside a body that mentions nobody", &messageFromServer,
         R"({"id":"m","body":"hello all","mention_ids":["u1"]})", {{"mention_ids", is("[]")}}},
        {"mention ids beside a body with a mention", &messageFromServer,
         R"({"id":"m","body":"hi @Ann","message_mentions":[{"user_id":"u1"}]})", {{"mention_ids", is(R"(["u1"])")}}},
        {"message mentions not a list",
         &messageFromServer,
         R"({"id":"m","message_mentions":null})",
         {{"mention_ids", kAbsent}}},
        {"reply count null", &messageFromServer, R"({"id":"m","reply_count":null})", {{"reply_count", is(0)}}},
        {"replies embed", &messageFromServer, R"({"id":"m","replies":[{"count":4}]})", {{"reply_count", is(4)}}},
        {"replies empty", &messageFromServer, R"({"id":"m","replies":[]})", {{"reply_count", kAbsent}}},
        {"replies first not a map", &messageFromServer, R"({"id":"m","replies":[3]})", {{"reply_count", kAbsent}}},
        {"the service's count of replies outweighs the row's counter",
         &messageFromServer,
         R"({"id":"m","reply_count":99,"replies":[{"count":3}],"reply_user_ids":["u1"],"last_reply_at":20})",
         {{"reply_count", is(3)}, {"reply_user_ids", is(R"(["u1"])")}, {"last_reply_at", is(20)}}},
        {"a root the service counts no reply for has no repliers",
         &messageFromServer,
         R"({"id":"m","reply_count":99,"replies":[{"count":0}],"reply_user_ids":["u1"],"last_reply_at":20})",
         {{"reply_count", is(0)}, {"reply_user_ids", is("[]")}, {"last_reply_at", kNull}}},
        {"a counter without the service's count is read as written",
         &messageFromServer,
         R"({"id":"m","reply_count":2,"replies":[],"reply_user_ids":["u1"]})",
         {{"reply_count", is(2)}, {"reply_user_ids", is(R"(["u1"])")}}},
        {"files empty", &messageFromServer, R"({"id":"m","files":[]})", {{"files", kNull}}},
        {"no files at all", &messageFromServer, R"({"id":"m"})", {{"files", kAbsent}}},
        {"message files embed in position order",
         &messageFromServer,
         R"({"id":"m","message_files":[{"file_id":"b","position":2,"alt_text":""},{"file_id":"a","position":1,"alt_text":"cat"},{"position":0}]})",
         {{"files", is(R"([{"id":"a","alt":"cat"},{"id":"b","alt":null}])")}}},
        {"message time from edited_at",
         &messageFromServer,
         R"({"id":"m","created_at":10,"edited_at":20})",
         {{"server_updated_at", is(20)}}},
        {"message without times",
         &messageFromServer,
         R"({"id":"m","created_at":null})",
         {{"server_updated_at", kAbsent}, {"created_at", kAbsent}}},
        {"message updated_at null",
         &messageFromServer,
         R"({"id":"m","updated_at":null,"created_at":10})",
         {{"server_updated_at", kNull}}},
        {"work refs not a list", &messageFromServer, R"({"id":"m","work_refs":"abc"})", {{"work_refs", kNull}}},
        {"empty time text",
         &messageFromServer,
         R"({"id":"m","edited_at":"","created_at":""})",
         {{"edited_at", kNull}, {"created_at", kAbsent}}},
        // Files, pages, schedules.
        {"thumbnail key null", &fileFromServer, R"({"id":"f","thumbnail_key":null})", {{"has_thumbnail", is(0)}}},
        {"thumbnail key set", &fileFromServer, R"({"id":"f","thumbnail_key":"k"})", {{"has_thumbnail", is(1)}}},
        {"is_home as t", &pageFromServer, R"({"id":"p","is_home":"t"})", {{"is_home", is(1)}}},
        {"is_home as yes", &pageFromServer, R"({"id":"p","is_home":"yes"})", {{"is_home", is(0)}}},
        {"is_home as 1", &pageFromServer, R"({"id":"p","is_home":1})", {{"is_home", is(1)}}},
        {"is_home as 0", &pageFromServer, R"({"id":"p","is_home":0})", {{"is_home", is(0)}}},
        {"weekdays null", &scheduleFromServer, R"({"id":"s","weekdays":null})", {{"weekdays", is("[]")}}},
        {"weekdays array text", &scheduleFromServer, R"({"id":"s","weekdays":"{1,x,3}"})", {{"weekdays", is("[1,3]")}}},
    };
    // Some cases depend on which kind of row arrived. A member row with an `id` is a membership,
    // where a null name is left out; without one it is a profile, where a null name is written as
    // NULL. A conversation state row fills `state_id` only if it also has a `user_id`. For
    // messages, the count inside `replies` beats `reply_count`: 99 beside a count of 3 stores 3,
    // and a count of 0 also empties the repliers and the last reply time.
    for (const auto &c : cases) {
        // Each case is mapped afresh, so their order has no effect.
        check(c);
    }
}

// Values that are present but cannot be read as a time or a JSON object make the whole row throw
// instead of storing a guess. Null and empty text are not malformed: the cases above store a null
// answer as `{}` and an empty `edited_at` as NULL.
TEST(ServerRowMappers, MalformedTimeOrJsonFailsTheRow) {
    // `soon` is neither a number nor a date.
    EXPECT_THROW(mapServerRow(messageFromServer, row(R"({"id":"m","created_at":"soon"})"), kFetched),
                 ServerValueFormatException);
    // The row itself is valid JSON; it is the text inside `answer` that does not parse.
    EXPECT_THROW(mapServerRow(cardResponseFromServer, row(R"({"id":"r","answer":"{oops"})"), kFetched),
                 ServerValueFormatException);
}

// What a message carries beside its text, written by any client as JSON text that does not
// parse: the message is kept and shows by its text.
TEST(ServerRowMappers, AMessagesUnreadableExtrasReadAsNull) {
    // The outer row has to parse, so the broken JSON sits inside string values: `card` arrives as
    // the text `{"v":1,`. The same kind of damage in a card response's `answer` throws, but here
    // each damaged extra becomes NULL and the body stays. `created_at` is a valid time, so nothing
    // else in the row can fail it.
    check({"unreadable extras", &messageFromServer,
           R"({"id":"m","body":"kept","created_at":"2024-05-01T09:00:00Z","card":"{\"v\":1,","card_state":"{oops",
               "link_previews":"[1,","gif":"{","work_refs":"[1, 2"})",
           {{"body", is("kept")}, {"card", kNull}, {"card_state", kNull}, {"link_previews", kNull}, {"gif", kNull},
            {"work_refs", kNull}}});
    // The counterpart: a card sent as text that does parse is stored as that object, so the NULLs
    // above come from the damage and not from the text form.
    check({"readable card", &messageFromServer, R"({"id":"m","card":"{\"v\":1}"})", {{"card", is(R"({"v":1})")}}});
}

// A message dated far ahead of the clock is placed as of the service's own write time when that
// is sane, else as of its arrival; a time within a few minutes ahead is kept. The service's own
// time stays beside a placement that moved it, and is cleared where the row is placed at it.
TEST(ServerRowMappers, AFarFutureMessageIsPlacedAtItsArrival) {
    // Milliseconds times 1000, as the stored times are microseconds since 1970.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // 9999-01-01T00:00:00Z in microseconds, the time the rows below claim.
    const qint64 year9999 = 253370764800000000;
    // Packs the three possible results into one number, so each expectation fits on a line: -1 for
    // a column left out, 0 for NULL and the stored integer otherwise. None of the times used here
    // is 0 or -1.
    const auto mappedOf = [](const char *json, const char *column) {
        const MappedRow mapped = mapServerRow(messageFromServer, row(json), kFetched);
        const SqlValue *value = mapped.value(column);
        // `value` points into `mapped`, so it is read before the lambda returns and not handed
        // out.
        if (!value) {
            return qint64(-1);
        }
        return std::holds_alternative<qint64>(*value) ? std::get<qint64>(*value) : qint64(0);
    };
    // `created_at` is where the message is placed.
    const auto createdOf = [&](const char *json) { return mappedOf(json, "created_at"); };
    // `service_created_at` is the time the service gave, kept only when the placement differs from
    // it.
    const auto serviceOf = [&](const char *json) { return mappedOf(json, "service_created_at"); };
    // No `updated_at` to fall back on, so the arrival time 777 is used.
    EXPECT_EQ(createdOf(R"({"id":"m","created_at":"9999-01-01T00:00:00Z"})"), kFetched);
    // The time that was moved away from is still stored, unchanged.
    EXPECT_EQ(serviceOf(R"({"id":"m","created_at":"9999-01-01T00:00:00Z"})"), year9999);
    // A plausible `updated_at` is preferred to the arrival: 1714554000000000 is
    // 2024-05-01T09:00:00Z in microseconds.
    EXPECT_EQ(createdOf(R"({"id":"m","created_at":"9999-01-01T00:00:00Z","updated_at":"2024-05-01T09:00:00Z"})"),
              1714554000000000);
    // Placing by `updated_at` keeps the claimed time in the same way as placing by arrival.
    EXPECT_EQ(serviceOf(R"({"id":"m","created_at":"9999-01-01T00:00:00Z","updated_at":"2024-05-01T09:00:00Z"})"),
              year9999);
    // The fallback time is itself checked: the year 9998 is as far off as 9999, so the arrival is
    // used.
    EXPECT_EQ(createdOf(R"({"id":"m","created_at":"9999-01-01T00:00:00Z","updated_at":"9998-01-01T00:00:00Z"})"), kFetched);
    // A time in the past is stored as it came, although it differs from the fetch time.
    EXPECT_EQ(createdOf(R"({"id":"m","created_at":"2024-05-01T09:00:00Z"})"), 1714554000000000);
    // Must be 0 and not -1: the column is written as NULL, so a value stored earlier for the same
    // message is cleared and not left behind.
    EXPECT_EQ(serviceOf(R"({"id":"m","created_at":"2024-05-01T09:00:00Z"})"), 0);  // NULL
    // One minute ahead of `now`, inside the allowed few minutes. `now / 1000` goes back to
    // milliseconds before 60,000 of them are added.
    const QString soon = QDateTime::fromMSecsSinceEpoch(now / 1000 + 60 * 1000, Qt::UTC).toString(Qt::ISODateWithMs);
    // Held in a variable because both calls below read its bytes through constData.
    const QByteArray json = QStringLiteral(R"({"id":"m","created_at":"%1"})").arg(soon).toUtf8();
    // Being later than `now` shows the time was kept: a placement at the arrival would give 777.
    EXPECT_GT(createdOf(json.constData()), now);
    // Kept as it came, so there is no separate service time to store.
    EXPECT_EQ(serviceOf(json.constData()), 0);
}

// A card's size is measured once, as the row is mapped for storing, as a read will see the card.
TEST(ServerRowMappers, AMessagesCardSizeIsKeptWithIt) {
    // Has a nested object and a fraction, so the size covers more than a flat list of short texts.
    const char *card = R"({"v":1,"header":{"title":"T"},"n":1.5})";
    // Measured on the parsed object and not on the literal's length, since the size is that of the
    // card's compact form, however the row spelled it.
    const qint64 bytes = compactJsonBytes(QJsonDocument::fromJson(card).object());
    // Returns nothing when the column is left out and 0 when it is NULL, so the two stay apart
    // below.
    const auto bytesOf = [](const QByteArray &json) -> std::optional<qint64> {
        const MappedRow mapped = mapServerRow(messageFromServer, row(json.constData()), kFetched);
        const SqlValue *value = mapped.value("card_bytes");
        if (!value) return std::nullopt;
        return std::holds_alternative<qint64>(*value) ? std::get<qint64>(*value) : qint64(0);
    };
    // The card is a JSON object within the row; the last brace closes the row.
    EXPECT_EQ(bytesOf(QByteArray(R"({"id":"m","card":)") + card + "}"), bytes);
    // As JSON text in the row, the same.
    const QByteArray quoted = QJsonDocument(QJsonArray{QString::fromUtf8(card)}).toJson(QJsonDocument::Compact);
    // Wrapping the text in an array makes Qt escape it, and cutting the first and last characters
    // drops the brackets: `["{\"v\":1}"]` becomes `"{\"v\":1}"`. The row then carries the card as
    // a string and must give the same size.
    EXPECT_EQ(bytesOf(R"({"id":"m","card":)" + quoted.mid(1, quoted.size() - 2) + "}"), bytes);
    // A card that is cleared clears its size with it.
    EXPECT_EQ(bytesOf(R"({"id":"m","card":null})"), 0);  // NULL
    // An unreadable card is stored as NULL, so its size has to be NULL as well.
    EXPECT_EQ(bytesOf(R"({"id":"m","card":"{not json"})"), 0);
    // A row that says nothing of a card leaves the stored size alone, just as it leaves the card.
    EXPECT_EQ(bytesOf(R"({"id":"m","body":"no card"})"), std::nullopt);
}

// Tests directly the subtraction that the conversation state cases reach through a whole row.
TEST(ServerRowMappers, TopLevelMentionCount) {
    // Of 5 mentions 2 are in threads, which leaves 3 at the top level.
    EXPECT_EQ(topLevelMentionCount(5, 2), 3);
    // 5 less 7 would be negative; the result stops at 0.
    EXPECT_EQ(topLevelMentionCount(5, 7), 0);
    // A default QJsonValue is null: without a thread count the whole total stands.
    EXPECT_EQ(topLevelMentionCount(5, QJsonValue()), 5);
    // Without a total there is nothing to subtract from, so there is no result, not a 0 that would
    // look like a real count.
    EXPECT_EQ(topLevelMentionCount(QJsonValue(), 1), std::nullopt);
}

}  // namespace
}  // namespace vantery::local_db
