#pragma once

// A painted list of one timeline: sender, time, the laid-out body, reactions and the thread
// summary of each message; only the rows on screen are laid out and painted. The screen hands
// it the state and gets the user's actions back through `MessageActions`.

#include <QtWidgets/QAbstractScrollArea>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "vantery/features/messages/application/timeline/conversation_view_state.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"

namespace vantery {

// What a tile can ask of its screen.
struct MessageActions {
    std::function<void(const Message &, const QString &emoji)> onReact;
    std::function<void(const Message &)> onQuote;
    std::function<void(const Message &)> onEdit;
    std::function<void(const Message &)> onDelete;
    std::function<void(const Message &)> onOpenThread;
    std::function<void(const QString &rootId, const QString &messageId)> onOpenBroadcast;
    std::function<void(const QString &messageId)> onJump;
    // Asks for one emoji (the picker); the answer goes to `then`.
    std::function<void(std::function<void(QString)> then)> pickEmoji;
};

class PlainTimeline final : public QAbstractScrollArea {
    Q_OBJECT
public:
    PlainTimeline(MessageListContext context, MessageActions actions, QWidget *parent = nullptr);
    ~PlainTimeline() override;

    void setState(const messages::ConversationViewState &state);
    void setContext(MessageListContext context);
    // Text above the first message (a thread's root) and the text of an empty list.
    void setHeaderText(const QString &text) { _header = text; relayout(); }
    void setEmptyText(const QString &text) { _empty = text; viewport()->update(); }
    void setInThread(bool inThread) { _inThread = inThread; }
    // A thread's root drawn above the replies with the replies line under it; none shows the
    // header text instead. The root's delivery is drawn as sent.
    void setRoot(std::optional<Message> root, QString repliesText);
    // The message under a point of the viewport, if any.
    std::optional<Message> messageAt(QPoint point) const;
    // Where a message is drawn in the viewport; empty when it is not on screen.
    QRect rowRect(const QString &id) const;
    void scrollToMessage(const QString &id);
    void highlight(const std::optional<QString> &id);
    bool atBottom() const;
    int rowCount() const { return int(_rows.size()); }
    // The height of everything drawn (header, rows and the gap below).
    int contentHeight() const { return _total; }
    // How many bodies were laid out so far (tests).
    int layouts() const { return _layouts; }
    void openMenuAt(const Message &message, QPoint global);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Row {
        Message message;
        int top = 0;
        int height = 0;
        bool laidOut = false;
        bool continued = false;  // same sender within five minutes
        bool root = false;
    };
    struct Body {
        std::unique_ptr<MessageBodyLayout> layout;
        qreal width = -1;
    };
    void relayout();
    int estimate(const Row &row) const;
    int measure(Row &row);
    MessageBodyLayout &bodyOf(const Message &message, qreal width);
    QString senderName(const Message &message) const;
    int headerHeight() const;
    int contentWidth() const;

    MessageListContext _context;
    MessageActions _actions;
    messages::ConversationViewState _state;
    std::vector<Row> _rows;
    std::unordered_map<std::string, Body> _bodies;  // by message id and body text
    QString _header;
    QString _empty;
    bool _inThread = false;
    bool _rootMode = false;
    std::optional<Message> _root;
    QString _repliesText;
    std::optional<QString> _highlighted;
    int _total = 0;
    int _layouts = 0;
};

}  // namespace vantery
