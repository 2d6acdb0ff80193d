/*
 * Builds and runs the widget of one conversation: a header, a stack of pages with the message
 * timeline as its usual page, a composer or an archived notice, and a thread or details beside or
 * over them. Provider listeners lead to refresh(), which works out the context anew and passes it
 * on when it differs, or to refreshTimeline(), which follows the room's controller. The open
 * thread and details section are plain state, and relayoutPanels() turns that state and the width
 * into panels or a thread page. Jumps and read marks are asynchronous: a jump counter drops
 * outdated answers, and a flag merges the read marks asked for in one event-loop turn. Deferred
 * work and callbacks reach the view through a QPointer, because they can run after it is gone.
 */
#include "vantery/features/conversation/presentation/conversation_view.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QHideEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/presentation/agent_dm_views.h"
#include "vantery/features/agents/presentation/agent_request_flow.h"
#include "vantery/features/agents/presentation/agent_writing_line.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/presentation/conversation_details.h"
#include "vantery/features/channels/presentation/details_blocks.h"
#include "vantery/features/conversation/presentation/conversation_composer.h"
#include "vantery/features/conversation/presentation/shared_message_actions.h"
#include "vantery/features/conversation/presentation/side_panel_frame.h"
#include "vantery/features/conversation/presentation/thread_panel.h"
#include "vantery/features/conversation/presentation/timeline_trace.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/presentation/forward_action.h"
#include "vantery/features/emoji/presentation/emoji_picker.h"
#include "vantery/features/feedback/presentation/feedback_opening.h"
#include "vantery/features/files/presentation/file_intake_widgets.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/features/messages/application/timeline/conversation_controllers.h"
#include "vantery/features/messages/application/timeline/typing_controller.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/messages/presentation/typing/typing_indicator.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/polls/presentation/awaiting_banner.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_chat_actions.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

using namespace conversations;
using messages::ConversationController;
using messages::ConversationViewState;

namespace {

// The parameters are taken by value because the coroutine outlives the call that started it. The
// shared pointer keeps the controller that was current when the question was asked, so the
// deletion goes to that one even if the provider has built another by then.
QCoro::Task<void> confirmThenDelete(QPointer<QWidget> context, std::shared_ptr<messages::RoomTimelineController> controller,
                                    Message message, QString myId) {
    auto asking = timeline::confirmDelete(context, message, myId, false);
    const bool confirmed = co_await std::move(asking);
    // The view can be destroyed while the question is open, and then nothing is deleted, even on a
    // yes.
    if (!confirmed || !context) co_return;
    try {
        auto deleting = controller->deleteMessage(message.id);
        co_await std::move(deleting);
    } catch (...) {
        // With the view gone there is nowhere to show the failure, so it is dropped.
        if (context) showErrorToast(context, std::current_exception());
    }
}

// Waits for the controller to find the message and then hands the answer to `apply`, unless the
// view has gone in the meantime. Whether a newer jump has replaced this one is settled in `apply`,
// which reads the view's live counter.
QCoro::Task<void> runJump(QPointer<ConversationView> view, std::shared_ptr<ConversationController> controller,
                          QString id, std::shared_ptr<int> request, int mine,
                          std::function<void(const MessageReveal &)> apply) {
    auto revealing = controller->reveal(id);
    const MessageReveal reveal = co_await std::move(revealing);
    if (!view || *request != mine) co_return;
    apply(reveal);
}

}  // namespace

// The widgets come first, then the listeners, then the first refresh() and refreshTimeline(). That
// order matters: both of those use the bar, the list, the typing line and the stacks without
// testing for them.
ConversationView::ConversationView(ProviderContainer &container, ConversationViewInputs inputs, QWidget *parent)
    : QWidget(parent), _container(container), _in(std::move(inputs)) {
    setObjectName(QStringLiteral("conversation-view"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    _main = new QWidget(this);
    _main->setObjectName(QStringLiteral("conversation-main"));
    auto *mainColumn = new QVBoxLayout(_main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    _bar = new ShellAppBar(QString(), _main);
    _bar->setObjectName(QStringLiteral("conversation-bar"));
    if (_in.backButton) {
        QPointer<ConversationView> self(this);
        _bar->setBackButton([self] {
            if (!self || !self->_in.go) return;
            // The kind is looked up at the click, not while building, since the list may not have
            // been loaded then. A conversation the list does not know goes back to the
            // conversations route.
            const ConversationSummary *s = self->summary();
            const bool dm = s && s->conversation.isDm();
            self->_in.go(dm ? Routes::dms : Routes::conversations);
        });
    }
    mainColumn->addWidget(_bar);
    _bodyStack = new QStackedWidget(_main);
    mainColumn->addWidget(_bodyStack, 1);
    _row->addWidget(_main, 1);

    // QStackedWidget shows the first page added until told otherwise, so this empty page is
    // current until refreshBody() chooses. The page for a channel not joined yet is added there,
    // when first needed.
    _emptyArea = new QWidget(_bodyStack);
    _emptyArea->setObjectName(QStringLiteral("conversation-gone"));
    _bodyStack->addWidget(_emptyArea);
    _unavailable = new QLabel(t.messagesConversationUnavailable(), _bodyStack);
    _unavailable->setObjectName(QStringLiteral("conversation-unavailable"));
    _unavailable->setAlignment(Qt::AlignCenter);
    _bodyStack->addWidget(_unavailable);

    _timelineArea = new QWidget(_bodyStack);
    _timelineArea->setObjectName(QStringLiteral("conversation-timeline-area"));
    _timelineColumn = new QVBoxLayout(_timelineArea);
    _timelineColumn->setContentsMargins(0, 0, 0, 0);
    _timelineColumn->setSpacing(0);
    _timelineStack = new QStackedWidget(_timelineArea);
    _loading = new QWidget(_timelineStack);
    _loading->setObjectName(QStringLiteral("timeline-loading"));
    auto *spin = new QProgressBar(_loading);
    // A range of 0 to 0 makes the progress bar a busy indicator with no percentage.
    spin->setRange(0, 0);
    spin->setMaximumWidth(120);
    auto *loadingColumn = new QVBoxLayout(_loading);
    loadingColumn->addWidget(spin, 0, Qt::AlignCenter);
    _timelineStack->addWidget(_loading);

    timeline::MessageActions actions;
    QPointer<ConversationView> self(this);
    // The controller and the members are passed as functions of the view, not as values, because
    // both can be replaced while the list and its actions live on.
    addSharedMessageActions(
        actions, self, &_container, [](ConversationView &v) { return v.controller(); },
        [](ConversationView &v) { return v._context.members; });
    actions.onPin = [self, c = &_container](const Message &m, bool pinned) {
        if (!self) return;
        auto pinning = setMessagePinned(self, *c, m, self->_context.isDm, pinned, self->_in.go);
        Q_UNUSED(pinning);
    };
    actions.onDelete = [self](const Message &m) {
        // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
        // without the object that stands for it.
        if (self) confirmThenDelete(self.data(), self->controller(), m, self->_context.myId);
    };
    actions.onOpenThread = [self](const Message &m) {
        if (self) self->openThread(m.id);
    };
    actions.onOpenBroadcast = [self](const QString &root, const QString &id) {
        // A broadcast reply opens its thread by the root and names the reply as the message to go
        // to, where onOpenThread gives the root alone.
        if (self) self->openThread(root, id);
    };
    actions.onJump = [self](const QString &id) {
        if (self) self->goTo(id);
    };
    ProviderContainer *c = &_container;
    // The third argument stays empty here; the viewer's context reaches the list through
    // setContext() in refresh().
    _list = new timeline::MessageList(&_container, controller(), {}, actions, _timelineStack);
    _list->setObjectName(QStringLiteral("timeline-") + _in.id);
    traceTimelinePaints(_list, QStringLiteral("main"));
    _timelineStack->addWidget(_list);
    // The cards waiting for the member's answer sit over the timeline; opening one jumps to it.
    _awaiting = new polls::AwaitingCardsBanner(
        _container, _in.id,
        [self](const QString &id) {
            if (self) self->goTo(id);
        },
        _timelineArea);
    // In an agent's direct message: its sessions.
    _timelineColumn->addWidget(new agents::AgentDmStrip(_container, _in.id, _in.go, _timelineArea));
    // In the organisation's feedback channel: the report buttons and the unsent reports.
    _timelineColumn->addWidget(new feedback::FeedbackStrip(_container, _in.id, _timelineArea));
    _timelineColumn->addWidget(_awaiting);
    _timelineColumn->addWidget(_timelineStack, 1);
    _typing = new messages::TypingIndicator(&_container, _in.id, _timelineArea);
    _timelineColumn->addWidget(_typing);
    _timelineColumn->addWidget(new agents::AgentWritingLine(_container, _in.id, QString(), _timelineArea));
    // Above the composer (added after it): which session of the agent gets new messages.
    _timelineColumn->addWidget(new agents::AgentDmTargetChip(_container, _in.id, _timelineArea));
    // The composer or the archived notice is not in the column yet. buildComposer() appends it
    // later, which puts it below everything added above.
    _bodyStack->addWidget(_timelineArea);

    _dropZone = new files::FileDropZone(
        this, [this] { return acceptsDrops(); },
        [this](QList<files::OfferedFileRef> dropped) { return _composer->takeDropped(std::move(dropped)); },
        t.filesIntakeDropHint());

    // Listen to what the screen draws from.
    auto redraw = [self] {
        // One function serves all these sources because refresh() reads everything again and
        // compares it with what is shown, so it need not know which source changed.
        if (self) self->refresh();
    };
    _subs.push_back(_container.listen<std::shared_ptr<ConversationController>>(
        messages::conversationControllerProvider(_in.id), [self](const auto &) {
            // A change here concerns the rows and whether the composer is enabled, so
            // refreshTimeline() runs and the header and panels are left alone.
            if (self) self->refreshTimeline();
        },
        false));
    _subs.push_back(_container.listen<std::shared_ptr<ConversationListController>>(
        conversationListProvider, [redraw](const auto &) { redraw(); }, false));
    _subs.push_back(_container.listen<std::optional<QString>>(
        currentUserIdProvider, [redraw](const auto &) { redraw(); }, false));
    _subs.push_back(_container.listen<std::optional<OrgMembership>>(
        currentOrgProvider, [redraw](const auto &) { redraw(); }, false));
    _subs.push_back(_container.listen<Members>(conversationMembersProvider, [redraw](const auto &) { redraw(); },
                                               false));
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, [redraw](const auto &) { redraw(); },
                                                         false));
    _subs.push_back(_container.listen<std::optional<channels::ChannelPermissions>>(
        channels::channelPermissionsProvider(_in.id), [redraw](const auto &) { redraw(); }, false));
    _subs.push_back(_container.listen<bool>(channels::channelHasProjectProvider(_in.id), [redraw](const auto &) { redraw(); }, false));
    // App mentions become tappable (and app senders named) once the directory knows the apps.
    _subs.push_back(_container.listen<AppDirectory>(appsProvider, [redraw](const auto &) { redraw(); }, false));
    _subs.push_back(_container.listen<bool>(agents::agentRequestKindOn(agents::AgentRequestKind::threadToItems),
                                            [redraw](const auto &) { redraw(); }, false));
    // conversationContext() reads the requests in flight, so a request starting or ending has to
    // redraw. With `this` as the context object, Qt ends the connection when the view is
    // destroyed.
    QObject::connect(_container.read(agents::agentRequestsInFlightProvider).get(), &ControllerBase::changed, this, redraw);

    // Listened to, so that it lives (a read alone lets it go at the next turn, with the
    // listener added to it): coming back to the window reaches this view.
    _subs.push_back(_container.listen<std::shared_ptr<AppFocus>>(windowFocusProvider(windowFocusKey(_in.viewId)),
                                                                 [](const std::shared_ptr<AppFocus> &) {}));
    _focus = _container.read(windowFocusProvider(windowFocusKey(_in.viewId)));
    if (_focus) {
        // Starts from the present state, so that a first notice while the window is already being
        // looked at does not count as a return to it.
        _wasLooking = _focus->isLooking();
        _focusToken = _focus->addListener([self] {
            if (self) self->onFocusChanged();
        });
    }
    // Someone coming back to a conversation left on screen reads what came while they were away.
    _presence = PresenceWatch(_container.read(userPresenceProvider), [self] {
        if (self) self->maybeMarkRead(true);
    });
    if (timeline::TimelineView *list = _list ? _list->view() : nullptr)
        QObject::connect(list, &timeline::TimelineView::scrolled, this, [self] {
            // Scrolling down from older messages can make readingHistory() false, and then the
            // mark that was held back may go.
            if (self) self->scheduleMarkRead();
        });
    std::shared_ptr<ConversationExits> exits = _container.read(conversationExitsProvider);
    // The function returned by opened() is kept for the destructor, which runs it once. Without
    // the exits service it stays empty, which the destructor tests for.
    _closeExit = exits ? exits->opened(_in.id) : std::function<void()>();
    // Tells the list on the next turn of the event loop, once the constructor has returned. The
    // view is tested first, since it may be gone by then.
    QTimer::singleShot(0, this, [self, c] {
        if (!self) return;
        auto opened = c->read(conversationListProvider)->opened(self->_in.id);
        Q_UNUSED(opened);
    });

    refresh();
    refreshTimeline();
    // Both calls only queue their work for the next turn, so a route's message or details never
    // act on a half-built view.
    maybeJump(_in.message);
    maybeOpenDetails(_in.routeDetails);
}

// The focus object is shared and can outlive the view, so the listener has to be removed by its
// token. The subscriptions need no call here, as they are members.
ConversationView::~ConversationView() {
    if (_closeExit) _closeExit();
    if (_focus) _focus->removeListener(_focusToken);
}

QWidget *ConversationView::body() const { return _bodyStack->currentWidget(); }

// Read from the provider at each call and not stored, because the controller can be rebuilt. A
// caller that needs the same one across a wait keeps the shared pointer it got, as
// confirmThenDelete() does.
std::shared_ptr<ConversationController> ConversationView::controller() const {
    return _container.read(messages::conversationControllerProvider(_in.id));
}

// Gives null while the list has no data and for a conversation that is not in it. The pointer
// leads into the list's data: the callers here use it at once and do not keep it for a later turn.
const ConversationSummary *ConversationView::summary() const {
    auto list = _container.read(conversationListProvider);
    const ConversationListPtr data = list ? list->current() : nullptr;
    return data ? data->byId(_in.id) : nullptr;
}

ConversationContext ConversationView::buildContext(const ConversationSummary *s) const {
    return conversationContext(_container, _in.id, s);
}

// Gathers the context from the providers and from `s`, which may be null. With a null `s` the
// conversation counts as writable, not a direct message, without a channel name, and with no right
// to pin.
ConversationContext conversationContext(ProviderContainer &container, const QString &conversationId,
                                        const conversations::ConversationSummary *s) {
    ConversationContext c;
    c.myId = container.read(currentUserIdProvider).value_or(QString());
    c.members = container.read(conversationMembersProvider);
    c.offline = container.read(connectivityProvider) == ConnectivityState::offline;
    const std::optional<OrgMembership> org = container.read(currentOrgProvider);
    c.isAdmin = org && (org->role == OrgRole::owner || org->role == OrgRole::admin);
    // An unknown conversation counts as writable, so a composer is there before the list has
    // loaded. If the summary then says archived, this turns false and refresh() swaps the composer
    // for the notice.
    c.canWrite = !(s && s->conversation.isArchived);
    c.isDm = s && s->conversation.isDm();
    // A channel without a name gives an empty string, while a direct message or an unknown
    // conversation gives no value at all. Users of the context can tell the two apart.
    if (s && !c.isDm) c.channelName = s->conversation.name.value_or(QString());
    // Pin rights: membership, the user's roles, the pin policy and whether the channel is archived.
    const std::optional<channels::ChannelPermissions> rights =
        container.read(channels::channelPermissionsProvider(conversationId));
    c.canPin = s && rights && rights->canPin();
    c.canCreateWorkItem = container.read(work::projectsFeatureOnProvider) && container.read(work::workChatActionsProvider);
    c.canAskAgentThreadToItems = s && !c.isDm && container.read(agents::agentRequestKindOn(agents::AgentRequestKind::threadToItems));
    // The roots whose thread-to-items request is being sent: their menu item waits for it.
    const QString prefix = agents::agentRequestKindWire(agents::AgentRequestKind::threadToItems) + QLatin1Char(' ');
    // A key is the kind's wire name, a space, and the request as JSON. With a wire name W and the
    // key `W {"root_message_id":"m7"}`, cutting off the prefix leaves the JSON, and m7 joins the
    // set. The test for the conversation id is a plain text search in the key, made before any
    // parsing.
    for (const QString &key : container.read(agents::agentRequestsInFlightProvider)->state())
        if (key.startsWith(prefix) && key.contains(conversationId)) {
            const QJsonObject asked = QJsonDocument::fromJson(key.mid(prefix.size()).toUtf8()).object();
            c.agentThreadsAsked.insert(asked.value(QLatin1String("root_message_id")).toString());
        }
    const AppDirectory directory = container.read(appsProvider);
    // Just the names are copied from the directory, so a change to something else about an app
    // does not make the context differ.
    for (auto it = directory.apps.constBegin(); it != directory.apps.constEnd(); ++it) c.apps.insert(it.key(), it->name);
    return c;
}

// Brings the whole view in line with the providers and may be called at any time. The context
// comes first, because the composer and the panels made further down are built from _context. The
// layout and the read mark come last, when the right page and composer are in place.
void ConversationView::refresh() {
    auto list = _container.read(conversationListProvider);
    const ConversationListState &state = list->state();
    // Loaded means that the state holds a value and that this value is not null. refreshBody()
    // needs it to tell a conversation missing from the list from a list that has not arrived.
    const bool loaded = state.value.has_value() && *state.value;
    const ConversationListPtr data = list->current();
    const ConversationSummary *s = data ? data->byId(_in.id) : nullptr;
    const Conversation *joinable = nullptr;
    if (data) {
        for (const Conversation &c : data->joinable) {
            // The pointer leads into `data`, which is held until the end of this call.
            if (c.id == _in.id) joinable = &c;
        }
    }
    const ConversationContext context = buildContext(s);
    // The parts are told only when the context differs, so a provider that reports without a
    // relevant change costs one comparison. The composer is missing in an archived conversation
    // and the thread panel while none is open, hence the tests.
    if (!(context == _context)) {
        _context = context;
        _list->setContext(_context.body());
        _typing->setMembers(_context.members);
        if (_composer) _composer->state().setMembers(composerMembers(_context.members));
        if (_threadPanel) _threadPanel->setContext(_context);
    }
    refreshHeader(s, joinable);
    refreshBody(s, joinable, loaded);
    // A composer is replaced only when the right to write changes, so ordinary refreshes leave
    // alone what the user is typing. The separate _composerBuilt flag is needed because a null
    // _composer is also the normal state of an archived conversation.
    if (_canWrite != _context.canWrite || !_composerBuilt) buildComposer(_context.canWrite);
    // The header's title and actions and a rebuilt composer join the Tab order at its end: the
    // order goes as the screen does: header, the banner over the messages, messages, composer.
    const QString order = QStringLiteral("%1|%2|%3").arg(_actionsKey).arg(quintptr(_title)).arg(quintptr(_composer));
    // The key joins the actions key with the addresses of the title and the composer. While these
    // stay the same the Tab order is left as it is, however often refresh() runs.
    if (order != _focusOrderKey) {
        _focusOrderKey = order;
        orderFocusChain({_bar, _awaiting, _timelineArea, _composer});
    }
    relayoutPanels();
    scheduleMarkRead();
}

// Handles three cases: a known conversation gets the title button and the actions, a joinable
// channel gets its name as plain text, and an unknown one an empty title and no actions.
void ConversationView::refreshHeader(const ConversationSummary *s, const Conversation *joinable) {
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &t = formats.l10n();
    QString title;
    if (s) {
        title = summaryTitle(formats, *s, _context.members, _context.myId);
    } else if (joinable) {
        title = t.conversationsChannelName(
            isolatedName(joinable->name.value_or(QString()), t.conversationsUnnamedChannel()));
    }
    // Known: the title is a button opening the details; else plain text.
    if (auto *label = _bar->findChild<QLabel *>(QStringLiteral("shell-app-bar-title"))) {
        // Names are typed by users. Plain text keeps a name that contains tags from being drawn as
        // rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(s ? QString() : title);
        label->setVisible(!s);
        // The button is made once, at the first summary. After that it is hidden or shown and
        // given new texts, so its place in the bar and in the Tab order stays.
        if (s && !_title) {
            auto *row = qobject_cast<QHBoxLayout *>(label->parentWidget()->layout());
            QPointer<ConversationView> self(this);
            _title = new channels::ConversationTitleButton(
                title, s->conversation.description,
                s->conversation.isDm() ? t.conversationsDetailsTitleDm() : t.conversationsDetailsTitle(),
                [self] {
                    if (self) self->openDetails(DetailsSection::about);
                },
                label->parentWidget());
            // Goes directly after the label, which is hidden while the button shows, and takes the
            // free width with a stretch of 1.
            if (row) row->insertWidget(row->indexOf(label) + 1, _title, 1);
        }
        if (_title) {
            _title->setVisible(s != nullptr);
            if (s) {
                _title->setTitle(title, s->conversation.description);
                _title->setToolTip(s->conversation.isDm() ? t.conversationsDetailsTitleDm() : t.conversationsDetailsTitle());
            }
        }
    }
    // The actions only change with what decides them.
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    // The parts are: known, known and a channel, organisation present. With an organisation, a
    // channel the list does not know yet has 0|0|1 and becomes 1|1|1 once it arrives, which builds
    // the buttons; a direct message has 1|0|1.
    const QString key = QStringLiteral("%1|%2|%3").arg(s != nullptr).arg(s && !s->conversation.isDm()).arg(orgId.has_value());
    if (key != _actionsKey) {
        _actionsKey = key;
        // Deletion waits for the event loop, since a button may still be handling its own click.
        // The pointers below are cleared at once, so the rest of this call cannot touch an old
        // button.
        for (QWidget *w : _actions) w->deleteLater();
        _actions.clear();
        _pins = nullptr;
        _notify = nullptr;
        _catchUp = nullptr;
        if (s) {
            QPointer<ConversationView> self(this);
            if (!s->conversation.isDm()) {
                _actions.append(new channels::ConversationMembersButton(_container, _in.id, [self] {
                    if (self) self->openDetails(DetailsSection::members);
                }, _bar));
                _catchUp = new agents::AgentRequestButton(_container, _in.id, _bar);
                _actions.append(_catchUp);
            }
            // Without a call starter there is no call button. The starter is moved into whichever
            // button is made, so it must not be used after this block.
            if (ConversationCallStarter start = _container.read(conversationCallStarterProvider)) {
                if (s->conversation.isDm()) {
                    _actions.append(new ConversationCallButton(std::move(start), _in.id, _bar));
                } else {
                    _actions.append(new ConversationCallButton(_container, std::move(start), _in.id, _bar));
                }
            }
            if (orgId) _actions.append(new ConversationSearchButton(*orgId, _in.id, _in.go, _bar));
            _pins = new PinnedMessagesButton(_container, _in.id, [self] {
                if (!self) return;
                // Works as a toggle only where the pinned messages are shown beside the chat. In a
                // narrow window they are on a page of their own, so a click there always opens.
                if (self->_section == DetailsSection::pinned && self->_wide) {
                    self->closeDetails();
                } else {
                    self->openDetails(DetailsSection::pinned);
                }
            }, _bar);
            _actions.append(_pins);
            _notify = new NotifyLevelButton(_container, *s, _bar);
            _actions.append(_notify);
            for (QWidget *w : _actions) _bar->addAction(w);
        }
    }
    // The summary, the archived state and the project link are not part of the actions key. They
    // are therefore passed to the existing buttons on each refresh instead of causing a rebuild.
    if (_notify && s) _notify->setSummary(*s);
    if (_catchUp && s)
        _catchUp->setEligible(!s->conversation.isDm() && !s->conversation.isArchived &&
                              _container.read(channels::channelHasProjectProvider(_in.id)));
    // _wide still has the value of the last layout here. relayoutPanels(), which refresh() calls
    // afterwards, sets the mark again for the new width.
    if (_pins) _pins->setActive(_wide && _section == DetailsSection::pinned);
}

// Chooses the page of the body. One of the other pages shows only when the list has loaded and
// does not contain the conversation; while it is loading the timeline stays, so nobody is told too
// early that the conversation is unavailable.
void ConversationView::refreshBody(const ConversationSummary *s, const Conversation *joinable, bool listLoaded) {
    if (listLoaded && !s) {
        std::shared_ptr<ConversationExits> exits = _container.read(conversationExitsProvider);
        // Asked before `joinable`, so a conversation marked as gone shows the empty page even when
        // the list offers it for joining.
        if (exits && exits->isGone(_in.id)) {
            _bodyStack->setCurrentWidget(_emptyArea);
        } else if (joinable) {
            // The bar is kept while it is for the same channel, so a refresh does not replace it
            // while the user is about to press it.
            if (!_notJoined || _notJoinedId != joinable->id) {
                if (_notJoined) _notJoined->deleteLater();
                _notJoined = new NotJoinedBar(_container, *joinable, _bodyStack);
                _notJoinedId = joinable->id;
                _bodyStack->addWidget(_notJoined);
            }
            _bodyStack->setCurrentWidget(_notJoined);
        } else {
            _bodyStack->setCurrentWidget(_unavailable);
        }
        return;
    }
    _bodyStack->setCurrentWidget(_timelineArea);
}

// Replaces whatever stands at the foot of the timeline with a composer, or with the archived
// notice when writing is not allowed. At most one of _composer and _archived is set afterwards.
// The two flags are set first, so that refresh() sees the work as done.
void ConversationView::buildComposer(bool canWrite) {
    _composerBuilt = true;
    _canWrite = canWrite;
    if (_composer) {
        _composer->deleteLater();
        _composer = nullptr;
    }
    if (_archived) {
        _archived->deleteLater();
        _archived = nullptr;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    if (!canWrite) {
        _archived = archivedNotice(_timelineArea);
        _timelineColumn->addWidget(_archived);
        return;
    }
    QPointer<ConversationView> self(this);
    ProviderContainer *c = &_container;
    const QString id = _in.id;
    auto host = std::make_unique<ConversationComposerHost>(
        _container, id,
        [c, id]() -> std::shared_ptr<messages::RoomTimelineController> {
            // Looks the controller up at each use, so a composer that is already open sends
            // through the new one after a rebuild.
            return c->read(messages::conversationControllerProvider(id));
        },
        this, [self] {
            if (self) self->composerUsed();
        });
    ConversationComposerInputs in;
    in.conversationId = id;
    in.members = _context.members;
    in.myId = _context.myId;
    in.hint = t.messagesComposerHint();
    _composer = buildConversationComposer(_container, in, std::move(host), _timelineArea);
    // Sending waits for the room's rows. If they are not there yet, refreshTimeline() enables the
    // composer when they come.
    _composer->setComposerEnabled(controller()->state().value.has_value());
    // Focus entering the field counts as using the conversation.
    _composer->field()->installEventFilter(this);
    _timelineColumn->addWidget(_composer);
    traceComposer(_composer, QStringLiteral("main"));
}

bool ConversationView::composerEnabled() const { return _composer && _composer->state().config().enabled; }

bool ConversationView::eventFilter(QObject *watched, QEvent *event) {
    // Comparing with the current field leaves out an old composer's field that still awaits
    // deletion. The event is only observed: the base class result is returned and the field gets
    // its focus as usual.
    if (_composer && watched == _composer->field() && event->type() == QEvent::FocusIn) composerUsed();
    return QWidget::eventFilter(watched, event);
}

// Shows the list, the error or the loading page by the state of the current controller, and asks
// for a read mark when the newest message is another one.
void ConversationView::refreshTimeline() {
    auto ctl = controller();
    // The controller is rebuilt when the organisation's database is (a storage move, a new
    // sign-in): the list shows the new one's rows at once, not the old one's.
    _list->setController(ctl);
    const auto &value = ctl->state();
    // Rows come before an error: while the state holds a value the messages stay on screen, even
    // if an error is set as well.
    if (value.value) {
        _timelineStack->setCurrentWidget(_list);
        if (_composer) _composer->setComposerEnabled(true);
        const std::optional<Message> newest = value.value->timeline.newest();
        const std::optional<QString> newestId = newest ? std::optional<QString>(newest->id) : std::nullopt;
        // Compares the newest message only. If m5 to m9 are shown and m1 to m4 are loaded above
        // them, the newest is still m9 and no mark is asked for; when m10 arrives, one is.
        if (newestId != _newestId) {
            _newestId = newestId;
            scheduleMarkRead();
        }
    } else if (value.hasError()) {
        // An error view is made for one error, so a new failure needs a new view. The old one
        // leaves the stack at once, because its deletion comes later.
        if (_error) {
            _timelineStack->removeWidget(_error);
            _error->deleteLater();
        }
        ProviderContainer *c = &_container;
        const QString id = _in.id;
        // Trying again invalidates the provider, which builds a new controller; the listener on
        // that provider then brings refreshTimeline() back here.
        _error = new ErrorView(value.error, [c, id] { c->invalidate(messages::conversationControllerProvider(id)); },
                               _timelineStack);
        _timelineStack->addWidget(_error);
        _timelineStack->setCurrentWidget(_error);
    } else {
        _timelineStack->setCurrentWidget(_loading);
    }
}

// --- widths and side panels -----------------------------------------------------------------

double ConversationView::availableWidth() const { return _widthOverride.value_or(width()); }

// Lays out as if the view had this width, and goes back to the real one when given no value. The
// open frames get the same value, so that they and the view work from one width.
void ConversationView::setWidthOverride(std::optional<double> width) {
    _widthOverride = width;
    if (_threadFrame) _threadFrame->setWindowWidthOverride(width);
    if (_detailsFrame) _detailsFrame->setWindowWidthOverride(width);
    relayoutPanels();
}

void ConversationView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [this] { relayoutPanels(); });
}

void ConversationView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // maybeMarkRead() does nothing while the view is hidden, so messages that came in the meantime
    // need a new try once it shows.
    scheduleMarkRead();
}

void ConversationView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Left for another screen (not a minimised window): a long history is given back, and the
    // conversation comes back at its newest messages.
    if (!event->spontaneous() && _list) _list->releaseRows();
}

// Says whether the user is in the thread, in the side panel or on its page. A panel that still
// waits to take the focus counts too; otherwise a second change of width, before its composer
// exists, would lose the user's place.
bool ConversationView::focusIsInThread() const {
    const QWidget *focused = QApplication::focusWidget();
    if (focused && ((_threadFrame && _threadFrame->isAncestorOf(focused)) ||
                    (_threadScreen && _threadScreen->isAncestorOf(focused))))
        return true;
    // Moved between page and panel just now, its composer not made yet.
    return (_threadPanel && _threadPanel->focusPending()) || (_threadScreen && _threadScreen->focusPending());
}

// Makes the panels match _thread, _section and the width, and can be repeated without harm: what
// already fits is kept. A thread takes precedence over details, so at most one side panel shows.
// Where the focus is must be read before anything is hidden, because hiding a widget takes the
// focus from it.
void ConversationView::relayoutPanels() {
    const double available = availableWidth();
    _wide = available >= kWide;
    const bool showThread = _wide && _thread.has_value();
    const bool showDetails = _wide && !_thread && _section.has_value();
    QPointer<ConversationView> self(this);
    // Someone typing in the thread keeps typing in it when it moves between panel and page.
    const bool focusInThread = focusIsInThread();

    // Shown wide, a thread is the side panel's: a narrower window then only hides it, unless
    // the user is typing in it: then it goes on its page, their reply and the focus with it.
    if (showThread) _thread->onPage = false;
    // The test of onPage makes the move happen once per narrowing. With the focus elsewhere,
    // onPage stays false, the frame is only hidden, and widening the window shows the same panel
    // again.
    if (!_wide && _thread && !_thread->onPage && focusInThread) {
        _thread->onPage = true;
        _thread->focus = true;
    }
    // Details open beside the chat in a window grown too narrow for them go on on their page.
    if (!_wide && _section && _detailsFrame && _detailsFrame->isVisible() && !_thread) {
        const DetailsSection section = *_section;
        // Cleared at once, so the next resize step does not queue a second opening. The opening
        // itself waits a turn, because in a narrow window it changes the route and this call may
        // be inside a resize event.
        _section.reset();
        QTimer::singleShot(0, this, [self, section] {
            if (self) self->openDetails(section);
        });
    }
    // The thread panel: built for its root, kept hidden while narrow unless the thread is on its
    // page, where no second panel of it waits.
    // A thread moving between panel and page takes its reply with it: what was typed is saved
    // before the other's composer reads it back.
    const bool threadMoves = (_threadFrame && _thread && _thread->onPage) || (_threadScreen && showThread);
    if (threadMoves) composer::DraftSaves::instance().flushAll();
    // A panel belongs to one root. It goes when the thread is closed, has moved to its page or is
    // a different one; otherwise it is kept, with its composer.
    if (_threadFrame && (!_thread || _thread->onPage || !_threadPanel || _threadPanel->rootId() != _thread->root)) {
        // The frame is hidden at once and deleted later, since a control inside it may have
        // started this call. Clearing the pointers lets the next step build a new panel in the
        // same run.
        _threadFrame->hide();
        _threadFrame->deleteLater();
        _threadFrame = nullptr;
        _threadPanel = nullptr;
    }
    if (showThread && !_threadFrame) {
        ThreadPanelInputs in;
        in.conversationId = _in.id;
        in.rootId = _thread->root;
        in.context = _context;
        in.message = _thread->message;
        in.focusOnOpen = _thread->focus || focusInThread;
        // The wish for focus is used up here, so a panel built again later does not pull the focus
        // away from the main composer.
        _thread->focus = false;
        in.viewId = _in.viewId;
        in.close = [self] {
            if (self) self->closeSidePanel(self->_threadFrame, [self] { self->closeThread(); });
        };
        in.jump = [self](const QString &id) {
            if (self) self->goTo(id);
        };
        _threadPanel = new ThreadPanel(_container, in, this);
        _threadFrame = new SidePanelFrame(_container, available, _threadPanel, this);
        _threadFrame->setWindowWidthOverride(_widthOverride);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), _threadFrame);
        // Escape works only while the focus is inside the frame, so pressing it in the main
        // composer does not close the panel.
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [self] {
            if (self) self->closeSidePanel(self->_threadFrame, [self] { self->closeThread(); });
        });
        _row->addWidget(_threadFrame);
    }
    if (_threadFrame) {
        _threadFrame->setAvailableWidth(available);
        // In a narrow window the frame stays alive but hidden, which spares building the thread
        // anew when the window widens.
        _threadFrame->setVisible(showThread);
    }

    // The frame carries its section as a property, and another section means a new frame.
    // showDetails is tested first: when it is true _section has a value, so reading it is allowed.
    if (_detailsFrame && (!showDetails || _detailsFrame->property("section").toInt() != int(*_section))) {
        _detailsFrame->hide();
        _detailsFrame->deleteLater();
        _detailsFrame = nullptr;
        _detailsPanel = nullptr;
    }
    if (showDetails && !_detailsFrame) {
        _detailsPanel = new channels::ConversationDetailsPanel(
            _container, _in.id, *_section,
            [self] {
                if (self) self->closeSidePanel(self->_detailsFrame, [self] { self->closeDetails(); });
            },
            [self](DetailsSection s) {
                // A switch of section from inside the panel replaces that panel while its own
                // callback is running, which is why the frame above is removed with deleteLater().
                if (self) self->openDetails(s);
            },
            [self](const QString &id) {
                if (self) self->goTo(id);
            },
            this);
        _detailsFrame = new SidePanelFrame(_container, available, _detailsPanel, this);
        // Without this property the next layout would read 0 for the section and could rebuild the
        // panel each time.
        _detailsFrame->setProperty("section", int(*_section));
        _detailsFrame->setWindowWidthOverride(_widthOverride);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), _detailsFrame);
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [self] {
            if (self) self->closeSidePanel(self->_detailsFrame, [self] { self->closeDetails(); });
        });
        _row->addWidget(_detailsFrame);
    }
    if (_detailsFrame) _detailsFrame->setAvailableWidth(available);
    if (_pins) _pins->setActive(showDetails && _section == DetailsSection::pinned);
    placeThreadPage(focusInThread);
}

// A thread opened while narrow: a page of its own over the whole conversation, following its
// size. Widened, the side panel shows the thread instead.
void ConversationView::placeThreadPage(bool takeFocus) {
    const bool onPage = !_wide && _thread && _thread->onPage;
    // The order of the tests matters: onPage implies that _thread has a value, so the root is
    // compared only when there is one.
    if (_threadScreen && (!onPage || _threadScreen->rootId() != _thread->root)) {
        _threadScreen->hide();
        _threadScreen->deleteLater();  // may be running its own back control
        _threadScreen = nullptr;
    }
    if (onPage && !_threadScreen) {
        QPointer<ConversationView> self(this);
        ThreadPanelInputs in;
        in.conversationId = _in.id;
        in.rootId = _thread->root;
        in.context = _context;
        in.message = _thread->message;
        // Opened by the user just now, as in the side panel: its composer takes what is typed next.
        in.focusOnOpen = _thread->focus || takeFocus;
        _thread->focus = false;
        in.viewId = _in.viewId;
        in.jump = [self](const QString &id) {
            if (!self) return;
            // The page covers the messages, so it has to close before the jump or the target would
            // stay hidden under it. The side panel's jump leaves the thread open, as both are in
            // view there.
            self->closeThread();
            self->goTo(id);
        };
        _threadScreen = new ThreadScreen(_container, in, [self] { if (self) self->closeThread(); }, this);
        // No layout manages the page. Its size is set by hand here and again at the end of each
        // call, and raise() keeps it above widgets added to the view later.
        _threadScreen->setGeometry(rect());
        // The conversation under the page is hidden, not only drawn over: its composer can take
        // no line meant for the thread, and a reader finds only the page.
        QPointer<ThreadPanel> page(_threadScreen);
        CoverOptions cover;
        cover.covered = [self] { return self ? QList<QWidget *>{self->_main} : QList<QWidget *>{}; };
        // The page may be gone or have no composer yet when this is asked, and then there is no
        // widget to name.
        cover.focus = [page]() -> QWidget * { return page && page->composer() ? page->composer()->field() : nullptr; };
        makeCover(_threadScreen, std::move(cover));
        // Escape closes the page as it closes the side panel.
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), _threadScreen);
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [self] {
            if (self) self->closeThread();
        });
        _threadScreen->show();
    }
    if (_threadScreen) {
        _threadScreen->setGeometry(rect());
        _threadScreen->raise();
    }
}

// Where the focus is must be found out before `close` runs, since closing hides the panel and Qt
// then moves the focus. The main composer takes it only if it was inside the panel, so closing
// with the mouse while typing elsewhere does not disturb the user.
void ConversationView::closeSidePanel(QWidget *panel, const std::function<void()> &close) {
    QWidget *focused = QApplication::focusWidget();
    const bool inside = panel && focused && panel->isAncestorOf(focused);
    close();
    if (inside && _composer) _composer->focusField();
}

// Replaces any open thread and closes the details, since the two share one place. Whether it goes
// on a page or in the panel follows the width of the last layout.
void ConversationView::openThread(const QString &rootId, std::optional<QString> messageId) {
    _thread = OpenThread{rootId, messageId};
    _thread->onPage = !_wide;
    _section.reset();
    relayoutPanels();
    // A panel already open for the same root is kept by relayoutPanels() and would still point at
    // the earlier message, so the new one is handed over explicitly.
    if (ThreadPanel *shown = _wide ? _threadPanel : _threadScreen) shown->setMessage(messageId);
}

// Takes down what is open, so that reopen() can restore it in a view built anew. A thread's focus
// is kept as well, which lets its new composer take over the typing.
ConversationView::OpenPanels ConversationView::openPanels() const {
    OpenPanels open;
    if (_thread) {
        open.thread = _thread->root;
        open.message = _thread->message;
        open.threadFocused = focusIsInThread();
        // Built anew too narrow for the panel, a thread the user is in stays in sight on its page.
        open.threadOnPage = _thread->onPage || open.threadFocused;
    }
    open.section = _section;
    return open;
}

// The saved page state matters only in a narrow window; in a wide one relayoutPanels() clears it
// and uses the side panel. A section restored while narrow stays unseen until the window is wide
// enough.
void ConversationView::reopen(const OpenPanels &panels) {
    if (panels.thread) {
        _thread = OpenThread{*panels.thread, panels.message, panels.threadFocused, panels.threadOnPage};
        _section.reset();
    } else {
        _section = panels.section;
    }
    relayoutPanels();
}

void ConversationView::closeThread() {
    _thread.reset();
    relayoutPanels();
}

void ConversationView::closeDetails() {
    _section.reset();
    relayoutPanels();
}

// A wide window shows the section beside the chat and drops an open thread; a narrow one goes to
// the details route instead, which needs the navigation function. The about section is the route's
// default, so it is passed without a name.
void ConversationView::openDetails(DetailsSection section) {
    if (_wide) {
        _section = section;
        _thread.reset();
        relayoutPanels();
        return;
    }
    if (!_in.go) return;
    const ConversationSummary *s = summary();
    const bool dm = s && s->conversation.isDm();
    _in.go(Routes::conversationDetails(_in.id, dm,
                                       section == DetailsSection::about ? std::nullopt
                                                                        : std::optional(detailsSectionName(section))));
}

void ConversationView::maybeOpenDetails(const std::optional<QString> &value) {
    if (!value) return;
    const std::optional<DetailsSection> section = tryParseDetailsSection(*value);
    // An unknown section name is ignored and not remembered. A known one acts once, so a route set
    // again with the same value does not reopen details the user has closed.
    if (!section || value == _lastRouteDetails) return;
    _lastRouteDetails = value;
    QPointer<ConversationView> self(this);
    const DetailsSection s = *section;
    QTimer::singleShot(0, this, [self, s] {
        if (self) self->openDetails(s);
    });
}

void ConversationView::setRoute(std::optional<QString> message, std::optional<QString> details) {
    if (message && message->isEmpty()) message.reset();
    maybeJump(message);
    maybeOpenDetails(details);
}

// --- jumps ----------------------------------------------------------------------------------

void ConversationView::maybeJump(const std::optional<QString> &id) {
    // A route's message is jumped to once. Setting the same route again leaves the user where they
    // have scrolled to, while goTo() has no such test and can repeat a jump.
    if (!id || id->isEmpty() || id == _lastRouteMessage) return;
    _lastRouteMessage = id;
    QPointer<ConversationView> self(this);
    const QString target = *id;
    QTimer::singleShot(0, this, [self, target] {
        if (self) self->jump(target);
    });
}

void ConversationView::goTo(const QString &messageId) { jump(messageId); }

// Asks the controller for the message and acts on the answer later. The latest jump wins, whatever
// order the answers come in.
void ConversationView::jump(const QString &id) {
    const int mine = ++_jumpRequest;
    auto request = std::make_shared<int>(mine);
    QPointer<ConversationView> self(this);
    // The request counter is read again when the answer comes.
    auto current = [self]() { return self ? self->_jumpRequest : -1; };
    auto apply = [self, id, mine, current](const MessageReveal &reveal) {
        // If jump 3 is still waiting when jump 4 starts, the counter reads 4, so the answer to
        // jump 3 is dropped and cannot move the list away from the newer target.
        if (!self || current() != mine) return;
        switch (reveal.outcome) {
            case MessageRevealOutcome::shown:
                self->_list->scrollToMessage(id);
                break;
            case MessageRevealOutcome::inThread:
                // The message is a reply that is not in the main timeline, so its thread opens
                // with this message as the one to go to.
                if (reveal.thread) self->openThread(*reveal.thread, id);
                break;
            case MessageRevealOutcome::needsConnection:
            case MessageRevealOutcome::notFound:
                showRevealProblem(self, reveal);
                break;
        }
    };
    runJump(self, controller(), id, request, mine, apply);
}

// --- read marks -----------------------------------------------------------------------------

void ConversationView::scheduleMarkRead() {
    // Several causes in one turn, such as a refresh together with a new message, lead to a single
    // attempt, made on the next turn when the layout of this one is done.
    if (_markScheduled) return;
    _markScheduled = true;
    QPointer<ConversationView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Cleared before the attempt, so that a request made during it is queued and not lost.
        self->_markScheduled = false;
        self->maybeMarkRead();
    });
}

bool ConversationView::countsUnread() const {
    const ConversationSummary *s = summary();
    return s && (s->unreadCount >= 1 || s->mentionCount >= 1);
}

// True when more than one screen of messages lies below the visible part. With a maximum of 3000
// and a viewport of 600, a position of 2300 leaves 700 and counts as history; 2400 leaves exactly
// 600 and does not. A list pinned to the bottom never counts.
bool ConversationView::readingHistory() const {
    const timeline::TimelineView *list = _list ? _list->view() : nullptr;
    return list && !list->isPinnedToBottom() &&
           list->scrollMaximum() - list->scrollValue() > list->viewport()->height();
}

// Marks the room as read only if the window is being looked at, the view is visible, the user is
// present and is not up in the history, and the rows have loaded. `again` stands for a sign of
// use, such as coming back or typing; it forces the mark only while the list still counts
// something unread.
void ConversationView::maybeMarkRead(bool again) {
    if (!_focus || !_focus->isLooking() || !isVisible() || !_presence.present() || readingHistory()) return;
    auto ctl = controller();
    if (!ctl->state().value) return;
    const bool force = again && countsUnread();
    // Both counters count attempts, raised before the call whose result is not awaited, so they
    // say nothing about success.
    ++_markReads;
    if (force) ++_forcedMarkReads;
    auto marking = ctl->markRead(force);
    Q_UNUSED(marking);
}

void ConversationView::onFocusChanged() {
    const bool looking = _focus->isLooking();
    // Only the change from not looking to looking is a return. A second notice while still looking
    // gives false, and leaving gives false too, where maybeMarkRead() then stops at its first
    // tests.
    const bool again = looking && !_wasLooking;
    _wasLooking = looking;
    maybeMarkRead(again);
}

// Reached when the focus enters the composer's field and through the function given to the
// composer's host.
void ConversationView::composerUsed() { maybeMarkRead(true); }

// --- dropped files --------------------------------------------------------------------------

bool ConversationView::acceptsDrops() const {
    // Files are taken only while the timeline page shows and there is a composer, so an archived
    // conversation or a channel not joined yet refuses them.
    return _bodyStack->currentWidget() == _timelineArea && _composer && _composer->acceptsFiles();
}

}  // namespace vantery
