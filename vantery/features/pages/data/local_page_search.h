#pragma once

// The device half of page search: the full-text index of the pages stored here, hits with
// their title and an excerpt of the body marked (U+E000 ... U+E001), best first.

#include <QCoroTask>
#include <QtCore/QList>
#include <memory>

#include "vantery/features/pages/domain/page_search.h"

namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::pages {

class LocalPageSearch {
public:
    static constexpr int kLimit = 20;
    explicit LocalPageSearch(std::shared_ptr<local_db::OrgDatabase> db) : db_(std::move(db)) {}
    // No terms: nothing, without a statement.
    QCoro::Task<QList<PageSearchHit>> pages(QString text) const;

private:
    std::shared_ptr<local_db::OrgDatabase> db_;
};

}  // namespace vantery::pages
