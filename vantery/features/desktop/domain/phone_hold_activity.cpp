/*
 * Tells the server that the user is working in the app: an input, timer or focus change leads
 * through tick and isActive to send. A failure with one of two error codes stops the reports for
 * the object's life.
 */
#include "vantery/features/desktop/domain/phone_hold_activity.h"

#include <cstdlib>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery {

void PhoneHoldActivity::input() {
    _lastInput = _d.now();
    tick();
}

bool PhoneHoldActivity::isActive() const {
    if (!_d.focused || !_d.focused()) return false;
    // A missing or too long system idle time falls through to the app's own last input.
    if (_d.systemIdle && *_d.systemIdle) {
        if (const std::optional<std::chrono::milliseconds> idle = (*_d.systemIdle)(); idle && *idle <= kIdleLimit)
            return true;
    }
    return _lastInput && _lastInput->msecsTo(_d.now()) <= std::chrono::milliseconds(kIdleLimit).count();
}

void PhoneHoldActivity::tick() {
    if (_disabled || !isActive()) return;
    const QDateTime now = _d.now();
    // The distance either way: a clock set back does not silence reports for its jump.
    if (_lastSent && std::llabs(_lastSent->msecsTo(now)) < std::chrono::milliseconds(kReportEvery).count()) return;
    // Set before the report runs, so a failed one also waits the minute.
    _lastSent = now;
    send();
}

QCoro::Task<void> PhoneHoldActivity::send() {
    // Held weakly, as the object may be gone once the await ends.
    std::weak_ptr<bool> alive = _alive;
    try {
        auto reporting = _d.report();
        co_await std::move(reporting);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const std::shared_ptr<const AppException> e = AppException::from(error);
        if (alive.lock() && e && (e->code() == QStringLiteral("PGRST202") || e->code() == QStringLiteral("22023")))
            _disabled = true;
        logSafe(QStringLiteral("push: report_activity failed"), error);
    }
}

}  // namespace vantery
