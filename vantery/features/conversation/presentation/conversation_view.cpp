#include "vantery/features/conversation/presentation/conversation_view.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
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
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversation/presentation/plain_composer.h"
#include "vantery/features/conversation/presentation/plain_timeline.h"
#include "vantery/features/conversation/presentation/side_panel_frame.h"
#include "vantery/features/conversation/presentation/thread_panel.h"
#include "vantery/features/conversation/presentation/timeline_trace.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/emoji/presentation/emoji_picker.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/messages/application/timeline/conversation_controllers.h"
#include "vantery/features/messages/application/timeline/typing_controller.h"
#include "vantery/features/messages/presentation/timeline/message_list.h"
#include "vantery/features/messages/presentation/typing/typing_indicator.h"
#include "vantery/features/conversation/presentation/header_controls.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

using namespace conversations;
using messages::ConversationController;
using messages::ConversationViewState;

namespace {

QCoro::Task<void> guarded(QPointer<QWidget> context, QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

// The details of the conversation beside the timeline: its sections and a close control.
QWidget *detailsPanelFor(ConversationView *view, const ConversationSummary *summary, DetailsSection section,
                         std::function<void()> close, std::function<void(DetailsSection)> change) {
    const AppLocalizations t = AppLocalizations::of(view);
    auto *panel = new QWidget(view);
    panel->setObjectName(QStringLiteral("details-panel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new ShellAppBar(summary && summary->conversation.isDm() ? t.conversationsDetailsTitleDm()
                                                                        : t.conversationsDetailsTitle(),
                                panel);
    bar->setAutomaticallyImplyLeading(false);
    auto *closeButton = new QToolButton(bar);
    closeButton->setObjectName(QStringLiteral("details-close"));
    closeButton->setAutoRaise(true);
    closeButton->setFixedSize(40, 40);
    closeButton->setIcon(kitIcon(KitGlyph::close, AppTheme::resolve(view)->color(ColorRole::onSurfaceVariant), 22));
    closeButton->setToolTip(t.conversationsDetailsClose());
    QObject::connect(closeButton, &QToolButton::clicked, panel, [close] { close(); });
    bar->addAction(closeButton);
    column->addWidget(bar);
    auto *tabs = new QHBoxLayout();
    tabs->setContentsMargins(12, 0, 12, 0);
    for (DetailsSection s : {DetailsSection::about, DetailsSection::members, DetailsSection::settings,
                             DetailsSection::pinned}) {
        auto *tab = new QToolButton(panel);
        tab->setObjectName(QStringLiteral("details-tab-") + detailsSectionName(s));
        tab->setText(detailsSectionName(s));
        tab->setCheckable(true);
        tab->setChecked(s == section);
        tab->setAutoRaise(true);
        QObject::connect(tab, &QToolButton::clicked, panel, [change, s] { change(s); });
        tabs->addWidget(tab);
    }
    tabs->addStretch(1);
    column->addLayout(tabs);
    auto *about = new QLabel(panel);
    about->setObjectName(QStringLiteral("details-section-") + detailsSectionName(section));
    about->setWordWrap(true);
    about->setContentsMargins(16, 12, 16, 12);
    about->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    if (summary) {
        const std::optional<QString> &description = summary->conversation.description;
        about->setText(summary->conversation.name.value_or(QString()) +
                       (description && !description->isEmpty() ? QStringLiteral("\n\n") + *description : QString()));
    }
    column->addWidget(about, 1);
    return panel;
}

// Members named in the text as "@" followed by their display name.
QStringList mentionedIn(const QString &text, const QHash<QString, MemberProfile> &members) {
    QStringList ids;
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (text.contains(QLatin1Char('@') + it->displayName, Qt::CaseInsensitive)) ids.append(it.key());
    }
    return ids;
}

QCoro::Task<void> confirmThenDelete(QPointer<QWidget> context, std::shared_ptr<messages::RoomTimelineController> controller,
                                    Message message, QString myId) {
    auto asking = timeline::confirmDelete(context, message, myId, false);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !context) co_return;
    try {
        auto deleting = controller->deleteMessage(message.id);
        co_await std::move(deleting);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

QCoro::Task<void> runJump(QPointer<ConversationView> view, std::shared_ptr<ConversationController> controller,
                          QString id, std::shared_ptr<int> request, int mine,
                          std::function<void(const MessageReveal &)> apply) {
    auto revealing = controller->reveal(id);
    const MessageReveal reveal = co_await std::move(revealing);
    if (!view || *request != mine) co_return;
    apply(reveal);
}

}  // namespace

ConversationView::ConversationView(ProviderContainer &container, ConversationViewInputs inputs, QWidget *parent)
    : QWidget(parent), _container(container), _in(std::move(inputs)) {
    setObjectName(QStringLiteral("conversation-view"));
    setAcceptDrops(true);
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
            const ConversationSummary *s = self->summary();
            const bool dm = s && s->conversation.isDm();
            self->_in.go(dm ? Routes::dms : Routes::conversations);
        });
    }
    mainColumn->addWidget(_bar);
    _bodyStack = new QStackedWidget(_main);
    mainColumn->addWidget(_bodyStack, 1);
    _row->addWidget(_main, 1);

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
    spin->setRange(0, 0);
    spin->setMaximumWidth(120);
    auto *loadingColumn = new QVBoxLayout(_loading);
    loadingColumn->addWidget(spin, 0, Qt::AlignCenter);
    _timelineStack->addWidget(_loading);

    timeline::MessageActions actions;
    QPointer<ConversationView> self(this);
    actions.onReact = [self](const Message &m, const QString &emoji) {
        if (self) guarded(self.data(), self->controller()->toggleReaction(m.id, emoji));
    };
    actions.onPickReaction = [self, c = &_container](const Message &m) {
        if (!self) return;
        const QString id = m.id;
        openEmojiPicker(self, *c, true, [self, id](std::optional<QString> pick) {
            if (self && pick) guarded(self.data(), self->controller()->toggleReaction(id, *pick));
        });
    };
    actions.onPin = [self, c = &_container](const Message &m, bool pinned) {
        if (!self) return;
        auto pinning = setMessagePinned(self, *c, m, self->_context.isDm, pinned, self->_in.go);
        Q_UNUSED(pinning);
    };
    actions.onType = [self](const QString &text) {
        if (self && self->_composer) self->_composer->typeFromTimeline(text);
    };
    actions.onQuote = [self](const Message &m) {
        if (self && self->_composer) self->_composer->startReply(m);
    };
    actions.onEdit = [self](const Message &m) {
        if (self && self->_composer) self->_composer->startEdit(m);
    };
    actions.onDelete = [self](const Message &m) {
        if (self) confirmThenDelete(self.data(), self->controller(), m, self->_context.myId);
    };
    actions.onOpenThread = [self](const Message &m) {
        if (self) self->openThread(m.id);
    };
    actions.onOpenBroadcast = [self](const QString &root, const QString &id) {
        if (self) self->openThread(root, id);
    };
    actions.onJump = [self](const QString &id) {
        if (self) self->goTo(id);
    };
    ProviderContainer *c = &_container;
    _list = new timeline::MessageList(&_container, controller(), {}, actions, _timelineStack);
    _list->setObjectName(QStringLiteral("timeline-") + _in.id);
    traceTimelinePaints(_list, QStringLiteral("main"));
    _list->view()->setEmoji(_container.read(customEmojiSourceProvider));
    _timelineStack->addWidget(_list);
    _timelineColumn->addWidget(_timelineStack, 1);
    _typing = new messages::TypingIndicator(&_container, _in.id, _timelineArea);
    _timelineColumn->addWidget(_typing);
    _bodyStack->addWidget(_timelineArea);

    _dropHint = new QLabel(t.filesIntakeDropHint(), this);
    _dropHint->setObjectName(QStringLiteral("drop-hint"));
    _dropHint->setAlignment(Qt::AlignCenter);
    _dropHint->hide();

    // Listen to what the screen draws from.
    auto redraw = [self] {
        if (self) self->refresh();
    };
    _subs.push_back(_container.listen<std::shared_ptr<ConversationController>>(
        messages::conversationControllerProvider(_in.id), [self](const auto &) {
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

    _focus = _container.read(windowFocusProvider(windowFocusKey(_in.viewId)));
    if (_focus) {
        _wasLooking = _focus->isLooking();
        _focusToken = _focus->addListener([self] {
            if (self) self->onFocusChanged();
        });
    }
    std::shared_ptr<ConversationExits> exits = _container.read(conversationExitsProvider);
    _closeExit = exits ? exits->opened(_in.id) : std::function<void()>();
    QTimer::singleShot(0, this, [self, c] {
        if (!self) return;
        auto opened = c->read(conversationListProvider)->opened(self->_in.id);
        Q_UNUSED(opened);
    });

    refresh();
    refreshTimeline();
    maybeJump(_in.message);
    maybeOpenDetails(_in.routeDetails);
}

ConversationView::~ConversationView() {
    if (_closeExit) _closeExit();
    if (_focus) _focus->removeListener(_focusToken);
}

QWidget *ConversationView::body() const { return _bodyStack->currentWidget(); }

std::shared_ptr<ConversationController> ConversationView::controller() const {
    return _container.read(messages::conversationControllerProvider(_in.id));
}

const ConversationSummary *ConversationView::summary() const {
    auto list = _container.read(conversationListProvider);
    const ConversationListPtr data = list ? list->current() : nullptr;
    return data ? data->byId(_in.id) : nullptr;
}

ConversationContext ConversationView::buildContext(const ConversationSummary *s) const {
    ConversationContext c;
    c.myId = _container.read(currentUserIdProvider).value_or(QString());
    c.members = _container.read(conversationMembersProvider);
    c.offline = _container.read(connectivityProvider) == ConnectivityState::offline;
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    c.isAdmin = org && (org->role == OrgRole::owner || org->role == OrgRole::admin);
    c.canWrite = !(s && s->conversation.isArchived);
    c.isDm = s && s->conversation.isDm();
    if (s && !c.isDm) c.channelName = s->conversation.name.value_or(QString());
    // Pin rights follow the channel's pin policy.
    c.canPin = s && (s->conversation.pinPolicy == PinPolicy::everyone || c.isAdmin);
    return c;
}

void ConversationView::refresh() {
    auto list = _container.read(conversationListProvider);
    const ConversationListState &state = list->state();
    const bool loaded = state.value.has_value() && *state.value;
    const ConversationListPtr data = list->current();
    const ConversationSummary *s = data ? data->byId(_in.id) : nullptr;
    const Conversation *joinable = nullptr;
    if (data) {
        for (const Conversation &c : data->joinable) {
            if (c.id == _in.id) joinable = &c;
        }
    }
    const ConversationContext context = buildContext(s);
    if (!(context == _context)) {
        _context = context;
        _list->setContext(_context.body());
        _typing->setMembers(_context.members);
        if (_threadPanel) _threadPanel->setContext(_context);
    }
    refreshHeader(s, joinable);
    refreshBody(s, joinable, loaded);
    if (_canWrite != _context.canWrite || !_composerBuilt) buildComposer(_context.canWrite);
    relayoutPanels();
    scheduleMarkRead();
}

void ConversationView::refreshHeader(const ConversationSummary *s, const Conversation *joinable) {
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &t = formats.l10n();
    QString title;
    if (s) {
        title = summaryTitle(formats, *s, _context.members, _context.myId);
    } else if (joinable) {
        title = t.conversationsChannelName(joinable->name.value_or(QString()));
    }
    if (auto *label = _bar->findChild<QLabel *>(QStringLiteral("shell-app-bar-title"))) {
        label->setText(title);
        label->setTextFormat(Qt::PlainText);
    }
    // The actions only change with what decides them.
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    const QString key = QStringLiteral("%1|%2|%3").arg(s != nullptr).arg(s && !s->conversation.isDm()).arg(orgId.has_value());
    if (key != _actionsKey) {
        _actionsKey = key;
        for (QWidget *w : _actions) w->deleteLater();
        _actions.clear();
        _pins = nullptr;
        _notify = nullptr;
        if (s) {
            QPointer<ConversationView> self(this);
            if (!s->conversation.isDm()) {
                auto *members = new QToolButton(_bar);
                members->setObjectName(QStringLiteral("conversation-members"));
                members->setAutoRaise(true);
                members->setText(QStringLiteral("👥"));
                members->setFixedSize(40, 40);
                members->setToolTip(t.conversationsDetailsTitle());
                connect(members, &QToolButton::clicked, this, [self] {
                    if (self) self->openDetails(DetailsSection::members);
                });
                _actions.append(members);
            }
            if (orgId) _actions.append(new ConversationSearchButton(*orgId, _in.id, _in.go, _bar));
            _pins = new PinnedMessagesButton(_container, _in.id, [self] {
                if (!self) return;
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
    if (_notify && s) _notify->setSummary(*s);
    if (_pins) _pins->setActive(_wide && _section == DetailsSection::pinned);
}

void ConversationView::refreshBody(const ConversationSummary *s, const Conversation *joinable, bool listLoaded) {
    if (listLoaded && !s) {
        std::shared_ptr<ConversationExits> exits = _container.read(conversationExitsProvider);
        if (exits && exits->isGone(_in.id)) {
            _bodyStack->setCurrentWidget(_emptyArea);
        } else if (joinable) {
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
    PlainComposer::Callbacks callbacks;
    callbacks.send = [self](QString text, std::optional<QString> replyTo) {
        if (!self) return;
        auto sending = self->controller()->send(text, std::nullopt, std::nullopt, std::nullopt, nullptr,
                                                mentionedIn(text, self->_context.members), std::nullopt, replyTo);
        Q_UNUSED(sending);
    };
    callbacks.edit = [self](QString messageId, QString text) {
        if (self) guarded(self.data(), self->controller()->edit(messageId, text, {}));
    };
    callbacks.textChanged = [self, c, id](QString text) {
        c->read(messages::typingProvider(id))->onInput(text);
        if (self) self->composerUsed();
    };
    callbacks.stopped = [c, id] { c->read(messages::typingProvider(id))->stopped(); };
    callbacks.focused = [self] {
        if (self) self->composerUsed();
    };
    callbacks.pickEmoji = [self, c](std::function<void(QString)> then) {
        if (!self) return;
        openEmojiPicker(self, *c, true, [then](std::optional<QString> pick) {
            if (pick) then(*pick);
        });
    };
    _composer = new PlainComposer(callbacks, t.messagesComposerHint(), std::nullopt, _timelineArea);
    _composer->setEnabled(controller()->state().value.has_value());
    _timelineColumn->addWidget(_composer);
}

void ConversationView::refreshTimeline() {
    auto ctl = controller();
    const auto &value = ctl->state();
    if (value.value) {
        _timelineStack->setCurrentWidget(_list);
        if (_composer) _composer->setEnabled(true);
        const std::optional<Message> newest = value.value->timeline.newest();
        const std::optional<QString> newestId = newest ? std::optional<QString>(newest->id) : std::nullopt;
        if (newestId != _newestId) {
            _newestId = newestId;
            scheduleMarkRead();
        }
    } else if (value.hasError()) {
        if (_error) {
            _timelineStack->removeWidget(_error);
            _error->deleteLater();
        }
        ProviderContainer *c = &_container;
        const QString id = _in.id;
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

void ConversationView::setWidthOverride(std::optional<double> width) {
    _widthOverride = width;
    if (_threadFrame) _threadFrame->setWindowWidthOverride(width);
    if (_detailsFrame) _detailsFrame->setWindowWidthOverride(width);
    relayoutPanels();
}

void ConversationView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _dropHint->setGeometry(rect());
    relayoutPanels();
}

void ConversationView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    scheduleMarkRead();
}

void ConversationView::relayoutPanels() {
    const double available = availableWidth();
    _wide = available >= kWide;
    const bool showThread = _wide && _thread.has_value();
    const bool showDetails = _wide && !_thread && _section.has_value();
    QPointer<ConversationView> self(this);

    // The thread panel: built for its root, kept while it stays open (narrowing only hides it).
    if (_thread && (!_threadPanel || _threadPanel->rootId() != _thread->root)) {
        if (_threadFrame) {
            _threadFrame->hide();
            _threadFrame->deleteLater();
        }
        _threadFrame = nullptr;
        _threadPanel = nullptr;
    }
    if (!_thread && _threadFrame) {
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
        in.focusOnOpen = true;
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
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [self] {
            if (self) self->closeSidePanel(self->_threadFrame, [self] { self->closeThread(); });
        });
        _row->addWidget(_threadFrame);
    }
    if (_threadFrame) {
        _threadFrame->setAvailableWidth(available);
        _threadFrame->setVisible(showThread);
    }

    if (_detailsFrame && (!showDetails || _detailsFrame->property("section").toInt() != int(*_section))) {
        _detailsFrame->hide();
        _detailsFrame->deleteLater();
        _detailsFrame = nullptr;
        _detailsPanel = nullptr;
    }
    if (showDetails && !_detailsFrame) {
        _detailsPanel = detailsPanelFor(
            this, summary(), *_section,
            [self] {
                if (self) self->closeSidePanel(self->_detailsFrame, [self] { self->closeDetails(); });
            },
            [self](DetailsSection s) {
                if (self) self->openDetails(s);
            });
        _detailsFrame = new SidePanelFrame(_container, available, _detailsPanel, this);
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
}

void ConversationView::closeSidePanel(QWidget *panel, const std::function<void()> &close) {
    QWidget *focused = QApplication::focusWidget();
    const bool inside = panel && focused && panel->isAncestorOf(focused);
    close();
    if (inside && _composer) _composer->focus();
}

void ConversationView::openThread(const QString &rootId, std::optional<QString> messageId) {
    if (_wide) {
        _thread = OpenThread{rootId, messageId};
        _section.reset();
        relayoutPanels();
        if (_threadPanel) _threadPanel->setMessage(messageId);
        return;
    }
    // Narrow: the thread on a page of its own over the conversation.
    if (_threadScreen) _threadScreen->deleteLater();
    QPointer<ConversationView> self(this);
    ThreadPanelInputs in;
    in.conversationId = _in.id;
    in.rootId = rootId;
    in.context = _context;
    in.message = messageId;
    in.focusOnOpen = false;
    in.viewId = _in.viewId;
    auto back = [self] {
        if (!self || !self->_threadScreen) return;
        self->_threadScreen->deleteLater();
        self->_threadScreen = nullptr;
    };
    in.jump = [self, back](const QString &id) {
        back();
        if (self) self->goTo(id);
    };
    _threadScreen = new ThreadScreen(_container, in, back, this);
    _threadScreen->setGeometry(rect());
    _threadScreen->raise();
    _threadScreen->show();
}

void ConversationView::closeThread() {
    _thread.reset();
    relayoutPanels();
}

void ConversationView::closeDetails() {
    _section.reset();
    relayoutPanels();
}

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
    if (!id || id->isEmpty() || id == _lastRouteMessage) return;
    _lastRouteMessage = id;
    QPointer<ConversationView> self(this);
    const QString target = *id;
    QTimer::singleShot(0, this, [self, target] {
        if (self) self->jump(target);
    });
}

void ConversationView::goTo(const QString &messageId) { jump(messageId); }

void ConversationView::jump(const QString &id) {
    const int mine = ++_jumpRequest;
    auto request = std::make_shared<int>(mine);
    QPointer<ConversationView> self(this);
    // The request counter is read again when the answer comes.
    auto current = [self]() { return self ? self->_jumpRequest : -1; };
    auto apply = [self, id, mine, current](const MessageReveal &reveal) {
        if (!self || current() != mine) return;
        switch (reveal.outcome) {
            case MessageRevealOutcome::shown:
                self->_list->scrollToMessage(id);
                break;
            case MessageRevealOutcome::inThread:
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
    if (_markScheduled) return;
    _markScheduled = true;
    QPointer<ConversationView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->_markScheduled = false;
        self->maybeMarkRead();
    });
}

bool ConversationView::countsUnread() const {
    const ConversationSummary *s = summary();
    return s && (s->unreadCount >= 1 || s->mentionCount >= 1);
}

void ConversationView::maybeMarkRead(bool again) {
    if (!_focus || !_focus->isLooking() || !isVisible()) return;
    auto ctl = controller();
    if (!ctl->state().value) return;
    const bool force = again && countsUnread();
    ++_markReads;
    if (force) ++_forcedMarkReads;
    auto marking = ctl->markRead(force);
    Q_UNUSED(marking);
}

void ConversationView::onFocusChanged() {
    const bool looking = _focus->isLooking();
    const bool again = looking && !_wasLooking;
    _wasLooking = looking;
    maybeMarkRead(again);
}

void ConversationView::composerUsed() { maybeMarkRead(true); }

// --- dropped files --------------------------------------------------------------------------

bool ConversationView::acceptsDrops() const {
    return _bodyStack->currentWidget() == _timelineArea && _composer && _composer->acceptsFiles();
}

void ConversationView::dragEnterEvent(QDragEnterEvent *event) {
    if (acceptsDrops() && event->mimeData()->hasUrls()) {
        _dropHint->show();
        _dropHint->raise();
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void ConversationView::dropEvent(QDropEvent *event) {
    _dropHint->hide();
    if (!acceptsDrops()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

}  // namespace vantery
