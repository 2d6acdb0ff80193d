/*
 * Pure functions that decide the bar's layout and the sort, grouping and column choices. They hold
 * no state; callers pass in the current values and get new ones back.
 */
#include "vantery/features/projects/presentation/work_view_bar.h"

#include <algorithm>

#include "vantery/core/models/work/work_sort.h"

namespace vantery::projects {

// Compact below 640, and also at or below a recorded squeeze width: with 720 recorded, 720 is
// compact and 721 is not.
bool workViewBarIsCompact(qreal width, const std::optional<qreal> &squeezedAt) {
    if (width < 640) return true;
    return squeezedAt && width <= *squeezedAt;
}

// The search field gets what is left, within 0 to 280: 900 - 500 - 200 gives 200, while a negative
// remainder gives 0.
qreal workViewBarSearchWidth(qreal width, qreal controls, qreal actions) {
    return std::clamp<qreal>(width - controls - actions, 0, 280);
}

// With no project, the sprint and release fields stay in; workListGroupings() drops them in that
// case.
QStringList workListSortFieldsFor(const std::optional<work::Project> &project) {
    QStringList out;
    for (const char *f : {"rank", "priority", "due_date", "assignee", "type", "sprint", "fix_release", "updated_at",
                          "created_at", "number", "title"}) {
        const QString field = QString::fromLatin1(f);
        if (project && field == QLatin1String("sprint") && !project->sprintsEnabled) continue;
        if (project && field == QLatin1String("fix_release") && !project->releasesEnabled) continue;
        out << field;
    }
    return out;
}

// Choosing the leading field again flips its direction; another field starts with its default.
// Rank is always ascending. The result has one key, so further keys are dropped.
work::WorkSort workSortChoice(const work::WorkSort &current, const QString &field, const QSet<QString> &descendingSorts) {
    bool descending = descendingSorts.contains(field);
    if (field == QLatin1String("rank")) descending = false;
    else if (!current.keys.isEmpty() && current.keys.first().field == field) descending = !current.keys.first().descending;
    return work::WorkSort{{work::WorkSortKey{field, descending}}};
}

QStringList workListGroupings(const std::optional<work::ProjectConfig> &config, const std::optional<work::Project> &project) {
    QStringList out;
    for (const char *f : {"status", "assignee", "priority", "type", "sprint", "fix_release"}) {
        const QString field = QString::fromLatin1(f);
        if (config && !work::canGroupBy(field, config)) continue;
        if (field == QLatin1String("sprint") && !(project && project->sprintsEnabled)) continue;
        if (field == QLatin1String("fix_release") && !(project && project->releasesEnabled)) continue;
        out << field;
    }
    return out;
}

QStringList workListColumnChoices() {
    return {QStringLiteral("type"),       QStringLiteral("priority"),   QStringLiteral("assignee"),
            QStringLiteral("due_date"),   QStringLiteral("start_date"), QStringLiteral("estimate"),
            QStringLiteral("labels"),     QStringLiteral("sprint"),     QStringLiteral("fix_release"),
            QStringLiteral("updated_at"), QStringLiteral("git"),        QStringLiteral("comments")};
}

// Order follows `choices`, not the order of toggling: with choices a, b, c and shown c, a,
// toggling b gives a, b, c.
QStringList workToggledColumns(const QStringList &choices, const QStringList &shown, const QString &column) {
    const bool on = !shown.contains(column);
    QStringList out;
    for (const QString &choice : choices)
        if (choice == column ? on : shown.contains(choice)) out << choice;
    return out;
}

}  // namespace vantery::projects
