#pragma once

// The organisation-wide filter builder's rules: trimming a filter when its projects change,
// clearing, the "updated" shortcuts, and reading the texts of its date and number fields.

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_filter.h"

namespace vantery::work_hub {

// `projects` set to the new list; statuses and labels kept only when they belong to a kept
// project's loaded configuration (every loaded one when the list is empty); a sprint or
// release id kept only for exactly one project with a loaded configuration ("active" and
// "none" always stay); custom conditions only of that single project's fields.
work::WorkFilter workBuilderWithProjects(const work::WorkFilter &filter, const QStringList &projects,
                                         const QHash<QString, work::ProjectConfig> &configs);
// Every condition and the text gone; only the keys this version does not know stay.
work::WorkFilter workBuilderCleared(const work::WorkFilter &filter);
// The trimmed text set, or no text when blank.
work::WorkFilter workBuilderApplied(const work::WorkFilter &filter, const QString &text);

enum class WorkUpdatedChoice { week, month };
work::WorkDateRange workUpdatedChoiceRange(WorkUpdatedChoice choice);
QString workUpdatedChoiceName(WorkUpdatedChoice choice);
std::optional<WorkUpdatedChoice> workUpdatedChoiceOf(const std::optional<work::WorkDateRange> &range);

// A date field's text: empty gives no bound (valid); "today", ±1–4 digits d/w, or a real
// calendar date; anything else is invalid (`valid` false).
std::optional<work::WorkDateBound> workBuilderReadBound(const QString &text, bool *valid);
// Both fields read: none when both are empty; nothing valid while either is not.
std::optional<std::optional<work::WorkDateRange>> workBuilderReadRange(const QString &after, const QString &before);
QString workBuilderBoundText(const std::optional<work::WorkDateBound> &bound);
// A number field: trimmed, every "," a ".", then a real; empty is valid and none.
std::optional<double> workBuilderReadNumber(const QString &text, bool *valid);
// "5" for a whole number, else the shortest decimal text.
QString workBuilderNumberText(const std::optional<double> &value);

}  // namespace vantery::work_hub
