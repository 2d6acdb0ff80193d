// Polls and card answers on the stand-in: the poll card that create_poll stores, card_respond
// (one answer per member and message, changeable while the card is open) and close_card. Each
// answer recounts the message's card_state, so realtime carries the tallies to every member.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/agent_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

// An agent's card is answered only by the member whose agent posted it.
bool agentOwnedByOther(const World &world, const QJsonObject &message, const QString &me) {
    // A message without agent_session_id is not an agent's card, so nobody else can own it and the
    // result is false.
    const QString session = message.value(QLatin1String("agent_session_id")).toString();
    if (session.isEmpty()) return false;
    // The owner is found in two steps, session to app to owner_user_id. If either row is missing,
    // app is empty and the function returns true, so a card whose owner cannot be established is
    // refused to everybody.
    const auto s = world.row(QStringLiteral("agent_sessions"), session);
    const auto app = s ? world.row(QStringLiteral("apps"), s->value(QLatin1String("app_id")).toString()) : std::nullopt;
    return !app || app->value(QLatin1String("owner_user_id")).toString() != me;
}

// An answer names one of the card's own buttons, or fills the card's own inputs through its
// submit: a button the card does not offer (or one the app withheld) is no answer to it.
bool answerFitsCard(const QJsonObject &card, const QJsonObject &answer) {
    // Only buttons with a string id are collected, so a button without one can never be matched by
    // an answer.
    QSet<QString> buttons;
    bool submit = false;
    for (const QJsonValue &v : card.value(QLatin1String("actions")).toArray()) {
        const QJsonObject a = v.toObject();
        const QString type = a.value(QLatin1String("type")).toString();
        if (type == QLatin1String("submit"))
            submit = true;
        else if (type == QLatin1String("button") && a.value(QLatin1String("id")).isString())
            buttons.insert(a.value(QLatin1String("id")).toString());
    }
    QSet<QString> inputs;
    for (const QJsonValue &v : card.value(QLatin1String("inputs")).toArray())
        inputs.insert(v.toObject().value(QLatin1String("id")).toString());
    const QJsonValue action = answer.value(QLatin1String("action"));
    const QJsonValue given = answer.value(QLatin1String("inputs"));
    // Null and absent mean the same here: {"action": null, "inputs": {...}} is judged on its
    // inputs alone, and an answer with neither part is refused.
    const bool hasAction = !action.isUndefined() && !action.isNull();
    const bool hasInputs = !given.isUndefined() && !given.isNull();
    if (!hasAction && !hasInputs) return false;
    if (hasAction && (!action.isString() || !buttons.contains(action.toString()))) return false;
    if (hasInputs) {
        // Inputs on their own need a submit action on the card. Sent together with a valid button
        // they pass without one, because the button is then what sends them.
        if (!given.isObject() || (!hasAction && !submit)) return false;
        const QJsonObject filled = given.toObject();
        // One key that is not an input id of the card refuses the whole answer, even if the other
        // keys match.
        for (auto it = filled.constBegin(); it != filled.constEnd(); ++it)
            if (!inputs.contains(it.key())) return false;
    }
    return true;
}

namespace {

// Dividing by 1000 turns microseconds into the milliseconds Qt expects, and the format then drops
// the fraction: 1500000 becomes 1500 ms and prints as 1970-01-01T00:00:01Z. The quotes keep Z a
// literal character.
QString timeText(qint64 micros) {
    // Card times carry whole seconds and a "Z".
    return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

// Returns the message row or throws, so callers may rely on an object under "card". A message that
// is absent, unreadable to the caller, deleted or without a card gives the same message_not_found,
// which does not reveal which case it was.
QJsonObject readableMessage(RpcCall &call, const QString &id) {
    const auto m = call.world.row(QStringLiteral("messages"), id);
    if (!m || !call.world.canRead(call.me(), QStringLiteral("messages"), *m) ||
        !m->value(QLatin1String("deleted_at")).toString().isEmpty() || !m->value(QLatin1String("card")).isObject()) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("message_not_found"));
    }
    return *m;
}

bool closed(const World &world, const QJsonObject &message) {
    // The presence of closed_at decides, not its value; closeCard() is what writes it.
    if (message.value(QLatin1String("card_state")).toObject().contains(QLatin1String("closed_at"))) {
        return true;
    }
    const QJsonValue closesAt =
        message.value(QLatin1String("card")).toObject().value(QLatin1String("responses")).toObject().value(
            QLatin1String("closes_at"));
    // The limit is inclusive: a card is closed from the very moment its closes_at is reached.
    // Without a string there, it closes only through closed_at. A time that cannot be parsed
    // counts as 0, which lies in the past, so such a card is closed.
    return closesAt.isString() && World::parseTimestamp(closesAt.toString()).value_or(0) <= world.nowMicros();
}

// Tallies of every choice input from the answers of one message; closing fields kept.
QJsonObject recount(World &world, const QJsonObject &message) {
    QJsonObject state = message.value(QLatin1String("card_state")).toObject();
    // Counting starts from nothing on each call instead of adjusting the old numbers. When a
    // member moves from o1 to o2, the vote for o1 therefore disappears without having to be
    // subtracted.
    QJsonObject counts;
    int respondents = 0;
    const QString id = message.value(QLatin1String("id")).toString();
    // Only choices and buttons are tallied: a text or a date is nobody's option.
    QSet<QString> choices;
    for (const QJsonValue &input : message.value(QLatin1String("card")).toObject().value(QLatin1String("inputs")).toArray()) {
        if (input.toObject().value(QLatin1String("type")).toString() == QLatin1String("choice")) {
            choices.insert(input.toObject().value(QLatin1String("id")).toString());
        }
    }
    for (const QJsonObject &r : world.rows(QStringLiteral("card_responses"))) {
        // A rejected answer stays in the table but adds neither to the tallies nor to respondents.
        if (r.value(QLatin1String("message_id")).toString() != id ||
            r.value(QLatin1String("status")).toString() == QLatin1String("rejected")) {
            continue;
        }
        // Counts answers, not picks: a member who chooses o1 and o3 adds one to each option but
        // only one here.
        ++respondents;
        const QJsonValue action = r.value(QLatin1String("answer")).toObject().value(QLatin1String("action"));
        // A button is tallied directly under its id, as in {"approve": 2}, while a choice gets a
        // nested object per input, as in {"choice": {"o1": 2}}. A missing entry reads as 0, so the
        // first press stores 1.
        if (action.isString()) counts.insert(action.toString(), counts.value(action.toString()).toInt() + 1);
        const QJsonObject inputs = r.value(QLatin1String("answer")).toObject().value(QLatin1String("inputs")).toObject();
        for (auto it = inputs.constBegin(); it != inputs.constEnd(); ++it) {
            if (!choices.contains(it.key())) continue;
            QJsonObject tally = counts.value(it.key()).toObject();
            // A single choice may arrive as a plain string; wrapping it in an array lets one loop
            // handle both forms.
            const QJsonArray picked = it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
            for (const QJsonValue &option : picked) {
                if (option.isString()) {
                    tally.insert(option.toString(), tally.value(option.toString()).toInt() + 1);
                }
            }
            // toObject() gave a copy, so the changed tally has to be put back or the votes would
            // be lost.
            counts.insert(it.key(), tally);
        }
    }
    // Only these two keys are replaced; whatever else card_state held is written back with them.
    state.insert(QStringLiteral("counts"), counts);
    state.insert(QStringLiteral("respondents"), respondents);
    return world.update(QStringLiteral("messages"), id, QJsonObject{{QStringLiteral("card_state"), state}})
        .value(QLatin1String("card_state"))
        .toObject();
}

// These refusals share one status and one SQLSTATE, so the text is what tells them apart.
PgError cardRefusal(const QString &code) { return PgError(400, QStringLiteral("P0001"), code); }

// A member's poll changes its answers unless it says otherwise; every other card takes one.
bool changeable(const QJsonObject &message) {
    const QJsonObject card = message.value(QLatin1String("card")).toObject();
    const QJsonValue mode = card.value(QLatin1String("responses")).toObject().value(QLatin1String("mode"));
    // An explicit mode wins over the default, and any string other than "changeable" means a
    // single answer. The default below applies only when the card names no mode.
    if (mode.isString()) return mode.toString() == QLatin1String("changeable");
    return card.value(QLatin1String("source")).toString() == QLatin1String("poll") &&
           message.value(QLatin1String("app_id")).toString().isEmpty();
}

// A card without an agent session always passes. With one, the session row must exist and be
// "active"; an ended or unknown session makes the card count as closed in cardRespond().
bool agentCardSessionLive(const World &world, const QJsonObject &message) {
    const QString id = message.value(QLatin1String("agent_session_id")).toString();
    if (id.isEmpty()) return true;
    const auto session = world.row(QStringLiteral("agent_sessions"), id);
    if (!session || session->value(QLatin1String("status")).toString() != QLatin1String("active")) return false;
    const auto org = world.row(QStringLiteral("orgs"), session->value(QLatin1String("org_id")).toString());
    // Only an explicit false switches sessions off. A missing organisation row or a missing
    // setting leaves the card answerable.
    return !org || org->value(QLatin1String("agent_sessions_enabled")) != QJsonValue(false);
}


// Below the second factor an organisation that requires it is closed on every path; its own
// members are told why, as the service tells them, rather than that the card is not there.
void refuseBelowTheSecondFactor(RpcCall &call, const QString &messageId) {
    if (call.caller.aal == QLatin1String("aal2")) return;
    // This local hides the function closed() in here; it says that the organisation is barred to
    // the caller, not that the card has closed.
    bool closed = false;
    {
        // The braces bound the life of this aal2 session to the lookups below. The result leaves
        // the block as a plain bool, so the session has ended before anything is thrown.
        const World::ActingSession unchecked(call.world, call.caller.userId, QStringLiteral("aal2"));
        const auto message = call.world.row(QStringLiteral("messages"), messageId);
        const QString orgId = message ? message->value(QLatin1String("org_id")).toString() : QString();
        const auto org = orgId.isEmpty() ? std::nullopt : call.world.row(QStringLiteral("orgs"), orgId);
        // Someone who is not a member gets no error here, and cardRespond() goes on to its
        // ordinary checks.
        closed = org && org->value(QLatin1String("two_factor_required")).toBool() &&
                 call.world.orgMember(call.caller.userId, orgId);
    }
    if (closed) throw PgError(403, QStringLiteral("42501"), QStringLiteral("two_factor_required"));
}

// Checks run from access, through the state of the card, to the answer itself, and the first that
// fails names the error: a guest on a closed card that excludes guests hears guests_not_allowed,
// not card_closed. Nothing is written until all have passed.
QJsonValue cardRespond(RpcCall &call) {
    // Has to come before readableMessage(), whose only refusal is message_not_found.
    refuseBelowTheSecondFactor(call, call.text(QStringLiteral("p_message_id")));
    const QJsonObject m = readableMessage(call, call.text(QStringLiteral("p_message_id")));
    const QString orgId = m.value(QLatin1String("org_id")).toString();
    const auto org = call.world.row(QStringLiteral("orgs"), orgId);
    if (org && org->value(QLatin1String("read_only")).toBool()) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("org_read_only"));
    }
    // The check at the top throws only for those orgMember() accepts; this one also stops any
    // other caller who got as far as reading the message.
    if (org && org->value(QLatin1String("two_factor_required")).toBool() && call.caller.aal != QLatin1String("aal2")) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("two_factor_required"));
    }
    // Only the card's audience: members of its conversation, and for an agent's card its owner.
    if (!call.world.inConversation(call.me(), m.value(QLatin1String("conversation_id")).toString()) ||
        agentOwnedByOther(call.world, m, call.me())) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("not_allowed"));
    }
    const QJsonObject responses =
        m.value(QLatin1String("card")).toObject().value(QLatin1String("responses")).toObject();
    // Guests are kept out only by an explicit false; a card that says nothing about guests accepts
    // them.
    if (call.world.orgRole(call.me(), orgId) == QLatin1String("guest") &&
        responses.value(QLatin1String("guests")) == QJsonValue(false)) {
        throw cardRefusal(QStringLiteral("guests_not_allowed"));
    }
    if (closed(call.world, m)) {
        throw cardRefusal(QStringLiteral("card_closed"));
    }
    // A card of an agent session that ended, or whose organisation switched sessions off, is
    // closed: nobody is there to act on an answer.
    if (!agentCardSessionLive(call.world, m)) {
        throw cardRefusal(QStringLiteral("card_closed"));
    }
    // The type is tested first because toObject() would turn a non-object into an empty one.
    if (!call.param(QStringLiteral("p_answer")).isObject() ||
        !answerFitsCard(m.value(QLatin1String("card")).toObject(), call.param(QStringLiteral("p_answer")).toObject())) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("answer_invalid"));
    }
    // Taken once, so a new row carries the same created_at and updated_at.
    const QString now = World::timestampText(call.world.stamp());
    // Message and member together identify an answer. The same pair finds an earlier answer and
    // seeds the new row further down.
    const QJsonObject key{{QStringLiteral("message_id"), m.value(QLatin1String("id"))},
                          {QStringLiteral("user_id"), call.me()}};
    QJsonObject stored;
    const auto mine = call.world.findRow(QStringLiteral("card_responses"), key);
    // p_id matters only for a first answer. A change keeps the id of the existing row, so there is
    // nothing to collide with.
    if (!mine) {
        if (const auto taken = call.world.row(QStringLiteral("card_responses"), call.text(QStringLiteral("p_id")))) {
            throw cardRefusal(QStringLiteral("id_taken"));
        }
    }
    // A rejected answer may be replaced even on a card that takes one answer. The update below
    // sets it back to "recorded", so recount() includes it again.
    if (mine && !changeable(m) && mine->value(QLatin1String("status")).toString() != QLatin1String("rejected")) {
        throw cardRefusal(QStringLiteral("already_answered"));
    }
    if (mine) {
        // The revision check applies only if the caller sends a number. With revision 2 stored,
        // sending 1 gives stale_revision, while sending 2 is accepted and stores 3.
        const QJsonValue seen = call.param(QStringLiteral("p_revision"));
        const int revision = mine->value(QLatin1String("revision")).toInt();
        if (seen.isDouble() && seen.toInt() != revision) {
            throw PgError(409, QStringLiteral("P0001"), QStringLiteral("stale_revision"));
        }
        stored = call.world.update(QStringLiteral("card_responses"), mine->value(QLatin1String("id")).toString(),
                                   QJsonObject{{QStringLiteral("answer"), call.param(QStringLiteral("p_answer"))},
                                               {QStringLiteral("status"), QStringLiteral("recorded")},
                                               {QStringLiteral("revision"), revision + 1},
                                               {QStringLiteral("updated_at"), now}});
    } else {
        QJsonObject row = key;
        row.insert(QStringLiteral("id"), call.param(QStringLiteral("p_id")));
        row.insert(QStringLiteral("org_id"), m.value(QLatin1String("org_id")));
        row.insert(QStringLiteral("conversation_id"), m.value(QLatin1String("conversation_id")));
        row.insert(QStringLiteral("answer"), call.param(QStringLiteral("p_answer")));
        row.insert(QStringLiteral("status"), QStringLiteral("recorded"));
        row.insert(QStringLiteral("note"), QJsonValue::Null);
        // Revisions start at 1, so the first change makes it 2.
        row.insert(QStringLiteral("revision"), 1);
        row.insert(QStringLiteral("created_at"), now);
        row.insert(QStringLiteral("updated_at"), now);
        stored = call.world.insert(QStringLiteral("card_responses"), row);
    }
    // Must follow the write, since recount() reads the stored answers and would otherwise miss
    // this one. The caller receives the answer row, not the tallies.
    recount(call.world, m);
    return stored;
}

// Closing twice is harmless: if the card is already closed, nothing is written and its current
// card_state is returned. That includes a poll closed by its closes_at, which gets no closed_at or
// closed_by here.
QJsonValue closeCard(RpcCall &call) {
    const QJsonObject m = readableMessage(call, call.text(QStringLiteral("p_message_id")));
    const QString source = m.value(QLatin1String("card")).toObject().value(QLatin1String("source")).toString();
    // Only the member who sent a poll closes it.
    if (m.value(QLatin1String("sender_id")).toString() != call.me() || source != QLatin1String("poll") ||
        !m.value(QLatin1String("app_id")).toString().isEmpty()) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("not_allowed"));
    }
    if (!closed(call.world, m)) {
        // recount() stores fresh tallies and returns the state holding them. The closing fields
        // are added to that same object, so the second write keeps the counts.
        QJsonObject state = recount(call.world, m);
        state.insert(QStringLiteral("closed_at"), timeText(call.world.nowMicros()));
        state.insert(QStringLiteral("closed_by"), call.me());
        call.world.update(QStringLiteral("messages"), m.value(QLatin1String("id")).toString(),
                          QJsonObject{{QStringLiteral("card_state"), state}});
    }
    // m still holds the card_state from before the writes, so the row is read again.
    return call.world.row(QStringLiteral("messages"), m.value(QLatin1String("id")).toString())
        ->value(QLatin1String("card_state"));
}

}  // namespace

// Builds the card without storing anything. Its shape is what answerFitsCard() and recount() look
// for: a submit action and one input named "choice", so {"inputs": {"choice": "o2"}} is a fitting
// answer.
QJsonObject standInPollCard(const RpcCall &call) {
    QJsonArray options;
    const QJsonArray labels = call.param(QStringLiteral("p_options")).toArray();
    // Option ids follow position and start at 1: three labels become o1, o2 and o3. Two equal
    // labels still get separate ids and separate tallies.
    for (int i = 0; i < labels.size(); ++i) {
        options.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("o%1").arg(i + 1)},
                                   {QStringLiteral("label"), labels.at(i)}});
    }
    // The type "choice" is what makes recount() tally this input, and the id is the key its votes
    // appear under.
    QJsonObject input{{QStringLiteral("type"), QStringLiteral("choice")},
                      {QStringLiteral("id"), QStringLiteral("choice")},
                      {QStringLiteral("label"), call.param(QStringLiteral("p_question"))},
                      {QStringLiteral("required"), true},
                      {QStringLiteral("options"), options}};
    // The key is left out for a single-choice poll instead of being stored as false.
    if (call.param(QStringLiteral("p_multiple")).toBool()) {
        input.insert(QStringLiteral("multiple"), true);
    }
    // Missing settings fall back to defaults: shared visibility, live results and guests admitted.
    // Any p_results other than "on_close" also means live.
    QJsonObject responses{
        {QStringLiteral("mode"), QStringLiteral("changeable")},
        {QStringLiteral("visibility"),
         call.param(QStringLiteral("p_anonymous")).toBool() ? QStringLiteral("anonymous") : QStringLiteral("shared")},
        {QStringLiteral("results"), call.param(QStringLiteral("p_results")).toString() == QLatin1String("on_close")
                                        ? QStringLiteral("on_close")
                                        : QStringLiteral("live")},
        {QStringLiteral("guests"), call.param(QStringLiteral("p_guests")).toBool(true)}};
    const QJsonValue closesAt = call.param(QStringLiteral("p_closes_at"));
    // Without a string the key is left out and the poll has no time limit. Otherwise the time is
    // rewritten in whole seconds, so a limit ending in 10.9 seconds takes effect at 10.
    if (closesAt.isString()) {
        responses.insert(QStringLiteral("closes_at"), timeText(World::parseTimestamp(closesAt.toString()).value_or(0)));
    }
    return QJsonObject{{QStringLiteral("v"), 1},
                       {QStringLiteral("source"), QStringLiteral("poll")},
                       {QStringLiteral("header"), QJsonObject{{QStringLiteral("title"), call.param(QStringLiteral("p_question"))}}},
                       {QStringLiteral("inputs"), QJsonArray{input}},
                       {QStringLiteral("actions"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("submit")}}}},
                       {QStringLiteral("responses"), responses}};
}

// Both handlers live in the unnamed namespace, so other files reach them through the names
// registered here.
void registerPollRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("card_respond"),
                 {QStringLiteral("p_message_id"), QStringLiteral("p_answer"), QStringLiteral("p_revision"),
                  QStringLiteral("p_id")},
                 [](RpcCall &call) { return cardRespond(call); });
    registry.add(QStringLiteral("close_card"), {QStringLiteral("p_message_id")},
                 [](RpcCall &call) { return closeCard(call); });
}

}  // namespace vantery::test
