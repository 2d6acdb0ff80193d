/*
 * Sends invitations to the Supabase backend: accept calls an edge function, redeem a database
 * function. Both check the shape of the answer and turn whatever was thrown on the way into an
 * InviteException, so callers handle one type of error.
 */
#include "vantery/features/invites/data/invite_repository.h"

#include <QtCore/QJsonObject>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/invites/domain/invite_exception.h"

namespace vantery {

QCoro::Task<AcceptedInvite> SupabaseInviteRepository::accept(QString name, QString password, QString token) {
    try {
        nlohmann::ordered_json body;
        body["token"] = token.toStdString();
        // Only the name is trimmed; spaces around the password are part of it and are sent as
        // typed.
        body["display_name"] = name.trimmed().toStdString();
        body["password"] = password.toStdString();
        const QByteArray json = QByteArray::fromStdString(body.dump());
        const QJsonValue answer = co_await _client->invokeFunctionJson(QStringLiteral("invite-accept"), json);
        // toObject gives an empty object for an answer of another kind, so the check below refuses
        // that too.
        const QJsonObject o = answer.toObject();
        if (!o.value(QLatin1String("org_id")).isString() || !o.value(QLatin1String("email")).isString()) {
            throw std::invalid_argument("invite-accept: unexpected answer");
        }
        co_return AcceptedInvite{o.value(QLatin1String("org_id")).toString(),
                                 o.value(QLatin1String("email")).toString()};
    } catch (...) {
        // Also catches the invalid_argument thrown above, so a malformed answer reaches the caller
        // as an InviteException as well.
        std::rethrow_exception(InviteException::from(std::current_exception()));
    }
}

QCoro::Task<QString> SupabaseInviteRepository::redeem(QString token) {
    try {
        const QJsonObject params{{QStringLiteral("p_token"), token}};
        const QJsonValue answer = co_await _client->rpc(QStringLiteral("redeem_invite"), params);
        // An answer of null or of another type is an error here, not an empty id.
        if (!answer.isString()) {
            throw std::invalid_argument("redeem_invite: the answer is not an id");
        }
        co_return answer.toString();
    } catch (...) {
        std::rethrow_exception(InviteException::from(std::current_exception()));
    }
}

const Provider<std::shared_ptr<InviteRepository>> inviteRepositoryProvider(
    QStringLiteral("inviteRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<InviteRepository> {
        // The client is watched, so the repository is tied to the client that provider currently
        // gives.
        return std::make_shared<SupabaseInviteRepository>(ref.watch(supabaseClientProvider));
    });

}  // namespace vantery
