/*
 * Shows one thread as a column of header bar, root message, replies, typing lines and either a
 * composer or the archived notice. The constructor builds the widgets, then subscribes to the
 * thread's controller; its changes lead to refresh(), which picks the loading, content or error
 * page and fills the root's list and the replies' list. Window focus, presence, being shown and a
 * new newest message meet in maybeMarkRead(), which decides whether the user can see the thread. A
 * message to show goes through openQuoted() to a coroutine that scrolls, hands the jump outside or
 * shows a toast.
 */
#include "vantery/features/conversation/presentation/thread_panel.h"

#include "vantery/features/feedback/presentation/feedback_cards.h"
#include "vantery/features/files/presentation/file_intake_widgets.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/conversation/application/thread_broadcasts.h"
#include "vantery/features/conversation/presentation/conversation_composer.h"
#include "vantery/features/conversations/presentation/forward_action.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/agents/presentation/agent_dm_views.h"
#include "vantery/features/agents/presentation/agent_writing_line.h"
#include "vantery/features/conversation/presentation/shared_message_actions.h"
#include "vantery/features/conversation/presentation/timeline_trace.h"
#include "vantery/features/emoji/presentation/emoji_picker.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/messages/application/timeline/conversation_controllers.h"
#include "vantery/features/messages/application/timeline/typing_controller.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/messages/presentation/typing/typing_indicator.h"
#include "vantery/features/threads/presentation/thread_views.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery {

using messages::ConversationViewState;
using messages::ThreadController;

void showRevealProblem(QWidget *context, const MessageReveal &reveal);

namespace {
// Asks the controller to reveal the message, then acts on the outcome: shown scrolls the list,
// notFound goes to `jump` when there is one, and the rest ends in a toast. The parameters are
// taken by value because the coroutine outlives its caller's frame: the shared pointer keeps the
// controller alive during the wait, and the QPointer lets the panel go.
QCoro::Task<void> revealQuoted(QPointer<ThreadPanel> panel, std::shared_ptr<ThreadController> controller,
                               QString messageId, std::function<void(const QString &)> jump) {
    auto revealing = controller->reveal(messageId);
    const MessageReveal reveal = co_await std::move(revealing);
    if (!panel) co_return;
    if (reveal.outcome == MessageRevealOutcome::shown) {
        panel->timeline()->scrollToMessage(messageId);
    } else if (reveal.outcome == MessageRevealOutcome::notFound && jump) {
        jump(messageId);
    } else {
        showRevealProblem(panel, reveal);
    }
}
}  // namespace

void showRevealProblem(QWidget *context, const MessageReveal &reveal) {
    const AppLocalizations t = AppLocalizations::of(context);
    showToast(context, reveal.outcome == MessageRevealOutcome::needsConnection ? t.messagesJumpNeedsConnection()
                                                                              : t.messagesJumpNotFound());
}

// Deletes through the controller it is given, so the same routine serves a reply (the thread's
// controller) and the root (the conversation's). Callers drop the returned task, which is why
// errors are turned into a toast here instead of being thrown on.
QCoro::Task<void> confirmThenDeleteReply(QPointer<QWidget> context, std::shared_ptr<messages::RoomTimelineController> controller,
                                         Message message, QString myId) {
    auto asking = timeline::confirmDelete(context, message, myId, false);
    const bool confirmed = co_await std::move(asking);
    // Before the deletion a lost context cancels it, like a No; once the deletion has started it
    // runs on without the context, and just the error toast is skipped.
    if (!confirmed || !context) co_return;
    try {
        auto deleting = controller->deleteMessage(message.id);
        co_await std::move(deleting);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

QWidget *archivedNotice(QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("archived-notice"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *divider = new QFrame(box);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto *text = new QLabel(AppLocalizations::of(parent).messagesArchivedNotice(), box);
    text->setObjectName(QStringLiteral("archived-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setContentsMargins(16, 14, 16, 18);
    column->addWidget(text);
    return box;
}

// `inputs` is moved into _in first, since _in is declared before _pendingFocus, so the focus flag
// is read from _in and not from the moved-from parameter. In the body the widgets come first, the
// subscriptions after them and refresh() near the end, because refresh() uses the bar, both lists,
// the notes and the composer without building them.
ThreadPanel::ThreadPanel(ProviderContainer &container, ThreadPanelInputs inputs, QWidget *parent)
    : QWidget(parent), _container(container), _in(std::move(inputs)), _pendingFocus(_in.focusOnOpen) {
    setObjectName(QStringLiteral("thread-") + _in.rootId);
    // The zone is set up before the composer exists, so its lambdas look _composer up when they
    // are called. Where the user cannot write, _composer stays null and files are refused.
    new files::FileDropZone(
        this, [this] { return _composer && _composer->acceptsFiles(); },
        [this](QList<files::OfferedFileRef> dropped) { return _composer->takeDropped(std::move(dropped)); },
        AppLocalizations::of(this).filesIntakeDropHint());
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new ShellAppBar(t.messagesThreadTitle(), this);
    bar->setObjectName(QStringLiteral("thread-bar"));
    _follow = new threads::ThreadFollowButton(_container, _in.conversationId, _in.rootId, bar);
    _follow->hide();  // shown once the root is known and not deleted
    bar->addAction(_follow);
    if (_in.close) {
        bar->setAutomaticallyImplyLeading(false);
        auto *close = new QToolButton(bar);
        close->setObjectName(QStringLiteral("thread-close"));
        close->setAutoRaise(true);
        close->setFixedSize(40, 40);
        setThemedKitIcon(close, KitGlyph::close, ColorRole::onSurfaceVariant, 22);
        close->setToolTip(t.messagesThreadClose());
        close->setAccessibleName(t.messagesThreadClose());
        std::function<void()> onClose = _in.close;
        connect(close, &QToolButton::clicked, this, [onClose] { onClose(); });
        bar->addAction(close);
        _closeButton = close;
    }
    column->addWidget(bar);

    _area = new QStackedWidget(this);
    _loading = new QWidget(_area);
    auto *spin = new QProgressBar(_loading);
    spin->setRange(0, 0);
    spin->setMaximumWidth(120);
    auto *loadingColumn = new QVBoxLayout(_loading);
    loadingColumn->addWidget(spin, 0, Qt::AlignCenter);
    _area->addWidget(_loading);
    timeline::MessageActions actions;
    QPointer<ThreadPanel> self(this);
    addSharedMessageActions(
        actions, self, &_container, [](ThreadPanel &p) { return p.controller(); },
        [](ThreadPanel &p) { return p._in.context.members; });
    actions.onDelete = [self](const Message &m) {
        if (self) confirmThenDeleteReply(self.data(), self->controller(), m, self->_in.context.myId);
    };
    actions.onJump = [self](const QString &id) {
        if (self) self->openQuoted(id);
    };
    auto *content = new QWidget(_area);
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    // The root: the same row as in the conversation, with its menu; deleting it goes through the
    // conversation's timeline, where it lives.
    timeline::MessageActions rootActions = actions;
    rootActions.onDelete = [self](const Message &m) {
        if (!self) return;
        auto conversation = self->_container.read(messages::conversationControllerProvider(self->_in.conversationId));
        confirmThenDeleteReply(self.data(), conversation, m, self->_in.context.myId);
    };
    // The root's list has no controller: refresh() hands it a state holding the root alone. It has
    // no scroll bar because fitRoot() makes it as tall as its content.
    _root = new timeline::MessageList(&_container, nullptr, rootContext().body(), rootActions, content);
    _root->setObjectName(QStringLiteral("thread-root"));
    _root->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _root->view()->setEmptyText(QString());
    contentColumn->addWidget(_root);
    _rootNote = new QLabel(content);
    _rootNote->setObjectName(QStringLiteral("thread-root-note"));
    _rootNote->setContentsMargins(16, 4, 16, 8);
    contentColumn->addWidget(_rootNote);
    _feedbackNote = new feedback::FeedbackThreadNote(_container, content);
    contentColumn->addWidget(_feedbackNote);
    _list = new timeline::MessageList(&_container, controller(), threadContext().body(), actions, content);
    _list->setEmptyText(t.messagesThreadEmpty());
    traceTimelinePaints(_list, QStringLiteral("thread"));
    contentColumn->addWidget(_list, 1);
    _area->addWidget(content);
    column->addWidget(_area, 1);

    _typing = new messages::TypingIndicator(&_container, _in.conversationId, this);
    _typing->setMembers(_in.context.members);
    column->addWidget(_typing);
    column->addWidget(new agents::AgentWritingLine(_container, _in.conversationId, _in.rootId, this));
    // In an agent's direct message: a thread whose session ended, and where to hand it on.
    column->addWidget(new agents::AgentThreadNote(_container, _in.conversationId, _in.rootId, this));

    // Chosen once, here: setContext() updates the composer's members but does not swap the
    // composer for the notice or back, so a change of canWrite needs a new panel.
    if (_in.context.canWrite) {
        const QString conversationId = _in.conversationId;
        const QString rootId = _in.rootId;
        ProviderContainer *c = &_container;
        // The host gets a function, not a controller: it reads the provider anew at each call, so
        // a send after a rebuild reaches the current controller. It captures the container's
        // address, so the container has to outlive the composer.
        auto host = std::make_unique<ConversationComposerHost>(
            _container, conversationId,
            [c, conversationId, rootId]() -> std::shared_ptr<messages::RoomTimelineController> {
                return c->read(messages::threadControllerProvider({conversationId, rootId}));
            },
            this);
        // A reply in an agent DM's thread whose session ended first asks whether to hand it on.
        QPointer<QWidget> panel(this);
        // True is returned once the hand-on question has been started and has received `go`; false
        // means no question was needed or the panel is gone.
        host->setSendGate([panel, c, conversationId, rootId](std::function<void()> go) {
            if (!panel || !agents::agentReplyNeedsHandOn(*c, conversationId, rootId)) return false;
            auto asking = agents::agentReplyWithHandOn(panel, c, conversationId, rootId, std::move(go));
            Q_UNUSED(asking);
            return true;
        });
        ConversationComposerInputs composerIn;
        composerIn.conversationId = conversationId;
        composerIn.rootId = rootId;
        composerIn.members = _in.context.members;
        composerIn.myId = _in.context.myId;
        composerIn.hint = t.messagesThreadReplyHint();
        composerIn.alsoToChannel = true;
        composerIn.channelName = _in.context.channelName;
        _composer = buildConversationComposer(_container, composerIn, std::move(host), this);
        column->addWidget(_composer);
        traceComposer(_composer, QStringLiteral("thread"));
    } else {
        _archived = archivedNotice(this);
        column->addWidget(_archived);
    }

    // A rebuilt controller arrives here; refresh() reads it through controller(), so the value
    // passed in is not used.
    _controllerSub = _container.listen<std::shared_ptr<ThreadController>>(
        messages::threadControllerProvider({_in.conversationId, _in.rootId}), [self](const auto &) {
            if (self) self->refresh();
        },
        false);
    _broadcastSub = _container.listen<std::shared_ptr<BroadcastRepliesStream>>(
        threadBroadcastRepliesProvider(_in.rootId),
        [self](const std::shared_ptr<BroadcastRepliesStream> &stream) {
            if (!self) return;
            self->_broadcastIds = stream && stream->state() ? *stream->state() : QSet<QString>();
        },
        true);
    _offlineSub = _container.listen<ConnectivityState>(
        connectivityProvider,
        [self](const ConnectivityState &state) {
            if (self) self->_offline = state == ConnectivityState::offline;
        },
        true);
    // Listened to, so that it lives (a read alone lets it go at the next turn, with the
    // listener added to it): coming back to the window reaches this view.
    _focusKept = _container.listen<std::shared_ptr<AppFocus>>(windowFocusProvider(windowFocusKey(_in.viewId)),
                                                              [](const std::shared_ptr<AppFocus> &) {});
    _focus = _container.read(windowFocusProvider(windowFocusKey(_in.viewId)));
    if (_focus) _focusToken = _focus->addListener([self] {
        if (self) self->maybeMarkRead();
    });
    _presence = PresenceWatch(_container.read(userPresenceProvider), [self] {
        if (self) self->maybeMarkRead();
    });
    // "2 replies" is a count: a new language composes it again rather than keeping the old one.
    followLanguage(this, [self] {
        if (self) self->refresh();
    });
    refresh();
    maybeJump();
}

ThreadPanel::~ThreadPanel() {
    if (_focus) _focus->removeListener(_focusToken);
}

// Read from the provider at each call and not cached, so a controller rebuilt after an invalidate
// is picked up by the next caller.
std::shared_ptr<ThreadController> ThreadPanel::controller() const {
    return _container.read(messages::threadControllerProvider({_in.conversationId, _in.rootId}));
}

// Differs from threadContext() in keeping the conversation's canPin and isDm: the root is also a
// message of the conversation, so it can be pinned from here if it could be there.
ConversationContext ThreadPanel::rootContext() const {
    ConversationContext c = _in.context;
    c.inThread = true;
    c.offline = _offline;
    return c;
}

ConversationContext ThreadPanel::threadContext() const {
    ConversationContext c = _in.context;
    c.inThread = true;
    c.offline = _offline;
    c.broadcastReplyIds = _broadcastIds;
    c.canPin = false;
    c.isDm = false;
    return c;
}

void ThreadPanel::setContext(const ConversationContext &context) {
    // An equal context changes nothing. Otherwise _in.context is stored before the lists are told,
    // because rootContext() and threadContext() build their copies from it.
    if (context == _in.context) return;
    _in.context = context;
    _list->setContext(threadContext().body());
    _root->setContext(rootContext().body());
    _typing->setMembers(context.members);
    if (_composer) _composer->state().setMembers(composerMembers(context.members));
}

// Asking for the id already held does not jump again; to repeat a jump the caller has to set null
// or another id between. Null also stops a jump still waiting in maybeJump().
void ThreadPanel::setMessage(std::optional<QString> message) {
    if (message == _in.message) return;
    _in.message = std::move(message);
    maybeJump();
}

bool ThreadPanel::composerEnabled() const { return _composer && _composer->state().config().enabled; }

// Redraws from the controller's current state and can run again at any time after construction. A
// value is tested before an error, so a state holding both shows its messages, not the error page.
void ThreadPanel::refresh() {
    // The controller is rebuilt with the organisation's database: the replies follow the new one.
    if (_list) _list->setController(controller());
    const auto &value = controller()->state();
    const AppLocalizations t = AppLocalizations::of(this);
    if (value.value) {
        const ConversationViewState &state = *value.value;
        // The root's own count wins because the loaded replies can be fewer: a root that counts 12
        // with 5 loaded shows 12. Without a count the loaded ones are counted; a count of 0 is
        // still a count.
        const qint64 replies = state.root && state.root->replyCount ? *state.root->replyCount
                                                                    : state.timeline.messages().size();
        ConversationViewState rootOnly;
        rootOnly.reactions = state.reactions;
        if (state.root) {
            rootOnly.timeline = MessageTimeline::of({*state.root}, false, std::nullopt);
            rootOnly.inserted.insert(state.root->id);
        }
        _root->setState(rootOnly);
        _root->setVisible(state.root.has_value());
        fitRoot();
        _rootNote->setText(state.root ? t.messagesThreadReplies(replies) : t.messagesThreadRootUnavailable());
        _feedbackNote->setMessage(state.root);
        _follow->setVisible(state.root && !state.root->deletedAt);
        _area->setCurrentWidget(_list->parentWidget());
        // A missing root still takes replies; a deleted one does not.
        if (_composer) _composer->setComposerEnabled(!(state.root && state.root->deletedAt));
        if (_pendingFocus && _composer) {
            // Pending until the composer has it: a screen built again meanwhile asks.
            QPointer<composer::Composer> composer(_composer);
            QTimer::singleShot(0, this, [this, composer] {
                // Several refreshes can queue this timer before it fires; the first clears the
                // flag and the later ones stop here, so focus is not taken twice.
                if (!_pendingFocus) return;
                _pendingFocus = false;
                if (composer) composer->focusField();
            });
        }
        const std::optional<Message> newest = state.timeline.newest();
        const std::optional<QString> newestId = newest ? std::optional<QString>(newest->id) : std::nullopt;
        // Compared by id, so an edit or a reaction does not mark the thread read again. On the
        // first load null turns into an id and marks it; an empty thread leaves both null.
        if (newestId != _newestId) {
            _newestId = newestId;
            QPointer<ThreadPanel> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) self->maybeMarkRead();
            });
        }
    } else if (value.hasError()) {
        // One error page at a time. The old one is deleted later, not at once, because its retry
        // button may be the caller: click, invalidate, new state, refresh().
        if (_error) {
            _area->removeWidget(_error);
            _error->deleteLater();
        }
        QPointer<ThreadPanel> self(this);
        const QString conversationId = _in.conversationId;
        const QString rootId = _in.rootId;
        ProviderContainer *c = &_container;
        _error = new ErrorView(value.error, [c, conversationId, rootId] {
            c->invalidate(messages::threadControllerProvider({conversationId, rootId}));
        }, _area);
        _area->addWidget(_error);
        _area->setCurrentWidget(_error);
    } else if (_area->currentWidget() != _list->parentWidget()) {
        // Reached while there is neither value nor error. With the replies already on screen the
        // page is left alone, so a reload does not flash the ring; from the error page it goes to
        // loading.
        _area->setCurrentWidget(_loading);
    }
}

// Sets the height twice: now from the current layout and again next turn, when the width has
// settled and the text has wrapped anew. 36 is the floor: a content height of 20 gives 36, one of
// 90 gives 90.
void ThreadPanel::fitRoot() {
    // The root's row is measured once laid out at the panel's width.
    _root->setFixedHeight(std::max(36, _root->view()->contentHeight()));
    QPointer<ThreadPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->_root->setFixedHeight(std::max(36, self->_root->view()->contentHeight()));
    });
}

void ThreadPanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_root->isVisible()) fitRoot();
}

bool ThreadPanel::visibleToUser() const { return _focus && _focus->isLooking() && isVisible() && _presence.present(); }

// Called freely by the focus, presence, show and refresh paths; the checks are here, not at the
// callers. Nothing waits for the task, so the panel does not see how markRead() ends.
void ThreadPanel::maybeMarkRead() {
    if (!visibleToUser() || !controller()->state().value) return;
    auto marking = controller()->markRead();
    Q_UNUSED(marking);
}

void ThreadPanel::maybeJump() {
    if (!_in.message) return;
    const QString id = *_in.message;
    QPointer<ThreadPanel> self(this);
    // Next turn, so that a panel still being built is finished. If setMessage("b") follows
    // setMessage("a") at once, the timer for "a" finds "b" stored and stops; "b" has a timer of
    // its own.
    QTimer::singleShot(0, this, [self, id] {
        if (!self || self->_in.message != id) return;
        self->openQuoted(id);
    });
}

void ThreadPanel::openQuoted(const QString &messageId) {
    revealQuoted(QPointer<ThreadPanel>(this), controller(), messageId, _in.jump);
}

void ThreadPanel::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    maybeMarkRead();
}

// The close callback is cleared inside the base initializer because the ThreadPanel constructor
// decides on the close button there and then; clearing it in the body would come too late.
ThreadScreen::ThreadScreen(ProviderContainer &container, ThreadPanelInputs inputs, std::function<void()> back,
                           QWidget *parent)
    : ThreadPanel(container, [&] {
          inputs.close = nullptr;
          return std::move(inputs);
      }(), parent) {
    setObjectName(QStringLiteral("thread-screen"));
    // A page over another screen covers it: its header, composer and rows must not show through.
    setAutoFillBackground(true);
    if (auto *bar = findChild<ShellAppBar *>(QStringLiteral("thread-bar"))) {
        bar->setBackButton(std::move(back));
    }
}

}  // namespace vantery
