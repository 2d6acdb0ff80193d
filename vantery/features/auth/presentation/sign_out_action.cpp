#include "vantery/features/auth/presentation/sign_out_action.h"

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery {

namespace {
QCoro::Task<void> runSignOut(std::shared_ptr<AuthController> auth, QPointer<QWidget> context) {
    try {
        auto task = auth->signOut();
        co_await std::move(task);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logSafe(QStringLiteral("auth: sign-out failed"), failure);
        if (context) showErrorToast(context, failure);
    }
}
}  // namespace

void signOutFrom(ProviderContainer &container, QWidget *context) {
    runSignOut(container.read(authControllerProvider), QPointer<QWidget>(context));
}

}  // namespace vantery
