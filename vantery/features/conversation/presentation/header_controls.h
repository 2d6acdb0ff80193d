#pragma once

// The small controls of the conversation header (notification level, pinned messages, search),
// the pin and unpin actions behind the message menu, and the bar shown instead of the timeline
// of a public channel the user has not joined.

#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/conversations/domain/conversation.h"
#include "vantery/features/conversations/domain/row_rules.h"

class QLabel;
class QMenu;
class QPushButton;

namespace vantery {

class AppLocalizations;
class NeedsConnection;

struct Message;

// Goes to an in-app location.
using NavigateTo = std::function<void(QString location)>;

// Implemented by the conversation screen: lets what sits inside it open the details panel.
class ConversationDetailsOpener {
public:
    virtual ~ConversationDetailsOpener() = default;
    virtual void openDetails(DetailsSection section) = 0;
    // The nearest opener around `widget`, or null.
    static ConversationDetailsOpener *of(const QWidget *widget);
};

// A pick of the level menu: a level, or the sidebar pin action.
using NotifyMenuValue = std::variant<conversations::NotifyLevel, conversations::ConversationRowAction>;

class NotifyLevelButton final : public QToolButton {
    Q_OBJECT
public:
    NotifyLevelButton(ProviderContainer &container, conversations::ConversationSummary summary,
                      QWidget *parent = nullptr);
    void setSummary(conversations::ConversationSummary summary);
    const conversations::ConversationSummary &summary() const { return _summary; }

    static QString labelOf(const AppLocalizations &l10n, const conversations::ConversationSummary &summary);
    // The menu's entries; each action's data is its index in `values`.
    static QMenu *buildMenu(QWidget *parent, const conversations::ConversationSummary &summary,
                            QList<NotifyMenuValue> &values);
    // Applies a pick: a row action runs, another level is written, the same level does nothing.
    static void picked(QWidget *context, ProviderContainer &container,
                       const conversations::ConversationSummary &summary, const NotifyMenuValue &value);
    // Opens the level menu at `context` (the compact strip's tap).
    static void openMenu(QWidget *context, ProviderContainer &container,
                         const conversations::ConversationSummary &summary);

private:
    void refresh();
    ProviderContainer &_container;
    conversations::ConversationSummary _summary;
};

// The pins of the conversation: absent without pins; the count, with a dot when a pin not made by
// this user is newer than the user last looked. Keys: "pinned-messages-button",
// "pinned-messages-count", "pinned-messages-dot".
class PinnedMessagesButton final : public QWidget {
    Q_OBJECT
public:
    PinnedMessagesButton(ProviderContainer &container, QString conversationId, std::function<void()> onTap,
                         QWidget *parent = nullptr);
    ~PinnedMessagesButton() override;
    void setActive(bool active);
    bool isActive() const { return _active; }
    int count() const { return _count; }
    bool hasNew() const { return _new; }
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void refresh();
    ProviderContainer &_container;
    QString _conversationId;
    std::function<void()> _onTap;
    struct Watch;
    std::unique_ptr<Watch> _watch;
    int _count = 0;
    bool _new = false;
    bool _active = false;
    bool _hovered = false;
};

// Opens the search scoped to the conversation. Key "conversation-search".
class ConversationSearchButton final : public QToolButton {
    Q_OBJECT
public:
    ConversationSearchButton(QString orgId, QString conversationId, NavigateTo go, QWidget *parent = nullptr);
};

// Starts (or joins) the call of a conversation and shows it; the calls feature binds it at
// composition. Unbound, a direct conversation's header has no call button.
// Completes once the call is on screen or the failure was shown.
using ConversationCallStarter = std::function<QCoro::Task<void>(QWidget *context, QString conversationId)>;
extern const Provider<ConversationCallStarter> conversationCallStarterProvider;

// The call button of a direct conversation's header (key "dm-call"), and a channel's meeting
// button (key "channel-meeting"), which shows the live meeting's count in a badge. Each is off
// while its start runs, so a second press starts nothing.
class ConversationCallButton final : public QToolButton {
    Q_OBJECT
public:
    ConversationCallButton(ConversationCallStarter start, QString conversationId, QWidget *parent = nullptr);
    // The meeting button of a channel.
    ConversationCallButton(ProviderContainer &container, ConversationCallStarter start, QString conversationId,
                           QWidget *parent = nullptr);
    // The badge's text while a meeting is live: its count, or empty for a dot; none without one.
    std::optional<QString> badge() const { return _badge; }

protected:
    // With VANTERY_CALL_TRACE set, where it is, for the outside-in tests.
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void press();
    void followMeeting(ProviderContainer &container);
    void trace();
    ConversationCallStarter _start;
    QString _conversationId;
    bool _busy = false;
    std::optional<QString> _badge;
    ProviderSubscription _meeting;
};

// "/search?conversation=…&org=…"
QString conversationSearchLocation(const QString &conversationId, const QString &orgId);

// Pins or unpins a message; never fails: errors become toasts. `context` gives the toasts,
// the details opener and the navigation.
QCoro::Task<void> setMessagePinned(QWidget *context, ProviderContainer &container, Message message,
                                   bool isDm, bool pinned, NavigateTo go = {});
// The details at Pinned on the conversation screen, else the conversation's location with the
// pinned details, else nothing.
void openPinnedMessages(const QString &conversationId, bool isDm, ConversationDetailsOpener *opener,
                        const NavigateTo &go);

// "Join # name to read and post." and the join button; only online and not busy.
class NotJoinedBar final : public QWidget {
    Q_OBJECT
public:
    NotJoinedBar(ProviderContainer &container, conversations::Conversation channel, QWidget *parent = nullptr);
    ~NotJoinedBar() override;
    QPushButton *button() const { return _button; }
    bool busy() const { return _busy; }
    void join();

private:
    void refresh();
    ProviderContainer &_container;
    conversations::Conversation _channel;
    QPushButton *_button;
    NeedsConnection *_needs;
    bool _busy = false;
    bool _offline = false;
    ProviderSubscription _sub;
};

}  // namespace vantery
