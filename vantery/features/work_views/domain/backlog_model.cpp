/*
 * Derives what a backlog section shows and plans what a drop of items changes. The functions only
 * read their arguments and return values, so nothing is stored here: the caller has to apply a
 * BacklogMove. Sums prefer the totals of a section over its loaded items, and the order of items
 * is that of BacklogRankKey, which the move planner uses to decide whether items need new ranks at
 * all.
 */
#include "vantery/features/work_views/domain/backlog_model.h"

#include <cmath>

#include "vantery/core/models/work/rank_plan.h"
#include "vantery/core/models/work/work_rank.h"

namespace vantery::work {

// The totals win when present, because items may hold only the pages loaded so far; without them
// the result covers just those items.
qint64 BacklogSection::doneCount() const {
    if (totals) return totals->done;
    qint64 n = 0;
    for (const WorkItemSummary &item : items) n += item.statusCategory == WorkStatusCategory::done ? 1 : 0;
    return n;
}

double BacklogSection::points() const {
    if (totals) return totals->points;
    double sum = 0;
    // An item without an estimate adds nothing.
    for (const WorkItemSummary &item : items) sum += item.estimate.value_or(0);
    return sum;
}

WorkSection BacklogSection::workSection(bool includeClosed) const {
    if (sprint) return WorkSprintSection{sprint->id};
    return WorkBacklogSection{includeClosed};
}

// An absent cursor or day leaves its field empty but keeps its separator, so later fields do not
// shift. The section prefix keeps a sprint id from being mistaken for the backlog.
QString providerKeyString(const BacklogSectionQuery &query) {
    QString section = std::holds_alternative<WorkSprintSection>(query.section)
                          ? QStringLiteral("sprint:") + std::get<WorkSprintSection>(query.section).sprintId
                          : QStringLiteral("backlog:") +
                                QString::number(std::get<WorkBacklogSection>(query.section).includeClosed);
    const QChar sep(0x1f);
    return query.projectId + sep + QString::fromStdString(query.filter.toJson().dump()) + sep + section + sep +
           (query.after ? query.after->first + QLatin1Char('/') + query.after->second : QString()) + sep +
           QString::number(kBacklogPageSize) + sep + (query.today ? query.today->toJson() : QString());
}

// The id breaks ties, so two different items never compare equal even when they share a rank: (c,
// a) comes before (c, b).
int BacklogRankKey::compareTo(const BacklogRankKey &other) const {
    if (const int byRank = rank.compare(other.rank); byRank != 0) return byRank < 0 ? -1 : 1;
    if (const int byId = id.compare(other.id); byId != 0) return byId < 0 ? -1 : 1;
    return 0;
}

QString BacklogRankKey::toString() const {
    return QStringLiteral("BacklogRankKey(") + rank + QStringLiteral(", ") + id + QLatin1Char(')');
}

QString WorkRankChange::toString() const {
    return QStringLiteral("WorkRankChange(") + id + QStringLiteral(", ") + rank + QLatin1Char(')');
}

bool backlogShowsClosed(const WorkFilter &filter) {
    // Status ids are not looked up for their category, so naming even one open status gives true.
    if (!filter.statuses.isEmpty()) return true;
    for (WorkStatusCategory c : filter.statusCategories)
        if (c != WorkStatusCategory::notStarted && c != WorkStatusCategory::started) return true;
    return false;
}

QList<Sprint> backlogSprints(const QList<Sprint> &sprints) {
    QList<Sprint> out;
    for (const Sprint &s : sprints)
        if (s.state != SprintState::completed) out.append(s);
    return out;
}

BacklogMove planBacklogMove(int position, const QList<WorkItemSummary> &moving,
                            const std::function<QString(const QString &)> &sectionOf, const BacklogSection &target) {
    BacklogMove move;
    if (moving.isEmpty()) return move;
    QSet<QString> movingIds;
    for (const WorkItemSummary &m : moving) movingIds.insert(m.id);
    // Position counts among these remaining items. With a, b, c in the section and a moving to 1,
    // the neighbours are b and c. The pointers refer into target.items, which must outlive them.
    QList<const WorkItemSummary *> others;
    for (const WorkItemSummary &item : target.items)
        if (!movingIds.contains(item.id)) others.append(&item);
    position = std::clamp(position, 0, int(others.size()));
    std::optional<BacklogRankKey> before, after;
    if (position > 0) before = BacklogRankKey{others[position - 1]->rank, others[position - 1]->id};
    if (position < others.size()) after = BacklogRankKey{others[position]->rank, others[position]->id};

    const QString targetId = target.id();
    for (const WorkItemSummary &m : moving)
        if (sectionOf(m.id) != targetId)
            move.sprintChanges.append({m.id, target.sprint ? std::optional<QString>(target.sprint->id) : std::nullopt});

    // Items keep their ranks if their keys already ascend strictly between the neighbours; the
    // sprint changes above are still returned.
    bool inPlace = true;
    std::optional<BacklogRankKey> previous;
    for (const WorkItemSummary &m : moving) {
        const BacklogRankKey key{m.rank, m.id};
        if ((before && key.compareTo(*before) <= 0) || (after && key.compareTo(*after) >= 0) ||
            (previous && key.compareTo(*previous) <= 0)) {
            inPlace = false;
            break;
        }
        previous = key;
    }
    if (inPlace) return move;

    // A single item may land between equal ranks, so the plan can also give new ranks to items
    // that are not moving.
    if (moving.size() == 1) {
        QList<RankedItem> list;
        for (const WorkItemSummary *o : others) list.append(RankedItem{o->id, o->rank});
        for (const RankedItem &r : planRankDrop(list, position, {moving.first().id}))
            move.rankChanges.append(WorkRankChange{r.id, r.rank});
        return move;
    }
    // Here only the moving items get ranks, one each in display order, so equal neighbours leave
    // no room and the call throws.
    const QStringList ranks = ranksBetween(before ? std::optional<QString>(before->rank) : std::nullopt,
                                           after ? std::optional<QString>(after->rank) : std::nullopt, moving.size());
    for (qsizetype k = 0; k < moving.size(); ++k) move.rankChanges.append(WorkRankChange{moving[k].id, ranks[k]});
    return move;
}

double backlogVelocityAverage(const Velocity &velocity, bool points) {
    if (velocity.sprints.isEmpty()) return 0;
    const double average = points ? velocity.averagePoints() : velocity.averageCount();
    // For example 2.25 becomes 22.5, rounds to 23 and gives 2.3.
    return std::round(average * 10) / 10;  // std::round is half away from zero
}

}  // namespace vantery::work
