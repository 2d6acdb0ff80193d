#pragma once

// One conversation's or one thread's timeline, assembled from the live window (a watch over
// the newest messages), older pages held in memory, the frozen store (ranges read once and
// kept current from the touch log) and the sends still on their way. Every wait is followed
// by a check that the controller is still current and, for loads, that no jump or return to
// live happened meanwhile (the load epoch). Store changes run one at a time (serial queue).

#include <QtCore/QPointer>
#include <deque>
#include <functional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/sync/history/history_page.h"
#include "vantery/features/messages/application/timeline/conversation_view_state.h"
#include "vantery/features/messages/data/local_message_repository.h"

namespace vantery::local_db {
class DiskFullWrites;
}

namespace vantery::messages {

class UnsentFiles;

// One edit of a message as the user made it.
struct MessageEdit {
    QString messageId;
    QString body;
    std::optional<QString> code;
    std::optional<QString> codeLanguage;
    std::optional<QStringList> linkPreviews;
    QStringList mentions;
};

// The message repository of organisation `orgId` while it is the one open, read anew at each
// call: a kept write's later tries store through it, never through the one of its session,
// which is closed once the session ends. Null meanwhile.
using LocalRepositoryReader = std::function<std::shared_ptr<LocalMessageRepository>()>;
LocalRepositoryReader currentRepositoryOf(ProviderContainer *container, QString orgId);

// Stores the edit; one the full disk refuses is kept under keptEditId and stored once there is
// room, as sends are (through `later`, or `repo` when none is given), and its failure still
// reaches the caller, whose toast says so. Gives the stored row. `owner`: the account and
// organisation the edit is made in.
QCoro::Task<std::optional<Message>> storeEditOrKeep(std::shared_ptr<local_db::DiskFullWrites> writes,
                                                    std::optional<local_db::KeptOwner> owner,
                                                    std::shared_ptr<LocalMessageRepository> repo, MessageEdit edit,
                                                    LocalRepositoryReader later = {});
QString keptEditId(const QString &messageId);

// An opened-once latch a coroutine can wait on.
class Latch : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return _open; }
    void open() {
        if (!_open) {
            _open = true;
            Q_EMIT opened();
        }
    }
    QCoro::Task<void> wait();
Q_SIGNALS:
    void opened();

private:
    bool _open = false;
};

// The text "hidden_thread" error of a thread whose root is not a chat message.
std::exception_ptr hiddenThreadError();

class RoomTimelineController : public Controller<AsyncValue<ConversationViewState>>,
                               public std::enable_shared_from_this<RoomTimelineController> {
    Q_OBJECT
public:
    static constexpr int kLiveLimit = 200;
    static constexpr qsizetype kMaxLength = 20000;

    RoomTimelineController(QString conversationId, std::optional<QString> rootId);
    ~RoomTimelineController() override;

    const QString &conversationId() const { return _conversationId; }
    const std::optional<QString> &rootId() const { return _rootId; }

    // Starts (or restarts) from the provider's build.
    static void start(const std::shared_ptr<RoomTimelineController> &self, Ref &ref);
    // Completes once the first state (or the start's failure) is there.
    QCoro::Task<void> ready();

    QCoro::Task<void> loadOlder(bool retry = false);
    QCoro::Task<void> loadNewer(bool retry = false);
    QCoro::Task<MessageReveal> reveal(QString messageId);
    void settle();
    // Back to the live window from a jump (the user asked for the newest messages).
    QCoro::Task<void> returnToLive();
    // Gives back what a conversation nobody looks at holds beyond its newest rows: the older
    // pages and a jump's window go, read again from the device when they are scrolled to.
    QCoro::Task<void> releaseRows();

    // Writes. `send` and `sendPoll` never fail: a failed local write shows as failed.
    QCoro::Task<void> send(QString text, std::optional<OutgoingFile> file = std::nullopt,
                           std::optional<MessageGif> gif = std::nullopt, std::optional<ImageMeta> image = std::nullopt,
                           std::shared_ptr<const QJsonArray> linkPreviews = nullptr, QStringList mentions = {},
                           std::optional<QList<OutgoingPhoto>> photos = std::nullopt,
                           std::optional<QString> replyToId = std::nullopt, bool alsoToChannel = false);
    QCoro::Task<void> sendPoll(QJsonObject payload, QString fallbackBody);
    QCoro::Task<void> edit(QString messageId, QString text, QStringList mentions,
                           std::optional<QStringList> linkPreviews = std::nullopt);
    QCoro::Task<void> deleteMessage(QString messageId);
    QCoro::Task<void> retry(QString messageId);
    QCoro::Task<void> discard(QString messageId);
    QCoro::Task<void> toggleReaction(QString messageId, QString pick);

    // Diagnostics for tests and benchmarks.
    int liveCount() const { return int(_live.size()); }
    int frozenCount() const { return int(_frozenIds.size()); }
    // The rows of the timeline last composed (the frozen messages' one copy).
    const QList<Message> &composedRows() const { return _composed.messages(); }
    int olderCalls() const { return _olderCalls; }
    int rangeReads() const { return _rangeReads; }
    std::optional<MessageCursor> liveCursor() const { return _liveCursor; }
    bool detached() const { return _detached; }
    // How long the last window event took to become a state (assembly and row diff).
    qint64 lastApplyNanos() const { return _lastApplyNanos; }

protected:
    // The messages that count for read marks, oldest first.
    QList<Message> readable(const ConversationViewState &state) const;
    std::optional<QString> currentUserId() const;
    bool current() const { return !_disposed; }
    const std::shared_ptr<LocalMessageRepository> &repo() const { return _repo; }
    ProviderContainer *container() const { return _container; }
    virtual void onStart(Ref &) {}

private:
    struct Sending {
        Message message;
        MessageDraft draft;
        std::optional<OutgoingFile> file;
        std::optional<ImageMeta> image;
        QList<OutgoingPhoto> photos;
        std::optional<QString> error;
        QString orgId;  // of a kept send: it shows only in its own organisation
    };
    // Held while a step of the serial queue runs.
    class Turn;

    void reset();
    void dispose();
    QCoro::Task<void> build();
    bool isOffline() const;

    std::unique_ptr<MessagesValue> watchWindow();
    std::unique_ptr<ReactionsValue> watchWindowReactions();
    void onWindow(const QList<Message> &messages);
    void onReactions(const QList<Reaction> &list);
    void onOutbox(const outbox::MessageOutboxState &state);
    void acceptWindow(const QList<Message> &messages);
    void follow(const MessageCursor &cursor);
    void subscribeLive();
    void keepInMemory(const sync::HistoryPage &page);

    QCoro::Task<void> runOlder(bool fill, bool retry);
    // From `from` when given, else from the oldest message shown.
    QCoro::Task<void> loadOlderNow(bool retry, std::optional<MessageCursor> from = std::nullopt);
    QCoro::Task<void> fillLatest();
    std::optional<MessageCursor> oldestCursor(const ConversationViewState &state) const;
    void afterFirstWindow();
    QCoro::Task<void> reconnected();

    QCoro::Task<std::unique_ptr<Turn>> turn();
    void update(const std::function<ConversationViewState(ConversationViewState)> &change);
    ConversationViewState compose(ConversationViewState state);
    MessageTimeline timeline();
    ReactionIndex reactionIndex();

    QCoro::Task<QHash<QString, Message>> loadQuoted(ConversationViewState state, std::optional<QList<Message>> among);
    void watchQuoted(const QHash<QString, Message> &quoted);
    void onQuotedRows(const QList<Message> &rows);
    QCoro::Task<void> refreshQuoted(std::optional<QList<Message>> among);
    void watchRoot();
    QCoro::Task<void> refreshRootNow();
    void hide();

    // Frozen store.
    QCoro::Task<void> freeze(MessageCursor from, MessageCursor to);
    bool putFrozen(const QList<Message> &messages, const QList<Reaction> &reactions, const QSet<QString> &gone);
    void scheduleCheck();
    QCoro::Task<void> checkFrozen();
    QCoro::Task<void> trimLive();
    void clearFrozen();
    // Calls `each` with every frozen message, in no particular order.
    void forEachFrozen(const std::function<void(const Message &)> &each) const;

    // Jumps.
    QCoro::Task<MessageReveal> jumpTo(Message message);
    QCoro::Task<void> loadNewerNow(bool retry);
    bool meetsLive() const;
    QCoro::Task<void> join();
    QCoro::Task<void> backToLive();

    // Writes.
    QCoro::Task<void> deliver(QString id);
    // Tries a send the full disk kept from being stored again shortly.
    void waitForSpace(const QString &id);
    // The sends a full disk keeps, by message id, until stored or discarded. UI thread only.
    static QHash<QString, Sending> &keptSends();
    // Stores one send as it was asked for: with photos, a file, or text alone.
    static QCoro::Task<Message> store(std::shared_ptr<LocalMessageRepository> repo, QString conversationId, Sending s,
                                      QString id);
    // What the row shows of a send's file or photos before they are stored.
    static QList<FileInfo> unsentFilesOf(const Sending &s);
    static QCoro::Task<void> storeAgain(LocalRepositoryReader repo, QString conversationId, Sending s, QString id,
                                        std::shared_ptr<UnsentFiles> files,
                                        std::weak_ptr<RoomTimelineController> view);
    // Rows whose edit the full disk keeps show the edited text until it is stored.
    void showKeptEdits(QList<Message> &messages) const;
    void replaceMessage(const Message &message);
    QCoro::Task<void> addSending(Sending sending);

    QString _conversationId;
    std::optional<QString> _rootId;
    ProviderContainer *_container = nullptr;
    std::shared_ptr<LocalMessageRepository> _repo;
    // The account and organisation this timeline was opened in: its sends and edits are theirs.
    std::optional<local_db::KeptOwner> _owner;
    bool _disposed = false;
    std::shared_ptr<Latch> _started = std::make_shared<Latch>();

    QHash<QString, Message> _live;
    std::optional<MessageCursor> _liveCursor;
    QList<Reaction> _liveReactions;
    QHash<QString, Message> _older;
    QHash<QString, Reaction> _olderReactions;
    QHash<QString, Sending> _sending;
    outbox::MessageOutboxState _outbox;
    bool _hasMoreOlder = true;
    bool _detached = false;
    bool _hasMoreNewer = false;
    bool _ready = false;
    bool _hidden = false;
    std::optional<Message> _threadRoot;
    QSet<QString> _asked;
    QSet<QString> _watchedQuoted;
    int _epoch = 0;
    int _windowGen = 0;
    QSet<QString> _quotedMissing;  // asked, not answered: asked again after reconnecting
    bool _queueBusy = false;
    std::deque<std::shared_ptr<Latch>> _queueWaiters;
    std::shared_ptr<Latch> _olderInFlight;
    std::shared_ptr<Latch> _newerInFlight;

    // Frozen store.
    // The frozen messages are held once, in the timeline last composed (which the state shares):
    // their ids, and the rows read or changed since that timeline was composed.
    QSet<QString> _frozenIds;
    QHash<QString, Message> _frozenPending;
    MessageTimeline _composed = MessageTimeline::sorted({}, false, std::nullopt);
    QHash<QString, QList<Reaction>> _frozenReactions;
    std::optional<MessageCursor> _frozenLower;
    std::optional<MessageCursor> _frozenUpper;  // while detached
    std::optional<qint64> _touchPosition;
    std::optional<ReactionIndex> _frozenIndex;
    bool _checkScheduled = false;
    bool _trimRunning = false;

    std::unique_ptr<MessagesValue> _window;
    std::unique_ptr<ReactionsValue> _windowReactions;
    std::unique_ptr<MessagesValue> _quotedRows;
    std::unique_ptr<ChangeNotice> _frozenChanges;
    std::vector<std::unique_ptr<QObject>> _subscriptions;
    std::vector<ProviderSubscription> _providerSubs;

    int _olderCalls = 0;
    int _rangeReads = 0;
    qint64 _lastApplyNanos = 0;
};

// The shared realtime room of a conversation: one store watch while anyone listens.
class RoomEvents : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(const FeedEvent &)>;
    explicit RoomEvents(std::function<std::unique_ptr<FeedStream>()> open) : _open(std::move(open)) {}
    ~RoomEvents() override;
    ProviderSubscription listen(Listener listener);
    int listenerCount() const { return int(_listeners.size()); }

private:
    void deliver(const FeedEvent &event);
    std::function<std::unique_ptr<FeedStream>()> _open;
    std::unique_ptr<FeedStream> _stream;
    std::map<int, Listener> _listeners;
    int _next = 0;
};

extern const ProviderFamily<std::shared_ptr<RoomEvents>, QString> roomEventsProvider;

}  // namespace vantery::messages
