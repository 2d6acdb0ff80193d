#pragma once

// The work item as the work area sees it: one row of work_items without its description
// (WorkItemSummary) or with it (WorkItem), the draft of a new item and a group of a grouped list.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <variant>

#include "vantery/core/models/orgs/member_text.h"
#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_enums.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

class WorkItemSummary {
public:
    QString id;
    QString orgId;
    QString projectId;
    std::optional<qint64> number;
    QString typeId;
    QString statusId;
    WorkStatusCategory statusCategory = WorkStatusCategory::notStarted;
    std::optional<QString> parentId;
    std::optional<QString> initiativeId;
    MemberText title;  // as its writer wrote it: drawn only through the one helper
    qint64 descriptionVersion = 1;
    WorkPriority priority = WorkPriority::none;
    std::optional<QString> assigneeId;
    std::optional<QString> assigneeAgentAppId;
    std::optional<QString> reporterId;
    std::optional<WorkDate> startDate;
    std::optional<WorkDate> dueDate;
    std::optional<double> estimate;
    std::optional<QString> sprintId;
    std::optional<QString> fixReleaseId;
    QStringList labelIds;
    QStringList needs;
    Json custom = Json::object();
    QString rank;
    std::optional<QString> sourceMessageId;
    std::optional<QString> threadRootId;
    qint64 version = 1;
    std::optional<WorkTime> startedAt;
    std::optional<WorkTime> completedAt;
    std::optional<WorkTime> canceledAt;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;
    std::optional<WorkTime> deletedAt;
    std::optional<QString> deletedBy;

    WorkItemSummary() = default;
    // Declared because the destructor is: without them every move of a list element would copy
    // the record (its custom values deeply).
    WorkItemSummary(const WorkItemSummary &) = default;
    WorkItemSummary(WorkItemSummary &&) noexcept = default;
    WorkItemSummary &operator=(const WorkItemSummary &) = default;
    WorkItemSummary &operator=(WorkItemSummary &&) noexcept = default;
    virtual ~WorkItemSummary() = default;

    // Reads the 34 columns; a missing required text fails with "<key>: expected text, got ...".
    static WorkItemSummary fromRow(const WorkRowRef &row);
    WorkRow toRow() const;
    bool isOpen() const { return !isClosed(statusCategory); }
    // "ENG-7"; "ENG-…" while the backend has not numbered the item.
    QString keyWith(const QString &projectKey) const;
    virtual QString toString() const;

    // Equal only to a record of the very same class with deep-equal members.
    friend bool operator==(const WorkItemSummary &a, const WorkItemSummary &b) { return a.equals(b); }
    size_t hash() const;

protected:
    virtual bool equals(const WorkItemSummary &other) const;
    bool summaryEquals(const WorkItemSummary &other) const;
    void readSummary(const WorkRowRef &row);
    QString debugText(const char *className) const;
};

}  // namespace vantery::work

// A summary points to nothing inside itself (its vtable, implicitly shared Qt values and a JSON
// value held on the heap): a list of thousands grows by copying memory instead of moving each.
// Declared before any list of summaries is.
Q_DECLARE_TYPEINFO(vantery::work::WorkItemSummary, Q_RELOCATABLE_TYPE);

namespace vantery::work {

class WorkItem : public WorkItemSummary {
public:
    QString description;

    static WorkItem of(const WorkItemSummary &summary, const std::optional<QString> &description);
    static WorkItem fromRow(const WorkRow &row);
    WorkRow toRow() const;
    QString toString() const override;

protected:
    bool equals(const WorkItemSummary &other) const override;
};

// Titles hold at most 255 UTF-16 units once trimmed.
inline constexpr qsizetype workTitleMax = 255;
// The first `max` UTF-16 units of `text`, one less when the cut would split a surrogate pair.
QString cutAtCodePoint(const QString &text, qsizetype max = workTitleMax);
// A trimmed title of 1 to 255 units.
inline bool workTitleFits(const QString &trimmed) { return !trimmed.isEmpty() && trimmed.size() <= workTitleMax; }

struct WorkItemDraft {
    QString projectId;
    QString typeId;
    QString title;
    std::optional<QString> statusId;
    QString description;
    WorkPriority priority = WorkPriority::none;
    std::optional<QString> assigneeId;
    std::optional<QString> assigneeAgentAppId;
    std::optional<QString> parentId;
    std::optional<WorkDate> dueDate;
    std::optional<double> estimate;
    std::optional<QString> sprintId;
    std::optional<QString> fixReleaseId;
    QStringList labelIds;
    QStringList needs;
    Json custom = Json::object();

    // The insert map of the new item, keys in a fixed order; empty values are left out.
    WorkRow toInsert(const QString &id, const QString &rank, const std::optional<QString> &statusId) const;
    friend bool operator==(const WorkItemDraft &a, const WorkItemDraft &b);
};

// The value of a group: a status, member, type, sprint or release id or a custom value (Json),
// a priority, or absent for the "no value" group.
using WorkGroupValue = std::variant<std::monostate, QString, WorkPriority, Json>;

struct WorkItemGroup {
    QString by;
    WorkGroupValue value;
    std::optional<WorkStatusCategory> category;
    QStringList statusIds;
    QList<WorkItemSummary> items;

    QString id() const;
    // The field values a new item created in this group carries. A priority is its wire text.
    WorkRow preset() const;
};

}  // namespace vantery::work
