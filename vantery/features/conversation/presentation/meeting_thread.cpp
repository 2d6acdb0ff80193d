/*
 * Shows the replies to one meeting message as a chat, with a typing line and a composer, or an
 * archived notice where posting is not allowed. Two subscriptions drive it: the thread's provider
 * leads to refresh(), which picks the list, error or loading page and sets the composer's state,
 * and the conversation list leads to refreshContext(), which updates names and rebuilds the
 * composer when write access changes. Reading is handled apart from both: new messages, shows,
 * window changes and presence changes all end in maybeMarkRead(), which acts only while the thread
 * is really being looked at.
 */
#include "vantery/features/conversation/presentation/meeting_thread.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/error_views.h"
#include "vantery/features/conversation/presentation/conversation_composer.h"
#include "vantery/features/conversation/presentation/conversation_view.h"
#include "vantery/features/conversation/presentation/shared_message_actions.h"
#include "vantery/features/conversation/presentation/thread_panel.h"
#include "vantery/features/conversation/presentation/timeline_trace.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/messages/application/timeline/conversation_controllers.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/messages/presentation/typing/typing_indicator.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

using messages::ThreadController;

QCoro::Task<void> confirmThenDeleteReply(QPointer<QWidget> context,
                                         std::shared_ptr<messages::RoomTimelineController> controller, Message message,
                                         QString myId);

MeetingThread::MeetingThread(ProviderContainer &container, QString conversationId, QString rootId, QWidget *parent)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)), _rootId(std::move(rootId)) {
    setObjectName(QStringLiteral("meeting-thread-") + _rootId);
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    // Taken first because the list, the typing line and buildComposer() below all read _context.
    _context = context();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _area = new QStackedWidget(this);
    _loading = new QWidget(_area);
    auto *spin = new QProgressBar(_loading);
    // An equal minimum and maximum make Qt draw a busy bar without a percentage.
    spin->setRange(0, 0);
    spin->setMaximumWidth(120);
    auto *loadingColumn = new QVBoxLayout(_loading);
    loadingColumn->addWidget(spin, 0, Qt::AlignCenter);
    _area->addWidget(_loading);

    // Reactions, quoting, editing and deleting; no threads, jumps or forwarding in here.
    timeline::MessageActions shared;
    QPointer<MeetingThread> self(this);
    _presence = PresenceWatch(_container.read(userPresenceProvider), [self] {
        if (self) self->maybeMarkRead();
    });
    addSharedMessageActions(
        shared, self, &_container, [](MeetingThread &p) { return p.controller(); },
        [](MeetingThread &p) { return p._context.members; });
    // Copied one by one into a fresh set, so whatever else addSharedMessageActions fills in stays
    // out of this chat. A further shared action has to be copied here to take effect.
    timeline::MessageActions actions;
    actions.onReact = shared.onReact;
    actions.onPickReaction = shared.onPickReaction;
    actions.onType = shared.onType;
    actions.onEscape = shared.onEscape;
    actions.onQuote = shared.onQuote;
    actions.onEdit = shared.onEdit;
    // Deleting has its own handler, which returns without waiting for the task. The controller is
    // read at the moment of the click.
    actions.onDelete = [self](const Message &m) {
        if (self) confirmThenDeleteReply(self.data(), self->controller(), m, self->_context.myId);
    };
    _list = new timeline::MessageList(&_container, controller(), _context.body(), actions, _area);
    _list->setEmptyText(t.callsMeetingChatEmpty());
    traceTimelinePaints(_list, QStringLiteral("meeting-chat"));
    _area->addWidget(_list);
    column->addWidget(_area, 1);

    _typing = new messages::TypingIndicator(&_container, _conversationId, this);
    _typing->setMembers(_context.members);
    column->addWidget(_typing);
    // Must follow the list and the typing line: buildComposer() calls refresh(), which works on
    // the list, and it appends to the column, which puts the composer at the bottom.
    buildComposer();

    _controllerSub = _container.listen<std::shared_ptr<ThreadController>>(
        messages::threadControllerProvider({_conversationId, _rootId}), [self](const auto &) {
            if (self) self->refresh();
        },
        false);
    // Archiving the channel takes the composer away; members' names follow the list.
    _listSub = _container.listen<std::shared_ptr<conversations::ConversationListController>>(
        conversations::conversationListProvider, [self](const auto &) {
            if (self) self->refreshContext();
        },
        false);
    // In a conversation that takes no posts buildComposer() returns before its own refresh(), so
    // this is the first one there.
    refresh();
}

MeetingThread::~MeetingThread() {
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
}

std::shared_ptr<ThreadController> MeetingThread::controller() const {
    return _container.read(messages::threadControllerProvider({_conversationId, _rootId}));
}

// The overrides belong here, not in the constructor: refreshContext() compares a new result with
// the stored one, and both must carry the same overrides to come out equal.
ConversationContext MeetingThread::context() const {
    auto list = _container.read(conversations::conversationListProvider);
    const conversations::ConversationListPtr data = list ? list->current() : nullptr;
    // A conversation missing from the list takes posts.
    ConversationContext c = conversationContext(_container, _conversationId, data ? data->byId(_conversationId) : nullptr);
    c.inThread = true;
    c.canPin = false;
    c.isDm = false;
    return c;
}

void MeetingThread::refreshContext() {
    const ConversationContext next = context();
    // The list notifies for other conversations too; an equal context stops here and leaves the
    // widgets alone.
    if (next == _context) return;
    // True when write access changed in either direction. Only then is the composer replaced, so a
    // change of members does not take away the one being typed in.
    const bool writable = next.canWrite != _context.canWrite;
    _context = next;
    _list->setContext(_context.body());
    _typing->setMembers(_context.members);
    if (_composer) _composer->state().setMembers(composerMembers(_context.members));
    if (writable) buildComposer();
}

void MeetingThread::buildComposer() {
    auto *column = static_cast<QVBoxLayout *>(layout());
    for (QWidget *old : {static_cast<QWidget *>(_composer), _archived}) {
        if (!old) continue;
        // deleteLater() acts only once control is back in the event loop, so the old widget is
        // hidden to keep it from showing beside its replacement.
        old->hide();
        old->deleteLater();
    }
    _composer = nullptr;
    _archived = nullptr;
    if (!_context.canWrite) {
        _archived = vantery::archivedNotice(this);
        column->addWidget(_archived);
        return;
    }
    const QString conversationId = _conversationId;
    const QString rootId = _rootId;
    ProviderContainer *c = &_container;
    auto host = std::make_unique<ConversationComposerHost>(
        _container, conversationId,
        [c, conversationId, rootId]() -> std::shared_ptr<messages::RoomTimelineController> {
            return c->read(messages::threadControllerProvider({conversationId, rootId}));
        },
        this);
    ConversationComposerInputs in;
    in.conversationId = conversationId;
    in.rootId = rootId;
    in.members = _context.members;
    in.myId = _context.myId;
    in.hint = AppLocalizations::of(this).callsMeetingChatHint();
    _composer = buildConversationComposer(_container, in, std::move(host), this);
    column->addWidget(_composer);
    traceComposer(_composer, QStringLiteral("meeting-chat"));
    // A new composer knows nothing of the thread's state yet; this enables or disables it.
    refresh();
}

// Also false when the archived notice stands in for the composer.
bool MeetingThread::composerEnabled() const { return _composer && _composer->state().config().enabled; }

void MeetingThread::refresh() {
    if (!_list) return;
    _list->setController(controller());
    const auto &value = controller()->state();
    // A value wins over an error, so a state carrying both keeps the messages on screen.
    if (value.value) {
        const messages::ConversationViewState &state = *value.value;
        _area->setCurrentWidget(_list);
        // Replies go only to a meeting message that is still there.
        if (_composer) _composer->setComposerEnabled(!(state.root && state.root->deletedAt));
        const std::optional<Message> newest = state.timeline.newest();
        const std::optional<QString> newestId = newest ? std::optional<QString>(newest->id) : std::nullopt;
        if (newestId != _newestId) {
            // Stored before the check runs, so later refreshes with the same newest message
            // schedule nothing. If m7 arrives while the window is minimized, _newestId becomes m7
            // and the timer marks nothing; restoring and activating the window triggers the check
            // again through eventFilter().
            _newestId = newestId;
            QPointer<MeetingThread> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) self->maybeMarkRead();
            });
        }
    } else if (value.hasError()) {
        if (_composer) _composer->setComposerEnabled(false);
        // Each error gets a new view, and the previous one is removed so that pages do not pile
        // up. Its deletion is deferred because its own retry may still be on the call stack.
        if (_error) {
            _area->removeWidget(_error);
            _error->deleteLater();
        }
        const QString conversationId = _conversationId;
        const QString rootId = _rootId;
        ProviderContainer *c = &_container;
        _error = new ErrorView(value.error, [c, conversationId, rootId] {
            c->invalidate(messages::threadControllerProvider({conversationId, rootId}));
        }, _area);
        _area->addWidget(_error);
        _area->setCurrentWidget(_error);
    } else {
        if (_composer) _composer->setComposerEnabled(false);
        // The ring only before the first result, not on reloads.
        if (_area->currentWidget() != _list) _area->setCurrentWidget(_loading);
    }
}

bool MeetingThread::lookedAt() const {
    const QWidget *w = window();
    return isVisible() && w && w->isActiveWindow() && !w->isMinimized() && _presence.present();
}

// Can be called at any time and repeatedly: it checks everything itself and does nothing before
// the thread has loaded.
void MeetingThread::maybeMarkRead() {
    if (!lookedAt() || !controller()->state().value) return;
    auto marking = controller()->markRead();
    Q_UNUSED(marking);
}

void MeetingThread::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The widget can be shown in another window than before, so the filter moves along with it.
    if (window() != _watchedWindow) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
    }
    maybeMarkRead();
}

bool MeetingThread::eventFilter(QObject *watched, QEvent *event) {
    // A window not looked at marks nothing read until it is looked at again.
    if (watched == _watchedWindow &&
        (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)) {
        QPointer<MeetingThread> self(this);
        // Checked from the event loop, after the window has finished handling the change, so
        // lookedAt() sees the settled state.
        QTimer::singleShot(0, this, [self] {
            if (self) self->maybeMarkRead();
        });
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantery
