#pragma once

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class AppLocalizations;
class SupabaseClient;

// An organisation in which the user is the last owner.
struct OwnedOrg {
    QString id;
    QString name;  // empty when the backend gave none
    bool operator==(const OwnedOrg &) const = default;
    QString toString() const { return QStringLiteral("OwnedOrg(") + id + QLatin1Char(')'); }
};

// The account cannot be deleted while it is the last owner of `orgs`.
class LastOwnerException : public AppException {
public:
    LastOwnerException(QList<OwnedOrg> orgs, std::exception_ptr cause);
    const QList<OwnedOrg> &orgs() const { return _orgs; }

private:
    QList<OwnedOrg> _orgs;
};

// An "account-delete" failure as the user sees it.
std::exception_ptr mapAccountDeleteError(const std::exception_ptr &error);

class AccountDeletionRepository {
public:
    virtual ~AccountDeletionRepository() = default;
    virtual QCoro::Task<void> deleteAccount(QString password) = 0;
    // The organisations that block the deletion.
    virtual QCoro::Task<QList<OwnedOrg>> blockers() = 0;
};

class SupabaseAccountDeletionRepository final : public AccountDeletionRepository {
public:
    explicit SupabaseAccountDeletionRepository(SupabaseClient *client) : _client(client) {}
    QCoro::Task<void> deleteAccount(QString password) override;
    QCoro::Task<QList<OwnedOrg>> blockers() override;

private:
    SupabaseClient *_client;
};

// Counts the changes made on this device and not yet sent, over all of the user's organisations.
using UnsentChangesCounter = std::function<QCoro::Task<int>()>;
// The count, or 0 when it cannot be read.
QCoro::Task<int> countUnsentChanges(UnsentChangesCounter counter);
// The warning shown above the deletion form; none for no unsent change.
std::optional<QString> unsentChangesWarning(const AppLocalizations &l10n, int count);

extern const Provider<std::shared_ptr<AccountDeletionRepository>> accountDeletionRepositoryProvider;

}  // namespace vantery
