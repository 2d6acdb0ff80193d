#pragma once

// The screen of one conversation: its header, the timeline with the typing line and the composer
// (or the archived notice), and the thread or the details beside it from 760 pixels wide, or
// opened as pages below that. It also decides when the conversation counts as read.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/focus/user_presence.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/conversation/presentation/conversation_context.h"
#include "vantery/features/conversation/presentation/header_controls.h"
#include "vantery/features/conversations/domain/conversation.h"

class QLabel;
class QStackedWidget;
class QHBoxLayout;
class QVBoxLayout;

namespace vantery::agents {
class AgentRequestButton;
}
namespace vantery::files {
class FileDropZone;
}

namespace vantery {

class AppFocus;
namespace composer {
class Composer;
}
namespace channels {
class ConversationDetailsPanel;
class ConversationTitleButton;
}
namespace timeline {
class MessageList;
}
class ShellAppBar;
class SidePanelFrame;
class ThreadPanel;
namespace messages {
class TypingIndicator;
class ConversationController;
}

// What a conversation's lists and composers know of it and of the user; `summary` none when the
// conversation is not in the loaded list (it then takes messages).
ConversationContext conversationContext(ProviderContainer &container, const QString &conversationId,
                                        const conversations::ConversationSummary *summary);

struct ConversationViewInputs {
    QString id;
    bool backButton = false;
    // A message to open (the router's "message" query value).
    std::optional<QString> message;
    // The route's "details" query value.
    std::optional<QString> routeDetails;
    NavigateTo go;
    std::optional<qint64> viewId;  // none: the main window
};

class ConversationView final : public QWidget, public ConversationDetailsOpener {
    Q_OBJECT
public:
    static constexpr double kWide = 760;

    ConversationView(ProviderContainer &container, ConversationViewInputs inputs, QWidget *parent = nullptr);
    ~ConversationView() override;

    const QString &conversationId() const { return _in.id; }
    // A new location for the same screen: the route's values are handled again when they changed.
    void setRoute(std::optional<QString> message, std::optional<QString> details);
    // The width the layout reads; the screen's own unless set (tests).
    void setWidthOverride(std::optional<double> width);
    bool isWide() const { return _wide; }

    void openDetails(DetailsSection section) override;
    void openThread(const QString &rootId, std::optional<QString> messageId = std::nullopt);
    void closeThread();
    void closeDetails();
    // Runs a jump to a message as the list's jump callback does.
    void goTo(const QString &messageId);

    // The thread and the details section open on the screen, carried over to the screen built
    // again for another layout (narrowing hides side panels but keeps them open; a thread opened narrow is a page).
    struct OpenPanels {
        std::optional<QString> thread;
        std::optional<QString> message;
        std::optional<DetailsSection> section;
        bool threadOnPage = false;
        // The user was in the thread: it takes the focus again where it is built anew.
        bool threadFocused = false;
    };
    OpenPanels openPanels() const;
    void reopen(const OpenPanels &panels);

    std::optional<QString> openThreadRoot() const { return _thread ? std::optional<QString>(_thread->root) : std::nullopt; }
    std::optional<DetailsSection> openSection() const { return _section; }
    ThreadPanel *threadPanel() const { return _threadPanel; }
    ThreadPanel *threadScreen() const { return _threadScreen; }
    QWidget *detailsPanel() const { return _detailsPanel; }
    composer::Composer *composer() const { return _composer; }
    // The composer takes input (the timeline has loaded).
    bool composerEnabled() const;
    timeline::MessageList *timeline() const { return _list; }
    ShellAppBar *appBar() const { return _bar; }
    QWidget *body() const;
    ConversationContext context() const { return _context; }
    // How many read marks the screen asked for, and how many of them were forced (tests).
    int markReads() const { return _markReads; }
    int forcedMarkReads() const { return _forcedMarkReads; }
    bool acceptsDrops() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct OpenThread {
        QString root;
        std::optional<QString> message;
        // Opened by the user just now: its panel takes the focus once. A panel built again (the
        // window widened, the chat tab shown again, the screen rebuilt) leaves the focus alone.
        bool focus = true;
        // Opened while narrow, on a page of its own. A thread shown in the side panel is only
        // hidden by a narrower window, and shown again once wide; unless the user is in it, when
        // it goes on its page with them.
        bool onPage = false;
    };

    void refresh();
    void refreshHeader(const conversations::ConversationSummary *summary, const conversations::Conversation *joinable);
    void refreshBody(const conversations::ConversationSummary *summary, const conversations::Conversation *joinable,
                     bool listLoaded);
    void refreshTimeline();
    void relayoutPanels();
    bool focusIsInThread() const;
    void placeThreadPage(bool takeFocus);
    void buildComposer(bool canWrite);
    ConversationContext buildContext(const conversations::ConversationSummary *summary) const;
    std::shared_ptr<messages::ConversationController> controller() const;
    void maybeMarkRead(bool again = false);
    // A screen or more above the newest message: looking back, not reading what comes.
    bool readingHistory() const;
    void onFocusChanged();
    void composerUsed();
    bool countsUnread() const;
    void maybeJump(const std::optional<QString> &id);
    void jump(const QString &id);
    void maybeOpenDetails(const std::optional<QString> &value);
    void closeSidePanel(QWidget *panel, const std::function<void()> &close);
    void scheduleMarkRead();
    double availableWidth() const;
    const conversations::ConversationSummary *summary() const;

    ProviderContainer &_container;
    ConversationViewInputs _in;
    std::optional<double> _widthOverride;
    bool _wide = false;
    ConversationContext _context;
    std::optional<OpenThread> _thread;
    std::optional<DetailsSection> _section;
    std::optional<QString> _lastRouteMessage;
    std::optional<QString> _lastRouteDetails;
    int _jumpRequest = 0;
    std::optional<QString> _newestId;
    std::shared_ptr<AppFocus> _focus;
    int _focusToken = 0;
    PresenceWatch _presence;
    bool _wasLooking = false;
    std::function<void()> _closeExit;
    bool _canWrite = true;
    bool _composerBuilt = false;
    int _markReads = 0;
    int _forcedMarkReads = 0;
    bool _markScheduled = false;

    QHBoxLayout *_row;
    QWidget *_main;
    ShellAppBar *_bar;
    channels::ConversationTitleButton *_title = nullptr;
    QList<QWidget *> _actions;
    QString _actionsKey;
    QString _focusOrderKey;
    QWidget *_awaiting = nullptr;
    QStackedWidget *_bodyStack;
    QWidget *_emptyArea;
    QLabel *_unavailable;
    QWidget *_notJoined = nullptr;
    QString _notJoinedId;
    QWidget *_timelineArea;
    QStackedWidget *_timelineStack;
    QWidget *_loading;
    QWidget *_error = nullptr;
    timeline::MessageList *_list;
    messages::TypingIndicator *_typing;
    QVBoxLayout *_timelineColumn;
    composer::Composer *_composer = nullptr;
    QWidget *_archived = nullptr;
    files::FileDropZone *_dropZone;
    PinnedMessagesButton *_pins = nullptr;
    NotifyLevelButton *_notify = nullptr;
    agents::AgentRequestButton *_catchUp = nullptr;

    SidePanelFrame *_threadFrame = nullptr;
    ThreadPanel *_threadPanel = nullptr;
    SidePanelFrame *_detailsFrame = nullptr;
    QWidget *_detailsPanel = nullptr;
    ThreadPanel *_threadScreen = nullptr;

    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery
