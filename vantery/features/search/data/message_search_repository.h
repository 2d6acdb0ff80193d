/*
 * Declares the server side of message search as an abstract class with one Supabase
 * implementation, which the provider hands out under the abstract type so that callers need not
 * know it. The implementation is given a function that returns the client, and calls it for each
 * search that passes the query check.
 */
#pragma once

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/core/search/search_query.h"
#include "vantery/features/search/domain/message_search_hit.h"

namespace vantery {

class SupabaseClient;

using search::isSearchableQuery;

class MessageSearchRepository {
public:
    virtual ~MessageSearchRepository() = default;
    // The server's hits, best first, at most 30; nothing without a call for an unsearchable
    // query. Failures come back as AppException.
    virtual QCoro::Task<QList<MessageSearchHit>> search(QString orgId, QString query,
                                                       std::optional<QString> conversationId) = 0;
};

class SupabaseMessageSearchRepository final : public MessageSearchRepository {
public:
    // Sent with the request as its limit; the answer is not cut to this length afterwards.
    static constexpr int kLimit = 30;
    using ClientReader = std::function<SupabaseClient *()>;
    explicit SupabaseMessageSearchRepository(ClientReader client) : _client(std::move(client)) {}
    QCoro::Task<QList<MessageSearchHit>> search(QString orgId, QString query,
                                               std::optional<QString> conversationId) override;

private:
    ClientReader _client;
};

extern const Provider<std::shared_ptr<MessageSearchRepository>> messageSearchRepositoryProvider;

}  // namespace vantery
