#pragma once

// A typed change of one work item: a setter per column an item patch may change, giving the map
// the repository's patch takes, so pickers never write wire JSON themselves. Keys keep the
// order they were first set in; setting one again replaces its value.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_enums.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

class WorkPatch {
public:
    WorkPatch &title(const QString &title);
    WorkPatch &status(const QString &statusId);
    WorkPatch &priority(WorkPriority priority);
    // None clears the field.
    WorkPatch &assignee(const std::optional<QString> &userId);
    WorkPatch &agentAssignee(const std::optional<QString> &appId);
    WorkPatch &parent(const std::optional<QString> &itemId);
    WorkPatch &initiative(const std::optional<QString> &initiativeId);
    WorkPatch &startDate(const std::optional<WorkDate> &date);
    WorkPatch &dueDate(const std::optional<WorkDate> &date);
    // A whole number is sent as an integer (3.0 as 3).
    WorkPatch &estimate(const std::optional<double> &estimate);
    WorkPatch &sprint(const std::optional<QString> &sprintId);
    WorkPatch &fixRelease(const std::optional<QString> &releaseId);
    WorkPatch &labels(const QStringList &labelIds);
    WorkPatch &needs(const QStringList &needs);
    // One custom field's value (null clears it); values of other fields are kept as set.
    WorkPatch &custom(const QString &fieldId, const Json &value);

    bool isEmpty() const { return fields_.empty(); }
    // The patch as the repository's patch takes it.
    const Json &fields() const { return fields_; }

private:
    WorkPatch &set(const char *key, Json value);
    Json fields_ = Json::object();
};

}  // namespace vantery::work
