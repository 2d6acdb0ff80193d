/*
 * Reads one organisation's offline limit from the backend and publishes it as an asynchronous
 * value. The provider queues load for after its build, load awaits the fetch, and whatever the
 * fetch throws ends up as the failure state instead of leaving the coroutine.
 */
#include "vantery/features/orgs/application/org_offline_policy.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTimer>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

QCoro::Task<std::optional<int>> fetchOrgOfflineMaxDays(SupabaseClient *client, QString orgId) {
    std::exception_ptr failure;
    QJsonValue row;
    try {
        PostgrestQuery query = client->from(QStringLiteral("orgs"));
        query.select(QStringLiteral("offline_max_days")).eq(QStringLiteral("id"), orgId).single();
        auto reading = query.execute();
        row = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    const QJsonValue days = row.toObject().value(QLatin1String("offline_max_days"));
    // A null, a missing column and a value that is not a number all give none, which stands for no
    // limit. A number is cut to whole days: 30 stays 30, 7.9 becomes 7.
    if (!days.isDouble()) co_return std::nullopt;
    co_return static_cast<int>(days.toDouble());
}

QCoro::Task<void> OfflinePolicyController::load(QPointer<OfflinePolicyController> self, SupabaseClient *client,
                                                QString orgId) {
    AsyncValue<std::optional<int>> next;
    try {
        auto reading = fetchOrgOfflineMaxDays(client, orgId);
        std::optional<int> days = co_await std::move(reading);
        next = AsyncValue<std::optional<int>>::data(days);
    } catch (...) {
        next = AsyncValue<std::optional<int>>::failure(std::current_exception());
    }
    // The provider may have been dropped during the request; its answer is then discarded.
    if (self && self->mounted()) self->setValue(std::move(next));
}

const ProviderFamily<std::shared_ptr<OfflinePolicyController>, QString> orgOfflinePolicyProvider(
    QStringLiteral("orgOfflinePolicyProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<OfflinePolicyController>();
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        // The controller is the context object, so the queued call is dropped if the controller is
        // destroyed before the next turn.
        QTimer::singleShot(0, controller.get(),
                           [self = QPointer<OfflinePolicyController>(controller.get()), client, orgId] {
                               OfflinePolicyController::load(self, client, orgId);
                           });
        return controller;
    });

}  // namespace vantery
