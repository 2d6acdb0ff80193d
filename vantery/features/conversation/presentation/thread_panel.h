#pragma once

// One thread: its header bar, the root above the replies, the typing line and a composer whose
// messages are replies. The conversation screen shows it beside the timeline in wide windows;
// `ThreadScreen` is the same panel on a page of its own, with a back button instead of close.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/focus/user_presence.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/conversation/presentation/conversation_context.h"
#include "vantery/features/conversation/presentation/header_controls.h"

class QLabel;
class QStackedWidget;

namespace vantery {

class AppFocus;
namespace composer {
class Composer;
}
namespace timeline {
class MessageList;
}
namespace feedback {
class FeedbackThreadNote;
}
namespace messages {
class TypingIndicator;
class ThreadController;
}

struct MessageReveal;
// The toast for a message that could not be shown.
void showRevealProblem(QWidget *context, const MessageReveal &reveal);
// The divider and "This channel is archived." in place of a composer.
QWidget *archivedNotice(QWidget *parent);

struct ThreadPanelInputs {
    QString conversationId;
    QString rootId;
    ConversationContext context;
    std::optional<QString> message;  // to show when the panel opens
    bool focusOnOpen = false;
    std::function<void()> close;                     // none: a back button instead
    std::function<void(const QString &)> jump;       // a quoted message outside the thread
    std::optional<qint64> viewId;
};

class ThreadPanel : public QWidget {
    Q_OBJECT
public:
    ThreadPanel(ProviderContainer &container, ThreadPanelInputs inputs, QWidget *parent = nullptr);
    ~ThreadPanel() override;

    const QString &rootId() const { return _in.rootId; }
    void setContext(const ConversationContext &context);
    void setMessage(std::optional<QString> message);
    composer::Composer *composer() const { return _composer; }
    // Opened to take the focus, and its composer has not taken it yet.
    bool focusPending() const { return _pendingFocus; }
    timeline::MessageList *timeline() const { return _list; }
    // The root above the replies: a message row like any other, with its menu.
    timeline::MessageList *rootHeader() const { return _root; }
    QWidget *followSlot() const { return _follow; }
    std::shared_ptr<messages::ThreadController> controller() const;
    // The thread's list context: the conversation's, in a thread.
    ConversationContext threadContext() const;
    // The root's: the conversation's (pins included), in a thread.
    ConversationContext rootContext() const;
    bool composerEnabled() const;
    // The header's back or close control.
    QWidget *closeButton() const { return _closeButton; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitRoot();
    void refresh();
    void maybeMarkRead();
    void maybeJump();
    void openQuoted(const QString &messageId);
    bool visibleToUser() const;

    ProviderContainer &_container;
    ThreadPanelInputs _in;
    ProviderSubscription _controllerSub;
    ProviderSubscription _broadcastSub;
    ProviderSubscription _offlineSub;
    ProviderSubscription _focusKept;
    std::shared_ptr<AppFocus> _focus;
    int _focusToken = 0;
    PresenceWatch _presence;
    bool _pendingFocus;
    std::optional<QString> _newestId;
    QWidget *_follow = nullptr;
    QWidget *_closeButton = nullptr;
    QStackedWidget *_area;
    QWidget *_loading;
    QWidget *_error = nullptr;
    timeline::MessageList *_list = nullptr;
    timeline::MessageList *_root;
    QLabel *_rootNote;  // "n replies" under the root, or why there is no root
    feedback::FeedbackThreadNote *_feedbackNote = nullptr;
    messages::TypingIndicator *_typing;
    composer::Composer *_composer = nullptr;
    QWidget *_archived = nullptr;
    QSet<QString> _broadcastIds;
    bool _offline = false;
};

// The thread on a page of its own: a back button instead of close.
class ThreadScreen final : public ThreadPanel {
    Q_OBJECT
public:
    ThreadScreen(ProviderContainer &container, ThreadPanelInputs inputs, std::function<void()> back,
                 QWidget *parent = nullptr);
};

}  // namespace vantery
