/*
 * Runs the message search on the server through the search_messages function and turns the JSON
 * rows into hits. A search succeeds as a whole or fails as a whole: an error in the call or in a
 * single row discards the rows already read and reaches the caller as an AppException.
 */
#include "vantery/features/search/data/message_search_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

QCoro::Task<QList<MessageSearchHit>> SupabaseMessageSearchRepository::search(QString orgId, QString query,
                                                                            std::optional<QString> conversationId) {
    QList<MessageSearchHit> out;
    if (!isSearchableQuery(query)) co_return out;
    std::exception_ptr failure;
    try {
        // Without a conversation the parameter is sent as an explicit JSON null, not left out.
        QJsonObject params{{QStringLiteral("p_org_id"), orgId},
                           {QStringLiteral("p_query"), query},
                           {QStringLiteral("p_conversation_id"),
                            conversationId ? QJsonValue(*conversationId) : QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("p_limit"), kLimit}};
        auto calling = _client()->rpc(QStringLiteral("search_messages"), params);
        const QJsonValue answer = co_await std::move(calling);
        // An answer that is not an array counts as an empty one and gives no hits.
        for (const QJsonValue &row : answer.toArray()) out.append(MessageSearchHit::fromRow(row.toObject()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    co_return out;
}

const Provider<std::shared_ptr<MessageSearchRepository>> messageSearchRepositoryProvider(
    QStringLiteral("messageSearchRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<MessageSearchRepository> {
        ProviderContainer *container = &ref.container();
        // The client is looked up at each search, not once here; the container is held by plain
        // pointer and must outlive the repository.
        return std::make_shared<SupabaseMessageSearchRepository>(
            [container] { return container->read(supabaseClientProvider); });
    });

}  // namespace vantery
