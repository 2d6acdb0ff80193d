/*
 * Converts chat write payloads between typed structs and JSON, then packs them into ChatWrite
 * records for the outbox. The payload fromJson functions are strict: a bad field throws
 * ChatPayloadError carrying the key. The two base types, EditMessageBase and ThreadFollowBase, are
 * read leniently instead and yield none when their one essential field is unusable. The ChatWrite
 * factories serialize a payload and, for some operations, a base beside it, and enqueueChatWrite
 * passes the record on. pollCard stands apart from that path and turns a poll into card JSON,
 * resolving its closing time against a given clock.
 */
#include "vantery/features/messages/data/chat_payloads.h"

#include <cmath>

#include "vantery/core/models/time/timestamps.h"

namespace vantery::messages {

namespace {

using Json = nlohmann::ordered_json;

// Merges three cases into nullptr: json is not an object, the key is absent, or its value is null.
// So a strict reader given a non-object sees every field as missing, and the first required one
// fails. The result points into json and is valid only while json lives unchanged.
const Json *field(const JsonMap &json, const char *key) {
    if (!json.is_object()) {
        return nullptr;
    }
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// The noreturn mark lets readers such as readInt end in a call to this without a return statement.
[[noreturn]] void fail(const char *key) { throw ChatPayloadError(QString::fromLatin1(key)); }

// The caller must have checked is_string() first, since get<std::string>() throws the library's
// own exception on other types, not ChatPayloadError.
QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

// Absent or null: none; a text: the text; anything else fails.
std::optional<QString> readString(const JsonMap &json, const char *key) {
    const Json *v = field(json, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        fail(key);
    }
    return text(*v);
}

// Rejects absent, null and non-text values, but an empty text passes; a payload that needs a
// non-empty one has to check that itself, as ReactionPayload does for its emoji.
QString requiredString(const JsonMap &json, const char *key) {
    auto v = readString(json, key);
    if (!v) {
        fail(key);
    }
    return *v;
}

// Absent or null: empty; an array of texts only: the texts; anything else fails.
QStringList readStrings(const JsonMap &json, const char *key) {
    const Json *v = field(json, key);
    if (!v) {
        return {};
    }
    if (!v->is_array()) {
        fail(key);
    }
    QStringList out;
    for (const Json &e : *v) {
        // One bad element rejects the whole list, and a null element counts as bad.
        if (!e.is_string()) {
            fail(key);
        }
        out << text(e);
    }
    return out;
}

// Absent: none; present: the list (null reads as empty).
std::optional<QStringList> readStringsIfPresent(const JsonMap &json, const char *key) {
    // Uses contains() rather than field(), because field() would merge null with absent. Here {}
    // gives none while {"mentions": null} gives an empty list.
    if (!json.is_object() || !json.contains(key)) {
        return std::nullopt;
    }
    return readStrings(json, key);
}

// Absent or null: none; a number: truncated toward zero; anything else fails.
std::optional<qint64> readInt(const JsonMap &json, const char *key) {
    const Json *v = field(json, key);
    if (!v) {
        return std::nullopt;
    }
    // Integers are taken directly, because a detour through double would lose precision above
    // 2^53, a size that microsecond timestamps can approach.
    if (v->is_number_integer()) {
        return v->get<qint64>();
    }
    if (v->is_number()) {
        // For example 2.9 gives 2 and -2.9 gives -2.
        return static_cast<qint64>(std::trunc(v->get<double>()));
    }
    fail(key);
}

// Nothing is coerced: 0, 1 and "true" all fail, and only JSON true or false is accepted.
std::optional<bool> readBool(const JsonMap &json, const char *key) {
    const Json *v = field(json, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        fail(key);
    }
    return v->get<bool>();
}

Json strings(const QStringList &list) {
    // Starting from array() makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const QString &s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

// Keeps the key in the output with an explicit null, where putIf drops the key. The strict readers
// built on field() treat both forms alike, but the two JSON texts differ for anyone else who reads
// them.
Json orNull(const std::optional<QString> &value) { return value ? Json(value->toStdString()) : Json(nullptr); }
Json orNull(const std::optional<qint64> &value) { return value ? Json(*value) : Json(nullptr); }

void putIf(JsonMap &json, const char *key, const std::optional<QString> &value) {
    if (value) {
        json[key] = value->toStdString();
    }
}

// Lenient base readers: a wrong type gives none.
std::optional<QString> lenientString(const JsonMap &json, const char *key) {
    const Json *v = field(json, key);
    return v && v->is_string() ? std::optional<QString>(text(*v)) : std::nullopt;
}

}  // namespace

// ---- CreatePollPayload ----

std::optional<qint64> CreatePollPayload::closesAtFrom(qint64 nowMicros) const {
    // An absolute closing time wins over a relative one when both are set.
    if (closesAt) {
        return closesAt;
    }
    if (closesIn) {
        // closesIn is in seconds and the result in microseconds: with nowMicros 5000000 and
        // closesIn 60, the poll closes at 65000000.
        return nowMicros + *closesIn * 1000000;
    }
    return std::nullopt;
}

// closes_in is written still relative, so it has no fixed instant until closesAtFrom is called
// with a clock value. Keys keep the order of assignment here because the JSON type is
// ordered_json.
JsonMap CreatePollPayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["question"] = question.toStdString();
    if (closesAt) {
        // The field holds microseconds but travels as formatted text, which fromJson parses back.
        json["closes_at"] = local_db::formatTimestampMicros(*closesAt).toStdString();
    }
    if (closesIn) {
        json["closes_in"] = *closesIn;
    }
    json["options"] = strings(options);
    json["multiple"] = multiple;
    json["anonymous"] = anonymous;
    json["results"] = resultsOnClose ? "on_close" : "live";
    json["guests"] = guests;
    return json;
}

CreatePollPayload CreatePollPayload::fromJson(const JsonMap &json) {
    CreatePollPayload p;
    p.question = requiredString(json, "question");
    // Only the type is checked here, so a non-text closes_at fails at once, while an unparsable
    // text is reported later.
    const std::optional<QString> closesAtText = readString(json, "closes_at");
    p.closesIn = readInt(json, "closes_in");
    // An absent list gives a poll without options; the number of options is not checked.
    p.options = readStrings(json, "options");
    p.multiple = readBool(json, "multiple").value_or(false);
    p.anonymous = readBool(json, "anonymous").value_or(false);
    const std::optional<QString> results = readString(json, "results");
    // Absent or null leaves resultsOnClose at its initial value, "live" is accepted without any
    // assignment, and any other text fails.
    if (results && *results == QLatin1String("on_close")) {
        p.resultsOnClose = true;
    } else if (results && *results != QLatin1String("live")) {
        fail("results");
    }
    if (closesAtText) {
        // Checked after "results": a bad mode is the more useful error to name.
        try {
            p.closesAt = local_db::parseTimestampMicros(*closesAtText);
        } catch (const std::exception &) {
            // Turns whatever standard exception the parser raised into the same error type as the
            // other fields, so callers handle one kind of failure.
            fail("closes_at");
        }
    }
    // Guests default to true when the key is missing, unlike multiple and anonymous, which default
    // to false.
    p.guests = readBool(json, "guests").value_or(true);
    return p;
}

// ---- SendMessagePayload ----

JsonMap SendMessagePayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["body"] = body.toStdString();
    putIf(json, "parent_id", parentId);
    putIf(json, "reply_to_id", replyToId);
    putIf(json, "code", code);
    putIf(json, "code_language", codeLanguage);
    // An empty mentions list is left out, while link_previews below is an optional list: none
    // drops the key and an empty list is written as [].
    if (!mentions.isEmpty()) {
        json["mentions"] = strings(mentions);
    }
    putIf(json, "broadcast_id", broadcastId);
    if (linkPreviews) {
        json["link_previews"] = strings(*linkPreviews);
    }
    if (gif) {
        json["gif"] = *gif;
    }
    if (poll) {
        json["poll"] = poll->toJson();
    }
    return json;
}

SendMessagePayload SendMessagePayload::fromJson(const JsonMap &json) {
    SendMessagePayload p;
    // A missing body is accepted as empty text, so a message may carry only code, a gif or a poll.
    p.body = readString(json, "body").value_or(QString());
    p.parentId = readString(json, "parent_id");
    p.replyToId = readString(json, "reply_to_id");
    p.code = readString(json, "code");
    p.codeLanguage = readString(json, "code_language");
    p.mentions = readStrings(json, "mentions");
    p.broadcastId = readString(json, "broadcast_id");
    // field() makes a null link_previews read as none here, whereas the edit payload reads null as
    // an empty list.
    if (field(json, "link_previews")) {
        p.linkPreviews = readStrings(json, "link_previews");
    }
    // A gif that is not an object is ignored without an error, unlike a poll of the wrong type,
    // which fails. The gif object is kept as raw JSON and its contents are not checked.
    if (const Json *gif = field(json, "gif"); gif && gif->is_object()) {
        p.gif = *gif;
    }
    if (const Json *poll = field(json, "poll")) {
        if (!poll->is_object()) {
            fail("poll");
        }
        // Errors inside the poll name the inner key, such as "question", and not "poll".
        p.poll = CreatePollPayload::fromJson(*poll);
    }
    return p;
}

// ---- Edit ----

JsonMap EditMessagePayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["body"] = body.toStdString();
    // The code key is present in every edit, with null when the message has no code.
    json["code"] = orNull(code);
    // A language without code is written as null, so it does not survive a round trip through
    // JSON.
    json["code_language"] = code ? orNull(codeLanguage) : Json(nullptr);
    // None omits the key and an empty list writes [], and readStringsIfPresent keeps the two apart
    // on the way back.
    if (mentions) {
        json["mentions"] = strings(*mentions);
    }
    if (linkPreviews) {
        json["link_previews"] = strings(*linkPreviews);
    }
    return json;
}

EditMessagePayload EditMessagePayload::fromJson(const JsonMap &json) {
    EditMessagePayload p;
    p.body = requiredString(json, "body");
    p.code = readString(json, "code");
    p.codeLanguage = readString(json, "code_language");
    p.mentions = readStringsIfPresent(json, "mentions");
    p.linkPreviews = readStringsIfPresent(json, "link_previews");
    return p;
}

JsonMap EditMessageBase::toJson() const {
    JsonMap json = JsonMap::object();
    json["body"] = body.toStdString();
    json["code"] = orNull(code);
    // The language is written even when code is none, unlike in the edit payload, so the base
    // keeps exactly the values it holds.
    json["code_language"] = orNull(codeLanguage);
    if (mentionIds) {
        json["mention_ids"] = strings(*mentionIds);
    }
    json["edited_at"] = orNull(editedAt);
    return json;
}

// Wrong types do not throw here. Only a missing or non-text body discards the whole base; other
// unusable fields just stay none.
std::optional<EditMessageBase> EditMessageBase::fromJson(const std::optional<JsonMap> &json) {
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    const auto body = lenientString(*json, "body");
    if (!body) {
        return std::nullopt;
    }
    EditMessageBase b;
    b.body = *body;
    b.code = lenientString(*json, "code");
    b.codeLanguage = lenientString(*json, "code_language");
    if (const Json *ids = field(*json, "mention_ids"); ids && ids->is_array()) {
        QStringList list;
        for (const Json &e : *ids) {
            // Elements that are not texts are skipped one by one: ["a", 7, "b"] gives a and b.
            // readStrings would reject that list.
            if (e.is_string()) {
                list << text(e);
            }
        }
        b.mentionIds = list;
    }
    // Accepts integers only; a fractional number leaves editedAt as none, where readInt would
    // truncate it.
    if (const Json *at = field(*json, "edited_at"); at && at->is_number_integer()) {
        b.editedAt = at->get<qint64>();
    }
    return b;
}

// ---- Reactions, read marks, drafts ----

JsonMap ReactionPayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["message_id"] = messageId.toStdString();
    json["emoji"] = emoji.toStdString();
    putIf(json, "custom_emoji_id", customEmojiId);
    return json;
}

ReactionPayload ReactionPayload::fromJson(const JsonMap &json) {
    ReactionPayload p;
    p.messageId = requiredString(json, "message_id");
    p.emoji = requiredString(json, "emoji");
    // requiredString lets an empty text through, so it is refused here under the same key.
    if (p.emoji.isEmpty()) {
        fail("emoji");
    }
    p.customEmojiId = readString(json, "custom_emoji_id");
    return p;
}

JsonMap MarkReadPayload::toJson() const {
    JsonMap json = JsonMap::object();
    putIf(json, "message_id", messageId);
    if (createdAt) {
        json["created_at"] = *createdAt;
    }
    return json;
}

// Both fields are optional, so an empty object reads as a payload with neither set.
MarkReadPayload MarkReadPayload::fromJson(const JsonMap &json) {
    MarkReadPayload p;
    p.messageId = readString(json, "message_id");
    p.createdAt = readInt(json, "created_at");
    return p;
}

// A body of only whitespace counts as empty, but a reply target alone makes the draft worth
// keeping. Mentions have no say: blank text with mentions is still empty.
bool DraftPayload::isEmpty() const { return body.trimmed().isEmpty() && !replyToId; }

// Gives none for an empty draft. Otherwise the body goes out untrimmed, and updated_at and root_id
// are left out; toJson includes both.
std::optional<JsonMap> DraftPayload::toServerDraft() const {
    if (isEmpty()) {
        return std::nullopt;
    }
    JsonMap json = JsonMap::object();
    json["body"] = body.toStdString();
    if (!mentions.isEmpty()) {
        json["mentions"] = strings(mentions);
    }
    putIf(json, "reply_to_id", replyToId);
    return json;
}

// Also serializes an empty draft, since isEmpty is not consulted; ChatWrite::draft uses this form.
JsonMap DraftPayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["updated_at"] = updatedAt;
    json["root_id"] = rootId.toStdString();
    json["body"] = body.toStdString();
    if (!mentions.isEmpty()) {
        json["mentions"] = strings(mentions);
    }
    putIf(json, "reply_to_id", replyToId);
    return json;
}

DraftPayload DraftPayload::fromJson(const JsonMap &json) {
    DraftPayload p;
    const auto updatedAt = readInt(json, "updated_at");
    // Tests whether a value was read, not the number itself, so a timestamp of 0 is valid. This is
    // the one field a stored draft must have.
    if (!updatedAt) {
        fail("updated_at");
    }
    p.updatedAt = *updatedAt;
    p.rootId = readString(json, "root_id").value_or(QString());
    p.body = readString(json, "body").value_or(QString());
    p.mentions = readStrings(json, "mentions");
    p.replyToId = readString(json, "reply_to_id");
    return p;
}

// ---- Threads ----

JsonMap MarkThreadReadPayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["conversation_id"] = conversationId.toStdString();
    json["root_id"] = rootId.toStdString();
    // Both markers are written as null when unset, and fromJson reads null back as none.
    json["message_id"] = orNull(messageId);
    json["read_at"] = orNull(readAt);
    return json;
}

MarkThreadReadPayload MarkThreadReadPayload::fromJson(const JsonMap &json) {
    MarkThreadReadPayload p;
    p.conversationId = requiredString(json, "conversation_id");
    p.rootId = requiredString(json, "root_id");
    p.messageId = readString(json, "message_id");
    p.readAt = readInt(json, "read_at");
    return p;
}

JsonMap ThreadFollowPayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["conversation_id"] = conversationId.toStdString();
    json["root_id"] = rootId.toStdString();
    json["following"] = following;
    return json;
}

ThreadFollowPayload ThreadFollowPayload::fromJson(const JsonMap &json) {
    ThreadFollowPayload p;
    p.conversationId = requiredString(json, "conversation_id");
    p.rootId = requiredString(json, "root_id");
    const auto following = readBool(json, "following");
    // There is no default, because false is a meaningful value and a guess could reverse the
    // user's choice.
    if (!following) {
        fail("following");
    }
    p.following = *following;
    return p;
}

JsonMap ThreadFollowBase::toJson() const {
    JsonMap json = JsonMap::object();
    json["following"] = following;
    json["follow_source"] = orNull(followSource);
    json["opted_out"] = optedOut;
    return json;
}

std::optional<ThreadFollowBase> ThreadFollowBase::fromJson(const std::optional<JsonMap> &json) {
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    const Json *following = field(*json, "following");
    // Without a usable following flag the whole base is none; the other two fields cannot
    // invalidate it.
    if (!following || !following->is_boolean()) {
        return std::nullopt;
    }
    ThreadFollowBase b;
    b.following = following->get<bool>();
    b.followSource = lenientString(*json, "follow_source");
    const Json *optedOut = field(*json, "opted_out");
    // Missing, null or non-boolean all read as false.
    b.optedOut = optedOut && optedOut->is_boolean() && optedOut->get<bool>();
    return b;
}

JsonMap MarkAllThreadsReadPayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["org_id"] = orgId.toStdString();
    json["upto"] = orNull(upto);
    return json;
}

MarkAllThreadsReadPayload MarkAllThreadsReadPayload::fromJson(const JsonMap &json) {
    MarkAllThreadsReadPayload p;
    p.orgId = requiredString(json, "org_id");
    p.upto = readInt(json, "upto");
    return p;
}

// ---- Conversation state ----

JsonMap ConversationPinPayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["conversation_id"] = conversationId.toStdString();
    // A missing rank is written as null and is a valid value. The same struct serves as both
    // payload and base in setConversationPin.
    json["pin_rank"] = orNull(pinRank);
    return json;
}

ConversationPinPayload ConversationPinPayload::fromJson(const JsonMap &json) {
    ConversationPinPayload p;
    p.conversationId = requiredString(json, "conversation_id");
    p.pinRank = readString(json, "pin_rank");
    return p;
}

JsonMap NotifyLevelPayload::toJson() const {
    JsonMap json = JsonMap::object();
    json["conversation_id"] = conversationId.toStdString();
    json["notify_level"] = notifyLevel.toStdString();
    return json;
}

NotifyLevelPayload NotifyLevelPayload::fromJson(const JsonMap &json) {
    NotifyLevelPayload p;
    p.conversationId = requiredString(json, "conversation_id");
    std::optional<QString> level;
    try {
        level = readString(json, "notify_level");
    } catch (const ChatPayloadError &) {
        fail("notify_level");
    }
    static const QStringList levels{QStringLiteral("all"), QStringLiteral("mentions"), QStringLiteral("none")};
    // The match is exact and case-sensitive, so "All" fails, as does an absent level.
    if (!level || !levels.contains(*level)) {
        fail("notify_level");
    }
    p.notifyLevel = *level;
    return p;
}

// ---- ChatWrite ----

namespace {
const QString kMessages = QStringLiteral("messages");
const QString kReactions = QStringLiteral("reactions");
const QString kConversationState = QStringLiteral("conversation_user_state");
const QString kThreadState = QStringLiteral("thread_user_state");

// The braces fill ChatWrite by position, so their order must follow its field order. table and id
// are both QString, and swapping them would still compile.
ChatWrite write(OutboxOp op, const QString &table, const QString &id, std::optional<QString> conversationId,
                JsonMap payload, std::optional<JsonMap> base = std::nullopt) {
    return ChatWrite{op, table, id, std::move(conversationId), std::move(payload), std::move(base)};
}
}  // namespace

ChatWrite ChatWrite::send(const QString &conversationId, const QString &messageId, const SendMessagePayload &payload) {
    return write(OutboxOp::sendMessage, kMessages, messageId, conversationId, payload.toJson());
}

ChatWrite ChatWrite::edit(const QString &conversationId, const QString &messageId, const EditMessagePayload &payload,
                          const EditMessageBase &base) {
    // The base is stored beside the payload in its own shape: it uses mention_ids where the
    // payload uses mentions.
    return write(OutboxOp::editMessage, kMessages, messageId, conversationId, payload.toJson(), base.toJson());
}

ChatWrite ChatWrite::deleteMessage(const QString &conversationId, const QString &messageId) {
    // The message id alone identifies the target, so the payload is an empty object and there is
    // no base.
    return write(OutboxOp::deleteMessage, kMessages, messageId, conversationId, JsonMap::object());
}

ChatWrite ChatWrite::addReaction(const QString &conversationId, const QString &reactionId,
                                 const ReactionPayload &payload) {
    // The entity is the reaction itself; the message it belongs to is named only inside the
    // payload.
    return write(OutboxOp::addReaction, kReactions, reactionId, conversationId, payload.toJson());
}

ChatWrite ChatWrite::removeReaction(const QString &conversationId, const QString &reactionId,
                                    const ReactionPayload &payload) {
    return write(OutboxOp::removeReaction, kReactions, reactionId, conversationId, payload.toJson());
}

ChatWrite ChatWrite::markRead(const QString &conversationId, const MarkReadPayload &payload) {
    // The conversation id fills both the entity id and the conversation slot, as the row is
    // addressed by conversation.
    return write(OutboxOp::markRead, kConversationState, conversationId, conversationId, payload.toJson());
}

ChatWrite ChatWrite::draft(const QString &conversationId, const DraftPayload &payload) {
    // The entity id is the conversation id, and root_id travels only inside the payload.
    return write(OutboxOp::saveDraft, QStringLiteral("drafts"), conversationId, conversationId, payload.toJson());
}

ChatWrite ChatWrite::markThreadRead(const MarkThreadReadPayload &payload) {
    // Thread writes use the root id as the entity id and take both ids from the payload, so the
    // record and its JSON agree.
    return write(OutboxOp::markThreadRead, kThreadState, payload.rootId, payload.conversationId, payload.toJson());
}

ChatWrite ChatWrite::setThreadFollow(const ThreadFollowPayload &payload, const std::optional<ThreadFollowBase> &base) {
    // A missing base stays none instead of becoming a JSON null. The explicit optional type is
    // needed because a JsonMap and nullopt would not give the conditional the intended common
    // type.
    return write(OutboxOp::setThreadFollow, kThreadState, payload.rootId, payload.conversationId, payload.toJson(),
                 base ? std::optional<JsonMap>(base->toJson()) : std::nullopt);
}

ChatWrite ChatWrite::markAllThreadsRead(const MarkAllThreadsReadPayload &payload) {
    // The entity id here is an organization id, not a thread root, and no conversation is set
    // because the payload names none.
    return write(OutboxOp::markAllThreadsRead, kThreadState, payload.orgId, std::nullopt, payload.toJson());
}

ChatWrite ChatWrite::setConversationPin(const ConversationPinPayload &pin, const ConversationPinPayload &before) {
    // The ids come from pin alone; before supplies only the base and is not checked to concern the
    // same conversation.
    return write(OutboxOp::setConversationPin, kConversationState, pin.conversationId, pin.conversationId, pin.toJson(),
                 before.toJson());
}

ChatWrite ChatWrite::setNotifyLevel(const NotifyLevelPayload &level, const NotifyLevelPayload &before) {
    return write(OutboxOp::setNotifyLevel, kConversationState, level.conversationId, level.conversationId,
                 level.toJson(), before.toJson());
}

// write is taken by value so that it lives in the coroutine frame across the suspension. outbox is
// a reference and outer a raw pointer, so both must outlive the task.
QCoro::Task<qint64> enqueueChatWrite(outbox::Outbox &outbox, ChatWrite write, std::optional<qint64> dependsOn,
                                     local_db::Transaction *outer) {
    // enqueue takes the entity id before the table, the reverse of the order in ChatWrite.
    const qint64 seq = co_await outbox.enqueue(write.op, write.entityId, write.entityTable, write.payload, write.base,
                                               write.conversationId, dependsOn, outer);
    co_return seq;
}

namespace {
std::string pollUtf8(const QString &text) { return text.toStdString(); }
}  // namespace

// now matters only for a relative closing time. The question appears twice, as the label of the
// input and as the header title.
JsonMap pollCard(const CreatePollPayload &payload, const QDateTime &now) {
    JsonMap options = JsonMap::array();
    for (int i = 0; i < payload.options.size(); ++i) {
        JsonMap option = JsonMap::object();
        // Ids come from position, starting at 1: options Tea and Coffee become o1 and o2. Equal
        // labels still get distinct ids, but reordering the options changes which label an id
        // stands for.
        option["id"] = "o" + std::to_string(i + 1);
        option["label"] = pollUtf8(payload.options.at(i));
        options.push_back(std::move(option));
    }
    JsonMap input = JsonMap::object();
    input["type"] = "choice";
    input["id"] = "choice";
    input["label"] = pollUtf8(payload.question);
    input["required"] = true;
    input["options"] = std::move(options);
    // Written only when true, whereas guests below is written either way.
    if (payload.multiple) {
        input["multiple"] = true;
    }
    JsonMap responses = JsonMap::object();
    responses["mode"] = "changeable";
    responses["visibility"] = payload.anonymous ? "anonymous" : "shared";
    responses["results"] = payload.resultsOnClose ? "on_close" : "live";
    responses["guests"] = payload.guests;
    // Milliseconds become microseconds before the sum: now at 1000 ms gives 1000000, and closesIn
    // 60 moves it to 61000000. A poll with no closing time gets no closes_at key.
    if (const std::optional<qint64> closes = payload.closesAtFrom(now.toUTC().toMSecsSinceEpoch() * 1000)) {
        responses["closes_at"] = pollUtf8(pollTimeText(local_db::fromMicros(*closes)));
    }
    JsonMap card = JsonMap::object();
    card["v"] = 1;
    card["source"] = "poll";
    JsonMap header = JsonMap::object();
    header["title"] = pollUtf8(payload.question);
    card["header"] = std::move(header);
    // array() fixes the type as a one-element array, so the result does not depend on how a braced
    // list with one object is interpreted.
    card["inputs"] = JsonMap::array({std::move(input)});
    JsonMap submit = JsonMap::object();
    submit["type"] = "submit";
    card["actions"] = JsonMap::array({std::move(submit)});
    card["responses"] = std::move(responses);
    return card;
}

QString pollTimeText(const QDateTime &time) {
    // Converting first is what makes the literal Z true: 09:05:07 at UTC+2 prints as 07:05:07Z,
    // and the date can shift as well.
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Fields are padded with zeros, so March prints as 03. Fractions of a second are cut off, not
    // rounded: 07.999 seconds prints as 07.
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

}  // namespace vantery::messages
