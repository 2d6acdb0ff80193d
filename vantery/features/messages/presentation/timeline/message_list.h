#pragma once

// The message list a conversation or thread view embeds: the painted timeline fed by a timeline
// controller, with the host's context and actions, jump scrolling and the delete confirmation.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "vantery/features/messages/application/timeline/room_timeline_controller.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"

namespace vantery::timeline {

// The host's callbacks for what is done with a message. The thread ones may be left empty; a
// host without them gets rows that offer no thread opening.
struct MessageActions {
    std::function<void(const Message &, const QString &emoji)> onReact;
    std::function<void(const Message &)> onQuote;
    std::function<void(const Message &)> onEdit;
    std::function<void(const Message &)> onDelete;
    std::function<void(const Message &)> onOpenThread;
    std::function<void(const QString &rootId, const QString &messageId)> onOpenBroadcast;
    std::function<void(const QString &messageId)> onJump;
    // Filled by hosts that offer them; an empty one leaves the action without effect.
    std::function<void(const Message &)> onPickReaction;
    std::function<void(const Message &)> onForward;
    std::function<void(const Message &, bool pinned)> onPin;
    std::function<void(const Message &, bool follow)> onFollow;
    std::function<void(const Message &, const QString &url)> onRemovePreview;
    std::function<void(const Message &)> onCreateWorkItem;
    // The member's agent is asked to turn the message's thread into work items.
    std::function<void(const Message &)> onAgentThreadToItems;
    std::function<void(const Message &)> onShareToChannel;
    // Where a printable key typed in the list goes (the composer).
    std::function<void(const QString &text)> onType;
    // Where Escape in the list goes (the composer).
    std::function<void()> onEscape;
};

class MessageList final : public QWidget {
    Q_OBJECT
public:
    // Rows a conversation read at its latest holds before those far above go back to the device:
    // twice the live rows, as those a burst brings in between are mostly never looked at (held
    // to a thousand, a burst of 5,000 read at its latest peaked above the memory goal).
    static constexpr qsizetype kHeldAtTheLatest = 400;
    // `controller` may be null: the host then feeds states with setState.
    MessageList(std::shared_ptr<messages::RoomTimelineController> controller, MessageListContext context,
                MessageActions actions, QWidget *parent = nullptr);
    // As above, and following the app's services: the message layout setting and the member
    // cards of mentions.
    MessageList(ProviderContainer *container, std::shared_ptr<messages::RoomTimelineController> controller,
                MessageListContext context, MessageActions actions, QWidget *parent = nullptr);
    ~MessageList() override;

    void setContext(MessageListContext context);
    void setActions(MessageActions actions);
    void setLayoutMode(MessageLayout layout) { _view->setLayoutMode(layout); }
    void setEmptyText(std::optional<QString> text) { _view->setEmptyText(std::move(text)); }
    void setPins(QHash<QString, PinInfo> pins) { _view->setPins(std::move(pins)); }
    void setState(const messages::ConversationViewState &state);
    // Follows another controller of the same conversation (one rebuilt over a new database).
    void setController(std::shared_ptr<messages::RoomTimelineController> controller);

    // Scrolls the message to `alignment` of the viewport (the middle by default) and highlights it for 2 s; false when it is not in
    // the list.
    bool scrollToMessage(const QString &id, qreal alignment = 0.5);
    // Tells the user why a jump found nothing to show.
    void showRevealProblem(const MessageReveal &reveal);
    // The conversation went out of sight: its timeline keeps only its newest rows.
    void releaseRows();

    TimelineView *view() const { return _view; }

private:
    void onControllerChanged();
    void releaseRowsAbove();
    void run(const QString &id, const MessageAction &action);
    void onBodyAction(const QString &id, const BodyAction &action);
    std::optional<Message> messageOf(const QString &id) const;

    // The conversation's pins, so rows show "Pinned by …" and offer unpinning.
    void followPins();
    void pinsChanged();

    std::shared_ptr<messages::RoomTimelineController> _controller;
    ProviderContainer *_container = nullptr;
    struct PinWatch;
    std::unique_ptr<PinWatch> _pinWatch;
    std::shared_ptr<ControllerBase> _layoutController;
    MessageListContext _context;
    MessageActions _actions;
    TimelineView *_view;
    std::optional<QString> _settledCenter;
    // A release of the rows far above the latest is under way: one at a time.
    bool _releasingAbove = false;
};

// Runs an action; a failure is shown as an error toast while `context` is still there.
QCoro::Task<void> guarded(QPointer<QWidget> context, QCoro::Task<void> action);
// The delete confirmation; true to delete. `ownAgentPost`: the message is a post of the user's
// own agent (it then reads as the user's own message).
QCoro::Task<bool> confirmDelete(QWidget *context, Message message, QString myId, bool ownAgentPost);

}  // namespace vantery::timeline
