#pragma once

// The Thread tab of an item: its comments in the painted timeline (a window of the newest, more
// on "Show older comments", server pages merged in), a composer whose messages are replies to
// the item, a deep-linked comment brought into view and highlighted, and read marks only while
// the thread is looked at.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/sync/history/message_cursor.h"
#include "vantery/core/models/chat/work_keys.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/focus/user_presence.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vantery {
class AppFocus;
namespace composer {
class Composer;
}
namespace timeline {
class MessageList;
}
namespace messages {
class LocalMessageRepository;
}
}  // namespace vantery

namespace vantery::composer {
class ComposerHost;
struct ComposerWorkKeys;
}  // namespace vantery::composer

namespace vantery::work {

class ItemInboxReader;
class KeptItemComments;
}  // namespace vantery::work

namespace vantery::agents {
class AgentNotYoursHint;
}  // namespace vantery::agents

namespace vantery::work {

class ItemThreadFeedback;
class FeedbackQuestionBanner;
class ItemThreadSource;
struct ItemThreadData;

// The name of the item's channel for its comments' "Share to #" (empty: not in the list).
struct WorkItemThreadContext {
    QString channelName;
};

struct ItemThreadInputs {
    QString itemId;
    QString conversationId;  // the channel of the item's project
    std::optional<QString> commentId;
    bool canComment = true;  // false in an archived project
    QHash<QString, MemberProfile> members;
    QString myId;
    WorkItemThreadContext context;
    std::optional<qint64> viewId;
    // The item has no reporter and the viewer is no guest: a comment may go to a feedback reporter.
    bool mayComeFromFeedback = false;
};

// The composer of the conversation screens, which this feature cannot build itself: the app's
// composition hands it over (the conversation screens build on the work screens).
struct ItemThreadComposerInputs {
    QString conversationId;
    QString itemId;
    QHash<QString, MemberProfile> members;
    QString myId;
    QString hint;
    bool allowAgentMentions = false;
};
struct ItemThreadComposerHooks {
    std::function<composer::Composer *(ProviderContainer &, const ItemThreadComposerInputs &,
                                       std::unique_ptr<composer::ComposerHost>, QWidget *)>
        build;
    std::function<QCoro::Task<composer::ComposerWorkKeys>(ProviderContainer *, WorkKeyQuery, std::optional<QString>)>
        workKeys;
    // The emoji picker for a reaction; the pick, or none when closed.
    std::function<void(QWidget *, ProviderContainer &, std::function<void(std::optional<QString>)>)> pickReaction;
    // The conversation screens' paint trace, on the thread's list and composer (the composer may be none).
    std::function<void(timeline::MessageList *, composer::Composer *)> trace;
};
extern const Provider<ItemThreadComposerHooks> itemThreadComposerProvider;

class ItemThreadView final : public QWidget {
    Q_OBJECT
public:
    ItemThreadView(ProviderContainer &container, ItemThreadInputs inputs, QWidget *parent = nullptr);
    ~ItemThreadView() override;

    // What the thread shows goes to this reader (the item screen's).
    void setInboxReader(ItemInboxReader *reader);
    void setMembers(const QHash<QString, MemberProfile> &members);
    void setCommentId(std::optional<QString> commentId);
    // The channel's name once known (a comment offers "Share to #" only with it).
    void setChannelName(const QString &name);

    int limit() const;
    bool serverMayHaveMore() const { return _serverMore; }
    int serverFetches() const { return _fetches; }
    std::optional<QString> highlightedId() const;
    const std::optional<QString> &lastMarkedId() const { return _lastMarked; }
    timeline::MessageList *list() const { return _list; }
    composer::Composer *composer() const { return _composer; }
    QPushButton *olderButton() const { return _older; }
    ItemThreadSource *source() const { return _source.get(); }
    ItemThreadFeedback *feedback() const { return _feedback.get(); }
    FeedbackQuestionBanner *feedbackBanner() const { return _feedbackBanner; }
    agents::AgentNotYoursHint *notYoursHint() const { return _notYours; }
    // The edit rule of the thread: over 20,000 characters "too_long", empty without code or
    // file "empty_edit".
    static void checkEdit(const QString &text, bool hasCodeOrFile);

    // "Show older comments".
    void older();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void onData();
    void reveal();
    void fetch(std::optional<sync::MessageCursor> before);
    QCoro::Task<void> runFetch(std::optional<sync::MessageCursor> before);
    QCoro::Task<void> runOlder();
    void maybeMarkRead();
    bool onScreen() const;
    void toggleReaction(const Message &m, const QString &pick);
    QList<Message> comments() const;

    ProviderContainer &_container;
    ItemThreadInputs _in;
    std::shared_ptr<messages::LocalMessageRepository> _repo;
    std::shared_ptr<KeptItemComments> _kept;
    std::unique_ptr<ItemThreadSource> _source;
    QPointer<ItemInboxReader> _reader;
    ProviderSubscription _focusKept;
    std::shared_ptr<AppFocus> _focus;
    int _focusToken = 0;
    PresenceWatch _presence;
    bool _serverMore = false;
    bool _fetching = false;
    int _fetches = 0;
    std::optional<QString> _revealed;
    std::optional<QString> _lastMarked;
    QStackedWidget *_area = nullptr;
    QWidget *_loading = nullptr;
    QLabel *_empty = nullptr;
    QPushButton *_older = nullptr;
    timeline::MessageList *_list = nullptr;
    MessageListContext _listContext;
    composer::Composer *_composer = nullptr;
    FeedbackQuestionBanner *_feedbackBanner = nullptr;
    agents::AgentNotYoursHint *_notYours = nullptr;
    std::unique_ptr<ItemThreadFeedback> _feedback;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work
