/*
 * Runs calls that arrive by name: each registry looks the name up, checks who or what is calling,
 * runs the registered function inside a World transaction and turns its JSON answer into a reply.
 * Procedures are checked by argument, against an accepted parameter list and a type found from the
 * argument's name, and their refusals leave as a thrown PgError. Functions are checked by caller,
 * and their refusals are caught here and answered as an error object. The rest builds what several
 * procedures share: a message with its attachments, and unread and mention counts worked out from
 * the read times in the world's tables.
 */
#include "tests/support/stand_in_backend/rpc.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <algorithm>
#include <cmath>

#include "tests/support/stand_in_backend/rest.h"
#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/table_rules.h"

namespace vantery::test {

QString RpcCall::me() const {
    if (caller.userId.isEmpty()) {
        throw PgError(401, QStringLiteral("42501"), QStringLiteral("permission denied: not signed in"));
    }
    return caller.userId;
}

// Goes through me() first, so an anonymous caller gets the 401 and only a signed-in one can get
// the 403. An empty role from the world is what counts as not being a member.
QString RpcCall::roleIn(const QString &orgId) const {
    const QString role = world.orgRole(me(), orgId);
    if (role.isEmpty()) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("not a member of the organisation"));
    }
    return role;
}

// Tries the table of exact names first, then the "_id"/"_ids" ending, and gives Any when neither
// applies. An argument that needs checking must therefore be listed here, end in one of those
// endings, or be typed through setTypes().
ArgType argumentType(const QString &name) {
    // Built once, on the first call, and only read afterwards.
    static const QHash<QString, ArgType> named = [] {
        QHash<QString, ArgType> t;
        const auto of = [&t](ArgType type, std::initializer_list<const char *> names) {
            for (const char *n : names) t.insert(QLatin1String(n), type);
        };
        // Rows named without the "_id" ending.
        of(ArgType::Uuid,
           {"p_id", "p_org", "p_conversation", "p_project", "p_call", "p_item", "p_message", "p_note_id"});
        of(ArgType::Boolean, {"p_all", "p_allow", "p_anonymous", "p_archived", "p_delta", "p_disabled", "p_enabled",
                              "p_following", "p_is_org_wide", "p_manager", "p_multiple", "p_org_wide", "p_paused",
                              "p_pinned", "p_required", "p_uninstall", "p_with_video"});
        of(ArgType::Integer, {"p_limit", "p_expires_in_days", "p_index", "p_number", "p_overlap_hours", "p_schema"});
        // Days and times such as "p_starts_on" and "p_closes_at" are plain text at this level:
        // only their being a string is checked, not their format.
        of(ArgType::Text, {"p_body",         "p_name",         "p_description",  "p_title",     "p_kind",
                           "p_query",        "p_key",          "p_policy",       "p_token",     "p_user_code",
                           "p_reason",       "p_severity",     "p_visibility",   "p_status",    "p_label",
                           "p_confirm_name", "p_new_key",      "p_new_prefix",   "p_note",      "p_url",
                           "p_source",       "p_surface_kind", "p_template_key", "p_delivery",  "p_channel_policy",
                           "p_on_merge",     "p_action",       "p_question",     "p_code",      "p_code_language",
                           "p_starts_on",    "p_ends_on",      "p_released_on",  "p_closes_at", "p_clears_at",
                           "p_before_at",    "p_until",        "p_app",          "p_session",   "p_installation",
                           "p_capture",      "p_subscription", "p_request",      "p_repo",      "p_locale"});
        of(ArgType::Object, {"p_answer", "p_changes", "p_fields", "p_filter", "p_patch", "p_gif", "p_workflow_def"});
        of(ArgType::List, {"p_capabilities", "p_domains", "p_files", "p_items", "p_kinds", "p_refs", "p_scopes",
                           "p_sort", "p_link_previews"});
        of(ArgType::UuidList, {"p_mentions"});
        return t;
    }();
    // An exact name wins over the ending rule, so "p_note_id" is a uuid without its column being
    // looked up.
    if (const auto it = named.constFind(name); it != named.cend()) return *it;
    // An id argument is typed as the column of its name is: a row's, a user's or an
    // organisation's is a uuid, another system's a text.
    if (name.startsWith(QLatin1String("p_")) &&
        (name.endsWith(QLatin1String("_id")) || name.endsWith(QLatin1String("_ids")))) {
        // Drops the "p_" to get the column name: "p_file_ids" is looked up as "file_ids". If that
        // is a uuid column the argument is a UuidList, otherwise a List, whose items are not
        // checked.
        const QString column = name.mid(2);
        const bool list = name.endsWith(QLatin1String("_ids"));
        if (uuidColumn(QString(), column)) return list ? ArgType::UuidList : ArgType::Uuid;
        return list ? ArgType::List : ArgType::Text;
    }
    return ArgType::Any;
}

// Null holds for no type but Any, so a caller that lets null stand for a default has to test for
// it first, as RpcRegistry::call does.
bool argumentHolds(ArgType type, const QJsonValue &value) {
    switch (type) {
        case ArgType::Any:
            return true;
        case ArgType::Uuid:
            return value.isString() && uuidText(value.toString());
        case ArgType::UuidList: {
            if (!value.isArray()) return false;
            const QJsonArray list = value.toArray();
            // An empty array passes, as there is no item to fail; one item that is not a uuid
            // string fails the whole list.
            return std::all_of(list.begin(), list.end(),
                               [](const QJsonValue &v) { return v.isString() && uuidText(v.toString()); });
        }
        case ArgType::Text:
            return value.isString();
        case ArgType::Integer:
            // JSON numbers arrive as doubles, so being whole is tested by value: 3.0 passes and
            // 3.5 does not. The bound is 2^53 - 1, up to which a double holds each whole number
            // exactly.
            return value.isDouble() && value.toDouble() == std::floor(value.toDouble()) &&
                   std::abs(value.toDouble()) <= 9007199254740991.0;
        case ArgType::Boolean:
            return value.isBool();
        case ArgType::Object:
            return value.isObject();
        case ArgType::List:
            return value.isArray();
    }
    return false;
}

// Adding a name again replaces the whole entry and empties its own types, so setTypes() has to
// come after add().
void RpcRegistry::add(const QString &name, const QStringList &params, RpcFn fn) {
    _rpcs.insert(name, Entry{params, std::move(fn), {}});
}

// Merges into the types already set: a parameter named again takes the new type and the others
// stay. A name that is not registered is ignored.
void RpcRegistry::setTypes(const QString &name, const QHash<QString, ArgType> &types) {
    if (_rpcs.contains(name)) {
        _rpcs[name].types.insert(types);
    }
}

ArgType RpcRegistry::type(const QString &name, const QString &param) const {
    const auto it = _rpcs.constFind(name);
    if (it != _rpcs.cend()) {
        if (const auto own = it->types.constFind(param); own != it->types.cend()) return *own;
    }
    return argumentType(param);
}

// Replaces the whole list rather than adding to it; the function and its own types stay as they
// were. A name that is not registered is ignored.
void RpcRegistry::setParams(const QString &name, const QStringList &params) {
    if (_rpcs.contains(name)) {
        _rpcs[name].params = params;
    }
}

StandInReply RpcRegistry::call(const QString &name, const StandInRequest &request, World &world, const Rest &rest,
                               const Caller &caller) const {
    // A procedure's lists are a request's lists: their items are bounded as a table read's, read
    // in the body's bytes before it is parsed and the procedure reads its tables with them.
    if (jsonListItems(request.body) > bounds::kRequestItems) {
        throw PgError(400, QStringLiteral("54000"),
                      QStringLiteral("the call's lists hold more than %1 items").arg(bounds::kRequestItems));
    }
    const QJsonDocument doc = QJsonDocument::fromJson(request.body.isEmpty() ? QByteArray("{}") : request.body);
    // An empty body, one that does not parse and one whose top level is not an object all give an
    // empty object here, and so a call without arguments.
    const QJsonObject params = doc.object();
    const auto it = _rpcs.constFind(name);
    QStringList sent = params.keys();
    // Starts from whether the name exists, and the && below keeps `it` from being read when it
    // does not. Only extra parameters make a call unknown; one that leaves out an accepted
    // parameter still runs, and the procedure sees it as undefined.
    bool known = it != _rpcs.cend();
    for (const QString &p : sent) {
        known = known && it->params.contains(p);
    }
    if (!known) {
        // Both texts go into one arg() call, which fills them in a single pass, so a "%2" inside
        // the requested name is not itself replaced.
        throw PgError(404, QStringLiteral("PGRST202"),
                      QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                          .arg(name, sent.join(QStringLiteral(", "))),
                      QJsonValue::Null, QStringLiteral("Perhaps you meant to call the function public.%1").arg(name));
    }
    // Every argument is of its declared type, or null; what is cast is refused as the cast fails.
    for (auto p = params.begin(); p != params.end(); ++p) {
        const ArgType type = this->type(name, p.key());
        if (p.value().isNull() || argumentHolds(type, p.value())) continue;
        // Indexed by the value of ArgType, so the order must follow the enum: Integer is 4 and
        // gives "integer". The empty first entry belongs to Any, which holds for every value and
        // so does not get here.
        static const char *const typeNames[] = {"", "uuid", "uuid[]", "text", "integer", "boolean", "jsonb", "jsonb[]"};
        // Only a string is echoed, cut to 64 characters. A "p_limit" of 1.5 is reported as type
        // integer with empty quotes.
        const QString shown = p.value().isString() ? p.value().toString().left(64) : QString();
        throw PgError(
            400, QStringLiteral("22P02"),
            QStringLiteral("invalid input syntax for type %1: \"%2\"").arg(QLatin1String(typeNames[int(type)]), shown),
            QStringLiteral("argument %1").arg(p.key()));
    }
    RpcCall call{world, rest, caller, params};
    // Opened only after the checks have passed. If the procedure throws, commit() is not reached
    // and the error goes on to the caller of call().
    World::Transaction transaction(world);
    const QJsonValue answer = it->fn(call);
    transaction.commit();
    // A procedure that returns nothing is answered 204 with no body; an empty object or array is
    // still an answer and gets 200.
    if (answer.isNull() || answer.isUndefined()) {
        return StandInReply::text(204, {}, "application/json");
    }
    return StandInReply::json(200, answer);
}

namespace {

// The loopback address a caller reached (its Host header), so that links work through a relay
// in front of the server; anything else leaves the server's own address.
QUrl reachedAddress(const StandInRequest &request) {
    const QUrl reached(QStringLiteral("http://") + QString::fromLatin1(request.header("host")));
    const QString host = reached.host();
    // port() is -1 when the header names none, so "localhost:8080" is taken and a bare "localhost"
    // is not. A user part or a path also gives the empty address.
    if (!reached.isValid() || reached.port() <= 0 || !reached.userInfo().isEmpty() || reached.path().size() > 0 ||
        (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))) {
        return {};
    }
    return reached;
}

}  // namespace

StandInReply FunctionRegistry::call(const QString &name, const StandInRequest &request, World &world, Auth &auth,
                                    const Caller &caller) const {
    const auto it = _functions.constFind(name);
    if (it == _functions.cend()) {
        return StandInReply::json(
            404, QJsonObject{{QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("code"), QStringLiteral("not_found")},
                                          {QStringLiteral("message"), QStringLiteral("Function not found")}}}});
    }
    FunctionCall call{world, auth, caller, QJsonDocument::fromJson(request.body).object(), _storage};
    // Declared outside the try block so that it lives until call() returns, and is in place while
    // the function runs.
    const Storage::LinkAddress links(_storage, reachedAddress(request));
    try {
        // The service passes without a user id. Anyone else without one gets 401 even for a
        // Service function; a signed-in user calling that function passes here and gets 403 from
        // the next check.
        if (it->who != FunctionCaller::Anyone && caller.userId.isEmpty() && !caller.service()) {
            throw FunctionRefusal(401, QStringLiteral("unauthorized"));
        }
        if (it->who == FunctionCaller::Service && !caller.service()) {
            throw FunctionRefusal(403, QStringLiteral("not_allowed"));
        }
        // Inside the try block, so on a refusal the transaction is destroyed, uncommitted, before
        // the handlers below build their answer.
        World::Transaction transaction(world);
        const QJsonValue answer = it->fn(call);
        transaction.commit();
        // Unlike a procedure's, a null answer is still sent as 200 with a JSON body.
        return StandInReply::json(200, answer);
    } catch (const PgError &e) {
        // A row the function would write that the tables refuse (an id that is no uuid, a
        // reference to nothing): its answer, in the functions' form.
        return StandInReply::json(
            e.status, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), e.code},
                                                                        {QStringLiteral("message"), e.message}}}});
    } catch (const FunctionRefusal &r) {
        // A refusal without a message repeats its code: "not_allowed" above is sent as both code
        // and message.
        QJsonObject error{{QStringLiteral("code"), r.code},
                          {QStringLiteral("message"), r.message.isEmpty() ? r.code : r.message}};
        if (!r.details.isEmpty()) {
            error.insert(QStringLiteral("details"), r.details);
        }
        return StandInReply::json(r.status, QJsonObject{{QStringLiteral("error"), error}});
    }
}

QJsonObject messageRow(const World &world, const QJsonObject &message) {
    QJsonObject row = message;
    QJsonArray files;
    QList<QJsonObject> attached;
    const QJsonValue id = message.value(QLatin1String("id"));
    const std::optional<QList<QJsonObject>> holding =
        id.isString() ? world.rowsHolding(QStringLiteral("message_files"), QStringLiteral("message_id"), id.toString())
                      : std::nullopt;
    // Without a result from rowsHolding() the whole table is walked, which is why the id is
    // compared again inside the loop.
    for (const QJsonObject &f : holding ? *holding : world.rows(QStringLiteral("message_files"))) {
        if (f.value(QLatin1String("message_id")) == id) {
            attached.append(f);
        }
    }
    orderRows(attached, QStringLiteral("position"));
    for (const QJsonObject &f : attached) {
        files.append(QJsonObject{{QStringLiteral("file_id"), f.value(QLatin1String("file_id"))},
                                 {QStringLiteral("alt_text"), f.value(QLatin1String("alt_text"))},
                                 {QStringLiteral("position"), f.value(QLatin1String("position"))}});
    }
    // Set even when nothing is attached, so the key is there with an empty array.
    row.insert(QStringLiteral("message_files"), files);
    return row;
}

namespace {
// Null, absent or unreadable times become 0. As a read time that means nothing has been read yet,
// so any message with a later time counts.
qint64 timeOf(const QJsonValue &v) { return World::parseTimestamp(v.toString()).value_or(0); }

bool mentions(const QJsonObject &m, const QString &userId) {
    return m.value(QLatin1String("mention_ids")).toArray().contains(QJsonValue(userId));
}

// Leaves out the user's own messages and deleted ones, a deletion being a string in "deleted_at".
// The read time is not looked at here; both counting functions compare it themselves.
bool countable(const QJsonObject &m, const QString &userId) {
    // A call notice is news only of a ring that reached the reader and was not taken.
    const QString body = m.value(QLatin1String("body")).toString();
    const bool call = m.value(QLatin1String("kind")).toString() == QLatin1String("call");
    return m.value(QLatin1String("sender_id")).toString() != userId && !m.value(QLatin1String("deleted_at")).isString() &&
           (!call || body == QLatin1String("missed") || body == QLatin1String("cancelled"));
}
}  // namespace

QJsonArray unreadCounts(const World &world, const QString &userId, const QString &orgId,
                        const QStringList &only) {
    // The user's conversations and read times first, then each one's messages counted
    // against them.
    QStringList order;
    QHash<QString, qint64> readAt;
    for (const QJsonObject &member : world.rows(QStringLiteral("conversation_members"))) {
        const QString conversation = member.value(QLatin1String("conversation_id")).toString();
        if (member.value(QLatin1String("user_id")).toString() == userId &&
            member.value(QLatin1String("org_id")).toString() == orgId && (only.isEmpty() || only.contains(conversation))) {
            order.append(conversation);
            // Stays 0 for a conversation that has no state row for this user.
            readAt.insert(conversation, 0);
        }
    }
    // Has to follow the membership pass: the keys of readAt are what limits these rows to the
    // wanted organisation and conversations.
    for (const QJsonObject &state : world.rows(QStringLiteral("conversation_user_state"))) {
        const QString conversation = state.value(QLatin1String("conversation_id")).toString();
        if (state.value(QLatin1String("user_id")).toString() == userId && readAt.contains(conversation)) {
            readAt.insert(conversation, timeOf(state.value(QLatin1String("last_read_at"))));
        }
    }
    QJsonArray out;
    for (const QString &conversation : std::as_const(order)) {
        const qint64 read = readAt.value(conversation);
        const World::Tally c =
            world.tally(conversation, userId, read, [&](const QJsonObject &m, World::Tally &t) {
                // Takes top-level messages only; "parent_id" must be present and null, as an
                // absent key is undefined and isNull() is false for it. The time test is strict,
                // so a message created exactly at the read time counts as read.
                if (m.value(QLatin1String("parent_id")).isNull() && countable(m, userId) &&
                    timeOf(m.value(QLatin1String("created_at"))) > read) {
                    ++t.count;
                    // Reached only for a message already counted, so mentions are a part of the
                    // unread count and not added to it.
                    t.marked += mentions(m, userId) ? 1 : 0;
                }
            });
        // The thread fields are fixed at 0 in this answer; replies are counted by threadCounts().
        out.append(QJsonObject{{QStringLiteral("conversation_id"), conversation},
                               {QStringLiteral("unread_count"), c.count},
                               {QStringLiteral("mention_count"), c.marked},
                               {QStringLiteral("thread_unread_count"), 0},
                               {QStringLiteral("thread_mention_count"), 0}});
    }
    return out;
}

// Gives an object keyed by the thread's root id, holding only threads the user follows in this
// organisation. A state row without "following" reads as false and is skipped.
QJsonObject threadCounts(const World &world, const QString &userId, const QString &orgId) {
    QJsonObject out;
    for (const QJsonObject &state : world.rows(QStringLiteral("thread_user_state"))) {
        if (state.value(QLatin1String("user_id")).toString() != userId ||
            state.value(QLatin1String("org_id")).toString() != orgId ||
            !state.value(QLatin1String("following")).toBool()) {
            continue;
        }
        const QString root = state.value(QLatin1String("root_id")).toString();
        const qint64 readAt = timeOf(state.value(QLatin1String("last_read_at")));
        int unread = 0;
        int mention = 0;
        for (const QJsonObject &m : world.threadReplies(root)) {
            // With no read time, three replies of which one is the user's own and one of the
            // others mentions them give 2 unread and 1 mention.
            if (countable(m, userId) && timeOf(m.value(QLatin1String("created_at"))) > readAt) {
                ++unread;
                mention += mentions(m, userId) ? 1 : 0;
            }
        }
        // A followed thread with nothing new is still listed, with both counts at 0.
        out.insert(root,
                   QJsonObject{{QStringLiteral("unread_count"), unread}, {QStringLiteral("mention_count"), mention}});
    }
    return out;
}

}  // namespace vantery::test
