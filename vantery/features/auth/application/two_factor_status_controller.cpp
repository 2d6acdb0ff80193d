/*
 * Reads the signed-in user's two-factor status through the repository and publishes it as
 * controller state. load() makes the first read and replaces a failed one with the empty status;
 * refresh() and isLocked() read again and hand the answer to keep(), which stores it if the
 * session is still the one the read began with. Failed repository reads are logged instead of
 * being passed to the caller.
 */
#include "vantery/features/auth/application/two_factor_status_controller.h"

#include <QtCore/QPointer>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/auth/data/two_factor_repository.h"

namespace vantery {

namespace {
const QString kNotRead = QStringLiteral("two-factor: status not read");
}

TwoFactorStatusController::TwoFactorStatusController(std::shared_ptr<TwoFactorRepository> repository,
                                                     SnapshotFn snapshot)
    : _repository(std::move(repository)), _snapshot(std::move(snapshot)) {}

TwoFactorStatus TwoFactorStatusController::valueOrEmpty() const {
    return state().value.value_or(TwoFactorStatus::empty());
}

// The user is tested before its id is dereferenced, so the order of the terms matters.
bool TwoFactorStatusController::readable(const AuthSnapshot &snapshot) const {
    return _repository && snapshot.user && !snapshot.user->id.isEmpty() && !snapshot.secondFactor;
}

QCoro::Task<void> TwoFactorStatusController::load() {
    const AuthSnapshot before = _snapshot();
    if (!readable(before)) {
        setState(AsyncValue<TwoFactorStatus>::data(TwoFactorStatus::empty()));
        co_return;
    }
    const auto repository = _repository;
    // The controller may be destroyed while the read is suspended. The frame therefore holds its
    // own repository reference, and the code after the co_await reaches the controller through
    // `self`.
    QPointer<TwoFactorStatusController> self(this);
    TwoFactorStatus status;
    try {
        status = co_await repository->status();
    } catch (...) {
        logSafe(kNotRead, std::current_exception());
        status = TwoFactorStatus::empty();
    }
    if (self && self->mounted()) {
        setState(AsyncValue<TwoFactorStatus>::data(std::move(status)));
    }
}

QCoro::Task<void> TwoFactorStatusController::refresh() {
    const AuthSnapshot before = _snapshot();
    if (!readable(before)) {
        co_return;
    }
    const auto repository = _repository;
    QPointer<TwoFactorStatusController> self(this);
    try {
        const TwoFactorStatus status = co_await repository->status();
        if (self) {
            keep(status, before);
        }
    } catch (...) {
        logSafe(kNotRead, std::current_exception());
    }
}

QCoro::Task<bool> TwoFactorStatusController::isLocked(QString orgId) {
    const AuthSnapshot before = _snapshot();
    const auto repository = _repository;
    if (!repository) {
        co_return false;
    }
    QPointer<TwoFactorStatusController> self(this);
    try {
        const TwoFactorStatus status = co_await repository->status();
        if (self) {
            keep(status, before);
        }
        // Answers from this read even when keep() has dropped it.
        co_return status.blockedIds().contains(orgId);
    } catch (...) {
        logSafe(kNotRead, std::current_exception());
    }
    co_return false;
}

// A status read for one user or session never shows after sign-out or a user change.
void TwoFactorStatusController::keep(const TwoFactorStatus &status, const AuthSnapshot &before) {
    // isLocked() starts its read without readable(), so a pending second factor has to be refused
    // here too.
    if (!mounted() || before.secondFactor || _snapshot() != before) {
        return;
    }
    // An equal status already held as data causes no setState(); the same value under another kind
    // is still turned into data.
    if (state().value != status || state().kind != AsyncValue<TwoFactorStatus>::Kind::data) {
        setState(AsyncValue<TwoFactorStatus>::data(status));
    }
}

}  // namespace vantery
