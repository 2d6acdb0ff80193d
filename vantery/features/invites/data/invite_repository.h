#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery {

class SupabaseClient;

// The answer of "invite-accept".
struct AcceptedInvite {
    QString orgId;
    QString email;
    bool operator==(const AcceptedInvite &) const = default;
};

// Every failure is an InviteException.
class InviteRepository {
public:
    virtual ~InviteRepository() = default;
    // Creates the invited person's account.
    virtual QCoro::Task<AcceptedInvite> accept(QString name, QString password, QString token) = 0;
    // Joins the signed-in user; the organisation's id.
    virtual QCoro::Task<QString> redeem(QString token) = 0;
};

class SupabaseInviteRepository final : public InviteRepository {
public:
    explicit SupabaseInviteRepository(SupabaseClient *client) : _client(client) {}
    QCoro::Task<AcceptedInvite> accept(QString name, QString password, QString token) override;
    QCoro::Task<QString> redeem(QString token) override;

private:
    SupabaseClient *_client;
};

extern const Provider<std::shared_ptr<InviteRepository>> inviteRepositoryProvider;

}  // namespace vantery
