#pragma once

// The Threads inbox screen: its bar (back, "Threads", "Mark all read"), the painted list of
// thread cards with paging at its end, the "New activity" button, and the empty, loading and
// load-failed views.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/threads/presentation/inbox_thread_card.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vantery {
class ShellAppBar;
}

namespace vantery::threads {

class ThreadInboxController;

struct InboxNavigation {
    // Goes to an in-app location.
    std::function<void(QString location)> go;
    // Pushes the thread page of a root over the inbox; `focusComposer` for the reply action. The
    // page, or null when none was pushed.
    std::function<QWidget *(QString conversationId, QString rootId, bool focusComposer)> pushThread;
    // Builds the reply composer under a card; `close` clears it. Without one, a card's reply
    // opens the thread page.
    std::function<QWidget *(QString conversationId, QString rootId, std::function<void()> close, QWidget *parent)>
        inlineReply;
};

class ThreadsInboxScreen final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOpenInConversationWidth = 840;
    // From this window width a card's reply opens under the card.
    static constexpr int kInlineReplyWidth = 760;

    ThreadsInboxScreen(ProviderContainer &container, bool showBack, InboxNavigation navigation,
                       QWidget *parent = nullptr);
    ~ThreadsInboxScreen() override;

    InboxListView *list() const { return _list; }
    ShellAppBar *appBar() const { return _bar; }
    void setWindowWidthOverride(std::optional<int> width);
    // The root whose inline reply is open (remembered also while the window is too narrow to
    // show it), and the reply on screen.
    const std::optional<QString> &inlineReplyRoot() const { return _inlineRoot; }
    QWidget *inlineReply() const { return _inline; }

    // What a card's parts do, as a click runs them.
    void runPart(const InboxRow &row, CardPart part, QPoint global);
    void openCard(const InboxRow &row);
    enum class CardAction { follow, unfollow, markRead, openInConversation };
    QList<CardAction> cardActions(const InboxRow &row) const;
    void runCardAction(const InboxRow &row, CardAction action);
    QCoro::Task<void> refresh();
    QCoro::Task<void> markAllRead();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The inbox is watched only while the screen is shown: left alone it is disposed, and the
    // next visit builds it again from a fresh first page.
    void watchInbox(bool on);
    void rebuild();
    void placeNewActivity();
    int windowWidth() const;
    bool inlineMode() const;
    // The inline reply for `row`, made when it has none; its height.
    int ensureInline(const InboxRow &row);
    void dropInline();
    void placeInline();
    void closeInline();
    void openMenu(const InboxRow &row, QPoint global);

    ProviderContainer &_container;
    InboxNavigation _nav;
    std::optional<int> _widthOverride;
    ShellAppBar *_bar;
    QToolButton *_markAll;
    QStackedWidget *_stack;
    QWidget *_loading;
    QWidget *_failed = nullptr;
    QWidget *_empty;
    QWidget *_listPage;
    InboxListView *_list;
    QPushButton *_newActivity;
    std::vector<ProviderSubscription> _subs;
    std::vector<ProviderSubscription> _inboxSubs;
    QMetaObject::Connection _inboxChanged;
    QMetaObject::Connection _itemsChanged;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _loadScheduled = false;
    std::optional<QString> _inlineRoot;
    QPointer<QWidget> _inline;
    QString _inlineFor;
    // A reply's page pushed in a narrow window, and its root: a window wide enough for inline
    // replies puts the page away and answers under the card instead.
    QPointer<QWidget> _replyPage;
    QString _replyPageRoot;
    bool _shownInline = false;  // the mode the rows were last built in
};

}  // namespace vantery::threads
