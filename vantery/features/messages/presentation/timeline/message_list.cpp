/*
 * Joins a painted timeline view to a timeline controller and to the host's callbacks. Signals of
 * the view become page loads, retries and message actions, while each change of the controller is
 * copied into a state and set on the view. Most asynchronous work is started without being awaited
 * and goes through one wrapper that turns a failure into a toast, so code after a wait must check
 * that its widgets still exist. With a container, the list also follows the conversation's pins
 * and the layout setting. A list that has no controller shows just the states its host sets.
 */
#include "vantery/features/messages/presentation/timeline/message_list.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/memory/heap_release.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/messages/application/message_pin_providers.h"
#include "vantery/features/messages/data/message_pins.h"
#include "vantery/features/messages/presentation/body/body_actions.h"
#include "vantery/features/messages/presentation/body/body_work_refs.h"
#include "vantery/features/messages/presentation/timeline/message_layout_setting.h"
#include "vantery/features/messages/presentation/timeline/reactors_sheet.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::timeline {

// Both arguments are taken by value, so they live in the coroutine's frame for as long as the
// action runs. Most callers drop the returned task: a QCoro task starts at once and runs on
// without its handle, so this catch is the one place where such a failure is seen.
QCoro::Task<void> guarded(QPointer<QWidget> context, QCoro::Task<void> action) {
    try {
        co_await std::move(action);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The widget may have been destroyed during the wait; the QPointer is then null and the
        // failure is dropped silently.
        if (context) showErrorToast(context, failure);
    }
}

// An ask for a page made while the last page is still finishing joins that load and brings
// nothing new: once it is over, the view asks again if it still sits at that end.
QCoro::Task<void> loadEdge(QPointer<TimelineView> view, QCoro::Task<void> load, bool older) {
    // The wrapper swallows the load's failure after showing it, so the lines below run after a
    // failed load too and the view still learns that its ask is over.
    auto asking = guarded(view.data(), std::move(load));
    co_await std::move(asking);
    // A page's rows, read and decoded, leave freed memory behind.
    releaseFreedMemorySoon();
    // The view can go away while the page loads. Otherwise the end that asked is told, and no
    // other: `older` true settles the top, false the bottom.
    if (!view) co_return;
    if (older) view->olderSettled();
    else view->newerSettled();
}

// The message and id are copies, as a coroutine's reference parameters could dangle once it
// suspends. The context is used only before the wait, since it may be gone afterwards.
QCoro::Task<bool> confirmDelete(QWidget *context, Message message, QString myId, bool ownAgentPost) {
    const AppFormats formats = formatsAt(context);
    const AppLocalizations &t = formats.l10n();
    // Chooses between the two body texts. A message sent by `myId` reads as the user's own; one
    // without a sender does so only when `ownAgentPost` is true; one from another sender gets the
    // admin text.
    const bool own = (message.senderId && *message.senderId == myId) || ownAgentPost;
    // The dialog is a child of `context` and is destroyed with it, so it is held through a
    // QPointer that is checked again after the wait.
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("delete-message-dialog"));
    // Deleted after the wait: a dialog deleted on close goes before the queued answer reaches
    // the wait, which then never ends.
    dialog->setWindowTitle(t.messagesDeleteTitle());
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(t.messagesDeleteTitle(), dialog);
    QFont tf = title->font();
    tf.setPixelSize(18);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    auto *body = new QLabel(own ? t.messagesDeleteBody() : t.messagesDeleteBodyAdmin(), dialog);
    body->setObjectName(QStringLiteral("delete-message-body"));
    body->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(body);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    auto *cancel = new QPushButton(t.commonCancel(), dialog);
    cancel->setObjectName(QStringLiteral("cancel-delete"));
    auto *confirm = new QPushButton(t.schedulePanelRowDelete(), dialog);
    confirm->setObjectName(QStringLiteral("confirm-delete"));
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // The answer lives outside the dialog, shared with the slot, so it can be read whatever has
    // become of the dialog. It starts as Rejected: if `finished` is never emitted, the result is
    // false and nothing is deleted.
    auto result = std::make_shared<int>(QDialog::Rejected);
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int r) { *result = r; });
    // Returns at once, unlike exec(), so no nested event loop runs; the coroutine suspends on the
    // next line instead.
    dialog->open();
    co_await dialogClosed(dialog.data());
    if (dialog) dialog->deleteLater();
    const bool confirmed = *result == QDialog::Accepted;
    co_return confirmed;
}

// The controller parameter is empty once moved into the member, so the body uses `_controller`
// throughout. Formats, context and actions reach the view before the first state does, which is
// taken at the very end.
MessageList::MessageList(std::shared_ptr<messages::RoomTimelineController> controller, MessageListContext context,
                         MessageActions actions, QWidget *parent)
    : QWidget(parent), _controller(std::move(controller)), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("message-list-host"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _view = new TimelineView(this);
    layout->addWidget(_view);
    _view->setFormats(formatsAt(this));
    // Dates and texts of the rows in the language in force, also after it changes.
    followLanguage(this, [this] { _view->setFormats(formatsAt(this)); });
    setContext(std::move(context));
    // The member is already filled by the initializer list; this call is made for its other half,
    // handing the thread opener, typing and Escape callbacks to the view.
    setActions(_actions);

    // This and the following slots read `_controller` when they fire instead of capturing it. They
    // therefore need no reconnecting when setController swaps it, and they do nothing while it is
    // null.
    connect(_view, &TimelineView::olderWanted, this, [this] {
        if (_controller) loadEdge(_view, _controller->loadOlder(), true);
    });
    connect(_view, &TimelineView::olderRetryRequested, this, [this] {
        if (_controller) loadEdge(_view, _controller->loadOlder(true), true);
    });
    connect(_view, &TimelineView::newerWanted, this, [this] {
        if (_controller) loadEdge(_view, _controller->loadNewer(), false);
    });
    connect(_view, &TimelineView::newerRetryRequested, this, [this] {
        if (_controller) loadEdge(_view, _controller->loadNewer(true), false);
    });
    // Settling applies only to a timeline centred on a message whose newer end has been reached;
    // with newer pages still to load the request is ignored.
    connect(_view, &TimelineView::settleWanted, this, [this] {
        if (!_controller) return;
        const auto &value = _controller->state();
        if (!value.value || !value.value->centerId || value.value->hasMoreNewer) return;
        // Recorded before settle(), because a change signalled from within that call runs
        // onControllerChanged, which compares the state's centre with this value.
        _settledCenter = value.value->centerId;
        _controller->settle();
    });
    connect(_view, &TimelineView::latestWanted, this, [this] {
        if (_controller) guarded(this, _controller->returnToLive());
    });
    connect(_view, &TimelineView::retryRequested, this, [this](const QString &id) {
        if (_controller) guarded(this, _controller->retry(id));
    });
    connect(_view, &TimelineView::discardRequested, this, [this](const QString &id) {
        if (_controller) guarded(this, _controller->discard(id));
    });
    connect(_view, &TimelineView::actionRequested, this, &MessageList::run);
    connect(_view, &TimelineView::bodyActionActivated, this, &MessageList::onBodyAction);
    connect(_view, &TimelineView::reactorsRequested, this, [this](const QString &, const ReactionGroup &group) {
        showReactors(this, formatsAt(this).l10n(), group, _context, nullptr);
    });
    // A host's own jump takes precedence. Without one, only a message already in the list can be
    // reached, and an id that is not there has no effect.
    connect(_view, &TimelineView::jumpRequested, this, [this](const QString &id) {
        if (_actions.onJump) _actions.onJump(id);
        else scrollToMessage(id);
    });
    if (_controller) {
        connect(_controller.get(), &ControllerBase::changed, this, &MessageList::onControllerChanged);
        // The controller may have had its state before this connection was made, so it is read
        // once now and not just on the next change.
        onControllerChanged();
    }
}

// What following the pins needs: the live pins of this conversation, the subscription that tells
// when their source is replaced, and the connection to the current pins, kept so that it can be
// cut before they are exchanged.
struct MessageList::PinWatch {
    std::unique_ptr<messages::ConversationPinsValue> pins;
    ProviderSubscription source;
    QMetaObject::Connection changed;
};

// The delegated constructor runs to its end first, with `_container` still null. A controller that
// already has a state thus fills the view before the emoji, row contents, media and layout mode
// below are set.
MessageList::MessageList(ProviderContainer *container, std::shared_ptr<messages::RoomTimelineController> controller,
                         MessageListContext context, MessageActions actions, QWidget *parent)
    : MessageList(std::move(controller), std::move(context), std::move(actions), parent) {
    _container = container;
    if (!_container) return;
    // Pins are looked up by the controller's conversation id, so without a controller there is no
    // watch and `_pinWatch` stays null.
    if (_controller) {
        _pinWatch = std::make_unique<PinWatch>();
        QPointer<MessageList> self(this);
        // The callback ignores the value it is given, as followPins reads the provider itself. The
        // weak pointer covers a call that comes after the list is gone.
        _pinWatch->source = _container->listen<std::shared_ptr<messages::MessagePinSource>>(
            messages::messagePinSourceProvider,
            [self](const auto &) {
                if (self) self->followPins();
            },
            false);
        // Starts the first watch directly; the listener above serves later changes of the source.
        followPins();
    }
    _view->setEmoji(_container->read(customEmojiSourceProvider));
    _view->setWorkRefs(_container->read(workRefChipSourceProvider));
    // The provider may yield an empty factory; the view is then left without row contents, and the
    // same goes for the media below.
    if (const RowContentFactory contents = _container->read(rowContentFactoryProvider)) {
        _view->setRowContents(contents(*_container));
    }
    if (const TimelineMediaFactory media = _container->read(timelineMediaFactoryProvider)) {
        _view->setMedia(media(*_container));
    }
    std::shared_ptr<MessageLayoutController> layout = _container->read(messageLayoutProvider);
    // Keeps the layout controller alive for the raw pointer captured below. Capturing the shared
    // pointer in a slot connected to that same object would make it own itself and never be freed.
    _layoutController = layout;
    if (!layout) return;
    _view->setLayoutMode(layout->state());
    QPointer<MessageList> self(this);
    connect(layout.get(), &ControllerBase::changed, this, [self, raw = layout.get()] {
        if (self) self->_view->setLayoutMode(raw->state());
    });
}

void MessageList::releaseRows() {
    if (!_controller) return;
    // The controller is passed as a parameter, not captured: the lambda object dies at the end of
    // this statement, while parameters are moved into the coroutine's frame. The release can so
    // finish even if the list is destroyed or given another controller meanwhile.
    guarded(this, [](std::shared_ptr<messages::RoomTimelineController> controller) -> QCoro::Task<void> {
        auto releasing = controller->releaseRows();
        co_await std::move(releasing);
        // Reached only after a successful release; a failure leaves the coroutine above and ends
        // as a toast in guarded.
        releaseFreedMemorySoon();
    }(_controller));
}

MessageList::~MessageList() {
    // Cut before the members are destroyed, so that no late change of the pins calls pinsChanged
    // on a list already being torn down. `_pinWatch` is null for a list made without a container
    // or controller.
    if (_pinWatch) disconnect(_pinWatch->changed);
    // What the list and its timeline held goes back to the system once they are gone.
    releaseFreedMemorySoon();
}

// Needs `_pinWatch`, `_container` and `_controller` to be set. The old connection is cut and the
// old pins dropped before the new source is read, so two sources never feed the view at once. On
// the first call the connection is still empty, and disconnecting it does nothing.
void MessageList::followPins() {
    disconnect(_pinWatch->changed);
    _pinWatch->pins.reset();
    if (auto source = _container->read(messages::messagePinSourceProvider)) {
        _pinWatch->pins = source->watch(_controller->conversationId());
        _pinWatch->changed =
            connect(_pinWatch->pins.get(), &messages::LiveValueBase::valueChanged, this, &MessageList::pinsChanged);
    }
    // Called with no source as well: `pins` is then null and the view gets an empty set, which
    // clears what the former source had shown.
    pinsChanged();
}

// Builds the whole set anew each time, so an unpinned message simply is not in it. Pins without a
// value yet count as none, and if a message id occurs twice the later pin wins.
void MessageList::pinsChanged() {
    QHash<QString, PinInfo> pins;
    if (_pinWatch->pins && _pinWatch->pins->hasValue()) {
        for (const messages::MessagePin &pin : _pinWatch->pins->value().pins()) {
            pins.insert(pin.messageId, PinInfo{pin.pinnedBy, pin.pinnedByApp});
        }
    }
    _view->setPins(std::move(pins));
}

void MessageList::setContext(MessageListContext context) {
    // A copy is kept besides the view's because the reactors sheet is opened with it later.
    _context = std::move(context);
    _view->setContext(_context);
}

// The view is given the callbacks for keys and the mere fact that threads can be opened. The
// others are looked up in `_actions` when a message action runs, so replacing them here takes
// effect at once.
void MessageList::setActions(MessageActions actions) {
    _actions = std::move(actions);
    _view->setThreadOpener(bool(_actions.onOpenThread));
    _view->setOnType(_actions.onType);
    _view->setOnEscape(_actions.onEscape);
}

void MessageList::setState(const messages::ConversationViewState &state) { _view->setState(state); }

void MessageList::setController(std::shared_ptr<messages::RoomTimelineController> controller) {
    if (controller == _controller) {
        return;
    }
    if (_controller) {
        // Cuts only what the old controller sends to this list; the view's own connections stay
        // and will use the new controller.
        disconnect(_controller.get(), nullptr, this, nullptr);
    }
    _controller = std::move(controller);
    // The mark belongs to the old controller's state. Carried over, it would hide the centre of
    // the new one if both had the same message id.
    _settledCenter.reset();
    if (_controller) {
        connect(_controller.get(), &ControllerBase::changed, this, &MessageList::onControllerChanged);
        onControllerChanged();
    }
}

// Runs only with a controller set. While its state has no value, as before the first load, the
// view keeps what it last showed.
void MessageList::onControllerChanged() {
    const auto &value = _controller->state();
    if (!value.value) return;
    // Once settled, the state's centre clearing does not move the view.
    if (!value.value->centerId) _settledCenter.reset();
    // Copied because the centre may be cleared below for the view alone, leaving the controller's
    // state as it is.
    messages::ConversationViewState state = *value.value;
    // Suppose the user settles at m42: states that still name m42 reach the view without a centre,
    // so it is not pulled back there. Once a state comes with no centre the mark is dropped, and a
    // later jump to m42 centres again. A state centred on another message passes unchanged.
    if (_settledCenter && state.centerId == _settledCenter) state.centerId.reset();
    // Set before the check below, which asks whether the view is at the bottom with the new rows
    // in it. With the limit of 400, a state of 400 messages releases nothing and one of 401 does.
    _view->setState(state);
    // Read at the latest while a busy conversation keeps arriving, the rows far above go back
    // to the device as when it is left (scrolled to, they are read again); else it kept every
    // message that came while it was on screen.
    if (_view->isPinnedToBottom() && state.timeline.messages().size() > kHeldAtTheLatest) releaseRowsAbove();
}

void MessageList::releaseRowsAbove() {
    if (_releasingAbove) return;
    // Raised before the release starts, since the coroutine runs at once and a change it causes
    // can lead back here through onControllerChanged.
    _releasingAbove = true;
    QPointer<MessageList> self(this);
    guarded(this, [](std::shared_ptr<messages::RoomTimelineController> controller,
                     QPointer<MessageList> self) -> QCoro::Task<void> {
        try {
            auto releasing = controller->releaseRows();
            co_await std::move(releasing);
        } catch (...) {
            // The flag must fall on failure too, or no later release would ever start. The
            // exception is then passed on so that guarded can show it.
            if (self) self->_releasingAbove = false;
            throw;
        }
        if (self) self->_releasingAbove = false;
        releaseFreedMemorySoon();
    }(_controller, self));
}

bool MessageList::scrollToMessage(const QString &id, qreal alignment) {
    return _view->scrollToMessage(id, true, alignment);
}

// Speaks up for two outcomes only; any other shows nothing.
void MessageList::showRevealProblem(const MessageReveal &reveal) {
    const AppFormats formats = formatsAt(this);
    if (reveal.outcome == MessageRevealOutcome::needsConnection) {
        showToast(this, formats.l10n().messagesJumpNeedsConnection());
    } else if (reveal.outcome == MessageRevealOutcome::notFound) {
        showToast(this, formats.l10n().messagesJumpNotFound());
    }
}

// Asks the view's state, not the controller's, so it also works for a list fed through setState
// and finds just what the view was given.
std::optional<Message> MessageList::messageOf(const QString &id) const { return _view->state().timeline.byId(id); }

void MessageList::onBodyAction(const QString &id, const BodyAction &action) {
    MessageTile *tile = _view->tileFor(id);
    // An action for a row that has no tile or no body at the moment is dropped.
    if (!tile || !tile->body()) return;
    // Revealing a spoiler only asks for a repaint, while the code toggle below has its whole row
    // refreshed.
    if (action.kind == BodyActionKind::spoiler) {
        tile->body()->revealSpoiler(action.spoiler);
        _view->viewport()->update();
        return;
    }
    if (action.kind == BodyActionKind::codeToggle) {
        tile->body()->runCodeAction(action);
        _view->refreshRow(id);
        return;
    }
    if (action.kind == BodyActionKind::codeCopy) {
        if (const std::optional<QString> text = tile->body()->runCodeAction(action)) showToast(this, *text);
        return;
    }
    // Mentions need the container's services; in a list made without one, activating a mention
    // does nothing.
    if ((action.kind == BodyActionKind::mention || action.kind == BodyActionKind::appMention) && _container) {
        // The callback may run long after this method has returned, when the view can already be
        // gone.
        QPointer<TimelineView> view(_view);
        guarded(this, runBodyAction(*_container, this, *tile->body(), action, [view] {
                    if (view) view->viewport()->update();
                }));
        return;
    }
    if (action.kind == BodyActionKind::workRef) {
        const std::optional<Message> m = messageOf(id);
        if (!m || !m->workRefs || !_view->workRefs()) return;
        // The reference is found again by its target, and the first match is opened. If the
        // message no longer has it, nothing happens.
        for (const work::WorkRef &r : *m->workRefs) {
            if (r.target() == action.target) {
                _view->workRefs()->open(r, this);
                return;
            }
        }
        return;
    }
    if (action.kind == BodyActionKind::link || action.kind == BodyActionKind::maskedLink) {
        // A plain link passes its target as the label too, so the shown and the real address are
        // equal; a masked link passes the text it was shown under.
        guarded(this, openMaskedLink(this, action.target,
                                     action.kind == BodyActionKind::link ? action.target : action.label,
                                     trustedLinkDomainsOf(_container)));
    }
}

// Works on its own copy of the message, so `m` stays valid even if a callback changes the list. An
// id no longer in the timeline ends the action here. Host callbacks are tested before use because
// calling an empty std::function throws.
void MessageList::run(const QString &id, const MessageAction &action) {
    const std::optional<Message> found = messageOf(id);
    if (!found) return;
    const Message &m = *found;
    switch (action.kind) {
        case MessageActionKind::react:
            // The host's callback replaces the controller's toggle; the two never both run for one
            // reaction.
            if (_actions.onReact) _actions.onReact(m, action.argument);
            else if (_controller) guarded(this, _controller->toggleReaction(m.id, action.argument));
            break;
        case MessageActionKind::moreReactions:
            if (_actions.onPickReaction) _actions.onPickReaction(m);
            break;
        case MessageActionKind::quote:
            if (_actions.onQuote) _actions.onQuote(m);
            break;
        case MessageActionKind::thread:
            // A broadcast with both ids goes to onOpenBroadcast alone: if that is empty, nothing
            // opens and onOpenThread is not tried. With either id absent it is treated like any
            // other message.
            if (m.kind == MessageKind::threadBroadcast && m.broadcastRootId && m.broadcastOfId) {
                if (_actions.onOpenBroadcast) _actions.onOpenBroadcast(*m.broadcastRootId, *m.broadcastOfId);
            } else if (_actions.onOpenThread) {
                _actions.onOpenThread(m);
            }
            break;
        case MessageActionKind::forward:
            if (_actions.onForward) _actions.onForward(m);
            break;
        case MessageActionKind::pin:
        case MessageActionKind::unpin:
            // Two kinds share one callback, and the flag tells them apart: `pin` passes true,
            // `unpin` false. Following a thread works the same way below.
            if (_actions.onPin) _actions.onPin(m, action.kind == MessageActionKind::pin);
            break;
        case MessageActionKind::followThread:
        case MessageActionKind::unfollowThread:
            if (_actions.onFollow) _actions.onFollow(m, action.kind == MessageActionKind::followThread);
            break;
        case MessageActionKind::copyText:
            QGuiApplication::clipboard()->setText(messageCopyText(m, nullptr));
            break;
        case MessageActionKind::selectText: {
            auto *dialog = new QDialog(this);
            dialog->setObjectName(QStringLiteral("select-text"));
            // Nothing waits for this dialog's answer, so unlike the delete confirmation it can
            // delete itself on closing.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // Copied, since the formats object it comes from is a temporary that is gone after
            // this statement.
            const AppLocalizations t = formatsAt(this).l10n();
            dialog->setWindowTitle(t.messagesActionSelectText());
            auto *column = new QVBoxLayout(dialog);
            auto *text = new QPlainTextEdit(messageCopyText(m, nullptr), dialog);
            fieldNeedNotKeep(text, "read-only, the message's text shown to select from");
            text->setReadOnly(true);
            column->addWidget(text);
            auto *row = new QHBoxLayout();
            row->addStretch();
            auto *copyAll = new QPushButton(t.messagesSelectCopyAll(), dialog);
            copyAll->setObjectName(QStringLiteral("select-text-copy-all"));
            auto *close = new QPushButton(t.searchPanelKeyClose(), dialog);
            row->addWidget(copyAll);
            row->addWidget(close);
            column->addLayout(row);
            // Taken once and captured by value, so the button copies the whole text whatever is
            // selected in the field.
            const QString all = text->toPlainText();
            connect(copyAll, &QPushButton::clicked, dialog, [dialog, all] {
                QGuiApplication::clipboard()->setText(all);
                dialog->close();
            });
            connect(close, &QPushButton::clicked, dialog, &QDialog::close);
            dialog->open();
            break;
        }
        case MessageActionKind::edit:
            if (_actions.onEdit) _actions.onEdit(m);
            break;
        case MessageActionKind::remove:
            if (_actions.onDelete) _actions.onDelete(m);
            break;
        case MessageActionKind::createWorkItem:
            if (_actions.onCreateWorkItem) _actions.onCreateWorkItem(m);
            break;
        case MessageActionKind::agentThreadToItems:
            if (_actions.onAgentThreadToItems) _actions.onAgentThreadToItems(m);
            break;
        case MessageActionKind::shareToChannel:
            if (_actions.onShareToChannel) _actions.onShareToChannel(m);
            break;
        case MessageActionKind::removeLinkPreview:
            if (_actions.onRemovePreview) _actions.onRemovePreview(m, action.argument);
            break;
        // This and the next act on the view's selection, not on `m`, yet the id must still have
        // been found above to get here.
        case MessageActionKind::copySelection: _view->copySelection(); break;
        case MessageActionKind::selectAll: _view->selectAll(); break;
        case MessageActionKind::gifFavorite:
        case MessageActionKind::gifFullScreen:
        case MessageActionKind::gifDownload:
        case MessageActionKind::gifReport:
        case MessageActionKind::closePoll:
            // The features behind the row's contents run their own actions.
            for (const std::shared_ptr<RowContentSource> &source : _view->rowContents()) {
                // Sources are asked in order until one returns true. This `break` leaves the loop,
                // not the switch, and null entries are passed over.
                if (source && source->runAction(m, action, this)) break;
            }
            break;
    }
}

}  // namespace vantery::timeline
