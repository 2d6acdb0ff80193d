/*
 * Sends the secret to the host's clipboard service and turns any exception into a logged false.
 */
#include "vantery/core/desktop_services/secret_clipboard_client.h"

#include <QtCore/QVariantMap>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery {

QCoro::Task<bool> copySecret(QString secret) {
    const MethodChannel channel(QStringLiteral("app.vantery/secret_clipboard"));
    try {
        QCoro::Task<QVariant> call = channel.invokeMethod(
            QStringLiteral("copy"), QVariantMap{{QStringLiteral("text"), secret}, {QStringLiteral("expiresInSeconds"), 120}});
        // Drops this coroutine's own hold on the text before it waits. It must follow the call,
        // whose arguments are built from it.
        secret.clear();
        co_await std::move(call);
        co_return true;
    } catch (...) {
        logSafe(QStringLiteral("clipboard: copying a secret failed"), std::current_exception());
    }
    co_return false;
}

}  // namespace vantery
