/*
 * Gathers the bindings' overrides into one list, makes the container from it, then starts the
 * services that run on that container. Position in the list decides who wins for the same
 * provider: the three sets put in front yield to the caller's overrides, while those appended beat
 * them. The list is moved into the container, so a new binding has to join it before that point,
 * and its start call has to come after.
 */
#include "vantery/main/data_container.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/main/account_binding.h"
#include "vantery/main/app_bindings.h"
#include "vantery/main/calls_binding.h"
#include "vantery/main/channel_binding.h"
#include "vantery/main/feature_binding.h"
#include "vantery/main/file_intake_binding.h"
#include "vantery/main/file_cache_binding.h"
#include "vantery/main/file_transfer_binding.h"
#include "vantery/main/link_preview_binding.h"
#include "vantery/main/gif_binding.h"
#include "vantery/main/local_store_binding.h"
#include "vantery/main/member_card_binding.h"
#include "vantery/main/app_card_binding.h"
#include "vantery/main/org_services_binding.h"
#include "vantery/main/sign_out_binding.h"
#include "vantery/main/sync_binding.h"
#include "vantery/main/test_hooks.h"
#include "vantery/main/poll_binding.h"
#include "vantery/main/threads_binding.h"
#include "vantery/main/work_binding.h"
#include "vantery/main/video_binding.h"
#include "vantery/main/custom_emoji_binding.h"
#include "vantery/main/page_editor_binding.h"
#include "vantery/main/row_contents_binding.h"

namespace vantery {

namespace {
void append(std::vector<ProviderOverride> &to, const std::vector<ProviderOverride> &more) {
    to.insert(to.end(), more.begin(), more.end());
}
}  // namespace

std::unique_ptr<ProviderContainer> createDataContainer(std::vector<ProviderOverride> overrides) {
    // Before the caller's own: a test's picker wins over the app's.
    const std::vector<ProviderOverride> intake = fileIntakeBindingOverrides();
    // The set is kept in a local because both iterators must come from the same vector; two calls
    // of the binding function would give iterators into two different ones.
    overrides.insert(overrides.begin(), intake.begin(), intake.end());
    const std::vector<ProviderOverride> video = videoBindingOverrides();
    overrides.insert(overrides.begin(), video.begin(), video.end());
    const std::vector<ProviderOverride> editor = pageEditorBindingOverrides();
    // Each insert goes to the very front, so the sets end up in reverse order of these calls. A
    // caller's list of one override A is now editor, video, intake, A, and the local store's
    // overrides follow A.
    overrides.insert(overrides.begin(), editor.begin(), editor.end());
    append(overrides, localStoreOverrides());
    append(overrides, signOutBindingOverrides());
    append(overrides, syncBindingOverrides());
    append(overrides, accountBindingOverrides());
    append(overrides, memberCardBindingOverrides());
    append(overrides, appCardBindingOverrides());
    append(overrides, threadsBindingOverridesForApp());
    append(overrides, channelBindingOverrides());
    append(overrides, customEmojiBindingOverrides());
    append(overrides, rowContentsBindingOverrides());
    append(overrides, pollBindingOverrides());
    append(overrides, scheduleBindingOverrides());
    append(overrides, workBindingOverrides());
    append(overrides, callsBindingOverrides());
    // Takes no container and runs each time one is made. It stands before the start calls, so the
    // handlers are registered by the time an outbox begins to work.
    registerFeatureOutboxHandlers();
    // A failed provider is never retried until it is invalidated or rebuilt.
    auto container = std::make_unique<ProviderContainer>(std::move(overrides));
    // Checked before the first start call, so that an unbound hook shows up before a service runs
    // into it.
    requireAppHooks(*container);
    startLocalStore(*container);
    startCurrentOrgServices(*container);
    startConversationList(*container);
    startLinkPreviews(*container);
    startFileTransfers(*container);
    startFileCache(*container);
    startPollServices(*container);
    startThreads(*container);
    startGifServices(*container);
    // Relies on the override appended above: it subscribes to the provider that
    // customEmojiBindingOverrides replaces.
    startCustomEmojiInBodies(*container);
    return container;
}

std::unique_ptr<ProviderContainer> createAppContainer(std::vector<ProviderOverride> overrides) {
    auto container = createDataContainer(std::move(overrides));
    startFeatureServices(*container);
    startTestHooks(*container);
    return container;
}

}  // namespace vantery
