#pragma once

// A meeting's chat as the call shows it: the replies of the meeting message's thread in the
// painted timeline, the typing line and a composer whose messages are replies (the archived
// notice instead in an archived channel). Replies can be reacted to, quoted, edited and deleted.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/focus/user_presence.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/conversation/presentation/conversation_context.h"

class QStackedWidget;

namespace vantery {

namespace composer {
class Composer;
}
namespace timeline {
class MessageList;
}
namespace messages {
class ThreadController;
class TypingIndicator;
}  // namespace messages

class MeetingThread final : public QWidget {
    Q_OBJECT
public:
    MeetingThread(ProviderContainer &container, QString conversationId, QString rootId, QWidget *parent = nullptr);
    ~MeetingThread() override;

    composer::Composer *composer() const { return _composer; }
    timeline::MessageList *timeline() const { return _list; }
    std::shared_ptr<messages::ThreadController> controller() const;
    bool composerEnabled() const;
    QWidget *archivedNotice() const { return _archived; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ConversationContext context() const;
    void refreshContext();
    void refresh();
    void buildComposer();
    void maybeMarkRead();
    bool lookedAt() const;

    ProviderContainer &_container;
    QString _conversationId;
    QString _rootId;
    ConversationContext _context;
    ProviderSubscription _controllerSub;
    ProviderSubscription _listSub;
    QPointer<QWidget> _watchedWindow;
    std::optional<QString> _newestId;
    QStackedWidget *_area;
    QWidget *_loading;
    QWidget *_error = nullptr;
    timeline::MessageList *_list;
    messages::TypingIndicator *_typing;
    composer::Composer *_composer = nullptr;
    QWidget *_archived = nullptr;
    PresenceWatch _presence;
};

}  // namespace vantery
