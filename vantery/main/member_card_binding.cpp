/*
 * Supplies the two actions a member card needs, opening a direct conversation and going to a
 * location, as functions held by providers. Each function is made from a watched provider, so it
 * is made again when the conversation list or the navigator changes.
 */
#include "vantery/main/member_card_binding.h"

#include <stdexcept>

#include "vantery/app/app_router.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/member_card/application/member_card_services.h"

namespace vantery {

namespace {

// A free coroutine: the controller is held by the frame, not by a lambda that may be gone.
QCoro::Task<QString> openDmThrough(std::shared_ptr<conversations::ConversationListController> list,
                                   QStringList userIds) {
    // Thrown inside the coroutine, so the error reaches the caller when it awaits the task and not
    // at the call.
    if (!list) throw std::logic_error("member card: no conversation list");
    auto opening = list->openDm(std::move(userIds));
    QString id = co_await std::move(opening);
    co_return id;
}

OpenDirectConversation openDmOf(Ref &ref) {
    std::shared_ptr<conversations::ConversationListController> list = ref.watch(conversations::conversationListProvider);
    // The lambda passes its pointer by value, so the controller lives until the opening ends even
    // if the provider replaces the lambda meanwhile.
    return [list](QStringList userIds) { return openDmThrough(list, std::move(userIds)); };
}

GoToLocation goToOf(Ref &ref) {
    std::function<void(QString)> go = ref.watch(navigatorGoProvider);
    return [go](const QString &location) {
        // An empty std::function would throw when called, so without a navigator the request is
        // dropped silently.
        if (go) go(location);
    };
}

}  // namespace

std::vector<ProviderOverride> memberCardBindingOverrides() {
    return {
        memberCardOpenDmProvider.overrideWith(openDmOf),
        memberCardGoToProvider.overrideWith(goToOf),
    };
}

}  // namespace vantery
