#pragma once

#include <QCoroTask>
#include <QtCore/QPointer>
#include <optional>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class SupabaseClient;

// An organisation's limit on offline copies as the server sets it: days, none for no limit.
// The settings of a member show it; owners and admins change it.
class OfflinePolicyController : public Controller<AsyncValue<std::optional<int>>> {
    Q_OBJECT
public:
    static QCoro::Task<void> load(QPointer<OfflinePolicyController> self, SupabaseClient *client, QString orgId);
    void setValue(AsyncValue<std::optional<int>> value) { setState(std::move(value)); }
};

// Reads "offline_max_days" of the organisation; errors come as AppException.
QCoro::Task<std::optional<int>> fetchOrgOfflineMaxDays(SupabaseClient *client, QString orgId);

extern const ProviderFamily<std::shared_ptr<OfflinePolicyController>, QString> orgOfflinePolicyProvider;

}  // namespace vantery
