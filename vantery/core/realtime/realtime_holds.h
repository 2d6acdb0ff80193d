#pragma once

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>

namespace vantery {

// Named holds that keep the realtime socket up in the background; a call holds
// "call:" + its id for its whole duration.
class RealtimeHolds : public Controller<QSet<QString>> {
    Q_OBJECT
public:
    void hold(const QString &name);
    void release(const QString &name);
};

extern const Provider<std::shared_ptr<RealtimeHolds>> realtimeHoldsProvider;

}  // namespace vantery
