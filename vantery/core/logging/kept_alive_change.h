#pragma once

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/controller.h"

#include <QCoroTask>
#include <QtCore/QPointer>

#include <exception>
#include <functional>

namespace vantery {

// Runs one asynchronous change of `controller` while keeping its provider alive, then
// `followUp` with the result while the controller is still mounted. A failing change
// reaches the caller; a failing follow-up is logged with `followUpFailure` and swallowed.
template <class R>
QCoro::Task<R> keptAliveChange(ControllerBase &controller, std::function<QCoro::Task<R>()> change,
                               std::function<QCoro::Task<void>(R)> followUp, QString followUpFailure) {
    KeepAliveLink link = controller.keepAlive();
    QPointer<ControllerBase> guard(&controller);
    R result = co_await change();
    if (guard && guard->mounted()) {
        std::exception_ptr failure;
        try {
            QCoro::Task<void> next = followUp(result);
            co_await std::move(next);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logSafe(followUpFailure, failure);
        }
    }
    link.close();
    co_return result;
}

}  // namespace vantery
