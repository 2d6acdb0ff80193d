/*
 * Supplies the defaults for the member card's two services: an opener that fails and an empty
 * navigation function.
 */
#include "vantery/features/member_card/application/member_card_services.h"

#include <stdexcept>

#include "vantery/core/providers/provider_container.h"

namespace vantery {
namespace {

QCoro::Task<QString> noConversationOpener(QStringList) {
    throw std::logic_error("member card: no direct conversation opener is bound");
    // Never reached, but it makes this a coroutine, so the error is raised at the co_await and not
    // at the call.
    co_return QString();
}

}  // namespace

const Provider<OpenDirectConversation> memberCardOpenDmProvider(
    QStringLiteral("memberCardOpenDmProvider"), [](Ref &) { return OpenDirectConversation(&noConversationOpener); },
    ProviderLifetime::KeepAlive);

const Provider<GoToLocation> memberCardGoToProvider(QStringLiteral("memberCardGoToProvider"),
                                                    [](Ref &) { return GoToLocation(); }, ProviderLifetime::KeepAlive);

}  // namespace vantery
