/*
 * Builds the overrides that connect the work, channel, notification and message features to
 * implementations that live elsewhere in the app, so those features depend on providers alone.
 * Most entries are factories that take what they need from the Ref they are given. The thread
 * composer entry is instead one fixed set of hooks that captures nothing and receives its
 * container with each call. Several of the objects built here keep or are handed the container
 * itself, and callbacks look up navigation and channel state when they run, not when they are
 * created.
 */
#include "vantery/main/work_binding.h"

#include "vantery/app/app_router.h"
#include "vantery/core/notifications/local_notifier.h"
#include "vantery/features/desktop/application/desktop_notifications.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/planning/presentation/sprint_dialogs.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/conversation/presentation/conversation_composer.h"
#include "vantery/features/conversation/presentation/timeline_trace.h"
#include "vantery/features/emoji/presentation/emoji_picker.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work_item/presentation/item_thread_view.h"
#include "vantery/features/work_item/presentation/work_chat_dialogs.h"
#include "vantery/features/work_item/presentation/work_refs.h"

namespace vantery {

std::vector<ProviderOverride> workBindingOverrides() {
    return {
        work::itemOpenerProvider.overrideWith([](Ref &ref) -> std::shared_ptr<work::ItemOpener> {
            // Held weakly so that the opener does not keep the router alive. Each opening locks it
            // again, and once the router is gone the call does nothing.
            std::weak_ptr<AppRouter> router = ref.watch(routerProvider);
            return std::make_shared<work::AppItemOpener>([router](const QString &location, const QString &extra) {
                if (const std::shared_ptr<AppRouter> r = router.lock()) {
                    r->router().go(location, extra);
                }
            });
        }),
        // The desktop's notifications of what the user has read are closed through the notifier
        // that showed them.
        notificationClearerProvider.overrideWith([](Ref &ref) -> std::shared_ptr<NotificationClearer> {
            return std::make_shared<NotifierClearer>(ref.watch(localNotifierProvider));
        }),
        // The details' project chip: the channel at its remembered tab, else its first project tab.
        channels::channelProjectOpenProvider.overrideWith([](Ref &ref) -> std::function<void(QString)> {
            // The returned function outlives this factory call, so it captures the container and
            // not the Ref. The pointer owns nothing: the container must outlive every copy of the
            // function.
            ProviderContainer *container = &ref.container();
            return [container](QString channelId) {
                const std::function<void(QString)> go = container->read(navigatorGoProvider);
                // An empty function means there is nothing to navigate with, so the click is
                // dropped before any channel state is read.
                if (!go) return;
                const projects::ChannelTab last = container->read(projects::channelTabMemoryProvider)->lastTab(channelId);
                // Chat is not a project tab, so a remembered chat counts as no choice and falls
                // through to the project's tabs. A remembered board, for example, is opened
                // directly.
                if (last != projects::ChannelTab::chat) {
                    go(projects::channelTab::location(last, channelId));
                    return;
                }
                // May be empty, and is passed on that way to the tab list.
                const std::optional<work::ChannelProject> project =
                    container->read(work::channelProjectProvider(channelId))->state();
                // The index below relies on chat and docs being the first two entries. With a
                // third entry, index 2 picks it; with only two, value() returns the board instead
                // of reading past the end.
                const QList<projects::ChannelTab> tabs = projects::visibleChannelTabs(true, project);
                // The first tab after chat and docs.
                go(projects::channelTab::location(tabs.value(2, projects::ChannelTab::board), channelId));
            };
        }),
        // An item's comments are written with the conversation screens' composer.
        work::itemThreadComposerProvider.overrideWithValue(work::ItemThreadComposerHooks{
            [](ProviderContainer &container, const work::ItemThreadComposerInputs &in,
               std::unique_ptr<composer::ComposerHost> host, QWidget *parent) {
                ConversationComposerInputs composerIn;
                composerIn.conversationId = in.conversationId;
                // The item stands as the root of the thread, so its id goes where a conversation's
                // thread root would.
                composerIn.rootId = in.itemId;
                composerIn.members = in.members;
                composerIn.myId = in.myId;
                composerIn.hint = in.hint;
                composerIn.allowAgentMentions = in.allowAgentMentions;
                // Ownership of the host passes to the composer here, so it must not be used after
                // this call.
                return buildConversationComposer(container, composerIn, std::move(host), parent);
            },
            &composerWorkKeys,
            [](QWidget *parent, ProviderContainer &container, std::function<void(std::optional<QString>)> picked) {
                openEmojiPicker(parent, container, true, std::move(picked));
            },
            [](timeline::MessageList *list, composer::Composer *composer) {
                traceTimelinePaints(list, QStringLiteral("item"));
                // The composer may be null, and then only the list is traced. The list itself is
                // passed on unchecked. Both traces carry the same label.
                if (composer) traceComposer(composer, QStringLiteral("item"));
            }}),
        // Work keys in message bodies are chips resolved by the organisation's reference lookup.
        workRefChipSourceProvider.overrideWith([](Ref &ref) -> std::shared_ptr<WorkRefChipSource> {
            return std::make_shared<work::LookupChipSource>(ref.container());
        }),
        // The message menu's "Create work item" and a thread reply's share to the channel.
        work::workChatActionsProvider.overrideWith([](Ref &ref) -> std::shared_ptr<work::WorkChatActions> {
            return std::make_shared<work::AppWorkChatActions>(&ref.container());
        }),
        work::planningActionsProvider.overrideWith([](Ref &ref) -> std::shared_ptr<work::PlanningActions> {
            return std::make_shared<planning::AppPlanningActions>(&ref.container());
        }),
    };
}

}  // namespace vantery
