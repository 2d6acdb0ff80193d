/*
 * Turns the state of the inbox controllers into one page of a stack, and lays a live reply
 * composer over the painted card list. Provider changes, width changes, reply clicks and composer
 * resizes all lead to rebuild(), which reads the state afresh, picks the page and remakes the
 * rows. `_inlineRoot` says which card's reply is open, `_inline` is the widget showing it, and
 * `_replyPage` is the thread page that stands in for it in a narrow window. rebuild() does nothing
 * while `_inboxSubs` is empty, so watchInbox(true) has to come first. The coroutines can outlive
 * the screen and check a guarded pointer after each wait before touching it.
 */
#include "vantery/features/threads/presentation/threads_inbox_screen.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/threads/application/thread_inbox_controller.h"
#include "vantery/features/threads/application/thread_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/retranslation.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"

namespace vantery::threads {

namespace {

QLabel *centredText(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Object names end in the root message's id, so entries of different cards stay distinct: prefix
// "inbox-follow-" with root "r1" gives "inbox-follow-r1".
QString keyed(const QString &prefix, const InboxRow &row) { return prefix + row.item.root.id; }

}  // namespace

// Builds the pages first and subscribes last, since rebuild() uses the bar's button, the stack and
// the list without null checks. Only `_failed` is left out here; rebuild() makes it on the first
// failed load.
ThreadsInboxScreen::ThreadsInboxScreen(ProviderContainer &container, bool showBack, InboxNavigation navigation,
                                       QWidget *parent)
    : QWidget(parent), _container(container), _nav(std::move(navigation)) {
    setObjectName(QStringLiteral("threads-inbox"));
    const AppFormats scopeFormats = AppFormats::of(parent ? parent : this);
    const AppLocalizations &l10n = scopeFormats.l10n();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _bar = new ShellAppBar(l10n.threadsInboxTitle(), this);
    if (showBack) {
        _bar->setBackButton([this] {
            if (_nav.go) _nav.go(Routes::conversations);
        });
    } else {
        _bar->setAutomaticallyImplyLeading(false);
    }
    _markAll = new QToolButton(_bar);
    _markAll->setObjectName(QStringLiteral("threads-mark-all-read"));
    _markAll->setText(l10n.threadsInboxMarkAllRead());
    _markAll->setToolTip(l10n.threadsInboxMarkAllRead());
    _markAll->setAccessibleName(l10n.threadsInboxMarkAllRead());
    _markAll->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _markAll->setProperty("variant", QStringLiteral("text"));
    // Stays off until rebuild() finds at least one item to mark.
    _markAll->setEnabled(false);
    connect(_markAll, &QToolButton::clicked, this, [this] {
        // A QCoro task starts at once and runs on after its handle is gone, so the handle can be
        // dropped here. Errors are caught inside the coroutine, as nobody awaits it.
        auto run = markAllRead();
        Q_UNUSED(run);
    });
    _bar->addAction(_markAll);
    column->addWidget(_bar);

    _stack = new QStackedWidget(this);
    column->addWidget(_stack, 1);

    _loading = new QWidget(_stack);
    {
        auto *layout = new QVBoxLayout(_loading);
        layout->addStretch();
        layout->addWidget(new ProgressRing(32, 3, _loading), 0, Qt::AlignHCenter);
        layout->addStretch();
    }
    _stack->addWidget(_loading);

    _empty = new QWidget(_stack);
    _empty->setObjectName(QStringLiteral("threads-inbox-empty"));
    {
        auto *layout = new QVBoxLayout(_empty);
        layout->setContentsMargins(32, 32, 32, 32);
        layout->addStretch();
        auto *icon = new QLabel(_empty);
        icon->setAlignment(Qt::AlignCenter);
        QPixmap pixmap(48, 48);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintForumIcon(painter, QRectF(0, 0, 48, 48),
                       AppTheme::resolve(parent ? parent : this)->color(ColorRole::onSurfaceVariant));
        // Painting has to end before the label takes the pixmap; a pixmap should not be copied
        // while a painter is still active on it.
        painter.end();
        icon->setPixmap(pixmap);
        layout->addWidget(icon);
        layout->addSpacing(12);
        layout->addWidget(centredText(l10n.threadsInboxEmpty(), _empty));
        layout->addStretch();
    }
    _stack->addWidget(_empty);

    _listPage = new QWidget(_stack);
    {
        auto *layout = new QVBoxLayout(_listPage);
        layout->setContentsMargins(0, 0, 0, 0);
        _list = new InboxListView(_listPage);
        _list->setAccessibleName(l10n.threadsInboxTitle());
        try {
            _list->setPictures(container.read(paintedAvatarsProvider));
        } catch (...) {
            // No pictures bound: the initials stay.
        }
        layout->addWidget(_list);
        // Over the stack, so it also shows over the empty view.
        _newActivity = new QPushButton(QStringLiteral("↑ ") + l10n.threadsInboxNewActivity(), this);
        _newActivity->setObjectName(QStringLiteral("threads-new-activity"));
        _newActivity->setProperty("variant", QStringLiteral("filled"));
        _newActivity->hide();
        connect(_newActivity, &QPushButton::clicked, this, [this] {
            auto run = refresh();
            Q_UNUSED(run);
        });
        // Its text is composed and it is placed by hand: another language is written, measured and
        // centred again.
        followLanguage(_newActivity, [this] {
            _newActivity->setText(QStringLiteral("↑ ") + AppFormats::of(this).l10n().threadsInboxNewActivity());
            placeNewActivity();
        });
    }
    _stack->addWidget(_listPage);
    // The "New activity" button belongs to no layout, so the stack's own resizes and moves are
    // what tell eventFilter() to place it again.
    _stack->installEventFilter(this);
    connect(_list, &InboxListView::partClicked, this,
            [this](const InboxRow &row, CardPart part, QPoint global) { runPart(row, part, global); });
    // The composer is a child widget and not part of the painted rows, so each scroll step has to
    // put it back under its card.
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeInline(); });

    auto changed = [this](const auto &) { rebuild(); };
    // Subscribes before the conversation providers and the first rebuild(), which would return at
    // once with `_inboxSubs` still empty.
    watchInbox(true);
    // These two subscriptions stay for the screen's whole life, unlike the inbox ones. While the
    // screen is hidden their callbacks still run, but rebuild() turns back at its first line.
    _subs.push_back(container.listen<std::shared_ptr<conversations::ConversationListController>>(
        conversations::conversationListProvider, changed));
    _subs.push_back(container.listen<conversations::Members>(conversations::conversationMembersProvider, changed));
    rebuild();
}

// Does nothing when already in the wanted state, so the constructor and the first showEvent() can
// both ask for it without subscribing twice. Emptying `_inboxSubs` releases the inbox and at the
// same time switches rebuild() off.
void ThreadsInboxScreen::watchInbox(bool on) {
    if (on == !_inboxSubs.empty()) return;
    disconnect(_inboxChanged);
    disconnect(_itemsChanged);
    if (!on) {
        _inboxSubs.clear();
        return;
    }
    _inboxSubs.push_back(_container.listen<std::shared_ptr<ThreadInboxController>>(
        threadInboxProvider,
        [this](const std::shared_ptr<ThreadInboxController> &inbox) {
            // The provider can hand over a new controller, for instance after the failed view
            // invalidates it. The old link is cut first so that just the current controller
            // triggers rebuilds.
            disconnect(_inboxChanged);
            _inboxChanged = connect(inbox.get(), &ControllerBase::changed, this, &ThreadsInboxScreen::rebuild);
            rebuild();
        },
        true));
    _inboxSubs.push_back(_container.listen<std::shared_ptr<ThreadInboxItems>>(
        threadInboxItemsProvider,
        [this](const std::shared_ptr<ThreadInboxItems> &items) {
            disconnect(_itemsChanged);
            _itemsChanged = connect(items.get(), &ControllerBase::changed, this, &ThreadsInboxScreen::rebuild);
            rebuild();
        },
        true));
}

// Changes that came while the screen was hidden were skipped by rebuild(), so it runs again here
// once the inbox is watched.
void ThreadsInboxScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    watchInbox(true);
    rebuild();
}

void ThreadsInboxScreen::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A minimised window keeps its screen; only leaving the screen lets the inbox go.
    if (!event->spontaneous()) watchInbox(false);
}

// Cuts the controller links while all members still exist, so a late `changed` cannot reach
// rebuild() during teardown.
ThreadsInboxScreen::~ThreadsInboxScreen() {
    *_alive = false;
    disconnect(_inboxChanged);
    disconnect(_itemsChanged);
}

// Measures the whole top-level window and not this widget, so a side pane next to the inbox does
// not change the mode. An override, when set, wins over both.
int ThreadsInboxScreen::windowWidth() const {
    if (_widthOverride) return *_widthOverride;
    return window() ? window()->width() : width();
}

// An empty value goes back to the real window width. The rebuild applies a changed mode at once,
// without waiting for a resize.
void ThreadsInboxScreen::setWindowWidthOverride(std::optional<int> width) {
    _widthOverride = width;
    rebuild();
}

// Needs both the callback and the width: at 760 a reply opens under its card, at 759 on the
// thread's page. ensureInline() calls `_nav.inlineReply` unchecked and relies on this test having
// passed.
bool ThreadsInboxScreen::inlineMode() const { return _nav.inlineReply && windowWidth() >= kInlineReplyWidth; }

void ThreadsInboxScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Only crossing the threshold needs new rows. Going from 800 to 700 makes inlineMode() false
    // while `_shownInline` is still true, so the rows are rebuilt; going from 800 to 900 merely
    // moves the composer.
    if (inlineMode() != _shownInline) {
        relayoutForWidth(this, [this] { rebuild(); });
        return;
    }
    // Put off to the next turn of the event loop, so the composer is placed after the current
    // resize has been handled.
    QPointer<ThreadsInboxScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->placeInline();
    });
}

// Keeps the composer as long as it belongs to the same root, so text and focus survive the many
// rebuilds; another root replaces it. The height is at least 1: a bare widget with size hint -1
// and minimum 0 gives 1, which keeps the row's reply area from being empty.
int ThreadsInboxScreen::ensureInline(const InboxRow &row) {
    const QString &root = row.item.root.id;
    if (!_inline || _inlineFor != root) {
        dropInline();
        QPointer<ThreadsInboxScreen> self(this);
        // The viewport is the parent, so the composer is clipped to the list and its geometry is
        // in viewport coordinates.
        _inline = _nav.inlineReply(row.item.root.conversationId, root, [self] {
            if (self) self->closeInline();
        }, _list->viewport());
        _inlineFor = root;
        // A composer that grows or shrinks makes room for itself under the card.
        _inline->installEventFilter(this);
    }
    return std::max({1, _inline->sizeHint().height(), _inline->minimumHeight()});
}

// Removes the filter first, so that a layout request from the dying composer does not start
// another rebuild. `_inlineRoot` is left alone: in a narrow window the widget goes but the open
// reply is remembered.
void ThreadsInboxScreen::dropInline() {
    if (!_inline) return;
    _inline->removeEventFilter(this);
    _inline->hide();
    _inline->deleteLater();  // may be running its own close control
    _inline = nullptr;
    _inlineFor.clear();
}

// The root is reset before the rebuild on purpose. With it still set, a focused composer that is
// not shown would count as one being typed in and could be moved to the thread's page instead of
// closed.
void ThreadsInboxScreen::closeInline() {
    _inlineRoot.reset();
    rebuild();
}

// Moves the composer onto the space its row reserved. The items are laid out first, because the
// rectangle asked for next depends on current row positions.
void ThreadsInboxScreen::placeInline() {
    if (!_inline) return;
    _list->doItemsLayout();
    const QRect at = _list->inlineRectOfKey(QStringLiteral("inbox-thread-") + _inlineFor);
    // An empty rectangle means there is no place for the reply right now. The composer is hidden
    // and not dropped, so what was typed is still there when its card has a place again.
    if (at.isEmpty()) {
        _inline->hide();
        return;
    }
    _inline->setGeometry(at);
    _inline->show();
}

// Runs in a fixed order: put away a reply page the window has outgrown, set the bar and the
// button, choose the failed, loading or empty page, and otherwise make the rows, settle where the
// open reply lives and ask for the next page. Safe to call repeatedly, as it derives everything
// from current state.
void ThreadsInboxScreen::rebuild() {
    if (_inboxSubs.empty()) return;  // not on screen: the inbox is not kept
    // Example: a reply opened at 700 wide lives on a pushed page; when the window reaches 760 the
    // page is deleted and its root becomes the inline one.
    if (_replyPage && inlineMode()) {
        // Its composer saves the reply's draft as it goes: the reply under the card is made once
        // the page is gone, and reads the draft back with all that was typed on the page.
        composer::DraftSaves::instance().flushAll();
        QPointer<QWidget> page = _replyPage;
        // Cleared before the page is really gone, so rebuilds that run in between do not put it
        // away a second time.
        _replyPage = nullptr;
        // Copied for the lambda, since `_replyPageRoot` may name another thread by the time the
        // page is destroyed.
        const QString root = _replyPageRoot;
        connect(page, &QObject::destroyed, this, [this, root] {
            _inlineRoot = root;
            rebuild();
        });
        page->hide();
        page->deleteLater();
    }
    auto inbox = _container.read(threadInboxProvider);
    auto items = _container.read(threadInboxItemsProvider);
    const AsyncValue<ThreadInboxState> &state = inbox->state();
    const AsyncValue<QList<ThreadInboxItem>> &list = items->state();
    _markAll->setEnabled(list.value && !list.value->isEmpty());
    _newActivity->setVisible(state.value && list.value && state.value->hasNewActivity);
    placeNewActivity();

    // An error takes over the screen only when there is nothing to show. With an earlier value
    // present the cards stay.
    if (state.hasError() && !state.value) {
        if (!_failed) {
            _failed = new ThreadsLoadFailedView(
                [this] {
                    // Discards the inbox so that it loads from scratch.
                    _container.invalidate(threadInboxProvider);
                },
                _stack);
            _stack->addWidget(_failed);
        }
        _stack->setCurrentWidget(_failed);
        return;
    }
    // The inbox state and the items come from separate controllers, and both are needed before a
    // row can be made.
    if (!state.value || !list.value) {
        _stack->setCurrentWidget(_loading);
        return;
    }
    // An empty list with a further page is not an empty inbox: it goes on below, shows the loading
    // row and fetches that page.
    if (list.value->isEmpty() && !state.value->next) {
        _stack->setCurrentWidget(_empty);
        return;
    }

    // Titles and kinds of the loaded conversations.
    const AppFormats formats = AppFormats::of(this);
    const conversations::Members members = _container.read(conversations::conversationMembersProvider);
    const QString me = _container.read(local_db::localDataUserIdProvider).value_or(QString());
    // Holds raw pointers into the summaries of `loaded`, which therefore has to stay in scope
    // until the row loop has finished.
    QHash<QString, const conversations::ConversationSummary *> known;
    conversations::ConversationListPtr loaded;
    // Titles are optional here. If the conversation list cannot be read or has no value yet, the
    // cards are still built, and the subscription on that list rebuilds them later.
    try {
        auto listController = _container.read(conversations::conversationListProvider);
        if (listController && listController->state().value) loaded = *listController->state().value;
    } catch (...) {
    }
    if (loaded) {
        for (const auto &s : loaded->channels) known.insert(s.conversation.id, &s);
        for (const auto &s : loaded->dms) known.insert(s.conversation.id, &s);
    }
    std::vector<InboxRow> rows;
    // One more than the items, for the single loading or failed row that may follow them.
    rows.reserve(size_t(list.value->size()) + 1);
    // Recorded for resizeEvent(), which compares it with the mode of the new width.
    _shownInline = inlineMode();
    bool inlineShown = false;
    QString inlineConversation;
    for (const ThreadInboxItem &item : *list.value) {
        InboxRow row;
        row.item = item;
        const auto found = known.constFind(item.root.conversationId);
        // A conversation missing from the loaded list counts as not archived, so its card can
        // still be replied to.
        const bool archived = found != known.constEnd() && (*found)->conversation.isArchived;
        if (found != known.constEnd()) {
            row.title = conversations::summaryTitle(formats, **found, members, me);
            row.isDm = (*found)->conversation.isDm();
        }
        row.canReply = !archived && !item.root.deletedAt;
        if (_inlineRoot == item.root.id) {
            // Noted even when the reply cannot be shown at this width, because the step after the
            // loop needs the conversation to open the thread's page. It stays empty if the root is
            // no longer in the list, and then no page is pushed.
            inlineConversation = item.root.conversationId;
            if (!row.canReply) {
                // Resetting the root also stops the step after the loop from moving the composer
                // to a page; dropInline() removes it instead.
                _inlineRoot.reset();  // archived or deleted meanwhile
            } else if (_shownInline) {
                // The row carries the composer's height so that the list leaves room under the
                // card; placeInline() later fills that room.
                row.inlineHeight = ensureInline(row);
                inlineShown = true;
            }
        }
        rows.push_back(std::move(row));
    }
    // In a narrow window the reply is not shown, but which one was open is kept. One being typed
    // in goes on on the thread's page, its draft and the keys with it, and comes back under its
    // card when the window is wide again.
    const QWidget *focused = QApplication::focusWidget();
    // Focus anywhere inside the composer counts as typing, not just on its outermost widget.
    const bool typing = _inline && focused && _inline->isAncestorOf(focused);
    if (!inlineShown && typing && _inlineRoot && !inlineConversation.isEmpty() && _nav.pushThread) {
        const QString root = *_inlineRoot;
        composer::DraftSaves::instance().flushAll();
        // Gone now rather than later: its draft is saved before the page reads it.
        _inline->removeEventFilter(this);
        delete _inline.data();
        _inline = nullptr;
        _inlineFor.clear();
        // From here the page owns the reply. Widening the window sets this root again through
        // `_replyPage`, while closing the page leaves no reply waiting under the card.
        _inlineRoot.reset();
        _replyPage = _nav.pushThread(inlineConversation, root, true);
        _replyPageRoot = root;
    }
    if (!inlineShown) dropInline();
    // A failed page wins over a pending one, so the user sees the retry row. The check further
    // down also skips automatic loading then, so a failing page is not requested again on every
    // rebuild.
    if (state.value->loadMoreError) {
        rows.push_back(InboxRow{InboxRow::Kind::loadMoreFailed, {}, {}, false, false});
    } else if (state.value->next) {
        rows.push_back(InboxRow{InboxRow::Kind::loadingMore, {}, {}, false, false});
    }
    _list->listModel()->setMembers(members);
    _list->listModel()->setRows(std::move(rows));
    _stack->setCurrentWidget(_listPage);
    placeInline();

    // The end of the list is built: the next page loads after this frame.
    if (state.value->next && !state.value->loadingMore && !state.value->loadMoreError && !_loadScheduled) {
        // Several rebuilds can happen before the timer fires; the flag lets them share one
        // request. It is cleared before loadMore(), so a rebuild caused by that call can schedule
        // the following page.
        _loadScheduled = true;
        QPointer<ThreadsInboxScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            self->_loadScheduled = false;
            auto controller = self->_container.read(threadInboxProvider);
            auto run = controller->loadMore();
            Q_UNUSED(run);
        });
    }
}

// Centres the button over the stack, 8 pixels below its top: a stack 600 wide starting at 0 and a
// button 140 wide give x = 230. Raised each time, since the button and the stack are siblings and
// it must lie on top.
void ThreadsInboxScreen::placeNewActivity() {
    if (!_newActivity->isVisible()) return;
    _newActivity->adjustSize();
    const QRect area = _stack->geometry();
    _newActivity->move(area.left() + (area.width() - _newActivity->width()) / 2, area.top() + 8);
    _newActivity->raise();
}

// Watches the stack for the button's position and the composer for its height. Events are only
// observed and go on to their target.
bool ThreadsInboxScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _stack && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placeNewActivity();
    if (watched == _inline && event->type() == QEvent::LayoutRequest) {
        QPointer<ThreadsInboxScreen> self(this);
        // Deferred because rebuild() may delete the composer, which must not happen while it is
        // still handling this event. The rebuild then measures it again through ensureInline().
        QTimer::singleShot(0, this, [self] {
            if (self) self->rebuild();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void ThreadsInboxScreen::runPart(const InboxRow &row, CardPart part, QPoint global) {
    switch (part) {
        case CardPart::open:
        case CardPart::more:
            openCard(row);
            break;
        case CardPart::reply:
            // Checked here as well, so that a call for an archived conversation or a deleted root
            // does nothing.
            if (!row.canReply) break;
            if (inlineMode()) {
                // Opening one closes any other; the same one again closes it.
                if (_inlineRoot == row.item.root.id) {
                    _inlineRoot.reset();
                } else {
                    _inlineRoot = row.item.root.id;
                }
                rebuild();
            } else if (_nav.pushThread) {
                // The page is the one place of the reply: none waits under the card meanwhile.
                _inlineRoot.reset();
                // pushThread may return null; `_replyPage` is then empty and a later widening has
                // nothing to put away.
                _replyPage = _nav.pushThread(row.item.root.conversationId, row.item.root.id, true);
                _replyPageRoot = row.item.root.id;
                rebuild();
            }
            break;
        case CardPart::menu:
            openMenu(row, global);
            break;
        case CardPart::retry: {
            auto controller = _container.read(threadInboxProvider);
            // The result is not read here: the controller's `changed` signal brings the new rows,
            // or the failed row again, through rebuild().
            auto run = controller->loadMore();
            Q_UNUSED(run);
            break;
        }
        case CardPart::none:
            break;
    }
}

// Uses its own threshold, higher than the one for inline replies: at 800 wide a reply opens under
// the card, yet opening the card still pushes the thread's page. From 840 it goes to the
// conversation, at the last entry of `latestReplies`, or at the root when there is none.
void ThreadsInboxScreen::openCard(const InboxRow &row) {
    const Message &root = row.item.root;
    if (windowWidth() >= kOpenInConversationWidth) {
        const QString target = row.item.latestReplies.isEmpty() ? root.id : row.item.latestReplies.last().id;
        if (_nav.go) _nav.go(Routes::conversation(root.conversationId, Routes::ChatOptions{target, std::nullopt}));
        return;
    }
    if (_nav.pushThread) _nav.pushThread(root.conversationId, root.id, false);
}

// Offers exactly one of follow and unfollow, and "mark read" only when something is unread or
// mentions the user. A followed thread with both counts at 0 gives unfollow, then open in
// conversation.
QList<ThreadsInboxScreen::CardAction> ThreadsInboxScreen::cardActions(const InboxRow &row) const {
    QList<CardAction> actions{row.item.state.following ? CardAction::unfollow : CardAction::follow};
    if (row.item.state.unread > 0 || row.item.state.mentions > 0) actions.append(CardAction::markRead);
    actions.append(CardAction::openInConversation);
    return actions;
}

void ThreadsInboxScreen::openMenu(const InboxRow &row, QPoint global) {
    const AppFormats scopeFormats = AppFormats::of(this);
    const AppLocalizations &l10n = scopeFormats.l10n();
    auto *menu = new QMenu(this);
    menu->setObjectName(keyed(QStringLiteral("inbox-menu-"), row));
    // popup() returns at once and leaves the menu open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const CardAction action : cardActions(row)) {
        QAction *entry = nullptr;
        switch (action) {
            case CardAction::follow:
                entry = menu->addAction(l10n.threadsActionFollow());
                entry->setObjectName(keyed(QStringLiteral("inbox-follow-"), row));
                break;
            case CardAction::unfollow:
                entry = menu->addAction(l10n.threadsActionUnfollow());
                entry->setObjectName(keyed(QStringLiteral("inbox-unfollow-"), row));
                break;
            case CardAction::markRead:
                entry = menu->addAction(l10n.threadsActionMarkRead());
                entry->setObjectName(keyed(QStringLiteral("inbox-mark-read-"), row));
                break;
            case CardAction::openInConversation:
                entry = menu->addAction(l10n.threadsInboxOpenInConversation(row.isDm ? QStringLiteral("dm") : QString()));
                entry->setObjectName(keyed(QStringLiteral("inbox-open-in-conversation-"), row));
                break;
        }
        // `row` is copied into the lambda: the entry is triggered after this method has returned,
        // when the caller's row may be gone.
        connect(entry, &QAction::triggered, this, [this, row, action] { runCardAction(row, action); });
    }
    menu->popup(global);
}

namespace {
// Takes everything by value, because the coroutine can outlive the menu, the card and the screen;
// reference parameters could dangle after the first wait. The shared repository stays alive until
// the request ends, and `context` turns null if the screen goes, in which case an error is dropped
// quietly.
QCoro::Task<void> guardedCardAction(std::shared_ptr<ThreadRepository> repo, std::optional<Toaster> toaster,
                                    QPointer<QWidget> context, QString conversationId, QString rootId,
                                    ThreadsInboxScreen::CardAction action, QString done) {
    std::exception_ptr failure;
    try {
        if (action == ThreadsInboxScreen::CardAction::follow) {
            auto run = repo->follow(conversationId, rootId);
            co_await std::move(run);
        } else if (action == ThreadsInboxScreen::CardAction::unfollow) {
            auto run = repo->unfollow(conversationId, rootId);
            co_await std::move(run);
        } else {
            // Only markRead gets here, since runCardAction() deals with openInConversation before
            // starting the task.
            auto run = repo->markRead(conversationId, rootId);
            co_await std::move(run);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (context) showErrorToast(context, failure);
        co_return;
    }
    // Through the handle taken first, so it shows even when the card has gone meanwhile.
    if (toaster && !done.isEmpty()) toaster->show(done);
}
}  // namespace

// Opening from the menu targets the root message, unlike openCard(), which prefers the last reply.
// The other actions run in the background; markRead passes an empty text and so succeeds without a
// toast.
void ThreadsInboxScreen::runCardAction(const InboxRow &row, CardAction action) {
    const Message &root = row.item.root;
    if (action == CardAction::openInConversation) {
        if (_nav.go) _nav.go(Routes::conversation(root.conversationId, Routes::ChatOptions{root.id, std::nullopt}));
        return;
    }
    const AppFormats scopeFormats = AppFormats::of(this);
    const AppLocalizations &l10n = scopeFormats.l10n();
    const QString done = action == CardAction::follow     ? l10n.threadsFollowedSnackbar()
                         : action == CardAction::unfollow ? l10n.threadsUnfollowedSnackbar()
                                                          : QString();
    auto run = guardedCardAction(_container.read(threadRepositoryProvider), Toaster::maybeOf(this),
                                 QPointer<QWidget>(this), root.conversationId, root.id, action, done);
    Q_UNUSED(run);
}

// After the wait `this` may have been deleted, so everything past it goes through `self`. The
// controller's shared pointer sits in the coroutine and keeps it alive even if the provider
// replaces it meanwhile.
QCoro::Task<void> ThreadsInboxScreen::refresh() {
    QPointer<ThreadsInboxScreen> self(this);
    auto controller = _container.read(threadInboxProvider);
    std::exception_ptr failure;
    try {
        auto run = controller->refresh();
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        showErrorToast(self, failure);
        co_return;
    }
    // Scrolls back to the top only if the cards are showing; a refresh can also end on the empty
    // or another page.
    if (self->_stack->currentWidget() == self->_listPage) {
        auto *scroll = new QVariantAnimation(self);
        scroll->setStartValue(self->_list->verticalScrollBar()->value());
        scroll->setEndValue(0);
        scroll->setDuration(200);
        scroll->setEasingCurve(QEasingCurve::OutCubic);
        QScrollBar *bar = self->_list->verticalScrollBar();
        // The scroll bar is the connection's context, so the link ends with it and a running
        // animation cannot write to a deleted bar.
        connect(scroll, &QVariantAnimation::valueChanged, bar, [bar](const QVariant &v) { bar->setValue(v.toInt()); });
        scroll->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Shows a toast only on failure; on success the change shows through the controller's signals. The
// click handler does not await it, and if the screen is gone an error has nowhere to appear and is
// dropped.
QCoro::Task<void> ThreadsInboxScreen::markAllRead() {
    QPointer<ThreadsInboxScreen> self(this);
    auto controller = _container.read(threadInboxProvider);
    std::exception_ptr failure;
    try {
        auto run = controller->markAllRead();
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) showErrorToast(self, failure);
}

}  // namespace vantery::threads
