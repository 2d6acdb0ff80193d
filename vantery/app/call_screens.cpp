#include "vantery/app/call_screens.h"

#include "vantery/app/app_router.h"
#include "vantery/app/push_open_screen.h"
#include "vantery/core/notifications/push_payload.h"
#include "vantery/app/screen_registry.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/features/calls/presentation/call_screen.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"

namespace vantery {

std::optional<QString> meetingChannelName(ProviderContainer &container, const QString &conversationId) {
    const conversations::ConversationListPtr list = container.read(conversations::conversationListProvider)->current();
    const conversations::ConversationSummary *summary = list ? list->byId(conversationId) : nullptr;
    if (!summary || !summary->conversation.name) return std::nullopt;
    return QStringLiteral("# ") + isolatedName(*summary->conversation.name);
}

void registerCallScreens() {
    static const bool once = [] {
        registerScreen(QStringLiteral("CallScreen"), [](const RouteMatch &m, ProviderContainer &container,
                                                        QWidget *parent) -> QWidget * {
            ProviderContainer *c = &container;
            calls::CallScreen::Env env;
            env.container = c;
            env.go = [c](QString location) { c->read(navigatorGoProvider)(location); };
            // Back to where the call was opened from, read when it is asked for: the router keeps
            // one place behind, no stack.
            env.back = [c] {
                QString to;
                if (const std::shared_ptr<AppRouter> router = c->read(routerProvider)) {
                    to = router->router().previousLocation();
                }
                if (to.isEmpty() || to.startsWith(QLatin1String("/call/"))) to = QStringLiteral("/conversations");
                c->read(navigatorGoProvider)(to);
            };
            // A call of another organisation: its conversation opens there, the way a
            // notification's link does (switching the organisation first).
            env.openInOrg = [c](const QString &orgId, const QString &conversationId, bool isDm) {
                c->read(navigatorGoProvider)(
                    pushOpenLocation(PushLink::conversation(conversationId, orgId, isDm).toString()));
            };
            env.channelName = [c](const QString &conversationId) { return meetingChannelName(*c, conversationId); };
            try {
                return new calls::CallScreen(std::move(env), m.param(QStringLiteral("id")),
                                             m.query(QStringLiteral("answer")) == QStringLiteral("1"), parent);
            } catch (...) {
                // No calls backend (not signed in, or none configured): say so rather than fail the route.
                const std::exception_ptr error = std::current_exception();
                logSafe(QStringLiteral("calls: the call screen could not open"), error);
                return new ErrorView(error, {}, parent);
            }
        });
        return true;
    }();
    Q_UNUSED(once);
}

}  // namespace vantery
