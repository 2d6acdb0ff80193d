/*
 * Passes a token's secret to the platform's copySecret and returns its answer unchanged, behind
 * the TokenClipboard interface that a kept-alive provider hands out, so callers depend on the
 * interface alone.
 */
#include "vantery/features/agents/access/application/token_clipboard.h"

#include "vantery/core/desktop_services/secret_clipboard_client.h"

namespace vantery::agents {

QCoro::Task<bool> PlatformTokenClipboard::copy(QString secret) {
    QCoro::Task<bool> copying = copySecret(std::move(secret));
    co_return co_await std::move(copying);
}

const Provider<std::shared_ptr<TokenClipboard>> tokenClipboardProvider(
    QStringLiteral("tokenClipboardProvider"),
    [](Ref &) -> std::shared_ptr<TokenClipboard> { return std::make_shared<PlatformTokenClipboard>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::agents
