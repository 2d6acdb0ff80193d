#pragma once

// The device half of work search: the item hits of the device's full-text search, and the
// organisation's initiatives found by their key or by the words of their name and description.

#include <QCoroTask>
#include <QtCore/QList>
#include <memory>
#include <optional>

#include "vantery/core/search/work_search.h"
#include "vantery/features/work/data/work_search.h"

namespace vantery::local_db {
class OrgDatabase;
}
namespace vantery::search {
class SearchQuery;
}

namespace vantery::work {

// Statements of the organisation database for the device item search.
search::SearchSelect searchSelectOf(std::shared_ptr<local_db::OrgDatabase> db);

class LocalInitiativeSearch {
public:
    explicit LocalInitiativeSearch(std::shared_ptr<local_db::OrgDatabase> db) : db_(std::move(db)) {}
    // The initiative with that number (archived ones too) when `key` is an initiative prefix,
    // scored 1000.0.
    QCoro::Task<std::optional<WorkSearchHit>> byKey(QString key, qint64 number, search::SearchQuery query) const;
    // Live initiatives whose name words (with the current prefix and the number) or description
    // words start with every term: 2.5 a term in the name, 1.0 in the description, averaged; best
    // first, at most 30.
    QCoro::Task<QList<WorkSearchHit>> byText(search::SearchQuery query) const;

private:
    QCoro::Task<std::optional<QString>> prefix() const;
    std::shared_ptr<local_db::OrgDatabase> db_;
};

// A device item hit as a work search hit (on the device; pending when not synced).
WorkSearchHit workSearchHitFromLocal(const search::LocalWorkHit &hit);

// The device's hits for a text, at most 30, each id once: items matched by key, the initiative
// of a key query, the other items, the initiatives matched by text. A failing part gives none.
QCoro::Task<QList<WorkSearchHit>> deviceWorkHits(std::shared_ptr<const search::SqlLocalWorkSearch> items,
                                                 std::shared_ptr<const LocalInitiativeSearch> initiatives, QString text);

}  // namespace vantery::work
