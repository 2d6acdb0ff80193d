#pragma once

// Which work items: the one description every work view, saved filter and server query shares.
// Its JSON form is stored and shared with the backend, so the reader is tolerant and keeps the
// keys it does not know; the writer emits only the conditions that are set.

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <utility>

#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_enums.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

struct WorkLabelCondition {
    QStringList any;
    QStringList all;

    // Absent unless an object with at least one id.
    static std::optional<WorkLabelCondition> fromJson(const Json &value);
    Json toJson() const;
    bool isEmpty() const { return any.isEmpty() && all.isEmpty(); }
    friend bool operator==(const WorkLabelCondition &, const WorkLabelCondition &) = default;
};

struct WorkCustomCondition {
    QStringList inValues;
    QStringList isValues;
    QStringList contains;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<WorkDateBound> after;
    std::optional<WorkDateBound> before;
    std::optional<bool> checked;

    // Absent unless an object holding a condition; a wrong scalar type throws WorkFormatException.
    static std::optional<WorkCustomCondition> fromJson(const Json &value);
    Json toJson() const;
    bool isEmpty() const;
    friend bool operator==(const WorkCustomCondition &, const WorkCustomCondition &) = default;
};

// Custom conditions by field id, in the order read; equal regardless of order.
class WorkCustomConditions {
public:
    using Entry = std::pair<QString, WorkCustomCondition>;
    const QList<Entry> &entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    const WorkCustomCondition *find(const QString &fieldId) const;
    // Replaces the entry of the field in place, or appends it.
    void set(const QString &fieldId, WorkCustomCondition condition);
    friend bool operator==(const WorkCustomConditions &a, const WorkCustomConditions &b);

private:
    QList<Entry> entries_;
};

struct WorkFilter {
    QStringList projects;
    QStringList types;
    QList<WorkStatusCategory> statusCategories;
    QStringList statuses;
    QStringList assignees;
    QStringList reporters;
    std::optional<bool> watching;
    std::optional<WorkLabelCondition> labels;
    QList<WorkPriority> priorities;
    std::optional<QString> sprint;
    std::optional<QString> release;
    std::optional<WorkDateRange> due;
    std::optional<WorkDateRange> updated;
    WorkCustomConditions custom;
    std::optional<QString> text;
    // Keys of the stored JSON this version does not know, values untouched, in the order read.
    Json unknownKeys = Json::object();

    // Never fails on missing keys, wrong containers, unknown names or bad date bounds; a scalar
    // of the wrong type ("watching": "yes") throws WorkFormatException.
    static WorkFilter fromJson(const Json &map);
    // A JSON text or a decoded object; anything that is no object gives the empty filter.
    static WorkFilter fromStored(const Json &value);
    Json toJson() const;
    bool isEmpty() const;
    // True when a bound is relative, so the compiled condition depends on the day.
    bool usesRelativeDates() const;

    friend bool operator==(const WorkFilter &a, const WorkFilter &b);
};

// Field names `copyWith`-style callers clear: "watching", "labels", "sprint", "release", "due",
// "updated", "text".
WorkFilter clearFields(WorkFilter filter, const QSet<QString> &names);

size_t qHash(const WorkFilter &filter, size_t seed = 0);

// True when the filter has a due or updated range or a custom date bound: its condition may
// depend on the day.
bool workFilterUsesDates(const WorkFilter &filter);

}  // namespace vantery::work
