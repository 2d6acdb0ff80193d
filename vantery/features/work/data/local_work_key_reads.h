#pragma once

// Item and initiative keys resolved against the organisation database alone, so references in
// text link and show offline; and the items a wiki page is linked to.

#include <QCoroTask>
#include <QtCore/QList>
#include <utility>

#include "vantery/core/models/work/work_keys.h"

namespace vantery::local_db {
class DatabaseSession;
}

namespace vantery::work {

// Entries keyed by the reference as written ("ENG-7"): items first, in input order, then
// initiatives. A key that resolves on no device row is left out.
using WorkKeyResolution = QList<std::pair<QString, WorkRef>>;

QCoro::Task<WorkKeyResolution> resolveWorkKeysOnDevice(local_db::DatabaseSession &session, QList<WorkKeyRef> refs);
// Each linked item once, in link order; an item not on the device has an empty key and number 0.
QCoro::Task<QList<WorkRef>> pageLinkedItemsOnDevice(local_db::DatabaseSession &session, QString pageId);

}  // namespace vantery::work
