#include "vantery/features/auth/presentation/sign_out_action.h"

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/account_hooks.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery {

namespace {
QCoro::Task<void> runSignOut(QPointer<ProviderContainer> container, QPointer<QWidget> context) {
    try {
        // What a sign-out would leave behind (queued, or kept by a full disk) is named first.
        auto asking = container->read(accountSignOutQuestionProvider)(context.data());
        const bool yes = co_await std::move(asking);
        // A quit while the question was open lets the container go.
        if (!yes || !container) co_return;
        auto task = container->read(authControllerProvider)->signOut();
        co_await std::move(task);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logSafe(QStringLiteral("auth: sign-out failed"), failure);
        if (context) showErrorToast(context, failure);
    }
}
}  // namespace

void signOutFrom(ProviderContainer &container, QWidget *context) {
    runSignOut(QPointer<ProviderContainer>(&container), QPointer<QWidget>(context));
}

}  // namespace vantery
