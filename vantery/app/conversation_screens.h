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
namespace conversations {
class ConversationListController;
class ExitListWatcher;
}

// Registers "ConversationsScreen", "DirectConversationsScreen", "ThreadsInboxScreen" and
// "ConversationView". Idempotent.
void registerConversationScreens();

// A thread on a page of its own covering `over` (the Threads inbox in a narrow window), with a
// back control; `focusComposer` for a reply. `go` opens a quoted message outside the thread.
void pushThreadPage(ProviderContainer &container, QWidget *over, const QString &conversationId, const QString &rootId,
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
