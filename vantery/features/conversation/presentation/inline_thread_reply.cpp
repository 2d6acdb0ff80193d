/*
 * Keeps a reply composer in step with one thread's controller and reports the thread as read while
 * the widget is visible. The constructor builds the composer and the close button, subscribes to
 * the thread's provider and then calls refresh() once. From there refresh() does the work, on
 * provider notifications and on show: it reads the controller again, switches the composer on or
 * off, and compares the newest message id with the one it last saw.
 */
#include "vantery/features/conversation/presentation/inline_thread_reply.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/conversation/presentation/conversation_composer.h"
#include "vantery/features/conversation/presentation/timeline_trace.h"
#include "vantery/features/messages/application/timeline/conversation_controllers.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

using messages::ThreadController;

InlineThreadReply::InlineThreadReply(ProviderContainer &container, InlineThreadReplyInputs inputs, QWidget *parent)
    : QWidget(parent), _container(container), _in(std::move(inputs)) {
    setObjectName(QStringLiteral("inbox-inline-reply-") + _in.rootId);
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    const QString conversationId = _in.conversationId;
    const QString rootId = _in.rootId;
    ProviderContainer *c = &_container;
    // The host gets a function instead of a controller, so each call reads what the provider holds
    // then. It captures the container pointer and copies of the ids, not this widget; the
    // container must outlive the composer.
    auto host = std::make_unique<ConversationComposerHost>(
        _container, conversationId,
        [c, conversationId, rootId]() -> std::shared_ptr<messages::RoomTimelineController> {
            return c->read(messages::threadControllerProvider({conversationId, rootId}));
        },
        this);
    ConversationComposerInputs composerIn;
    composerIn.conversationId = conversationId;
    composerIn.rootId = rootId;
    composerIn.members = _in.members;
    composerIn.myId = _in.myId;
    composerIn.hint = t.messagesThreadReplyHint();
    composerIn.alsoToChannel = false;
    _composer = buildConversationComposer(_container, composerIn, std::move(host), this);
    _composer->setComposerEnabled(false);  // until the thread is loaded
    row->addWidget(_composer, 1);
    traceComposer(_composer, QStringLiteral("inline"));

    _close = new QToolButton(this);
    _close->setObjectName(QStringLiteral("inbox-inline-close-") + rootId);
    _close->setAutoRaise(true);
    _close->setFixedSize(32, 32);
    setThemedKitIcon(_close, KitGlyph::close, ColorRole::onSurfaceVariant, 20);
    _close->setToolTip(t.commonClose());
    _close->setAccessibleName(t.commonClose());
    std::function<void()> onClose = _in.close;
    // Works on its own copy of the callback; an empty one makes the click do nothing.
    connect(_close, &QToolButton::clicked, this, [onClose] {
        if (onClose) onClose();
    });
    // Aligned to the top so that the button stays put when the composer grows taller.
    row->addWidget(_close, 0, Qt::AlignTop);

    QPointer<InlineThreadReply> self(this);
    _controllerSub = _container.listen<std::shared_ptr<ThreadController>>(
        messages::threadControllerProvider({conversationId, rootId}), [self](const auto &) {
            if (self) self->refresh();
        },
        false);
    // The thread may already be loaded, so the first state is applied by hand.
    refresh();
}

bool InlineThreadReply::composerEnabled() const { return _composer->state().config().enabled; }

void InlineThreadReply::refresh() {
    auto controller = _container.read(messages::threadControllerProvider({_in.conversationId, _in.rootId}));
    const auto &value = controller->state();
    // Loading and failed look the same here: without a value nobody can reply.
    if (!value.value) {
        _composer->setComposerEnabled(false);
        return;
    }
    const messages::ConversationViewState &state = *value.value;
    // Only a root known to be deleted blocks replies: root set with deletedAt gives false, while a
    // state with no root at all gives true.
    const bool enabled = !(state.root && state.root->deletedAt);
    _composer->setComposerEnabled(enabled);
    if (enabled && !_focusedOnce) {
        _focusedOnce = true;
        QPointer<composer::Composer> composer(_composer);
        // The first call can come from the constructor, before the widget is shown, so focus waits
        // for the event loop. The composer may be gone by then, hence the QPointer.
        QTimer::singleShot(0, this, [composer] {
            if (composer) composer->focusField();
        });
    }
    // A reply sent from here (or one arriving while it is open) is read where it is shown.
    const std::optional<Message> newest = state.timeline.newest();
    const std::optional<QString> newestId = newest ? std::optional<QString>(newest->id) : std::nullopt;
    if (newestId != _newestId) {
        const bool first = !_newestId.has_value() && !newestId.has_value();
        _newestId = newestId;
        if (!first && isVisible()) {
            // Nothing waits for the task or looks at its outcome.
            auto marking = controller->markRead();
            Q_UNUSED(marking);
        }
    }
}

void InlineThreadReply::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    refresh();
}

}  // namespace vantery
