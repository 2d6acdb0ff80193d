#pragma once

// The conversation list's screens in the router, and the host that takes the user out of an
// open conversation that disappeared from the list.

#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <vector>

namespace vantery {

class ProviderContainer;
class ProviderSubscription;
struct RouteMatch;
namespace conversations {
class ConversationListController;
class ExitListWatcher;
}

// Registers "ConversationsScreen", "DirectConversationsScreen", "ThreadsInboxScreen" and
// "ConversationView". Idempotent.
void registerConversationScreens();

// A conversation page kept for a channel follows `match` in place: another tab, docs page or
// message of the same channel. `arrived`: the page comes back from elsewhere, so a plain open
// restores the channel's remembered tab. Other screens are left alone.
void followConversationPage(QWidget *screen, const RouteMatch &match, bool arrived);

// A thread on a page of its own covering `over` (the Threads inbox in a narrow window), with a
// back control; `focusComposer` for a reply. `go` opens a quoted message outside the thread.
// The page is opaque: nothing of the inbox shows through it. Returns the page.
QWidget *pushThreadPage(ProviderContainer &container, QWidget *over, const QString &conversationId, const QString &rootId,
                    bool focusComposer, std::function<void(QString)> go);

// Compares successive conversation lists and, when the conversation on screen vanished (not
// by the user leaving it), replaces the location with its section's list and says so once.
class ConversationExitHost final : public QObject {
    Q_OBJECT
public:
    ConversationExitHost(ProviderContainer &container, QWidget *toastContext, QObject *parent = nullptr);
    ~ConversationExitHost() override;

private:
    void onList();
    void check();

    ProviderContainer &_container;
    QWidget *_toastContext;
    std::unique_ptr<conversations::ExitListWatcher> _watcher;
    std::weak_ptr<conversations::ConversationListController> _listSeen;
    std::vector<ProviderSubscription> _subs;
    QMetaObject::Connection _navigated;
};

}  // namespace vantery
