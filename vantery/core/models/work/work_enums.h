#pragma once

// The enumerations a work item carries, each with its stored wire text. A text that matches no
// value reads as the default (`parse...`) or as absent (`tryParse...`), never as an error.

#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

enum class WorkStatusCategory { notStarted, started, done, canceled };
enum class WorkPriority { none, low, medium, high, urgent };
enum class WorkItemLevel { standard, epic, subtask };
// Presence of one item on the device: a row without a deletion time, with one, or none.
enum class WorkItemPresence { live, deleted, missing };

QString wireName(WorkStatusCategory value);
QString wireName(WorkPriority value);
QString wireName(WorkItemLevel value);

std::optional<WorkStatusCategory> tryParseWorkStatusCategory(const Json &value);
WorkStatusCategory parseWorkStatusCategory(const Json &value);
std::optional<WorkPriority> tryParseWorkPriority(const Json &value);
WorkPriority parseWorkPriority(const Json &value);
// The same readings of a stored text, without building a JSON value.
WorkStatusCategory parseWorkStatusCategoryText(const QString &text);
WorkPriority parseWorkPriorityText(const QString &text);
WorkItemLevel parseWorkItemLevel(const Json &value);

inline bool isClosed(WorkStatusCategory c) { return c == WorkStatusCategory::done || c == WorkStatusCategory::canceled; }

// "WorkPriority.high".
QString toString(WorkStatusCategory value);
QString toString(WorkPriority value);
QString toString(WorkItemLevel value);

}  // namespace vantery::work
