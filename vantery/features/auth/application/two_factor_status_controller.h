#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/features/auth/domain/auth_snapshot.h"
#include "vantery/features/auth/domain/two_factor_status.h"

namespace vantery {

class TwoFactorRepository;

// The app-wide last two-factor status. Reads never fail: the first read falls back to the
// empty status, later ones keep the last value, and each failure is logged.
class TwoFactorStatusController : public Controller<AsyncValue<TwoFactorStatus>> {
    Q_OBJECT
public:
    using SnapshotFn = std::function<AuthSnapshot()>;
    // `repository` null: the empty status, nothing is read.
    TwoFactorStatusController(std::shared_ptr<TwoFactorRepository> repository, SnapshotFn snapshot);

    // The first read; the empty status without one while signed out or before the second factor.
    QCoro::Task<void> load();
    QCoro::Task<void> refresh();
    // Re-reads and answers whether `orgId` is blocked; false when the status cannot be read.
    QCoro::Task<bool> isLocked(QString orgId);

    // The last value, else the empty status.
    TwoFactorStatus valueOrEmpty() const;

private:
    bool readable(const AuthSnapshot &snapshot) const;
    void keep(const TwoFactorStatus &status, const AuthSnapshot &before);

    std::shared_ptr<TwoFactorRepository> _repository;
    SnapshotFn _snapshot;
};

}  // namespace vantery
