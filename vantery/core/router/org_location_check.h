#pragma once

#include <QtCore/QString>
#include <QCoroTask>

#include <optional>

namespace vantery {
namespace local_db {
class QueryExecutor;
}

// Whether every row a location names exists in the organisation's database: true, false
// (some named row is missing from a table that has rows) or none (cannot tell). Ids are
// bound as parameters, never put into the SQL text.
QCoro::Task<std::optional<bool>> checkLocationInDatabase(local_db::QueryExecutor &database, QString location);

}  // namespace vantery
