#pragma once

#include "vantery/core/local_db/query_executor.h"

#include <memory>

namespace vantery::local_db::fixtures {

// A background executor over a private in-memory database (or `path`), with stand-ins
// for the search folding functions the triggers call.
std::shared_ptr<QueryExecutor> makeExecutor(const QString &path = {});

}  // namespace vantery::local_db::fixtures
