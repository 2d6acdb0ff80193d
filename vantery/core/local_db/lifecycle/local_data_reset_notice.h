#pragma once

#include <memory>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

// Whether any local database was started afresh since the app began; set by the first
// reset event and never cleared.
class LocalDataResetNotice final : public Controller<bool> {
    Q_OBJECT
public:
    LocalDataResetNotice() : Controller<bool>(false) {}
    void raise() {
        if (!state()) {
            setState(true);
        }
    }
};

extern const Provider<std::shared_ptr<LocalDataResetNotice>> localDataResetNoticeProvider;

}  // namespace vantery::local_db
