/*
 * Sorts one project's work items into board columns and swimlanes, and answers questions about
 * closing, creating and moving cards. buildBoardModel maps each status id to a column index, picks
 * the items whose status has one, groups them into lanes and copies them into one cell per column.
 * The resulting column records are what boardCreateStatus and boardMoveTo take to choose a status
 * in a column. Nothing is kept between calls: the clock, the user and the configuration come in as
 * arguments.
 */
#include "vantery/features/work_views/domain/board_model.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <algorithm>

namespace vantery::work {

namespace {

// WorkTime counts microseconds. One day is 86,400,000,000 of them, too many for 32 bits, so the LL
// suffix keeps the product in 64 bits.
constexpr WorkTime kMicrosPerDay = 24LL * 60 * 60 * 1000 * 1000;

QList<QList<WorkItemSummary>> emptyCells(int columns) {
    QList<QList<WorkItemSummary>> cells;
    cells.resize(columns);
    return cells;
}

// An unlisted name ranks 5, just after "none" at 4, so its lane sorts last instead of failing.
int priorityOrder(const QString &wire) {
    static const QStringList order{QStringLiteral("urgent"), QStringLiteral("high"), QStringLiteral("medium"),
                                   QStringLiteral("low"), QStringLiteral("none")};
    const qsizetype at = order.indexOf(wire);
    return at < 0 ? int(order.size()) : int(at);
}

}  // namespace

int BoardLane::count() const {
    int n = 0;
    for (const auto &cell : cells) n += int(cell.size());
    return n;
}

QList<WorkItemSummary> BoardModel::ordered() const {
    QList<WorkItemSummary> out;
    for (const BoardLane &lane : lanes)
        for (const auto &cell : lane.cells) out.append(cell);
    return out;
}

BoardModel buildBoardModel(const QList<WorkItemSummary> &items, const ProjectConfig &config,
                           const QList<WorkItemSummary> &epics, const std::optional<QString> &currentUserId,
                           const BoardNameFn &memberName, const std::optional<QString> &swimlane) {
    BoardModel model;
    QHash<QString, int> columnOfStatus;
    for (const BoardColumn &column : config.boardColumns) {
        BoardColumnModel m{column, config.statusesInColumn(column.id)};
        // The size before the append is the index of the column being added, so this must run
        // before the column is moved into the model.
        for (const WorkflowStatus &s : m.statuses) columnOfStatus.insert(s.id, int(model.columns.size()));
        model.columns.append(std::move(m));
    }
    const int columnCount = int(model.columns.size());

    // These pointers refer into the caller's list and last only for this call; split copies the
    // items into the cells.
    QList<const WorkItemSummary *> onBoard;
    onBoard.reserve(items.size());
    for (const WorkItemSummary &item : items) {
        // A status that sits in no column and a status id the configuration doesn't know are
        // counted alike as off the board.
        if (columnOfStatus.contains(item.statusId)) onBoard.append(&item);
        else ++model.offBoardCount;
    }
    auto split = [&](const QList<const WorkItemSummary *> &list) {
        auto cells = emptyCells(columnCount);
        // The lookup finds a column because the lists handed to split are drawn from onBoard.
        // Items keep their incoming order within a cell, whatever the order of the column's
        // statuses.
        for (const WorkItemSummary *item : list) cells[columnOfStatus.value(item->statusId)].append(*item);
        return cells;
    };

    const QString key = swimlane.value_or(QString());
    if (key == QStringLiteral("assignee") || key == QStringLiteral("priority")) {
        // Groups in first-seen order, then sorted by the lane order of the key.
        QList<std::optional<QString>> values;
        QHash<QString, QList<const WorkItemSummary *>> groups;
        QList<const WorkItemSummary *> unassigned;
        for (const WorkItemSummary *item : onBoard) {
            // A priority gives a value for every item, "none" included, so only the assignee
            // swimlane can fill the unassigned list.
            std::optional<QString> value =
                key == QStringLiteral("assignee") ? item->assigneeId : std::optional<QString>(wireName(item->priority));
            if (!value) {
                unassigned.append(item);
                continue;
            }
            if (!groups.contains(*value)) values.append(value);
            groups[*value].append(item);
        }
        if (key == QStringLiteral("assignee")) {
            auto nameOf = [&](const QString &id) {
                const QString name = memberName ? memberName(id) : QString();
                return name.isEmpty() ? id : name;
            };
            // The current user comes first, then names without regard to case, then ids. The id
            // breaks ties so that two people with the same name have a fixed order. The name
            // function is asked again on each comparison and must answer the same throughout the
            // sort.
            std::stable_sort(values.begin(), values.end(), [&](const auto &a, const auto &b) {
                const bool meA = currentUserId && *a == *currentUserId;
                const bool meB = currentUserId && *b == *currentUserId;
                if (meA != meB) return meA;
                const int byName = nameOf(*a).compare(nameOf(*b), Qt::CaseInsensitive);
                if (byName != 0) return byName < 0;
                return *a < *b;
            });
        } else {
            std::stable_sort(values.begin(), values.end(),
                             [](const auto &a, const auto &b) { return priorityOrder(*a) < priorityOrder(*b); });
        }
        for (const auto &value : values) model.lanes.append(BoardLane{key, value, split(groups.value(*value))});
        if (!unassigned.isEmpty()) model.lanes.append(BoardLane{key, std::nullopt, split(unassigned)});
    } else if (key == QStringLiteral("epic")) {
        QSet<QString> epicIds;
        for (const WorkItemSummary &e : epics) epicIds.insert(e.id);
        QHash<QString, const WorkItemSummary *> byId;
        // Built from all items, not just those on the board, so a parent in a hidden status still
        // links its children to their epic.
        for (const WorkItemSummary &item : items) byId.insert(item.id, &item);
        // Looks for an epic in the item itself, then its parent, then its grandparent, and goes no
        // higher. The grandparent can be found only if the parent is among the items; otherwise
        // the card lands in the lane without an epic.
        auto epicOf = [&](const WorkItemSummary &item) -> std::optional<QString> {
            if (epicIds.contains(item.id)) return item.id;
            if (!item.parentId) return std::nullopt;
            if (epicIds.contains(*item.parentId)) return item.parentId;
            const WorkItemSummary *parent = byId.value(*item.parentId);
            if (parent && parent->parentId && epicIds.contains(*parent->parentId)) return parent->parentId;
            return std::nullopt;
        };
        QHash<QString, QList<const WorkItemSummary *>> groups;
        QList<const WorkItemSummary *> none;
        for (const WorkItemSummary *item : onBoard) {
            if (const auto epic = epicOf(*item)) groups[*epic].append(item);
            else none.append(item);
        }
        // Lanes follow the order of the epics list, and an epic without cards on the board gets
        // none. Taking the group out also stops an epic listed twice from getting a second lane.
        for (const WorkItemSummary &e : epics)
            if (groups.contains(e.id)) model.lanes.append(BoardLane{key, e.id, split(groups.take(e.id))});
        if (!none.isEmpty()) model.lanes.append(BoardLane{key, std::nullopt, split(none)});
    } else {
        model.lanes.append(BoardLane{QString(), std::nullopt, split(onBoard)});
    }
    // Reached when a swimlane was asked for but no item is on the board. The lane still has one
    // empty cell per column, so the indexing below stays in range.
    if (model.lanes.isEmpty()) model.lanes.append(BoardLane{QString(), std::nullopt, emptyCells(columnCount)});

    for (int c = 0; c < columnCount; ++c) {
        int n = 0;
        for (const BoardLane &lane : model.lanes) n += int(lane.cells[c].size());
        model.columnCounts.insert(model.columns[c].column.id, n);
    }
    return model;
}

std::optional<WorkTime> boardClosedAt(const WorkItemSummary &item) {
    if (!isClosed(item.statusCategory)) return std::nullopt;
    if (item.completedAt) return item.completedAt;
    if (item.canceledAt) return item.canceledAt;
    return item.updatedAt;
}

// The limit is exact and inclusive: with 14 days, an item closed exactly 14 days ago still shows
// and one closed a microsecond earlier does not. A closed item without any time stays visible.
bool boardShowsClosed(const WorkItemSummary &item, const Project &project, WorkTime now) {
    const std::optional<WorkTime> closed = boardClosedAt(item);
    if (!closed) return true;
    return *closed >= now - project.boardDoneDays * kMicrosPerDay;
}

WorkTime boardClosedSince(const Project &project, WorkTime now) {
    const QDate today = QDateTime::fromMSecsSinceEpoch(now / 1000, Qt::UTC).date();
    // The extra day puts the cut-off before the exact limit of boardShowsClosed at any time of
    // day. With 14 days and now at 10:00 on 20 May, it is 5 May 00:00, while the exact limit is 6
    // May 10:00.
    const QDate day = today.addDays(-(project.boardDoneDays + 1));
    return QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
}

std::optional<Sprint> activeSprintOf(const QList<Sprint> &sprints) {
    for (const Sprint &s : sprints)
        if (s.state == SprintState::active) return s;
    return std::nullopt;
}

QSet<QString> boardEpicTypeIds(const ProjectConfig &config) {
    QSet<QString> ids;
    for (const WorkItemType &t : config.types)
        if (t.level == WorkItemLevel::epic) ids.insert(t.id);
    return ids;
}

// Prefers the column's first status in the default type's workflow. Without such a type, workflow
// or match it falls back to the column's first status, and an empty column gives none.
std::optional<WorkflowStatus> boardCreateStatus(const BoardColumnModel &column, const ProjectConfig &config,
                                                const std::optional<QString> &defaultTypeId) {
    if (defaultTypeId) {
        if (const auto workflow = config.workflowForType(*defaultTypeId))
            for (const WorkflowStatus &s : column.statuses)
                if (s.workflowId == *workflow) return s;
    }
    if (column.statuses.isEmpty()) return std::nullopt;
    return column.statuses.first();
}

BoardMove boardMoveTo(const WorkItemSummary &item, const BoardColumnModel &column, const ProjectConfig &config,
                      bool isGuest, bool isAdmin, const std::optional<Project> &project) {
    const WorkflowRules rules(config, project);
    const std::optional<QString> workflow = rules.workflowOf(item);
    QList<const WorkflowStatus *> candidates;
    // The item's current status is left out, so a drop onto its own column offers only the other
    // statuses there. An item without a known workflow gets no candidates.
    for (const WorkflowStatus &s : column.statuses)
        if (workflow && s.workflowId == *workflow && s.id != item.statusId) candidates.append(&s);
    // Comes before the check for candidates so that a guest gets the guest error even in a column
    // that has nothing for the item.
    if (isGuest) return BoardMoveRefused{WorkError(WorkErrorCode::guestField)};
    if (candidates.isEmpty()) return BoardMoveRefused{WorkError(WorkErrorCode::transitionNotAllowed)};
    BoardMoveOptions out;
    std::optional<WorkError> firstRefusal;
    // One allowed status is enough for the move, and refused ones are then left out silently. If
    // all are refused, the error of the first in column order is reported.
    for (const WorkflowStatus *s : candidates) {
        const TransitionCheck check = rules.check(item, s->id, isAdmin);
        if (std::holds_alternative<TransitionRefused>(check)) {
            if (!firstRefusal) firstRefusal = transitionError(check);
            continue;
        }
        out.options.append(StatusOption{*s, check});
    }
    if (!out.options.isEmpty()) return out;
    return BoardMoveRefused{firstRefusal.value_or(WorkError(WorkErrorCode::transitionNotAllowed))};
}

}  // namespace vantery::work
