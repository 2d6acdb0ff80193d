/*
 * Reads and edits the switches that decide which work events reach a user by push and in the
 * inbox. The stored JSON is kept as it came; isOn() supplies the defaults on reading, and toJson()
 * builds the complete form from it. A settings row stands for a group of events: groupOn()
 * combines their switches, and withGroup() sets them together in a new object. Equality compares
 * the complete forms, while the hash uses the switches alone.
 */
#include "vantery/features/work_hub/domain/work_notify_prefs.h"

#include <QtCore/QHashFunctions>

#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::InboxEvent;
using work::Json;

QString wireName(WorkNotifyChannel channel) {
    return channel == WorkNotifyChannel::push ? QStringLiteral("push") : QStringLiteral("inbox");
}

QList<WorkNotifyGroup> allNotifyGroups() {
    return {WorkNotifyGroup::assigned,  WorkNotifyGroup::mentioned,    WorkNotifyGroup::threadReplies,
            WorkNotifyGroup::changes,   WorkNotifyGroup::dueDates,     WorkNotifyGroup::sprintEnding,
            WorkNotifyGroup::memberLeft, WorkNotifyGroup::feedbackNew};
}

QString groupName(WorkNotifyGroup group) {
    switch (group) {
    case WorkNotifyGroup::assigned: return QStringLiteral("assigned");
    case WorkNotifyGroup::mentioned: return QStringLiteral("mentioned");
    case WorkNotifyGroup::threadReplies: return QStringLiteral("threadReplies");
    case WorkNotifyGroup::changes: return QStringLiteral("changes");
    case WorkNotifyGroup::dueDates: return QStringLiteral("dueDates");
    case WorkNotifyGroup::sprintEnding: return QStringLiteral("sprintEnding");
    case WorkNotifyGroup::memberLeft: return QStringLiteral("memberLeft");
    case WorkNotifyGroup::feedbackNew: return QStringLiteral("feedbackNew");
    }
    return {};
}

// Each of the eleven events belongs to exactly one group, so switching one group cannot change
// another.
QList<InboxEvent> eventsOf(WorkNotifyGroup group) {
    switch (group) {
    case WorkNotifyGroup::assigned: return {InboxEvent::assigned};
    case WorkNotifyGroup::mentioned: return {InboxEvent::mentioned};
    case WorkNotifyGroup::threadReplies: return {InboxEvent::threadReply};
    case WorkNotifyGroup::changes: return {InboxEvent::statusChanged, InboxEvent::assigneeChanged, InboxEvent::dueChanged};
    case WorkNotifyGroup::dueDates: return {InboxEvent::dueSoon, InboxEvent::overdue};
    case WorkNotifyGroup::sprintEnding: return {InboxEvent::sprintEnding};
    case WorkNotifyGroup::memberLeft: return {InboxEvent::memberLeft};
    case WorkNotifyGroup::feedbackNew: return {InboxEvent::feedbackNew};
    }
    return {};
}

QString groupLabel(const AppLocalizations &t, WorkNotifyGroup group) {
    switch (group) {
    case WorkNotifyGroup::assigned: return t.workNotifyGroupAssigned();
    case WorkNotifyGroup::mentioned: return t.workNotifyGroupMentioned();
    case WorkNotifyGroup::threadReplies: return t.workNotifyGroupThreadReplies();
    case WorkNotifyGroup::changes: return t.workNotifyGroupChanges();
    case WorkNotifyGroup::dueDates: return t.workNotifyGroupDueDates();
    case WorkNotifyGroup::sprintEnding: return t.workNotifyGroupSprintEnding();
    case WorkNotifyGroup::memberLeft: return t.workNotifyGroupMemberLeft();
    case WorkNotifyGroup::feedbackNew: return t.feedbackHostNotifyGroup();
    }
    return {};
}

// Groups whose label needs no explanation, such as assigned, fall to the default and get an empty
// hint.
QString groupHint(const AppLocalizations &t, WorkNotifyGroup group) {
    switch (group) {
    case WorkNotifyGroup::changes: return t.workNotifyGroupChangesHint();
    case WorkNotifyGroup::dueDates: return t.workNotifyGroupDueDatesHint();
    case WorkNotifyGroup::sprintEnding: return t.workNotifyGroupSprintEndingHint();
    case WorkNotifyGroup::memberLeft: return t.workNotifyGroupMemberLeftHint();
    case WorkNotifyGroup::feedbackNew: return t.feedbackHostNotifyGroupHint();
    default: return {};
    }
}

// Built from groupName(), so changing a name there moves the anchor too: changes gives
// "work-changes".
QString anchorOf(WorkNotifyGroup group) { return QStringLiteral("work-") + groupName(group); }

// toJson() and hash() both walk this list. An event left out would be copied like an unknown key,
// without defaults, and would not count in the hash.
QList<InboxEvent> workNotifyEvents() {
    return {InboxEvent::assigned,     InboxEvent::mentioned, InboxEvent::threadReply,  InboxEvent::statusChanged,
            InboxEvent::assigneeChanged, InboxEvent::dueChanged, InboxEvent::dueSoon, InboxEvent::overdue,
            InboxEvent::sprintEnding, InboxEvent::memberLeft, InboxEvent::feedbackNew};
}

namespace {
// The JSON keys are std::string, so both names are converted here.
std::string wire(InboxEvent e) { return work::wireName(e).toStdString(); }
std::string wire(WorkNotifyChannel c) { return wireName(c).toStdString(); }
}  // namespace

WorkNotifyPrefs WorkNotifyPrefs::fromJson(const Json &value) {
    WorkNotifyPrefs p;
    // Otherwise `_raw` stays the empty object it starts as, in which isOn() finds nothing and
    // answers true.
    if (value.is_object()) p._raw = value;
    return p;
}

// Only a stored boolean false turns a switch off. An entry {"push": false} is off for push and on
// for inbox, and {"push": 0} is on, because 0 is not a boolean.
bool WorkNotifyPrefs::isOn(InboxEvent event, WorkNotifyChannel channel) const {
    const auto it = _raw.find(wire(event));
    if (it == _raw.end() || !it->is_object()) return true;
    const auto m = it->find(wire(channel));
    if (m == it->end() || !m->is_boolean()) return true;
    return m->get<bool>();
}

Json WorkNotifyPrefs::toJson() const {
    Json out = Json::object();
    QList<std::string> known;
    for (InboxEvent e : workNotifyEvents()) {
        const std::string key = wire(e);
        known.push_back(key);
        const auto it = _raw.find(key);
        // Starts from a copy of the stored entry, so fields other than the two channels survive.
        // An entry that is not an object is replaced.
        Json entry = it != _raw.end() && it->is_object() ? *it : Json::object();
        // Going through isOn() writes real booleans, also where the value was missing or of
        // another type.
        entry["push"] = isOn(e, WorkNotifyChannel::push);
        entry["inbox"] = isOn(e, WorkNotifyChannel::inbox);
        out[key] = entry;
    }
    for (auto it = _raw.begin(); it != _raw.end(); ++it) {
        // Skipping the known keys keeps the raw entries from overwriting the completed ones.
        if (!known.contains(it.key())) out[it.key()] = it.value();
    }
    return out;
}

// One event that is off makes the whole group off: changes is on only while status, assignee and
// due date changes all are.
bool WorkNotifyPrefs::groupOn(WorkNotifyGroup group, WorkNotifyChannel channel) const {
    for (InboxEvent e : eventsOf(group)) {
        if (!isOn(e, channel)) return false;
    }
    return true;
}

// Sets every event of the group, so a mixed group becomes uniform; the other channel and the
// unknown keys stay as they were.
WorkNotifyPrefs WorkNotifyPrefs::withGroup(WorkNotifyGroup group, WorkNotifyChannel channel, bool on) const {
    Json next = toJson();
    // toJson() has already made an object for each of these events, so the lookups land on
    // existing entries.
    for (InboxEvent e : eventsOf(group)) next[wire(e)][wire(channel)] = on;
    return fromJson(next);
}

// Since toJson() fills in defaults, an empty object equals one with everything explicitly on.
// Parsing again as nlohmann::json, which keeps its keys sorted, takes key order out of the
// comparison.
bool operator==(const WorkNotifyPrefs &a, const WorkNotifyPrefs &b) {
    return nlohmann::json::parse(a.toJson().dump()) == nlohmann::json::parse(b.toJson().dump());
}

// Equal preferences have equal switches and so equal hashes. Two that differ only in unknown keys
// share a hash without being equal, which a hash may do.
size_t WorkNotifyPrefs::hash() const {
    size_t seed = 0;
    for (InboxEvent e : workNotifyEvents()) {
        seed = qHashMulti(seed, isOn(e, WorkNotifyChannel::push), isOn(e, WorkNotifyChannel::inbox));
    }
    return seed;
}

}  // namespace vantery::work_hub
