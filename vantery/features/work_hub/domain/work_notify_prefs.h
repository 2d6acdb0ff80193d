#pragma once

// Which work events reach the user's inbox and devices: the stored work_notify JSON read
// leniently (anything unclear is on) and written back whole, keeping keys it does not know.

#include <QtCore/QList>
#include <QtCore/QString>

#include "vantery/core/models/work/inbox_entry.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::work_hub {

enum class WorkNotifyChannel { push, inbox };
QString wireName(WorkNotifyChannel channel);

enum class WorkNotifyGroup { assigned, mentioned, threadReplies, changes, dueDates, sprintEnding, memberLeft, feedbackNew };
QList<WorkNotifyGroup> allNotifyGroups();
QString groupName(WorkNotifyGroup group);
QList<work::InboxEvent> eventsOf(WorkNotifyGroup group);
QString groupLabel(const AppLocalizations &texts, WorkNotifyGroup group);
QString groupHint(const AppLocalizations &texts, WorkNotifyGroup group);  // "" for none
// The settings anchor of a group's push switch.
QString anchorOf(WorkNotifyGroup group);

// The eleven events with a switch, in their order.
QList<work::InboxEvent> workNotifyEvents();

class WorkNotifyPrefs {
public:
    WorkNotifyPrefs() = default;
    // Anything but an object is everything on.
    static WorkNotifyPrefs fromJson(const work::Json &value);
    // All eleven events with both booleans, then the keys it does not know, unchanged.
    work::Json toJson() const;
    bool isOn(work::InboxEvent event, WorkNotifyChannel channel) const;
    bool groupOn(WorkNotifyGroup group, WorkNotifyChannel channel) const;
    WorkNotifyPrefs withGroup(WorkNotifyGroup group, WorkNotifyChannel channel, bool on) const;
    const work::Json &raw() const { return _raw; }
    size_t hash() const;
    // Deep equality of the written forms, regardless of the order of keys.
    friend bool operator==(const WorkNotifyPrefs &a, const WorkNotifyPrefs &b);

private:
    work::Json _raw = work::Json::object();
};

}  // namespace vantery::work_hub
