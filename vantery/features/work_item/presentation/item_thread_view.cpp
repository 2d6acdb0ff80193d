/*
 * Shows the comments under one work item and, for those who may comment, a composer below them.
 * Source changes, kept comments and feedback events all lead to onData, which merges them, works
 * out what differs from the rows on display and hands the message list a new state. Writes go the
 * other way, from the composer host or a row's actions into the local repository. Much of this
 * finishes later than the call that began it, so callbacks and coroutines hold a QPointer or the
 * shared _alive flag and test it before they touch the view.
 */
#include "vantery/features/work_item/presentation/item_thread_view.h"

#include <algorithm>

#include <QtCore/QJsonArray>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/message_timeline.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/domain/agent_mentions.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/application/timeline/conversation_controllers.h"
#include "vantery/features/messages/application/timeline/thread_read_marker.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"
#include "vantery/features/work_item/application/item_thread.h"
#include "vantery/features/work_item/presentation/item_feedback_panel.h"
#include "vantery/features/work_item/presentation/item_thread_feedback.h"
#include "vantery/features/work_item/presentation/work_chat_dialogs.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// The text is a function of the localizations, so the error is not tied to a language when it is
// made.
std::exception_ptr threadError(QString code, LocalizedText text) {
    return std::make_exception_ptr(AppException(std::nullopt, std::move(text), false, std::move(code)));
}

// Runs a task whose result nobody needs and turns its failure into a toast. The task is taken by
// value so that it lives in this coroutine's frame, and if the widget is gone by the time it
// fails, the error ends here.
QCoro::Task<void> watched(QCoro::Task<void> task, QPointer<QWidget> context) {
    try {
        co_await std::move(task);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

QCoro::Task<void> sendComment(std::shared_ptr<messages::LocalMessageRepository> repo, QString conversationId,
                              MessageDraft draft, QString id) {
    // Throws rather than returns, because a normal return would read as a stored comment.
    if (!repo) throw local_db::KeptWriteWaits();
    auto sending = repo->send(conversationId, draft, id);
    co_await std::move(sending);
}

// Stores a comment, or keeps the one the full disk refuses (its row not sent, tried again until
// stored); a failure is told on `toastHost`.
QCoro::Task<void> storeKept(ProviderContainer &container, std::shared_ptr<messages::LocalMessageRepository> repo,
                            KeptItemComments::Kept comment, QPointer<QWidget> toastHost) {
    // Copied out before the comment is moved into storeCommentOrKeep. Each later try needs them,
    // and using the same id each time keeps a retry from becoming a second comment.
    const QString id = comment.shown.id;
    const QString conversationId = comment.conversationId;
    const MessageDraft draft = comment.draft;
    // Each try reads the organisation's store anew: a kept one outlives the session it was written in.
    messages::LocalRepositoryReader current =
        repo ? messages::currentRepositoryOf(&container, repo->orgId()) : messages::LocalRepositoryReader([] {
            return std::shared_ptr<messages::LocalMessageRepository>();
        });
    auto storing = storeCommentOrKeep(
        container.read(local_db::diskFullWritesProvider), repo ? repo->orgId() : QString(),
        container.read(keptItemCommentsProvider), std::move(comment),
        [current, conversationId, draft, id] { return sendComment(current(), conversationId, draft, id); });
    try {
        co_await std::move(storing);
    } catch (...) {
        logSafe(QStringLiteral("work: a comment not stored"), std::current_exception());
        // The host may have been destroyed during the wait, in which case the log entry is all
        // that remains of the failure.
        if (toastHost) showErrorToast(toastHost, std::current_exception());
    }
}

// Sends and edits of the item's comments: replies to the item in the project's channel, stored
// locally first and queued.
class ItemThreadComposerHost final : public composer::ComposerHost {
public:
    // The comments come as a function, not as a list, so edits and quotes look in what the thread
    // holds at that moment.
    ItemThreadComposerHost(ProviderContainer &container, std::shared_ptr<messages::LocalMessageRepository> repo,
                           QString itemId, QString conversationId, QString myId,
                           std::function<QList<Message>()> comments)
        : _container(container),
          _repo(std::move(repo)),
          _itemId(std::move(itemId)),
          _conversationId(std::move(conversationId)),
          _myId(std::move(myId)),
          _comments(std::move(comments)) {}

    // False refuses the comment: there is no store, or the trimmed body is over the limit. True
    // means only that the host has taken it, since storing goes on after the return. A comment
    // with no text, GIF or attachment also gives true, and nothing is stored.
    bool send(composer::ComposerSend m) override {
        if (!_repo) return false;
        const QString body = m.body.trimmed();
        if (body.size() > messages::RoomTimelineController::kMaxLength) return false;
        MessageDraft draft;
        draft.body = body;
        // The work item's own id serves as the parent, which is what makes the message a comment
        // in this thread rather than a plain message in the channel.
        draft.parentId = _itemId;
        draft.replyToId = m.replyToId;
        draft.mentions = m.mentions;
        if (m.linkPreviews)
            draft.linkPreviews = std::make_shared<const QJsonArray>(QJsonArray::fromStringList(*m.linkPreviews));
        const bool photos = m.photos && !m.photos->isEmpty();
        // A GIF is used only when there is neither a file nor photos. Further down, photos win
        // over a file when both are set.
        if (!m.file && !photos) draft.gif = m.gif;
        if (!photos && !draft.hasContent() && !m.file) return true;
        // Made before anything is stored, so that the row on screen, the stored message and each
        // retry share one id.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (photos || m.file) {
            auto sending = photos ? _repo->sendWithPhotos(_conversationId, draft, id, *m.photos)
                                  : _repo->sendWithAttachment(_conversationId, draft, *m.file, id, m.image);
            auto running = logFailure(std::move(sending));
            Q_UNUSED(running);
            return true;
        }
        // A comment the full disk refused is kept and tried again until stored; its row says it
        // is not sent, and the toast why.
        KeptItemComments::Kept comment;
        // shown is the row displayed while the comment is not stored, and draft is what gets sent,
        // so both must carry the same body, parent, reply and GIF.
        comment.shown.id = id;
        comment.shown.conversationId = _conversationId;
        comment.shown.senderId = _myId;
        const QDateTime now = _container.read(clockProvider)().toUTC();
        comment.shown.createdAt = now;
        // The clock is read in milliseconds and scaled, so the last three digits are 0: 1,500 ms
        // becomes 1,500,000.
        comment.shown.createdAtMicros = now.toMSecsSinceEpoch() * 1000;
        comment.shown.body = body;
        comment.shown.parentId = _itemId;
        comment.shown.replyToId = m.replyToId;
        if (!m.mentions.isEmpty()) comment.shown.mentionedUserIds = m.mentions;
        comment.shown.gif = draft.gif;
        comment.conversationId = _conversationId;
        comment.draft = draft;
        auto kept = storeKept(_container, _repo, std::move(comment), _toastHost);
        Q_UNUSED(kept);
        return true;
    }

    QCoro::Task<void> edit(QString messageId, QString body, QStringList mentions,
                           std::optional<QStringList> linkPreviews) override {
        // Everything needed after the wait is copied into the coroutine's frame first, since the
        // host can be destroyed while the edit is being stored. No member is used below the
        // co_await.
        std::shared_ptr<messages::LocalMessageRepository> repo = _repo;
        std::optional<Message> comment;
        for (const Message &m : _comments()) {
            if (m.id == messageId) comment = m;
        }
        if (!repo || !comment) co_return;
        const QString text = body.trimmed();
        // Throws inside the coroutine, so the error comes out when the task is awaited, not from
        // the call to edit itself.
        ItemThreadView::checkEdit(text, comment->code.has_value() || comment->fileId.has_value());
        // Kept when the full disk refuses it, as the comment itself was.
        messages::LocalRepositoryReader later = messages::currentRepositoryOf(&_container, repo->orgId());
        auto editing = messages::storeEditOrKeep(
            _container.read(local_db::diskFullWritesProvider), local_db::KeptOwner{_myId, repo->orgId()}, repo,
            messages::MessageEdit{messageId, text, comment->code, comment->codeLanguage, linkPreviews, mentions},
            std::move(later));
        // A kept edit changes nothing stored: the thread shows it on its row at once.
        const std::function<void()> shown = _keptShown;
        try {
            co_await std::move(editing);
        } catch (...) {
            // Refreshes the row on any failure and then passes the error on, so the caller still
            // learns that the edit was not stored.
            if (shown) shown();
            throw;
        }
    }

    std::optional<Message> lookupMessage(const QString &id) const override {
        for (const Message &m : _comments()) {
            if (m.id == id) return m;
        }
        return std::nullopt;
    }
    QList<composer::ComposerAgent> personalAgents() const override {
        QList<composer::ComposerAgent> out;
        for (const OrgApp &app : _container.read(appsProvider).apps) {
            // Deleted agents are left out, while disabled ones stay in the list with their flag
            // set.
            if (app.kind != AppKind::agent || app.mode != AgentMode::personal || app.deletedAt) continue;
            out.append(
                composer::ComposerAgent{app.id, app.name, app.avatarKey, app.ownerUserId, app.disabledAt.has_value()});
        }
        return out;
    }
    bool projectsOn() const override { return _container.read(projectsFeatureOnProvider); }
    std::optional<QString> channelProjectId() const override {
        const auto project = _container.read(channelProjectProvider(_conversationId));
        // Gives no project both when the channel has none and when its state is not there yet.
        if (!project || !project->state()) return std::nullopt;
        return project->state()->projectId;
    }
    QCoro::Task<composer::ComposerWorkKeys> suggestWorkKeys(WorkKeyQuery query,
                                                            std::optional<QString> projectId) override {
        const ItemThreadComposerHooks hooks = _container.read(itemThreadComposerProvider);
        return hooks.workKeys(&_container, std::move(query), std::move(projectId));
    }

    void setToastHost(QWidget *host) { _toastHost = host; }
    void setKeptShown(std::function<void()> shown) { _keptShown = std::move(shown); }

private:
    static QCoro::Task<void> logFailure(QCoro::Task<Message> sending) {
        try {
            co_await std::move(sending);
        } catch (...) {
            logSafe(QStringLiteral("work: a comment not stored"), std::current_exception());
        }
    }

    ProviderContainer &_container;
    std::shared_ptr<messages::LocalMessageRepository> _repo;
    QString _itemId;
    QString _conversationId;
    QString _myId;
    std::function<QList<Message>()> _comments;
    QPointer<QWidget> _toastHost;
    std::function<void()> _keptShown;
};

}  // namespace

// Has no default: reading it throws until hooks are bound. The view therefore reads it inside try
// blocks and goes on without a composer, a picker or tracing.
const Provider<ItemThreadComposerHooks> itemThreadComposerProvider(QStringLiteral("itemThreadComposerProvider"),
                                                                   [](Ref &) -> ItemThreadComposerHooks {
                                                                       throw std::logic_error(
                                                                           "work: no composer bound for item threads");
                                                                   });

// Expects text that is already trimmed. A length of exactly kMaxLength passes, counted in UTF-16
// units as QString does. Empty text is accepted only when code or a file remains to be shown.
void ItemThreadView::checkEdit(const QString &text, bool hasCodeOrFile) {
    if (text.size() > messages::RoomTimelineController::kMaxLength) {
        std::rethrow_exception(threadError(QStringLiteral("too_long"),
                                           [](const AppLocalizations &l) { return l.messagesErrorTooLong(); }));
    }
    if (text.isEmpty() && !hasCodeOrFile) {
        std::rethrow_exception(threadError(QStringLiteral("empty_edit"),
                                           [](const AppLocalizations &l) { return l.messagesErrorEmptyEdit(); }));
    }
}

// The order of construction matters. The list comes first because the composer section and the
// feedback part build on it, and _source comes after both, so callbacks that could fire earlier
// test _source before they call onData.
ItemThreadView::ItemThreadView(ProviderContainer &container, ItemThreadInputs inputs, QWidget *parent)
    : QWidget(parent), _container(container), _in(std::move(inputs)) {
    setObjectName(QStringLiteral("item-thread-") + _in.itemId);
    try {
        _repo = _container.read(messages::localMessageRepositoryProvider);
    } catch (...) {
        // No organisation's store here: the thread shows no comments and writes nothing.
        _repo = nullptr;
    }
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _older = new QPushButton(t.workChatThreadOlder(), this);
    _older->setObjectName(QStringLiteral("item-thread-older"));
    _older->setFlat(true);
    _older->hide();
    connect(_older, &QPushButton::clicked, this, &ItemThreadView::older);
    column->addWidget(_older, 0, Qt::AlignHCenter);

    _area = new QStackedWidget(this);
    _loading = new QWidget(_area);
    auto *spin = new QProgressBar(_loading);
    // A range from 0 to 0 makes Qt draw a busy indicator instead of a percentage.
    spin->setRange(0, 0);
    spin->setMaximumWidth(120);
    (new QVBoxLayout(_loading))->addWidget(spin, 0, Qt::AlignCenter);
    _area->addWidget(_loading);
    _empty = new QLabel(t.workChatThreadEmpty(), _area);
    _empty->setObjectName(QStringLiteral("item-thread-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    QPalette pal = _empty->palette();
    pal.setColor(QPalette::WindowText, AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant));
    _empty->setPalette(pal);
    _area->addWidget(_empty);

    // Each action below captures this pointer, because the list keeps the actions and the dialogs
    // they open can answer after the view is gone.
    QPointer<ItemThreadView> self(this);
    timeline::MessageActions actions;
    actions.onReact = [self](const Message &m, const QString &emoji) {
        if (self) self->toggleReaction(m, emoji);
    };
    actions.onPickReaction = [self](const Message &m) {
        if (!self) return;
        // Copied because the picker answers later, when the reference passed in may no longer be
        // valid.
        const Message message = m;
        try {
            const ItemThreadComposerHooks hooks = self->_container.read(itemThreadComposerProvider);
            hooks.pickReaction(self, self->_container, [self, message](std::optional<QString> pick) {
                if (self && pick) self->toggleReaction(message, *pick);
            });
        } catch (...) {
            logSafe(QStringLiteral("work: no emoji picker for an item thread"), std::current_exception());
        }
    };
    actions.onQuote = [self](const Message &m) {
        if (self && self->_composer) self->_composer->startReply(m);
    };
    actions.onEdit = [self](const Message &m) {
        if (self && self->_composer) self->_composer->startEdit(m);
    };
    actions.onType = [self](const QString &text) {
        if (self && self->_composer) self->_composer->typeFromTimeline(text);
    };
    actions.onEscape = [self] {
        if (self && self->_composer) self->_composer->focusField();
    };
    actions.onDelete = [self](const Message &m) {
        if (!self) return;
        // Captures nothing and takes view and message as parameters: a coroutine copies its
        // parameters into its frame, while captures die with the lambda object when this action
        // returns.
        auto asking = [](QPointer<ItemThreadView> view, Message message) -> QCoro::Task<void> {
            auto confirming = timeline::confirmDelete(view, message, view->_in.myId, false);
            const bool confirmed = co_await std::move(confirming);
            // Tested again after the dialog, since the view may have been closed while the
            // question was open.
            if (!confirmed || !view || !view->_repo) co_return;
            auto deleting = watched(view->_repo->deleteMessage(message.id), view.data());
            co_await std::move(deleting);
        };
        auto running = asking(self, m);
        Q_UNUSED(running);
    };
    // A reply goes to the project's channel, or becomes a work item of its own.
    actions.onShareToChannel = [self](const Message &m) {
        if (self) shareCommentToChannel(self, self->_container, m, self->_in.context.channelName);
    };
    actions.onCreateWorkItem = [self](const Message &m) {
        if (self) showCreateItemFromMessage(self, self->_container, m, self->_in.members, {});
    };
    MessageListContext context;
    context.canCreateWorkItem = true;
    context.viewerId = _in.myId;
    context.members = _in.members;
    context.canWrite = _in.canComment;
    context.inThread = true;
    context.workItemChannel = _in.context.channelName;
    context.offline = _container.read(connectivityProvider) == ConnectivityState::offline;
    _listContext = context;
    _list = new timeline::MessageList(&_container, nullptr, context, actions, _area);
    _list->setObjectName(QStringLiteral("item-thread-list"));
    auto *view = _list->view();
    _kept = _container.read(keptItemCommentsProvider);
    // A change that arrives before _source exists is skipped, and the onData call near the end of
    // the constructor picks it up.
    connect(_kept.get(), &KeptItemComments::changed, this, [self] {
        if (self && self->_source) self->onData();
    });
    connect(view, &timeline::TimelineView::retryRequested, this, [self](const QString &id) {
        if (!self || !self->_repo) return;
        // A comment the full disk kept out is tried again now, as it is every few seconds.
        if (const std::optional<KeptItemComments::Kept> kept = self->_kept->kept(id)) {
            // The kept comment goes in again under the id it already has, so a successful try
            // stores that same comment.
            auto storing = storeKept(self->_container, self->_repo, *kept, self.data());
            Q_UNUSED(storing);
            return;
        }
        auto running = watched(self->_repo->retryFailed(id), self.data());
        Q_UNUSED(running);
    });
    connect(view, &timeline::TimelineView::discardRequested, this, [self](const QString &id) {
        if (!self || !self->_repo) return;
        if (self->_kept->keeps(id)) {
            // Both must go: the waiting write could otherwise still store the comment later, and
            // the kept entry would leave its row on screen.
            self->_container.read(local_db::diskFullWritesProvider)->drop(keptCommentWriteId(id));
            self->_kept->drop(id);
            return;
        }
        auto running = watched(self->_repo->discardFailed(id), self.data());
        Q_UNUSED(running);
    });
    _area->addWidget(_list);
    column->addWidget(_area, 1);

    if (_in.canComment && _repo) {
        std::function<QList<Message>()> commentsOf = [self] { return self ? self->comments() : QList<Message>{}; };
        auto host = std::make_unique<ItemThreadComposerHost>(_container, _repo, _in.itemId, _in.conversationId,
                                                             _in.myId, commentsOf);
        host->setToastHost(this);
        host->setKeptShown([self] {
            if (self && self->_source) self->onData();
        });
        ItemThreadComposerInputs composerIn;
        composerIn.conversationId = _in.conversationId;
        composerIn.itemId = _in.itemId;
        composerIn.members = _in.members;
        composerIn.myId = _in.myId;
        composerIn.hint = t.workChatThreadHint();
        // Personal agents are offered to a member of the item's channel, never to a guest.
        const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
        const std::shared_ptr<conversations::ConversationListController> list =
            _container.read(conversations::conversationListProvider);
        // Each part guards the next: the list must exist and have loaded before it can be searched
        // for the channel. When any part fails, agent mentions are not offered.
        composerIn.allowAgentMentions = membership && membership->role != OrgRole::guest && list && list->current() &&
                                        list->current()->byId(_in.conversationId);
        try {
            const ItemThreadComposerHooks hooks = _container.read(itemThreadComposerProvider);
            // Comes first in the block, so if it throws, neither the banner nor the hint is made
            // and the thread is shown without a composer. Later code tests for the missing
            // composer.
            _composer = hooks.build(_container, composerIn, std::move(host), this);
            _composer->setObjectName(QStringLiteral("item-thread-composer"));
            _feedbackBanner = new FeedbackQuestionBanner(this);
            column->addWidget(_feedbackBanner);
            // Another member's agent mentioned in the comment: it takes it as context only.
            _notYours = new agents::AgentNotYoursHint(this);
            column->addWidget(_notYours);
            // Follows each change of the composer's state, so the hint comes and goes as a mention
            // is typed or removed.
            connect(&_composer->state(), &composer::ComposerState::changed, _notYours, [self] {
                if (!self || !self->_composer || !self->_notYours) return;
                self->_notYours->setAgent(
                    agents::otherPersonsAgentMentioned(self->_composer->state().body(),
                                                       self->_container.read(appsProvider), self->_in.myId),
                    self->_in.members);
            });
            column->addWidget(_composer);
        } catch (...) {
            logSafe(QStringLiteral("work: no composer for an item thread"), std::current_exception());
        }
    }

    try {
        if (const ItemThreadComposerHooks hooks = _container.read(itemThreadComposerProvider); hooks.trace)
            hooks.trace(_list, _composer);
    } catch (...) {
        // No hooks bound (a test's container): nothing is traced.
    }

    // Must exist before the first onData, which calls _feedback->shown without testing the
    // pointer. The composer and the banner may be null here.
    _feedback = std::make_unique<ItemThreadFeedback>(
        _container, ItemThreadFeedback::Inputs{_in.itemId, _in.canComment, _in.mayComeFromFeedback}, view, _composer,
        _feedbackBanner);
    connect(_feedback.get(), &ItemThreadFeedback::reshow, this, [self] {
        if (self && self->_source) self->onData();
    });
    _source = std::make_unique<ItemThreadSource>(_repo, _in.itemId, _in.conversationId);
    connect(_source.get(), &ItemThreadSource::changed, this, &ItemThreadView::onData);
    try {
        // Listened to, so that it lives (a read alone lets it go at the next turn, with the
        // listener added to it): coming back to the window reaches this view.
        _focusKept = _container.listen<std::shared_ptr<AppFocus>>(windowFocusProvider(windowFocusKey(_in.viewId)),
                                                                  [](const std::shared_ptr<AppFocus> &) {});
        _focus = _container.read(windowFocusProvider(windowFocusKey(_in.viewId)));
    } catch (...) {
        // Without a focus object onScreen stays false, so nothing is marked read from this view.
        _focus = nullptr;
    }
    if (_focus)
        _focusToken = _focus->addListener([self] {
            if (self) self->maybeMarkRead();
        });
    // Someone can return to a window that never lost focus, so presence needs its own trigger
    // besides the focus listener.
    _presence = PresenceWatch(_container.read(userPresenceProvider), [self] {
        if (self) self->maybeMarkRead();
    });
    // Called once by hand, because the source may already hold rows and would then send no signal
    // for them. With no data yet, it puts up the loading page.
    onData();
    // The newest server page is merged into the local rows once.
    QTimer::singleShot(0, this, [self] {
        if (self) self->fetch(std::nullopt);
    });
}

// The flag is cleared for coroutines that are still waiting and hold a copy of it. The focus
// object can live longer than the view, so the listener is taken off, and the reader is told that
// the thread is no longer shown.
ItemThreadView::~ItemThreadView() {
    *_alive = false;
    if (_focus) _focus->removeListener(_focusToken);
    if (_reader) _reader->threadAway();
}

int ItemThreadView::limit() const { return _source->limit(); }

std::optional<QString> ItemThreadView::highlightedId() const { return _list->view()->highlightedId(); }

// Empty before the source exists and before its first read, so callers need no test of their own.
// These are the stored rows only; kept comments and relayed headers are added in onData.
QList<Message> ItemThreadView::comments() const {
    return _source && _source->data() ? _source->data()->comments : QList<Message>{};
}

// The old reader is told that the thread is away before it is replaced, or it would go on counting
// the thread as shown. maybeMarkRead then gives the new one the present state.
void ItemThreadView::setInboxReader(ItemInboxReader *reader) {
    if (_reader == reader) return;
    if (_reader) _reader->threadAway();
    _reader = reader;
    maybeMarkRead();
}

void ItemThreadView::setMembers(const QHash<QString, MemberProfile> &members) {
    _in.members = members;
    onData();
}

void ItemThreadView::setChannelName(const QString &name) {
    // An empty name leaves the old one standing. The name is held twice, in _in for sharing a
    // comment and in _listContext for the list, and both must change together.
    if (name.isEmpty() || name == _in.context.channelName) return;
    _in.context.channelName = name;
    _listContext.workItemChannel = name;
    if (_list) _list->setContext(_listContext);
}

void ItemThreadView::setCommentId(std::optional<QString> commentId) {
    if (commentId == _in.commentId) return;
    _in.commentId = std::move(commentId);
    // Forgetting the last target lets reveal act on the new one. The same id given again is turned
    // away above and does not scroll a second time.
    _revealed.reset();
    reveal();
}

// Rebuilds the list's state from scratch on each call. With unchanged data the inserted, updated
// and removed sets come out empty, so calling it once too often only costs time.
void ItemThreadView::onData() {
    const std::optional<ItemThreadData> &data = _source->data();
    if (!data) {
        _area->setCurrentWidget(_loading);
        return;
    }
    // The composer waits for the first read of the thread, as a conversation's waits for its timeline.
    if (_composer && !_composer->state().config().enabled) _composer->setComposerEnabled(true);
    // Older comments can wait in two places, in local rows beyond the limit or on the server, and
    // either one keeps the button.
    _older->setVisible(data->moreExists || _serverMore);
    const QList<Message> kept = _kept ? _kept->of(_in.itemId) : QList<Message>{};
    // Kept comments count here too, or a first comment that the disk refused would be hidden
    // behind the empty page.
    if (data->comments.isEmpty() && kept.isEmpty()) {
        _area->setCurrentWidget(_empty);
    } else {
        // The feedback part sees the stored comments only; the kept ones are merged in afterwards.
        QList<Message> comments = withKeptComments(_feedback->shown(data->comments, _source->outbox()), kept);
        // An edit the full disk kept out shows on its row until it is stored, as in a conversation.
        if (const auto writes = _container.read(local_db::diskFullWritesProvider); writes && writes->count() > 0) {
            for (Message &m : comments) {
                // A kept edit must not put text back on a comment that has since been deleted.
                if (const std::optional<QString> edit = writes->keptText(messages::keptEditId(m.id));
                    edit && !m.deletedAt)
                    m.body = *edit;
            }
        }
        // Starts from the state on display, so whatever is not assigned below keeps its value.
        messages::ConversationViewState state = _list->view()->state();
        // Taken before the timeline is replaced, because the sets below compare old rows with new.
        // Old rows a and b against new rows b, with a changed body, and c give a as removed, b as
        // updated and c as inserted.
        QHash<QString, Message> before;
        for (const Message &m : state.timeline.messages()) before.insert(m.id, m);
        state.timeline = MessageTimeline::of(comments, false, _in.itemId);
        state.reactions = ReactionIndex::empty().upsertAll(data->reactions);
        state.quoted.clear();
        state.inserted.clear();
        state.updated.clear();
        state.removed.clear();
        QSet<QString> ids;
        for (const Message &m : comments) {
            ids.insert(m.id);
            auto old = before.constFind(m.id);
            if (old == before.constEnd())
                state.inserted.insert(m.id);
            else if (!(*old == m))
                state.updated.insert(m.id);
        }
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            if (!ids.contains(it.key())) state.removed.insert(it.key());
        }
        // Quotes are looked up among the loaded comments only, so a reply to one that is not
        // loaded gets no entry. The search goes over all pairs, and its cost grows with the square
        // of the number of rows.
        for (const Message &m : comments) {
            if (!m.replyToId) continue;
            for (const Message &q : comments) {
                if (q.id == *m.replyToId) state.quoted.insert(q.id, q);
            }
        }
        const outbox::MessageOutboxState &box = _source->outbox();
        state.pending = box.pending;
        state.failed = box.failed;
        state.unsent = box.unsent;
        // Kept out by the full disk: not sent, as a message the disk refused reads.
        for (const Message &m : kept) {
            // A kept comment may have been stored in the meantime. Its outbox state then counts,
            // and must not be overwritten with a failure.
            const bool stored = std::any_of(data->comments.cbegin(), data->comments.cend(),
                                            [&m](const Message &c) { return c.id == m.id; });
            if (stored) continue;
            // The three sets must agree: the row is failed and unsent, and no longer pending, or
            // it would read as on its way and refused at once.
            state.failed.insert(m.id, QStringLiteral("disk_full"));
            state.pending.remove(m.id);
            state.unsent.insert(m.id);
        }
        _list->setState(state);
        _list->setAccessibleName(AppLocalizations::of(this).workItemTabThreadCount(int(data->comments.size())));
        _area->setCurrentWidget(_list);
    }
    traceItemKeysLater(this, QStringLiteral("work-item-thread"));
    reveal();
    QPointer<ItemThreadView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->maybeMarkRead();
    });
}

// Moves one step per call towards the linked comment: scroll if it is loaded, otherwise widen the
// local limit, otherwise fetch an older page. New data comes back through onData, which calls this
// again, until the comment is found, nothing older is left or kItemThreadRevealMax is reached.
void ItemThreadView::reveal() {
    const std::optional<ItemThreadData> &data = _source->data();
    if (!_in.commentId || _revealed == _in.commentId || !data) return;
    const QString target = *_in.commentId;
    bool loaded = false;
    // Ids are compared without regard to case, so ab12 matches AB12.
    for (const Message &m : data->comments) loaded = loaded || m.id.compare(target, Qt::CaseInsensitive) == 0;
    QPointer<ItemThreadView> self(this);
    if (loaded) {
        // Set before the scroll runs, so that further data does not pull the reader back to this
        // comment.
        _revealed = target;
        QTimer::singleShot(0, this, [self, target] {
            if (self) self->_list->scrollToMessage(target, 0.7);
        });
    } else if (data->moreExists && _source->limit() < kItemThreadRevealMax) {
        // Left to the next turn because a new limit can lead back into onData while the present
        // call is still running.
        QTimer::singleShot(0, this, [self] {
            if (self) self->_source->setLimit(self->_source->limit() + kItemThreadRevealStep);
        });
    } else if (_serverMore && !_fetching && !data->comments.isEmpty() && data->comments.size() < kItemThreadRevealMax) {
        // Reached only when no fetch is running. The one under way ends in onData, which comes
        // back here with the new rows.
        QTimer::singleShot(0, this, [self] {
            if (self) self->older();
        });
    }
}

void ItemThreadView::older() {
    auto running = runOlder();
    Q_UNUSED(running);
}

QCoro::Task<void> ItemThreadView::runOlder() {
    std::shared_ptr<bool> alive = _alive;
    // A copy, not a reference: the source can replace its data while the fetch waits, and oldest
    // below points into this object.
    const std::optional<ItemThreadData> data = _source->data();
    if (!data) co_return;
    if (!data->moreExists && !data->comments.isEmpty()) {
        // The first comment is the oldest loaded one. The cursor pairs its time with its id, so
        // comments with the same time can be told apart.
        const Message &oldest = data->comments.first();
        auto fetching = runFetch(sync::MessageCursor{oldest.createdAtMicros, oldest.id});
        co_await std::move(fetching);
        // runFetch also returns normally when the view has gone, so the flag has to be tested here
        // again before a member is used.
        if (!*alive) co_return;
    }
    // Rows merged by the fetch stay out of sight until the limit covers them, so it grows whether
    // they came from the server or were already stored.
    _source->setLimit(_source->limit() + kItemThreadMore);
}

void ItemThreadView::fetch(std::optional<sync::MessageCursor> before) {
    auto running = runFetch(std::move(before));
    Q_UNUSED(running);
}

QCoro::Task<void> ItemThreadView::runFetch(std::optional<sync::MessageCursor> before) {
    std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<messages::LocalMessageRepository> repo = _repo;
    // One fetch at a time: a call made while another runs ends at once and is not queued.
    if (!repo || _fetching) co_return;
    _fetching = true;
    ++_fetches;
    try {
        auto asking = repo->fetchItemThread(_in.itemId, before);
        const sync::HistoryPage page = co_await std::move(asking);
        if (!*alive) co_return;
        // An offline page says nothing about what the server holds, so _serverMore keeps its last
        // value.
        if (!page.offline) _serverMore = page.hasOlder;
    } catch (...) {
        logSafe(QStringLiteral("work: an item thread not fetched"), std::current_exception());
        if (!*alive) co_return;
    }
    // Reached after success and failure alike, so a failed fetch does not block later ones. onData
    // then updates the button for older comments and lets reveal go on.
    _fetching = false;
    onData();
}

// All four must hold, since a visible thread in a window nobody is looking at must not count as
// read.
bool ItemThreadView::onScreen() const { return _focus && _focus->isLooking() && isVisible() && _presence.present(); }

// Serves two receivers. The inbox reader is told the state on each call, while the thread's read
// marker is asked only when the newest comment to mark has changed.
void ItemThreadView::maybeMarkRead() {
    if (!onScreen()) {
        if (_reader) _reader->threadAway();
        return;
    }
    const QList<Message> shown = comments();
    const std::optional<Message> newest = messages::readTargetOf(shown, _source->outbox().unsent, _in.myId);
    if (_reader) {
        if (!newest) {
            _reader->threadAway();
        } else {
            ItemThreadShown s;
            s.newest = newest->createdAtMicros;
            // Takes in the comments up to and including the newest one. With times 10, 20 and 30
            // and a newest of 20, the ids at 10 and 20 go in, in lower case.
            for (const Message &m : shown) {
                if (m.createdAtMicros <= newest->createdAtMicros) s.ids.insert(m.id.toLower());
            }
            _reader->threadShowing(s);
        }
    }
    if (!newest || _lastMarked == newest->id) return;
    // Set before the marking starts, because focus, presence and data changes can arrive close
    // together and should lead to one mark.
    _lastMarked = newest->id;
    std::shared_ptr<messages::ThreadReadMarker> marker;
    try {
        marker = _container.read(messages::threadReadMarkerProvider);
    } catch (...) {
        return;
    }
    QPointer<ItemThreadView> self(this);
    // Free of captures for the same reason as the delete action: the coroutine outlives this
    // function, and its parameters are copied into its frame.
    auto marking = [](std::shared_ptr<messages::ThreadReadMarker> m, QString conversationId, QString itemId,
                      QString messageId, QPointer<ItemThreadView> view) -> QCoro::Task<void> {
        try {
            auto running = m->markThreadRead(conversationId, itemId, messageId);
            co_await std::move(running);
        } catch (...) {
            logSafe(QStringLiteral("work: an item thread not marked read"), std::current_exception());
            // Forgets the mark so that the next call tries again, but only if no other comment has
            // been marked in the meantime.
            if (view && view->_lastMarked == messageId) view->_lastMarked.reset();
        }
    };
    auto running = marking(marker, _in.conversationId, _in.itemId, newest->id, self);
    Q_UNUSED(running);
}

void ItemThreadView::toggleReaction(const Message &m, const QString &pick) {
    if (!_repo || _in.myId.isEmpty()) return;
    const std::optional<ItemThreadData> &data = _source->data();
    const ReactionIndex index = ReactionIndex::empty().upsertAll(data ? data->reactions : QList<Reaction>{});
    // Looks for this member's own reaction with the same pick. If there is one, the pick takes it
    // away; otherwise it is added, so picking twice restores the first state.
    const std::optional<Reaction> existing = index.find(m.id, _in.myId, pick);
    if (existing) {
        auto running = watched(_repo->removeReaction(existing->id), this);
        Q_UNUSED(running);
        return;
    }
    // Splits the pick into customEmojiId and emoji, the two forms that addReaction takes.
    const ReactionPick parsed = parseReactionPick(pick);
    auto adding = [](std::shared_ptr<messages::LocalMessageRepository> repo, ReactionPick p, QString id,
                     QPointer<QWidget> view) -> QCoro::Task<void> {
        try {
            auto running = repo->addReaction(p.customEmojiId, p.emoji, id);
            co_await std::move(running);
        } catch (...) {
            if (view) showErrorToast(view, std::current_exception());
        }
    };
    auto running = adding(_repo, parsed, m.id, this);
    Q_UNUSED(running);
}

void ItemThreadView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // After the base call, because visibility is part of what onScreen tests.
    maybeMarkRead();
}

void ItemThreadView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A hidden thread is away whatever focus and presence say, so the reader is told directly.
    if (_reader) _reader->threadAway();
}

}  // namespace vantery::work
