/*
 * Reads inbox rows into InboxEntry and interprets their free-form detail on request. One table
 * ties each event to its wire word and to whether it has an actor, and the lookups in both
 * directions walk it. fromRow stores the detail as it came; the typed readings then check the
 * event first and give nothing when it is not theirs. Inside the detail, wrong types mostly lead
 * to empty or absent values, not to errors, through a few small helpers that differ in how they
 * treat empty and blank text.
 */
#include "vantery/core/models/work/inbox_entry.h"

#include <QtCore/QDate>
#include <QtCore/QRegularExpression>

namespace vantery::work {

namespace {

// One line of the event table; `actor` tells whether a member caused the event.
struct EventName {
    InboxEvent event;
    const char *wire;
    bool actor;
};

// The lookups return the first match, so events and words must each stay unique. An event without
// a line here would be written as "unknown", could not be parsed, and would count as having an
// actor.
constexpr EventName kEvents[] = {
    {InboxEvent::unknown, "unknown", true},
    {InboxEvent::assigned, "assigned", true},
    {InboxEvent::mentioned, "mentioned", true},
    {InboxEvent::threadReply, "thread_reply", true},
    {InboxEvent::statusChanged, "status_changed", true},
    {InboxEvent::assigneeChanged, "assignee_changed", true},
    {InboxEvent::dueChanged, "due_changed", true},
    {InboxEvent::dueSoon, "due_soon", false},
    {InboxEvent::overdue, "overdue", false},
    {InboxEvent::sprintEnding, "sprint_ending", false},
    {InboxEvent::memberLeft, "member_left", true},
    {InboxEvent::channelAdded, "channel_added", true},
    {InboxEvent::channelRemoved, "channel_removed", true},
    {InboxEvent::bulkChanged, "bulk_changed", true},
    {InboxEvent::tokenExpiring, "token_expiring", false},
    {InboxEvent::appPaused, "app_paused", false},
    {InboxEvent::appTokenSuspended, "app_token_suspended", false},
    {InboxEvent::appOutboxFull, "app_outbox_full", false},
    {InboxEvent::feedbackNew, "feedback_new", false},
    {InboxEvent::agentWaiting, "agent_waiting", false},
    {InboxEvent::agentNeedsWaiting, "agent_needs_waiting", false},
    {InboxEvent::agentHandoff, "agent_handoff", false},
    {InboxEvent::agentRequestWaiting, "agent_request_waiting", false},
};

// The pointer leads into `detail` and is good only while that value lives unchanged. A key that
// holds JSON null gives a pointer to the null, not nullptr, so callers still have to check the
// type.
const Json *member(const Json &detail, const char *key) {
    if (!detail.is_object()) return nullptr;
    const auto it = detail.find(key);
    return it == detail.end() ? nullptr : &*it;
}

// The text of a key, when it is text at all.
std::optional<QString> textOf(const Json &detail, const char *key) {
    const Json *v = member(detail, key);
    if (!v || !v->is_string()) return std::nullopt;
    return toQString(*v);
}

// Rejects only text of length zero; a text of blanks passes, unlike in nonBlank.
std::optional<QString> nonEmpty(const Json &detail, const char *key) {
    auto t = textOf(detail, key);
    if (!t || t->isEmpty()) return std::nullopt;
    return t;
}

// Trimming serves the test alone: the text is returned with its surrounding blanks.
std::optional<QString> nonBlank(const Json &detail, const char *key) {
    auto t = textOf(detail, key);
    if (!t || t->trimmed().isEmpty()) return std::nullopt;
    return t;
}

QString textOrEmpty(const Json &detail, const char *key) { return textOf(detail, key).value_or(QString()); }

// Elements that are objects with a text "id"; key and title as text, else empty.
QList<MemberLeftItem> itemsOf(const Json &detail) {
    QList<MemberLeftItem> out;
    const Json *list = member(detail, "items");
    if (!list || !list->is_array()) return out;
    for (const Json &e : *list) {
        // contains() must come before e["id"], since operator[] on a const object requires the key
        // to exist.
        if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) continue;
        out.push_back({toQString(e["id"]), textOrEmpty(e, "key"), textOrEmpty(e, "title")});
    }
    return out;
}

// Only the JSON boolean counts; the text "true" or the number 1 reads as false.
bool isTrue(const Json &detail, const char *key) {
    const Json *v = member(detail, key);
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

QString wireName(InboxEvent event) {
    for (const EventName &e : kEvents) {
        if (e.event == event) return QString::fromLatin1(e.wire);
    }
    return QStringLiteral("unknown");
}

InboxEvent parseInboxEvent(const QString &text) {
    for (const EventName &e : kEvents) {
        if (text == QLatin1String(e.wire)) return e.event;
    }
    return InboxEvent::unknown;
}

InboxEvent parseInboxEvent(const Json &value) {
    return value.is_string() ? parseInboxEvent(toQString(value)) : InboxEvent::unknown;
}

bool inboxEventHasActor(InboxEvent event) {
    for (const EventName &e : kEvents) {
        if (e.event == event) return e.actor;
    }
    return true;
}

// Reads each key on its own, so one unusable value costs that field and leaves the others intact.
BulkChangeDetail BulkChangeDetail::fromJson(const Json &detail) {
    BulkChangeDetail d;
    d.items = itemsOf(detail);
    // Comes after the items because their number is the fallback: no count and two usable items
    // give 2. A fractional count is truncated.
    const Json *count = member(detail, "count");
    // A count that is not a number counts like a missing one.
    d.count = count && count->is_number() ? static_cast<int>(count->get<double>()) : static_cast<int>(d.items.size());
    if (const Json *changes = member(detail, "changes"); changes && changes->is_array()) {
        for (const Json &c : *changes) {
            if (!c.is_string()) continue;
            const std::string w = c.get<std::string>();
            // Unknown words are dropped and so do not count in only(): "due" beside an unknown
            // word leaves due as the one change.
            if (w == "assigned") d.changes.push_back(BulkChange::assigned);
            else if (w == "assignee") d.changes.push_back(BulkChange::assignee);
            else if (w == "due") d.changes.push_back(BulkChange::due);
            else if (w == "status") d.changes.push_back(BulkChange::status);
        }
    }
    d.statusName = nonEmpty(detail, "status_name");
    d.statusKey = nonEmpty(detail, "status_key");
    d.toUserId = nonEmpty(detail, "to_user_id");
    d.unassigned = isTrue(detail, "unassigned");
    if (const auto due = nonEmpty(detail, "due")) {
        try {
            // The plain date is tried only when parseWorkTime returns nothing; if it throws,
            // control goes straight to the handler. A date becomes midnight UTC, with milliseconds
            // scaled to microseconds: "1970-01-02" gives 86,400,000 ms and so 86,400,000,000.
            d.due = parseWorkTime(fromQString(*due));
            if (!d.due) {
                const QDate day = QDate::fromString(*due, Qt::ISODate);
                if (day.isValid()) d.due = day.startOfDay(Qt::UTC).toMSecsSinceEpoch() * 1000;
            }
        } catch (...) {
            d.due = std::nullopt;  // a due text that does not parse is no due date
        }
    }
    d.dueRemoved = isTrue(detail, "due_removed");
    return d;
}

std::optional<BulkChange> BulkChangeDetail::only() const {
    // Repeats are not merged in `changes`, so "due" listed twice also gives nothing.
    if (changes.size() != 1) return std::nullopt;
    return changes.front();
}

InboxEntry InboxEntry::fromRow(const WorkRowRef &row) {
    InboxEntry e;
    e.id = rowString(row, "id");
    // A local row without an organisation reaches the record as empty text.
    e.orgId = rowStringOrNull(row, "org_id").value_or(QString());
    e.userId = rowString(row, "user_id");
    e.projectId = rowStringOrNull(row, "project_id");
    e.workItemId = rowStringOrNull(row, "work_item_id");
    // An unrecognised event does not reject the row: it is kept as `unknown`, and the typed
    // readings below then all give nothing.
    e.event = parseInboxEvent(rowValue(row, "event"));
    e.actorId = rowStringOrNull(row, "actor_id");
    e.detail = rowJsonMap(row, "detail");
    const std::optional<WorkTime> created = rowTimeOrNull(row, "created_at");
    if (!created) throw WorkFormatException(QStringLiteral("created_at: expected a time, got null"));
    e.createdAt = *created;
    e.readAt = rowTimeOrNull(row, "read_at");
    e.viaAgent = rowStringOrNull(row, "via_agent");
    return e;
}

// The conversation id is what makes the reading usable, so without it there is no channel; a
// missing name only becomes empty.
std::optional<InboxChannel> InboxEntry::channel() const {
    if (event != InboxEvent::channelAdded && event != InboxEvent::channelRemoved) return std::nullopt;
    const auto id = nonEmpty(detail, "conversation_id");
    if (!id) return std::nullopt;
    return InboxChannel{*id, textOrEmpty(detail, "name")};
}

std::optional<BulkChangeDetail> InboxEntry::bulk() const {
    if (event != InboxEvent::bulkChanged) return std::nullopt;
    return BulkChangeDetail::fromJson(detail);
}

std::optional<AppNoticeDetail> InboxEntry::appNotice() const {
    if (event != InboxEvent::appPaused && event != InboxEvent::appTokenSuspended && event != InboxEvent::appOutboxFull)
        return std::nullopt;
    const auto id = nonEmpty(detail, "app_id");
    if (!id) return std::nullopt;
    AppNoticeDetail d;
    d.appId = *id;
    const Json *name = member(detail, "name");
    // "app_name" steps in when "name" is missing or null. A name of another type, such as a
    // number, does not fall back and ends as empty text.
    if (!name || name->is_null()) name = member(detail, "app_name");
    d.name = name && name->is_string() ? toQString(*name) : QString();
    d.reason = textOf(detail, "reason");
    return d;
}

// A blank request id voids the whole reading, while the remaining texts are each optional and turn
// absent when blank.
std::optional<AgentRequestInboxDetail> InboxEntry::agentRequest() const {
    if (event != InboxEvent::agentRequestWaiting) return std::nullopt;
    const auto id = nonBlank(detail, "request_id");
    if (!id) return std::nullopt;
    return AgentRequestInboxDetail{*id, nonBlank(detail, "kind"), nonBlank(detail, "context"),
                                   nonBlank(detail, "context_label"), nonBlank(detail, "session")};
}

std::optional<TokenReminderDetail> InboxEntry::token() const {
    if (event != InboxEvent::tokenExpiring) return std::nullopt;
    const auto id = nonEmpty(detail, "token_id");
    if (!id) return std::nullopt;
    TokenReminderDetail t{*id, textOrEmpty(detail, "name"), std::nullopt};
    if (const auto at = textOf(detail, "expires_at")) {
        try {
            t.expiresAt = parseWorkTime(fromQString(*at));
        } catch (...) {
            t.expiresAt = std::nullopt;  // an unreadable expiry is no expiry
        }
    }
    return t;
}

// An absent user id does not void this reading; it is left empty. A missing total stays 0 and is
// not taken from the items, unlike the count in BulkChangeDetail.
std::optional<MemberLeftDetail> InboxEntry::memberLeft() const {
    if (event != InboxEvent::memberLeft) return std::nullopt;
    MemberLeftDetail d;
    d.userId = textOrEmpty(detail, "user_id");
    d.items = itemsOf(detail);
    const Json *total = member(detail, "total");
    d.total = total && total->is_number() ? static_cast<int>(total->get<double>()) : 0;
    return d;
}

std::optional<FeedbackNewDetail> InboxEntry::feedbackNew() const {
    if (event != InboxEvent::feedbackNew) return std::nullopt;
    return FeedbackNewDetail{textOrEmpty(detail, "org_name"), textOrEmpty(detail, "title"), textOrEmpty(detail, "kind")};
}

std::optional<AgentInboxDetail> InboxEntry::agentNotice() const {
    if (event != InboxEvent::agentWaiting && event != InboxEvent::agentNeedsWaiting && event != InboxEvent::agentHandoff)
        return std::nullopt;
    AgentInboxDetail d;
    d.key = nonBlank(detail, "key");
    // "agent_app_id" and "agent" each hold an app id or, from older writers, a name.
    for (const char *field : {"agent_app_id", "agent"}) {
        const std::optional<QString> value = nonBlank(detail, field);
        if (!value) continue;
        // The shape of the value decides where it goes, not the field it came from, and the first
        // of each kind wins. With a plain name in "agent_app_id" and a UUID in "agent", the name
        // fills agentName and the UUID fills appId.
        if (isUuidText(*value)) {
            if (!d.appId) d.appId = value;
        } else if (!d.agentName) {
            d.agentName = value;
        }
    }
    // "agent_name" is the last resort, read only when neither field above gave a name.
    if (!d.agentName) d.agentName = nonBlank(detail, "agent_name");
    d.session = nonBlank(detail, "session");
    d.status = nonBlank(detail, "status");
    // The needs come as a list or as one text. List elements that are empty or not text are
    // skipped; a text is split at runs of commas and white space, so "a, b c" gives three needs.
    if (const Json *needs = member(detail, "needs")) {
        if (needs->is_array()) {
            for (const Json &n : *needs)
                if (n.is_string() && !n.get<std::string>().empty()) d.needs << toQString(n);
        } else if (needs->is_string()) {
            static const QRegularExpression separator(QStringLiteral("[,\\s]+"));
            d.needs = toQString(*needs).split(separator, Qt::SkipEmptyParts);
        }
    }
    return d;
}

// Checks the shape only: hex digits of either case in groups of 8, 4, 4, 4 and 12. Version digits
// are not looked at, and a UUID in braces does not match.
bool isUuidText(const QString &text) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return uuid.match(text).hasMatch();
}

}  // namespace vantery::work
