#pragma once

// The meeting chat of a call: the replies in the meeting message's thread beside the call on a
// wide window, or in a sheet over a narrow one, with a dot on the chat button while replies the
// user has not seen are waiting. Keys: "call-chat-panel", "call-chat-title", "call-chat-close",
// "call-chat-empty", "call-chat-sheet".

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider_container.h"

class QLabel;
class QStackedWidget;

namespace vantery::calls {

class InCallView;

struct MeetingThreadInputs {
    QString callId;
    QString conversationId;
    QString rootId;  // the meeting message
};
// The thread's list, typing line and composer, from the chat screens (bound at composition).
using MeetingThreadView = std::function<QWidget *(ProviderContainer &, const MeetingThreadInputs &, QWidget *parent)>;
extern const Provider<MeetingThreadView> meetingThreadViewProvider;

class MeetingChatPanel final : public QWidget {
    Q_OBJECT
public:
    MeetingChatPanel(ProviderContainer &container, QString callId, std::function<void()> onClose,
                     QWidget *parent = nullptr);

    // The thread shown, none while the call's meeting message is unknown.
    QWidget *thread() const { return _thread; }
    const std::optional<QString> &rootId() const { return _rootId; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    ProviderContainer &_container;
    QString _callId;
    ProviderSubscription _card;
    ProviderSubscription _replies;
    QStackedWidget *_body;
    QLabel *_empty;
    QWidget *_thread = nullptr;
    std::optional<QString> _rootId;
};

// The panel in a modal sheet over the window of `context`, 0.85 of its height; `closed` runs
// once it closes.
void showMeetingChatSheet(ProviderContainer &container, QWidget *context, const QString &callId,
                          std::function<void()> closed);

// The in-call view's chat for a meeting: its button's state, the side panel (from 760 wide; it
// closes when the window narrows) or the sheet, and the seen marker's baseline.
class MeetingChatDock final : public QObject {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 760;
    static constexpr int kPanelWidth = 360;

    MeetingChatDock(ProviderContainer &container, QString callId, InCallView *view);

    void toggle();
    bool open() const { return _panel || _sheetOpen; }
    bool unread() const { return _unread; }
    MeetingChatPanel *panel() const { return _panel; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool wide() const;
    void setDocked(bool docked);
    void apply();

    ProviderContainer &_container;
    QString _callId;
    InCallView *_view;
    ProviderSubscription _seed;
    ProviderSubscription _unreadSub;
    QPointer<MeetingChatPanel> _panel;
    bool _sheetOpen = false;
    bool _unread = false;
};

}  // namespace vantery::calls
