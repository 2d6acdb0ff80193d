#pragma once

// Where dropped items land: the ranks that put them at one spot of a list ordered by rank, and,
// when no rank of at most 64 characters fits there any more, new ranks for up to 200 neighbours
// around the spot so that the drop fits again.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vantery::work {

struct RankedItem {
    QString id;
    QString rank;
    friend bool operator==(const RankedItem &, const RankedItem &) = default;
};

inline constexpr int kMaxRespreadNeighbours = 200;

// The new rank of every item that has to change, in list order: the moving items (in the order
// given) at `index` of `list` (the list as shown, by rank, the moving items already taken out),
// and the neighbours given new ranks when the spot was full. Throws RankException when even a
// spread of the neighbours does not make room.
QList<RankedItem> planRankDrop(const QList<RankedItem> &list, qsizetype index, const QStringList &moving);

}  // namespace vantery::work
