#pragma once

#include "vantery/core/async/shared_task.h"

namespace vantery::local_db {
using vantery::OneShotEvent;
using vantery::SharedTask;
}  // namespace vantery::local_db
