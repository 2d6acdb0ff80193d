// Calls on the stand-in: start_call, join_call, decline_call, leave_call and call_heartbeat over
// the tables call_sessions, call_participants and call_media_sessions. Only members of the
// conversation start or join; a decline by the callee ends a 1:1 ring; a ring unanswered for
// 60 s ends as missed, asked about or not (settleCalls runs on the service's own clock); a participant without a
// callHeartbeat for the world's callSilenceMicros (90 s) has left, and so have its media sessions. Media session rows
// are written for the caller's own user only. A channel's call is a meeting, shown in the channel as a message of kind
// "meeting" kept up to date; a ring that ends leaves one message of kind "call" in its conversation, its end as the
// body.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <algorithm>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// In microseconds: 60 x 1000 x 1000 = 60,000,000. callSettle and settleCalls both compare with >=,
// so a ring is over at exactly 60 s. The two tests must stay alike, as settleCalls picks the calls
// and callSettle decides what becomes of them.
constexpr qint64 kRingMicros = 60LL * 1000 * 1000;
// join_call counts those already joined before it lets a newcomer in: with 49 joined the 50th gets
// in, with 50 joined the next one is refused with "call_full".
constexpr int kMaxJoined = 50;

const QString kSessions = QStringLiteral("call_sessions");
const QString kParticipants = QStringLiteral("call_participants");
const QString kMedia = QStringLiteral("call_media_sessions");

QString callNowText(const World &world) { return World::timestampText(world.nowMicros()); }

// A time that is absent, null or unreadable counts as 0, the earliest there is, so std::max over
// two times picks whichever one the row really has.
qint64 callTimeOf(const QJsonObject &row, const char *key) {
    return World::parseTimestamp(row.value(QLatin1String(key)).toString()).value_or(0);
}

// Hands back copies of the rows as they are now. Callers may therefore update participants while
// they walk the list, but must ask again to see what they changed.
QList<QJsonObject> callParticipantsOf(const World &world, const QString &callId) {
    QList<QJsonObject> out;
    for (const QJsonObject &p : world.rows(kParticipants)) {
        if (rowText(p, "call_session_id") == callId) out.append(p);
    }
    return out;
}

// Nothing is returned for a user who has no part in the call. start_call and join_call look here
// first and update the row they find, so a user keeps one row per call however often they come
// back.
std::optional<QJsonObject> callParticipantRow(const World &world, const QString &callId, const QString &userId) {
    return world.findRow(kParticipants, QJsonObject{{QStringLiteral("call_session_id"), callId},
                                                    {QStringLiteral("user_id"), userId}});
}

// Writes only a real change of state, so settling the same call again causes no needless update.
// The row's times and device are left as they were.
void callSetParticipant(World &world, const QJsonObject &row, const QString &state) {
    if (rowText(row, "state") != state) {
        world.update(kParticipants, rowText(row, "id"), QJsonObject{{QStringLiteral("state"), state}});
    }
}

// An empty userId means everyone in the call. Rows that already have an end are passed over, so
// the first ended_at stands when a user leaves and the call ends later.
void callEndMediaSessions(World &world, const QString &callId, const QString &userId = {}) {
    for (const QJsonObject &m : world.rows(kMedia)) {
        if (rowText(m, "call_session_id") == callId && (userId.isEmpty() || rowText(m, "user_id") == userId) &&
            !rowHeld(m, "ended_at")) {
            world.update(kMedia, rowText(m, "id"), QJsonObject{{QStringLiteral("ended_at"), callNowText(world)}});
        }
    }
}

// A meeting shows in its channel as one message of kind "meeting", which the service keeps up
// to date: who is in it now, how many took part, when it started and ended.
void callSyncMeetingMessage(World &world, const QString &sessionId) {
    // The session is read afresh here, so a caller that changes its status or times must write
    // them before it calls this.
    const auto session = world.row(kSessions, sessionId);
    if (!session || rowText(*session, "mode") != QLatin1String("meeting")) return;
    QJsonArray joined;
    QSet<QString> people;
    QList<QJsonObject> participants = callParticipantsOf(world, sessionId);
    // Ordering by joined_at, with ties kept in row order, gives the same text for the same state.
    // The comparison with the stored body further down relies on that to skip needless updates.
    std::stable_sort(participants.begin(), participants.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return callTimeOf(a, "joined_at") < callTimeOf(b, "joined_at");
    });
    for (const QJsonObject &p : participants) {
        // One who pressed the meeting's button is in it only once they join from its pre-join
        // view (join_call); until then nobody is told of them.
        if (p.value(QLatin1String("present")) == QJsonValue(false)) continue;
        // With A joined, B left and C joined, "joined" is [A, C], "count" is 2 and "people" is 3.
        // Those who left still count as having taken part; other states count in neither.
        const QString state = rowText(p, "state");
        if (state == QLatin1String("joined")) joined.append(rowText(p, "user_id"));
        if (state == QLatin1String("joined") || state == QLatin1String("left")) people.insert(rowText(p, "user_id"));
    }
    // An ended meeting always shows nobody in it, while "people" keeps the number who took part.
    const bool ended = rowText(*session, "status") == QLatin1String("ended");
    QJsonObject summary{{QStringLiteral("v"), 1},
                        {QStringLiteral("state"), ended ? QStringLiteral("ended") : QStringLiteral("live")},
                        {QStringLiteral("joined"), ended ? QJsonArray() : joined},
                        {QStringLiteral("count"), ended ? 0 : joined.size()},
                        {QStringLiteral("people"), static_cast<int>(people.size())},
                        {QStringLiteral("started_at"), session->value(QLatin1String("started_at"))}};
    if (ended) summary.insert(QStringLiteral("ended_at"), session->value(QLatin1String("ended_at")));
    const QString body = QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact));
    // The message is found by call and kind. The first match is brought up to date and the search
    // stops there, which keeps a meeting to one message.
    for (const QJsonObject &m : world.rows(QStringLiteral("messages"))) {
        if (rowText(m, "call_session_id") != sessionId || rowText(m, "kind") != QLatin1String("meeting")) continue;
        // An unchanged body is not written again, so the frequent calls from callSettle don't
        // produce an update of the message each time.
        if (rowText(m, "body") != body) {
            world.update(QStringLiteral("messages"), rowText(m, "id"), QJsonObject{{QStringLiteral("body"), body}});
        }
        return;
    }
    // This comes after the search, so it only holds back the creation of a message; one already
    // posted is updated whatever the number of people.
    if (people.isEmpty()) return;  // nobody has joined it yet
    // The message carries the meeting's own start time and starter, so it is dated to when the
    // meeting began even if the first person joined it some time later.
    world.insert(QStringLiteral("messages"),
                 QJsonObject{{QStringLiteral("id"), World::newId()},
                             {QStringLiteral("org_id"), session->value(QLatin1String("org_id"))},
                             {QStringLiteral("conversation_id"), session->value(QLatin1String("conversation_id"))},
                             {QStringLiteral("sender_id"), session->value(QLatin1String("started_by"))},
                             {QStringLiteral("kind"), QStringLiteral("meeting")},
                             {QStringLiteral("body"), body},
                             {QStringLiteral("call_session_id"), sessionId},
                             {QStringLiteral("parent_id"), QJsonValue::Null},
                             {QStringLiteral("mention_ids"), QJsonArray()},
                             {QStringLiteral("reply_count"), 0},
                             {QStringLiteral("reply_user_ids"), QJsonArray()},
                             {QStringLiteral("created_at"), session->value(QLatin1String("started_at"))}});
}

// The conversation's notice of a ring that ended: a message of kind "call" whose body is how it
// ended ("completed", "missed", "declined"; "cancelled" for a ring its caller called off), once.
void callPostEndNotice(World &world, const QString &sessionId, const QJsonValue &reason) {
    // Meetings are left out because they have their own message; callEndSession can call both
    // functions and only the fitting one writes.
    const auto session = world.row(kSessions, sessionId);
    if (!session || rowText(*session, "mode") == QLatin1String("meeting")) return;
    // A notice already there for this call means its end was told before, so a second one is not
    // added.
    for (const QJsonObject &m : world.rows(QStringLiteral("messages"))) {
        if (rowText(m, "call_session_id") == sessionId && rowText(m, "kind") == QLatin1String("call")) return;
    }
    // One time is used for both the notice and the conversation's last_message_at, so the two
    // agree exactly.
    const QString now = World::timestampText(world.stamp());
    const QString conversationId = rowText(*session, "conversation_id");
    world.insert(QStringLiteral("messages"),
                 QJsonObject{{QStringLiteral("id"), World::newId()},
                             {QStringLiteral("org_id"), session->value(QLatin1String("org_id"))},
                             {QStringLiteral("conversation_id"), conversationId},
                             {QStringLiteral("sender_id"), session->value(QLatin1String("started_by"))},
                             {QStringLiteral("kind"), QStringLiteral("call")},
                             {QStringLiteral("body"), reason.isString() ? reason.toString() : QStringLiteral("cancelled")},
                             {QStringLiteral("call_session_id"), sessionId},
                             {QStringLiteral("parent_id"), QJsonValue::Null},
                             {QStringLiteral("mention_ids"), QJsonArray()},
                             {QStringLiteral("reply_count"), 0},
                             {QStringLiteral("reply_user_ids"), QJsonArray()},
                             {QStringLiteral("created_at"), now}});
    world.update(QStringLiteral("conversations"), conversationId, QJsonObject{{QStringLiteral("last_message_at"), now}});
}

// Closes everything that hangs on the call, then the call itself, then tells the conversation.
// Only the id is taken from the session passed in, so an older copy of the row will do. It doesn't
// check whether the call has already ended; callers do that.
void callEndSession(World &world, const QJsonObject &session, const QJsonValue &reason) {
    const QString id = rowText(session, "id");
    for (const QJsonObject &p : callParticipantsOf(world, id)) {
        const QString state = rowText(p, "state");
        // In an unanswered ring the callee goes from "ringing" to "missed" and the caller from
        // "joined" to "left". Someone who declined or left before keeps that state.
        if (state == QLatin1String("ringing")) callSetParticipant(world, p, QStringLiteral("missed"));
        else if (state == QLatin1String("joined")) callSetParticipant(world, p, QStringLiteral("left"));
    }
    // Without a user this ends the open media sessions of all participants.
    callEndMediaSessions(world, id);
    endCallCaptures(world, id);
    // This must come before the meeting's message is brought up to date, since that reads the
    // stored row: with the old status it would still say "live".
    world.update(kSessions, id,
                 QJsonObject{{QStringLiteral("status"), QStringLiteral("ended")},
                             {QStringLiteral("ended_at"), callNowText(world)},
                             {QStringLiteral("end_reason"), reason}});
    callSyncMeetingMessage(world, id);
    // A null reason is turned into the body "cancelled" there, while end_reason in the session
    // stays null.
    callPostEndNotice(world, id, reason);
}

// What time has done to one call since it was last touched: an unanswered ring older than
// 60 s is missed; a joined participant silent for callSilenceMicros has left; a call nobody is in ends.
QJsonObject callSettle(World &world, QJsonObject session) {
    // An ended call is handed back untouched, so its end time and reason are never overwritten by
    // settling it again.
    if (rowText(session, "status") == QLatin1String("ended")) return session;
    const qint64 now = world.nowMicros();
    const QString id = rowText(session, "id");
    const bool meeting = rowText(session, "mode") == QLatin1String("meeting");
    // A ring started at 10:00:00 is missed from 10:01:00 on. Meetings are exempt, as they are
    // active from the start and wait for nobody's answer.
    if (!meeting && rowText(session, "status") == QLatin1String("ringing") &&
        now - callTimeOf(session, "started_at") >= kRingMicros) {
        callEndSession(world, session, QStringLiteral("missed"));
        // The session held here is the copy from before the end, so the row is read again to give
        // the caller the ended status.
        return *world.row(kSessions, id);
    }
    int joined = 0;
    for (const QJsonObject &p : callParticipantsOf(world, id)) {
        if (rowText(p, "state") != QLatin1String("joined")) continue;
        // The later of the last heartbeat and the last join counts. Pressing a meeting's button
        // again sets only joined_at, so without the maximum an old last_seen_at would throw that
        // person out at once.
        const qint64 seen = std::max(callTimeOf(p, "last_seen_at"), callTimeOf(p, "joined_at"));
        if (now - seen >= world.callSilenceMicros) {
            callSetParticipant(world, p, QStringLiteral("left"));
            // The silent user's media ends with their part in the call; the sessions of the others
            // go on.
            callEndMediaSessions(world, id, rowText(p, "user_id"));
        } else {
            ++joined;
        }
    }
    // Participants may just have been marked as left, so the meeting's message is refreshed before
    // the test for an empty call, which may update it once more.
    if (meeting) callSyncMeetingMessage(world, id);
    const bool active = rowText(session, "status") == QLatin1String("active");
    // An active 1:1 call needs two joined: if one falls silent, 1 < 2 ends it for the other too. A
    // meeting goes on with one and ends at none. A ring still has only its caller joined, so it is
    // not judged by this count.
    if ((active || meeting) && joined < (meeting ? 1 : 2)) {
        // Here answered_at tells the reason: an answered 1:1 call ends as "completed". A meeting
        // never gets an answered_at in these procedures, so its reason is null.
        callEndSession(world, session, rowHeld(session, "answered_at") ? QJsonValue(QStringLiteral("completed"))
                                                                  : QJsonValue(QJsonValue::Null));
        return *world.row(kSessions, id);
    }
    return session;
}

// The call, for a member of its conversation; P0002 when there is none or it is over.
QJsonObject callLiveCall(RpcCall &call, bool mustBeLive = true) {
    const QString me = call.me();
    const auto session = call.world.row(kSessions, call.text(QStringLiteral("p_call_id")));
    // A call that doesn't exist and one the caller may not see give the same error, so the answer
    // doesn't reveal that a hidden call exists.
    if (!session || !call.world.canSeeConversation(me, rowText(*session, "conversation_id")) ||
        !call.world.orgMember(me, rowText(*session, "org_id"))) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("call_not_found"));
    }
    // Settling comes before the status is looked at, so a ring that ran out a moment ago can't
    // still be answered just because settleCalls hasn't run since.
    QJsonObject s = callSettle(call.world, *session);
    // The heartbeat passes false for mustBeLive, as it answers an ended call with false and not
    // with an error.
    if (mustBeLive && rowText(s, "status") == QLatin1String("ended")) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("call_not_found"));
    }
    return s;
}

// The device a call's procedure names ("" when none).
QString callDeviceOf(const RpcCall &call) {
    // Anything that isn't text, a missing or null parameter included, counts as no device.
    const QJsonValue device = call.param(QStringLiteral("p_device_id"));
    return device.isString() ? device.toString() : QString();
}

// A 1:1 call is answered on one device: the one whose answer came first holds the callee's part,
// and another device of the same user is not in the call (its answer, leave and media are
// refused or changed nothing).
bool callOtherDevice(const QJsonObject &participant, const QString &device) {
    // If "phone" answered, "laptop" and a request naming no device are both another device. With
    // no device held, as for the one who started the call, any device is let through.
    const QString held = rowText(participant, "joined_device_id");
    return !held.isEmpty() && held != device;
}

// The device may be missing or null; otherwise it must be text of at most 128 characters.
void callCheckDevice(const RpcCall &call) {
    const QJsonValue device = call.param(QStringLiteral("p_device_id"));
    if (!device.isUndefined() && !device.isNull() && (!device.isString() || device.toString().size() > 128)) {
        throw PgError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
    }
}

// Gives back the id of the conversation's live call if there is one, else makes a new one. Two
// people who call each other at the same time thus end up in one call and not in two.
QJsonValue callStartCall(RpcCall &call) {
    const QString me = call.me();
    const QString conversationId = call.text(QStringLiteral("p_conversation_id"));
    const auto conversation = call.world.row(QStringLiteral("conversations"), conversationId);
    if (!conversation || !call.world.inConversation(me, conversationId) ||
        !call.world.orgMember(me, rowText(*conversation, "org_id"))) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("conversation_not_found"));
    }
    // Any conversation that isn't a "dm" gets a meeting; only a "dm" rings.
    const bool meeting = rowText(*conversation, "kind") != QLatin1String("dm");
    // A live call of the conversation is the one to join.
    for (const QJsonObject &s : call.world.rows(kSessions)) {
        if (rowText(s, "conversation_id") != conversationId) continue;
        // Old calls are settled on the way, so one that has run out is closed here and passed over
        // and a new call can start.
        const QJsonObject settled = callSettle(call.world, s);
        if (rowText(settled, "status") == QLatin1String("ended")) continue;
        // For a 1:1 call only the id is returned: the caller's own row stays as it is, and
        // answering is left to join_call.
        if (meeting) {
            const auto mine = callParticipantRow(call.world, rowText(s, "id"), me);
            if (!mine) {
                // The row is "joined" but not present, which keeps this person out of the
                // meeting's message until join_call sets them present.
                call.world.insert(kParticipants, QJsonObject{{QStringLiteral("call_session_id"), rowText(s, "id")},
                                                             {QStringLiteral("user_id"), me},
                                                             {QStringLiteral("state"), QStringLiteral("joined")},
                                                             {QStringLiteral("joined_at"), callNowText(call.world)},
                                                             {QStringLiteral("present"), false}});
            } else if (rowText(*mine, "state") != QLatin1String("joined")) {
                // Only someone not joined is reset to not present. Pressing the button again while
                // in the meeting changes nothing, so they don't vanish from its message.
                call.world.update(kParticipants, rowText(*mine, "id"),
                                  QJsonObject{{QStringLiteral("state"), QStringLiteral("joined")},
                                              {QStringLiteral("joined_at"), callNowText(call.world)},
                                              {QStringLiteral("present"), false}});
            }
            callSyncMeetingMessage(call.world, rowText(s, "id"));
        }
        return rowText(s, "id");
    }
    const QString id = World::newId();
    // The same time goes into started_at and the starter's joined_at.
    const QString now = callNowText(call.world);
    // A meeting is active at once, since nobody has to answer it. A 1:1 call starts as "ringing"
    // and becomes active in join_call.
    call.world.insert(kSessions,
                      QJsonObject{{QStringLiteral("id"), id},
                                  {QStringLiteral("org_id"), rowText(*conversation, "org_id")},
                                  {QStringLiteral("conversation_id"), conversationId},
                                  {QStringLiteral("mode"), meeting ? QStringLiteral("meeting") : QStringLiteral("ring")},
                                  {QStringLiteral("status"), meeting ? QStringLiteral("active") : QStringLiteral("ringing")},
                                  {QStringLiteral("started_by"), me},
                                  {QStringLiteral("with_video"), call.param(QStringLiteral("p_with_video")).toBool()},
                                  {QStringLiteral("started_at"), now},
                                  {QStringLiteral("answered_at"), QJsonValue::Null},
                                  {QStringLiteral("ended_at"), QJsonValue::Null},
                                  {QStringLiteral("end_reason"), QJsonValue::Null}});
    // The starter counts as joined from the start, so the silence limit runs from joined_at. If no
    // heartbeat follows, a meeting with only the starter in it ends after that time, and leaves no
    // message if nobody was ever present.
    QJsonObject starter{{QStringLiteral("call_session_id"), id},
                        {QStringLiteral("user_id"), me},
                        {QStringLiteral("state"), QStringLiteral("joined")},
                        {QStringLiteral("joined_at"), now}};
    if (meeting) starter.insert(QStringLiteral("present"), false);
    call.world.insert(kParticipants, starter);
    // Only a 1:1 call sets the other side ringing; members of a channel get no row until they
    // press the button or join.
    if (!meeting) {
        for (const QJsonObject &m : call.world.conversationMembers(conversationId)) {
            const QString user = rowText(m, "user_id");
            if (user == me) continue;
            call.world.insert(kParticipants, QJsonObject{{QStringLiteral("call_session_id"), id},
                                                         {QStringLiteral("user_id"), user},
                                                         {QStringLiteral("state"), QStringLiteral("ringing")}});
        }
    }
    return id;
}

QJsonValue callJoinCall(RpcCall &call) {
    callCheckDevice(call);
    const QString me = call.me();
    // This settles the call first and refuses one that is over, so the code below works on a live
    // call.
    QJsonObject session = callLiveCall(call);
    const QString id = rowText(session, "id");
    const bool meeting = rowText(session, "mode") == QLatin1String("meeting");
    const auto mine = callParticipantRow(call.world, id, me);
    // In a meeting any member may come in without a row, which is then made below.
    if (!mine && !meeting) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("call_not_found"));  // not invited
    }
    // A 1:1 call takes its callee's answer and a joined participant back (an app that ended
    // without leaving); one who declined, missed or left it is out of it.
    if (mine && !meeting && rowText(*mine, "state") != QLatin1String("ringing") &&
        rowText(*mine, "state") != QLatin1String("joined")) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("call_not_found"));
    }
    // The separate error lets a second device tell "answered elsewhere" from a call that is gone.
    // The device that answered passes, so it can come back after a restart.
    if (mine && !meeting && rowText(*mine, "state") == QLatin1String("joined") &&
        callOtherDevice(*mine, callDeviceOf(call))) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("answered_on_another_device"));
    }
    // Those already joined skip the limit, so someone reconnecting to a full call isn't shut out
    // by their own place in it.
    if (!mine || rowText(*mine, "state") != QLatin1String("joined")) {
        int joined = 0;
        for (const QJsonObject &p : callParticipantsOf(call.world, id)) {
            joined += rowText(p, "state") == QLatin1String("joined") ? 1 : 0;
        }
        if (joined >= kMaxJoined) {
            throw PgError(400, QStringLiteral("54000"), QStringLiteral("call_full"));
        }
    }
    const QString now = callNowText(call.world);
    // Only meetings reach this insert. The new row has no "present" field, and the meeting's
    // message leaves people out only where that field is false.
    if (!mine) {
        call.world.insert(kParticipants, QJsonObject{{QStringLiteral("call_session_id"), id},
                                                     {QStringLiteral("user_id"), me},
                                                     {QStringLiteral("state"), QStringLiteral("joined")},
                                                     {QStringLiteral("joined_at"), now}});
    } else {
        // Setting present to true is what makes someone who had pressed the button appear in the
        // meeting's message. last_seen_at is renewed too, so the silence limit starts afresh.
        QJsonObject change{{QStringLiteral("state"), QStringLiteral("joined")},
                           {QStringLiteral("joined_at"), now},
                           {QStringLiteral("last_seen_at"), now},
                           {QStringLiteral("present"), true}};
        // The device is fixed at the answer, while the row read earlier still says "ringing". A
        // later rejoin doesn't change it.
        if (!meeting && rowText(*mine, "state") == QLatin1String("ringing")) {
            change.insert(QStringLiteral("joined_device_id"), callDeviceOf(call));
        }
        call.world.update(kParticipants, rowText(*mine, "id"), change);
    }
    // answered_at later decides between the end reasons "completed" and null. A call that is
    // already active keeps its first value.
    if (!meeting && rowText(session, "status") == QLatin1String("ringing")) {
        call.world.update(kSessions, id,
                          QJsonObject{{QStringLiteral("status"), QStringLiteral("active")},
                                      {QStringLiteral("answered_at"), now}});
    }
    // This has to follow the participant's update, as the message is built from the stored rows.
    if (meeting) callSyncMeetingMessage(call.world, id);
    return QJsonValue::Null;
}

QJsonValue callDeclineCall(RpcCall &call) {
    callCheckDevice(call);
    const QString me = call.me();
    QJsonObject session = callLiveCall(call);
    const QString id = rowText(session, "id");
    const auto mine = callParticipantRow(call.world, id, me);
    // Someone who has answered, declined or started the call gets "not_ringing", so a late decline
    // can't end a conversation under way.
    if (!mine || rowText(*mine, "state") != QLatin1String("ringing")) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("not_ringing"));
    }
    // The decline is stored before the others are looked at; otherwise the caller's own ringing
    // row would keep the ring alive.
    callSetParticipant(call.world, *mine, QStringLiteral("declined"));
    // A 1:1 ring ends when nobody is left ringing.
    if (rowText(session, "mode") != QLatin1String("meeting") &&
        rowText(session, "status") == QLatin1String("ringing")) {
        bool ringing = false;
        for (const QJsonObject &p : callParticipantsOf(call.world, id)) {
            ringing = ringing || rowText(p, "state") == QLatin1String("ringing");
        }
        if (!ringing) {
            // Ending it turns the starter from "joined" to "left" and posts the "declined" notice;
            // the decliner's state stays.
            callEndSession(call.world, *call.world.row(kSessions, id), QStringLiteral("declined"));
        }
    }
    return QJsonValue::Null;
}

QJsonValue callLeaveCall(RpcCall &call) {
    callCheckDevice(call);
    const QString me = call.me();
    QJsonObject session = callLiveCall(call);
    const QString id = rowText(session, "id");
    const auto mine = callParticipantRow(call.world, id, me);
    if (!mine) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("call_not_found"));
    }
    const bool meeting = rowText(session, "mode") == QLatin1String("meeting");
    // A leave from a device that didn't answer succeeds without effect: if the phone holds the
    // call, closing the laptop's app doesn't hang up.
    if (!meeting && callOtherDevice(*mine, callDeviceOf(call))) return QJsonValue::Null;
    if (!meeting) {
        // A 1:1 call ends for both when either leaves; a ring the caller leaves is cancelled.
        callEndSession(call.world, session, rowHeld(session, "answered_at") ? QJsonValue(QStringLiteral("completed"))
                                                                       : QJsonValue(QJsonValue::Null));
        return QJsonValue::Null;
    }
    // Only a joined participant becomes "left"; another state is kept.
    if (rowText(*mine, "state") == QLatin1String("joined")) callSetParticipant(call.world, *mine, QStringLiteral("left"));
    callEndMediaSessions(call.world, id, me);
    // Settling brings the meeting's message up to date and, if this was the last one in it, ends
    // the meeting. It has to come after the leaver's state is stored.
    callSettle(call.world, *call.world.row(kSessions, id));
    return QJsonValue::Null;
}

QJsonValue callHeartbeat(RpcCall &call) {
    const QString me = call.me();
    // A participant whose call went out of reach (its channel or organisation left) is told he
    // is out of it, as one who left is.
    if (const auto reached = call.world.row(kSessions, call.text(QStringLiteral("p_call_id")));
        reached && callParticipantRow(call.world, rowText(*reached, "id"), me) &&
        (!call.world.canSeeConversation(me, rowText(*reached, "conversation_id")) ||
         !call.world.orgMember(me, rowText(*reached, "org_id")))) {
        return false;
    }
    // The call is settled before the heartbeat is recorded, so one that comes at or after the
    // silence limit finds its sender already out and gets false; it can't bring them back. A call
    // that isn't found still gives an error.
    const QJsonObject session = callLiveCall(call, false);
    const QString id = rowText(session, "id");
    const auto mine = callParticipantRow(call.world, id, me);
    if (rowText(session, "status") == QLatin1String("ended") || !mine ||
        rowText(*mine, "state") != QLatin1String("joined")) {
        return false;
    }
    const QString now = callNowText(call.world);
    // This is the time callSettle and settleCalls measure silence from.
    call.world.update(kParticipants, rowText(*mine, "id"), QJsonObject{{QStringLiteral("last_seen_at"), now}});
    const QString device = call.text(QStringLiteral("p_device_id"));
    // The media expires after the same span as the participant's silence, 90 s from now by
    // default, so each heartbeat pushes both limits on together.
    const QString expires = World::timestampText(call.world.nowMicros() + call.world.callSilenceMicros);
    for (const QJsonObject &m : call.world.rows(kMedia)) {
        // Only open sessions of the device that sent the heartbeat are prolonged; the same user's
        // sessions on other devices keep their expiry.
        if (rowText(m, "call_session_id") == id && rowText(m, "user_id") == me && rowText(m, "device_id") == device &&
            !rowHeld(m, "ended_at")) {
            call.world.update(kMedia, rowText(m, "id"), QJsonObject{{QStringLiteral("expires_at"), expires}});
        }
    }
    return true;
}

}  // namespace

// Returns true only if a row was written: the room must belong to a live call, the user must be
// joined and the device admitted. Unlike the procedures above, it opens its own transaction.
bool recordCallMediaSession(World &world, const QString &userId, const QString &deviceId, const QString &room,
                            const QString &sfuSessionId) {
    // The room of a call is its id in lower case.
    for (const QJsonObject &s : world.rows(kSessions)) {
        // Only the id is put in lower case, so the room must be given in lower case to match.
        if (rowText(s, "id").toLower() != room || rowText(s, "status") == QLatin1String("ended")) continue;
        const auto mine = callParticipantRow(world, rowText(s, "id"), userId);
        if (!mine || rowText(*mine, "state") != QLatin1String("joined")) return false;
        // In a 1:1 call this keeps media from a device other than the one that answered.
        if (!callDeviceAdmitted(world, userId, deviceId, rowText(s, "id"))) return false;
        World::Transaction tx(world);
        world.insert(kMedia, QJsonObject{{QStringLiteral("call_session_id"), rowText(s, "id")},
                                         {QStringLiteral("user_id"), userId},
                                         {QStringLiteral("device_id"), deviceId},
                                         {QStringLiteral("sfu_session_id"), sfuSessionId},
                                         {QStringLiteral("expires_at"),
                                          World::timestampText(world.nowMicros() + world.callSilenceMicros)},
                                         {QStringLiteral("ended_at"), QJsonValue::Null},
                                         {QStringLiteral("remote_control_host"), QJsonValue::Null}});
        tx.commit();
        return true;
    }
    return false;
}

// Works in two passes: it first only reads, to find calls that time has run out on, then settles
// those in one transaction. With nothing due, no transaction is opened.
void settleCalls(World &world) {
    const qint64 now = world.nowMicros();
    QList<QJsonObject> due;
    for (const QJsonObject &s : world.rows(kSessions)) {
        if (rowText(s, "status") == QLatin1String("ended")) continue;
        bool late = rowText(s, "mode") != QLatin1String("meeting") &&
                    rowText(s, "status") == QLatin1String("ringing") &&
                    now - callTimeOf(s, "started_at") >= kRingMicros;
        for (const QJsonObject &p : callParticipantsOf(world, rowText(s, "id"))) {
            // Without this stop, the next participant's result would overwrite a "late" already
            // found, for the ring or for someone before them.
            if (late) break;
            // A participant with no time of its own is not known to be silent.
            const qint64 seen = std::max(callTimeOf(p, "last_seen_at"), callTimeOf(p, "joined_at"));
            late = rowText(p, "state") == QLatin1String("joined") && seen > 0 && now - seen >= world.callSilenceMicros;
        }
        if (late) due.append(s);
    }
    if (due.isEmpty()) return;
    World::Transaction tx(world);
    // callSettle applies its own tests and decides whether only a participant leaves or the whole
    // call ends.
    for (const QJsonObject &s : due) callSettle(world, s);
    tx.commit();
}

// Takes out of live calls those who no longer have access to the conversation or organisation,
// then ends or settles each call that lost someone. It relies on the access rows already being
// changed when it runs.
void endCallsOutOfReach(World &world) {
    World::Transaction tx(world);
    for (const QJsonObject &s : world.rows(kSessions)) {
        if (rowText(s, "status") == QLatin1String("ended")) continue;
        const QString id = rowText(s, "id");
        bool changed = false;
        for (const QJsonObject &p : callParticipantsOf(world, id)) {
            const QString user = rowText(p, "user_id");
            const QString state = rowText(p, "state");
            // Passed over are those who aren't in the call or ringing, and those who can still see
            // the conversation and belong to its organisation. Losing either one is enough to be
            // taken out.
            if ((state != QLatin1String("joined") && state != QLatin1String("ringing")) ||
                (world.canSeeConversation(user, rowText(s, "conversation_id")) && world.orgMember(user, rowText(s, "org_id"))))
                continue;
            // This is done before the call is ended, so callEndSession finds these rows settled
            // and deals only with the other side.
            callSetParticipant(world, p, state == QLatin1String("joined") ? QStringLiteral("left") : QStringLiteral("missed"));
            callEndMediaSessions(world, id, user);
            changed = true;
        }
        // Calls that lost nobody are left alone here, even if time has run out on them.
        if (!changed) continue;
        // A 1:1 call ends with either side gone, a meeting with its last member.
        const QJsonObject now = *world.row(kSessions, id);
        if (rowText(now, "mode") != QLatin1String("meeting")) {
            // An unanswered ring gets a null reason here, which its notice shows as "cancelled"
            // and not as "missed".
            callEndSession(world, now, rowHeld(now, "answered_at") ? QJsonValue(QStringLiteral("completed")) : QJsonValue(QJsonValue::Null));
        } else {
            // Settling refreshes the meeting's message and ends the meeting only if nobody is left
            // in it.
            callSettle(world, now);
        }
    }
    tx.commit();
}

// A meeting admits any device of a participant. The participant's state isn't looked at, so a
// caller that needs them to be joined must check that too, as recordCallMediaSession does.
bool callDeviceAdmitted(const World &world, const QString &userId, const QString &device, const QString &callId) {
    const auto session = world.row(kSessions, callId);
    const auto mine = callParticipantRow(world, callId, userId);
    if (!session || !mine) return false;
    return rowText(*session, "mode") == QLatin1String("meeting") || !callOtherDevice(*mine, device);
}

// True in any state, also for one who declined or left, and for a call that has ended.
bool isCallParticipant(const World &world, const QString &userId, const QString &callId) {
    return callParticipantRow(world, callId, userId).has_value();
}

// Stricter than isCallParticipant: the call must be live and the user in it at this moment.
bool isJoinedCallParticipant(const World &world, const QString &userId, const QString &callId) {
    const auto session = world.row(kSessions, callId);
    if (!session || rowText(*session, "status") == QLatin1String("ended")) return false;
    const auto mine = callParticipantRow(world, callId, userId);
    return mine && rowText(*mine, "state") == QLatin1String("joined");
}

// Wider than isJoinedCallParticipant by one state: someone still being rung counts too, before
// they answer.
bool mayHearCall(const World &world, const QString &userId, const QString &callId) {
    const auto session = world.row(kSessions, callId);
    if (!session || rowText(*session, "status") == QLatin1String("ended")) return false;
    const auto mine = callParticipantRow(world, callId, userId);
    return mine &&
           (rowText(*mine, "state") == QLatin1String("joined") || rowText(*mine, "state") == QLatin1String("ringing"));
}

// Returns the id as the session stores it, which may differ from the room in case, so use the
// result and not the room to look up the call.
std::optional<QString> joinedCallOfRoom(const World &world, const QString &userId, const QString &room) {
    for (const QJsonObject &s : world.rows(kSessions)) {
        if (rowText(s, "id").toLower() != room || rowText(s, "status") == QLatin1String("ended")) continue;
        if (isJoinedCallParticipant(world, userId, rowText(s, "id"))) return rowText(s, "id");
    }
    return std::nullopt;
}

void registerCallRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("start_call"), {QStringLiteral("p_conversation_id"), QStringLiteral("p_with_video")},
                 callStartCall);
    // The two parameters shared by four procedures; join_call and call_heartbeat add one more to a
    // copy, so the list itself stays the same for the others.
    const QStringList device{QStringLiteral("p_call_id"), QStringLiteral("p_device_id")};
    registry.add(QStringLiteral("join_call"), device + QStringList{QStringLiteral("p_capture_notice")}, callJoinCall);
    registry.add(QStringLiteral("decline_call"), device, callDeclineCall);
    registry.add(QStringLiteral("leave_call"), device, callLeaveCall);
    registry.add(QStringLiteral("call_heartbeat"), device + QStringList{QStringLiteral("p_capture_notice")}, callHeartbeat);
}

}  // namespace vantery::test
