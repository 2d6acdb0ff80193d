#include "vantery/core/models/work/rank_plan.h"

#include <algorithm>
#include <optional>

#include "vantery/core/models/work/work_rank.h"

namespace vantery::work {

namespace {

std::optional<QString> rankAt(const QList<RankedItem> &list, qsizetype i) {
    if (i < 0 || i >= list.size()) {
        return std::nullopt;
    }
    return list.at(i).rank;
}

}  // namespace

QList<RankedItem> planRankDrop(const QList<RankedItem> &list, qsizetype index, const QStringList &moving) {
    index = std::clamp<qsizetype>(index, 0, list.size());
    QList<RankedItem> out;
    if (moving.isEmpty()) {
        return out;
    }
    const std::optional<QString> before = rankAt(list, index - 1), after = rankAt(list, index);
    if (before && after && *before == *after) {
        // Both neighbours share one rank, which no rank can split: the whole run of that rank
        // is ranked anew with the moving items, between the ranks just outside the run.
        qsizetype lo = index - 1, hi = index;
        while (lo >= 0 && list.at(lo).rank == *before) --lo;
        while (hi < list.size() && list.at(hi).rank == *before) ++hi;
        QStringList ids;
        for (qsizetype i = lo + 1; i < index; ++i) ids.push_back(list.at(i).id);
        ids += moving;
        for (qsizetype i = index; i < hi; ++i) ids.push_back(list.at(i).id);
        const QStringList ranks = ranksBetween(rankAt(list, lo), rankAt(list, hi), ids.size());
        for (qsizetype i = 0; i < ids.size(); ++i) out.push_back(RankedItem{ids.at(i), ranks.at(i)});
        return out;
    }
    try {
        const QStringList ranks = ranksBetween(before, after, moving.size());
        for (qsizetype i = 0; i < moving.size(); ++i) {
            out.push_back(RankedItem{moving.at(i), ranks.at(i)});
        }
        return out;
    } catch (const RankException &) {
        // The spot is full: rank a window of neighbours anew, half before it and half after
        // as far as the list reaches, between the ranks just outside the window.
    }
    const qsizetype half = kMaxRespreadNeighbours / 2;
    qsizetype from = std::max<qsizetype>(0, index - half);
    qsizetype to = std::min<qsizetype>(list.size(), index + half);
    // A window cut short at one end takes the rest at the other.
    from = std::max<qsizetype>(0, from - (half - (to - index)));
    to = std::min<qsizetype>(list.size(), to + (half - (index - from)));
    QStringList ids;
    for (qsizetype i = from; i < index; ++i) {
        ids.push_back(list.at(i).id);
    }
    ids += moving;
    for (qsizetype i = index; i < to; ++i) {
        ids.push_back(list.at(i).id);
    }
    const QStringList ranks = ranksBetween(rankAt(list, from - 1), rankAt(list, to), ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const qsizetype at = i < index - from ? from + i : (i >= index - from + moving.size() ? i - moving.size() + from : -1);
        if (at >= 0 && list.at(at).rank == ranks.at(i)) {
            continue;
        }
        out.push_back(RankedItem{ids.at(i), ranks.at(i)});
    }
    return out;
}

}  // namespace vantery::work
