/*
 * Ties two screen names to factories that build the channel directory and a conversation's details
 * page, the latter reading its id, section and kind from the matched route.
 */
#include "vantery/app/channel_screens.h"

#include "vantery/app/screen_registry.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/route_tree.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/channels/presentation/conversation_details.h"
#include "vantery/features/channels/presentation/start_dialogs.h"

namespace vantery {

void registerChannelScreens() {
    // The initializer of a function-local static runs on the first call alone, so later calls
    // register nothing again; the returned true only gives the static a value to hold.
    static const bool once = [] {
        registerScreen(QStringLiteral("ChannelDirectoryScreen"),
                       [](const RouteMatch &, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           return new channels::ChannelDirectoryScreen(c, parent);
                       });
        registerScreen(QStringLiteral("ConversationDetailsScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           // A missing section is parsed as empty text, and whatever the parser
                           // rejects becomes about, so a mistyped link still opens the page.
                           const DetailsSection section =
                               tryParseDetailsSection(m.query(QStringLiteral("section")).value_or(QString()))
                                   .value_or(DetailsSection::about);
                           // The path alone decides the kind: "/dms/42" gives true, any path
                           // without that prefix is treated as a channel's.
                           const bool isDm = m.parsed.path.startsWith(QLatin1String("/dms/"));
                           // The router keeps no history to go back through: back goes to the conversation.
                           return new channels::ConversationDetailsScreen(c, m.param(QStringLiteral("id")), section, isDm,
                                                                          [] { return false; }, parent);
                       });
        return true;
    }();
    Q_UNUSED(once);
}

}  // namespace vantery
