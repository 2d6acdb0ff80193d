/*
 * Checks that the app has replaced the default of the hooks it must supply itself. unboundAppHooks
 * holds the list and asks the container about each entry; it reads no provider's value and only
 * asks whether an override is in place. requireAppHooks turns a non-empty answer into one log line
 * and, in a debug build, ends the process with the same text.
 */
#include "vantery/main/app_bindings.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/local_db/wipe/sign_out_wipe.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/account_hooks.h"
#include "vantery/features/messages/application/timeline/thread_read_marker.h"
#include "vantery/features/member_card/application/member_card_services.h"
#include "vantery/features/apps/application/app_card_services.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/conversations/presentation/conversations_screen.h"
#include "vantery/features/messages/presentation/body/body_emoji.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"
#include "vantery/features/schedule/presentation/schedule_dialogs.h"
#include "vantery/features/search/application/found_pages.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/cards/application/card_slot_hooks.h"
#include "vantery/features/work/application/planning_actions.h"
#include "vantery/features/work/application/work_chat_actions.h"
#include "vantery/features/work_item/presentation/item_thread_view.h"

namespace vantery {

// Names come in the order of the table, with the sync feed sources last, and an empty list means
// everything is bound. A new hook without a workable default needs its own entry here, else a
// composition that forgets it passes unnoticed.
QStringList unboundAppHooks(const ProviderContainer &container) {
    // A family is bound as a whole: any member stands for it.
    const ProviderBase *required[] = {
        &local_db::localDataUserIdProvider,       &local_db::localDataCurrentOrgIdProvider,
        &local_db::localDataSignOutHooksProvider, &local_db::localDataCompanionsProvider,
        &sync::syncTwoFactorCheckProvider,       &accountOrgsProvider,
        &accountSignupProvider,
        &memberCardOpenDmProvider,               &memberCardGoToProvider,
        &appCardGoToProvider,
        &messages::threadReadMarkerProvider,
        &channels::channelGoProvider,            &conversations::conversationStartersProvider,
        &channels::channelProjectOpenProvider,
        &customEmojiSourceProvider,
        &timeline::rowContentFactoryProvider,     &timeline::timelineMediaFactoryProvider,
        &feedbackCardRouteProvider,
        &schedule::offerFollowHoursProvider,
        &pageFinderProvider,
        &work::itemOpenerProvider,
        &work::planningActionsProvider,
        &work::workChatActionsProvider,
        &work::itemThreadComposerProvider,
    };
    QStringList unbound;
    for (const ProviderBase *provider : required) {
        if (!container.isOverridden(*provider)) {
            unbound << provider->descriptor()->name;
        }
    }
    // Asked apart from the table because this provider is made by a call with an argument; one
    // member answers for the whole family here too.
    if (!container.isOverridden(sync::syncFeedSourcesProvider(QString()))) {
        unbound << sync::syncFeedSourcesProvider(QString()).descriptor()->name;
    }
    return unbound;
}

// With two hooks unbound the text ends in "first, second". A release build returns after logging
// and runs on with the defaults.
void requireAppHooks(const ProviderContainer &container) {
    const QStringList unbound = unboundAppHooks(container);
    if (unbound.isEmpty()) {
        return;
    }
    const QString message = QStringLiteral("start-up: hooks left unbound: ") + unbound.join(QStringLiteral(", "));
    logSafe(message);
#ifndef QT_NO_DEBUG
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    qFatal("%s", qPrintable(message));
#endif
}

}  // namespace vantery
