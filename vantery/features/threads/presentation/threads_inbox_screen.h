#pragma once

// The Threads inbox screen: its bar (back, "Threads", "Mark all read"), the painted list of
// thread cards with paging at its end, the "New activity" button, and the empty, loading and
// load-failed views.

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
    // Pushes the thread page of a root over the inbox; `focusComposer` for the reply action.
    std::function<void(QString conversationId, QString rootId, bool focusComposer)> pushThread;
};

class ThreadsInboxScreen final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOpenInConversationWidth = 840;

    ThreadsInboxScreen(ProviderContainer &container, bool showBack, InboxNavigation navigation,
                       QWidget *parent = nullptr);
    ~ThreadsInboxScreen() override;

    InboxListView *list() const { return _list; }
    ShellAppBar *appBar() const { return _bar; }
    void setWindowWidthOverride(std::optional<int> width) { _widthOverride = width; }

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

private:
    // The inbox is watched only while the screen is shown: left alone it is disposed, and the
    // next visit builds it again from a fresh first page.
    void watchInbox(bool on);
    void rebuild();
    void placeNewActivity();
    int windowWidth() const;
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
};

}  // namespace vantery::threads
