#pragma once

// The layout of a work view (kind, columns, grouping, swimlanes, sorting), its identity and its
// state: the filter it shows, the layout and the saved view it came from.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/work_filter.h"

namespace vantery::work {

enum class WorkViewKind { list, board, backlog, table, calendar, release };
QString wireName(WorkViewKind kind);
// Exact wire names; anything else reads as list.
WorkViewKind parseWorkViewKind(const Json &value);

struct WorkSortKey {
    QString field;
    bool descending = false;
    Json toJson() const;
    friend bool operator==(const WorkSortKey &, const WorkSortKey &) = default;
};

struct WorkSort {
    QList<WorkSortKey> keys;

    static WorkSort rank() { return WorkSort{{WorkSortKey{QStringLiteral("rank"), false}}}; }
    // Not an array, or an empty one: the rank sort; elements without a text "field" are skipped.
    static WorkSort fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const WorkSort &, const WorkSort &) = default;
};

// No keys, or a first key of rank ascending.
bool isRankSort(const WorkSort &sort);

struct WorkViewSpec {
    WorkViewKind kind = WorkViewKind::list;
    QStringList columns;
    std::optional<QString> groupBy;
    std::optional<QString> swimlane;
    WorkSort sort = WorkSort::rank();

    Json toJson() const;
    // "group_by" or "swimlane" that is no text throws WorkFormatException.
    static WorkViewSpec fromJson(const Json &map);
    // A JSON text or object; anything else gives none.
    static std::optional<WorkViewSpec> fromStored(const Json &value);
    friend bool operator==(const WorkViewSpec &, const WorkViewSpec &) = default;
};

WorkViewSpec defaultWorkViewSpec(WorkViewKind kind);

struct WorkViewKey {
    std::optional<QString> projectId;  // absent for the organisation-wide work search
    WorkViewKind kind = WorkViewKind::list;
    std::optional<QString> scope;

    QString toString() const;
    friend bool operator==(const WorkViewKey &, const WorkViewKey &) = default;
};
size_t qHash(const WorkViewKey &key, size_t seed = 0);

// A saved view as the view state applies it.
struct SavedWorkView {
    QString id;
    WorkFilter filter;
    std::optional<WorkViewSpec> layout;
};

// A named filter (and optionally a layout) of one member, or shared with the organisation.
struct SavedFilter {
    QString id;  // empty for one not stored yet
    QString orgId;
    QString ownerId;
    QString name;
    std::optional<QString> projectId;
    WorkFilter filter;
    std::optional<WorkViewSpec> view;
    bool shared = false;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    // A saved_filters row; id, org_id and owner_id must be text, "filter" and "view" objects or
    // JSON text. A "view" whose group_by or swimlane is not text fails the read.
    static SavedFilter fromRow(const WorkRowRef &row);
    SavedWorkView asView() const { return SavedWorkView{id, filter, view}; }
    friend bool operator==(const SavedFilter &, const SavedFilter &) = default;
};

struct WorkViewState {
    WorkFilter filter;
    WorkViewSpec layout;
    std::optional<QString> savedViewId;

    bool byRank() const { return isRankSort(layout.sort); }
    // The state a key starts in: the org-wide search as a list by last update, a project view
    // with the defaults of its kind.
    static WorkViewState initial(const WorkViewKey &key);
    // Transitions of the view state; each returns the new state.
    WorkViewState withText(const QString &text) const;
    WorkViewState withKind(const WorkViewKey &key, WorkViewKind kind) const;
    WorkViewState applied(const WorkViewKey &key, const SavedWorkView &saved) const;
    friend bool operator==(const WorkViewState &, const WorkViewState &) = default;
};

}  // namespace vantery::work
