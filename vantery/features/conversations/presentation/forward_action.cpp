/*
 * Gathers what the forward dialog needs and awaits its flow. The targets are worked out once,
 * before the dialog runs, from the current conversation list, the members and the user's id.
 * Pulling, toasts and kept form fields go in as callbacks for the flow to call. The toast
 * callbacks watch the widget, while the pull is started and left to run on its own.
 */
#include "vantery/features/conversations/presentation/forward_action.h"

#include <QtCore/QPointer>

#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/application/forward_targets.h"
#include "vantery/features/messages/application/message_forwarding_providers.h"
#include "vantery/features/messages/presentation/composer/forward_message_dialog.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"

namespace vantery::conversations {

namespace {

// The engine is taken by value, so the coroutine holds a share of it until the pull ends. The
// caller drops the task, so a failure has to end here.
QCoro::Task<void> pullQuietly(std::shared_ptr<sync::SyncEngine> engine) {
    try {
        auto pull = engine->pullNow(QStringLiteral("message_forwarded"));
        co_await std::move(pull);
    } catch (...) {
        // The copy arrives with the next pull or realtime event.
    }
}

}  // namespace

QCoro::Task<void> forwardMessageFrom(QWidget *context, ProviderContainer *container, Message message,
                                     QHash<QString, MemberProfile> members) {
    // Turns null when the widget is destroyed, which can happen while the flow is suspended.
    QPointer<QWidget> guard(context);
    const std::shared_ptr<ConversationListController> list = container->read(conversationListProvider);
    const ConversationListPtr data = list ? list->current() : nullptr;
    const QString userId = container->read(currentUserIdProvider).value_or(QString());
    // Has to run before members is moved into the flow below. data keeps the list alive while its
    // raw pointer is read.
    const QList<composer::ForwardTarget> targets = forwardTargets(AppFormats::of(context), data.get(), members, userId);
    composer::ForwardServices services;
    services.forwarding = container->read(messages::messageForwardingProvider);
    const std::optional<QString> orgId = container->read(currentOrgIdProvider);
    // The organisation is fixed when forwarding starts, while its engine is looked up at the time
    // of the call.
    services.pullNow = [container, orgId] {
        if (!orgId) return;
        if (std::shared_ptr<sync::SyncEngine> engine = container->read(sync::syncEngineProvider(*orgId))) {
            pullQuietly(engine);
        }
    };
    services.toast = [guard](const QString &text) {
        if (!guard) return;
        if (auto toaster = Toaster::maybeOf(guard)) toaster->show(text);
    };
    services.errorToast = [guard](std::exception_ptr error) {
        if (guard) showErrorToast(guard, error);
    };
    services.keepTyped = [container](QWidget *form, QString key) { keepTypedFields(form, *container, key); };
    auto flow = composer::forwardMessage(context, services, std::move(message), std::move(members), targets);
    co_await std::move(flow);
}

}  // namespace vantery::conversations
