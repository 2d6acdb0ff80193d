/*
 * Declares one object that serves chat screens from a local database, queues their writes, and
 * hands history paging to a separate loader. One-shot calls return coroutine tasks, while the
 * watch methods return owned streams that deliver values for as long as the caller holds them.
 * Private steps that belong to one unit of work receive the caller's session or transaction, so a
 * message row, its copies and its outbox entry can be committed together. Coroutine arguments are
 * mostly passed by value because a suspended call can outlive the caller's variables; sessions,
 * transactions and rows passed by reference or pointer must be kept alive by the caller.
 */
#pragma once

// The message store over the current organisation's database. Reads come from the local
// tables (live windows re-run when their tables change), backend fallbacks only where the
// device cannot answer, history paging goes to the sync engine's loader, and every write lands
// locally and is queued in the outbox in the same transaction.

#include <QtCore/QJsonObject>
#include <functional>
#include <memory>

#include "vantery/features/files/domain/image_meta.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/sync/history/history_page.h"
#include "vantery/core/sync/history/message_cursor.h"
#include "vantery/features/messages/data/message_repository.h"
#include "vantery/features/messages/data/message_watch.h"

namespace vantery::local_db {
// These types appear below only behind references and pointers, so declarations are enough here.
// Code that calls into them has to include their own headers.
class OrgDatabase;
class Transaction;
class DatabaseSession;
class QueryWatch;
}  // namespace vantery::local_db

namespace vantery::outbox {
class Outbox;
class OutboxFiles;
}  // namespace vantery::outbox

namespace vantery::sync {
class Backfiller;
class HistoryLoader;
class TargetedFetcher;
class SyncEngine;
class OrgSyncEngine;
}  // namespace vantery::sync

namespace vantery::messages {

// ChatWrite is passed by value to enqueue, which an incomplete type permits in a declaration only;
// it must be complete wherever enqueue is defined or called.
class SupabaseMessageRepository;
class TouchLog;
struct ChatWrite;

using sync::MessageCursor;

// A picked file as a send carries it: its bytes in memory, or a path to read them from.
struct OutgoingFile {
    QString name;
    QByteArray bytes;
    // Set and empty are different states: an optional holding an empty string still counts as
    // having a path, so test has_value() rather than the text.
    std::optional<QString> path;
    qint64 size = 0;  // meaningful with a path
    QString contentType;
    // Both switches start false, so a caller that fills in only the content asks for neither.
    bool compress = false;
    bool move = false;
};

using ImageMeta = files::ImageMeta;

// The private sendWithFiles takes a list of this type for both kinds of upload and tells them
// apart by its photos flag, not by anything stored here.
struct OutgoingPhoto {
    OutgoingFile file;
    std::optional<ImageMeta> meta;
    std::optional<QString> alt;
};

// A bad argument, named as the caller passed it ("parentId", "broadcastId", "photos").
class MessageArgumentError : public std::invalid_argument {
public:
    // The base receives a fixed text, so what() reads the same for every instance and handlers
    // must look at name, value and message for the details. A handler for std::invalid_argument
    // also catches this type, so the more specific one has to come first.
    MessageArgumentError(QString name_, QString value_, QString message_)
        : std::invalid_argument("message argument error"),
          name(std::move(name_)),
          value(std::move(value_)),
          message(std::move(message_)) {}
    QString name;
    QString value;
    QString message;
};

struct LocalMessageRepositoryConfig {
    // database() dereferences this pointer without a check, so it must not be null.
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<outbox::Outbox> outbox;
    QString orgId;
    QString userId;
    std::shared_ptr<outbox::OutboxFiles> outboxFiles;  // may be null
    std::shared_ptr<SupabaseMessageRepository> remote;
    std::shared_ptr<sync::Backfiller> backfiller;
    std::shared_ptr<sync::HistoryLoader> history;
    std::shared_ptr<sync::TargetedFetcher> fetcher;  // may be null
    // The current organisation's engine at the moment of use; never kept.
    std::function<std::shared_ptr<sync::SyncEngine>()> syncEngine;
    NowFn now;                       // the system clock when empty
    std::function<QString()> newId;  // random UUIDs when empty
};

using MessagesValue = LiveValue<QList<Message>>;
using ReactionsValue = LiveValue<QList<Reaction>>;
using OutboxStateValue = LiveValue<outbox::MessageOutboxState>;
using DraftValue = LiveValue<std::optional<MessageDraft>>;

// An instance must already be owned by a shared_ptr before shared_from_this is used; otherwise,
// and also inside the constructor, that call throws std::bad_weak_ptr.
class LocalMessageRepository final : public MessageRepository,
                                     public std::enable_shared_from_this<LocalMessageRepository> {
public:
    explicit LocalMessageRepository(LocalMessageRepositoryConfig config);
    ~LocalMessageRepository() override;

    // The reference points into the stored configuration and is valid only while the repository
    // lives; copy it if it must last longer.
    const QString &orgId() const { return _c.orgId; }
    const QString &userId() const { return _c.userId; }
    // Constness stops at the pointer: a const repository still hands out a database that can be
    // modified.
    local_db::OrgDatabase &database() const { return *_c.db; }

    // Reads.
    QCoro::Task<QList<Message>> fetchByIds(QStringList ids) override;
    QCoro::Task<QList<Message>> fetchPage(QString conversationId) override;
    std::unique_ptr<FeedStream> watch(QString conversationId) override;

    // There is a lower cursor but no upper one, unlike readRange, so a caller cannot cut off the
    // newest end of the window.
    std::unique_ptr<MessagesValue> watchLatest(QString conversationId,
                                               std::optional<MessageCursor> lower = std::nullopt);
    std::unique_ptr<MessagesValue> watchThread(QString rootId, std::optional<MessageCursor> lower = std::nullopt);
    // A set drops duplicate ids and carries no order, so match results by id rather than by
    // position.
    std::unique_ptr<MessagesValue> watchByIds(QSet<QString> ids);
    // Pass the same lower cursor as the message window, or the reactions will cover a different
    // span than the messages shown.
    std::unique_ptr<ReactionsValue> watchWindowReactions(QString conversationId, std::optional<QString> rootId,
                                                         std::optional<MessageCursor> lower = std::nullopt);
    // A notice after every committed change of messages, reactions, app reactions or the outbox.
    std::unique_ptr<ChangeNotice> windowChanges() const;
    // The two cursors have the same type and stand on either side of rootId, so swapping them
    // still compiles and reverses the range.
    QCoro::Task<MessageRange> readRange(QString conversationId, MessageCursor lower, std::optional<QString> rootId,
                                        MessageCursor upper);
    QCoro::Task<MessageReads> readMessages(QSet<QString> ids);
    QCoro::Task<std::shared_ptr<TouchLog>> touchLog();
    // None: read the whole range again.
    QCoro::Task<std::optional<TouchedIds>> touchedSince(qint64 after, QString conversationId, MessageCursor lower,
                                                        std::optional<QString> rootId, MessageCursor upper);
    std::unique_ptr<OutboxStateValue> watchOutboxState(QString conversationId);
    // Being static, it reads no repository members; the caller chooses which entries count.
    static outbox::MessageOutboxState outboxStateOf(const std::vector<outbox::OutboxEntry> &entries);
    static std::optional<QString> broadcastIdOf(const outbox::OutboxEntry &entry);

    // History hand-offs.
    QCoro::Task<sync::HistoryPage> around(QString conversationId, std::optional<QString> rootId, MessageCursor cursor);
    // The cursor comes before the root here and in newer, whereas around takes the root first.
    QCoro::Task<sync::HistoryPage> older(QString conversationId, MessageCursor cursor, std::optional<QString> rootId);
    QCoro::Task<sync::HistoryPage> newer(QString conversationId, MessageCursor cursor, std::optional<QString> rootId);
    QCoro::Task<sync::HistoryPage> openThread(QString rootId);
    QCoro::Task<sync::HistoryPage> fetchItemThread(QString rootId, std::optional<MessageCursor> cursor = std::nullopt);

    // Sends.
    QCoro::Task<Message> send(QString conversationId, MessageDraft draft, QString messageId) override;
    // The caller supplies the message id, so it can refer to the message before the task finishes.
    // This is not an override, so it is reachable only through the concrete type.
    QCoro::Task<Message> sendWithPhotos(QString conversationId, MessageDraft draft, QString messageId,
                                        QList<OutgoingPhoto> photos);
    QCoro::Task<Message> sendWithAttachment(QString conversationId, MessageDraft draft, OutgoingFile file,
                                            QString messageId, std::optional<ImageMeta> meta);
    // The task carries no value, so a failure reaches the caller only when it is awaited.
    QCoro::Task<void> retryFailed(QString messageId);
    QCoro::Task<void> discardFailed(QString messageId);

    // Edits, deletes and reactions.
    QCoro::Task<Message> edit(QString body, std::optional<QString> code, std::optional<QString> codeLanguage,
                              std::optional<QStringList> linkPreviews, QStringList mentionIds,
                              QString messageId) override;
    QCoro::Task<void> deleteMessage(QString messageId) override;
    // emoji and messageId are neighbouring strings, so the compiler will not notice if they are
    // exchanged.
    QCoro::Task<Reaction> addReaction(std::optional<QString> customEmojiId, QString emoji, QString messageId) override;
    QCoro::Task<void> removeReaction(QString reactionId) override;

    // Drafts, read marks, typing.
    QCoro::Task<void> saveDraft(QString conversationId, MessageDraft draft);
    // The streamed value is itself optional: a delivered nullopt is an answer, namely no draft,
    // and differs from nothing having been delivered yet.
    std::unique_ptr<DraftValue> watchDraft(QString conversationId, std::optional<QString> rootId);
    // The result is raw JSON, not a MessageDraft, so it cannot be handed to saveDraft without
    // conversion.
    QCoro::Task<std::optional<QJsonObject>> readServerDraft(QString conversationId);
    // The composer's edit of (conversation, root): none deletes it.
    QCoro::Task<void> saveEditDraft(QString conversationId, std::optional<QString> rootId,
                                    std::optional<MessageEditDraft> edit);
    // Uses the same conversation and root pair as saveEditDraft, so both must be given the same
    // rootId, including nullopt.
    QCoro::Task<std::optional<MessageEditDraft>> editDraft(QString conversationId, std::optional<QString> rootId);
    QCoro::Task<void> markRead(QString conversationId, QString messageId);
    // Default arguments follow the static type, so a call through the base class does not use this
    // default.
    QCoro::Task<void> sendTyping(QString conversationId, QString userId, bool typing = true) override;

    // The content rule shared by sends and edits; throws AppException "23514".
    static void checkContent(const QString &body, const std::optional<QString> &code, bool hasMedia);

private:
    struct Scope;
    QDateTime now() const;
    // QDateTime works in milliseconds, so 1500 there corresponds to 1500000 here; mixing the two
    // puts times out by a factor of a thousand.
    qint64 nowMicros() const;
    QString newId() const;
    std::shared_ptr<sync::OrgSyncEngine> ownEngine() const;

    // The session is held by reference across suspension points, so await the task before the
    // session ends.
    QCoro::Task<std::vector<local_db::MessageRow>> rowsByIds(local_db::DatabaseSession &session, QStringList ids);
    QCoro::Task<QList<Reaction>> localReactions(QStringList ids);
    QCoro::Task<void> storeBackendRows(QList<QJsonObject> rows);
    QCoro::Task<QList<Message>> newestTopLevel(QString conversationId);
    // The table set decides when the query runs again. A table that the SQL reads but the set
    // omits can change without refreshing the window, so a join on reactions must name that table
    // too.
    std::unique_ptr<MessagesValue> watchMessages(QString sql, local_db::SqlArgs args, QSet<QString> tables);

    QCoro::Task<std::optional<local_db::MessageRow>> message(local_db::DatabaseSession &session, QString id);
    QCoro::Task<std::optional<qint64>> latestSendSeq(local_db::DatabaseSession &session, QStringList ids);
    QCoro::Task<std::optional<qint64>> sendDependsOn(local_db::DatabaseSession &session, const MessageDraft &draft);
    // dependsOn has the type that latestSendSeq and sendDependsOn return, so their result can be
    // passed straight in, nullopt included. Pass the transaction that made the local change;
    // otherwise the row and its queue entry could be committed separately.
    QCoro::Task<qint64> enqueue(ChatWrite write, std::optional<qint64> dependsOn, local_db::Transaction *tx);
    QCoro::Task<QString> entriesOwner(QString messageId);
    QCoro::Task<void> uncount(local_db::DatabaseSession &session, QString rootId);
    QCoro::Task<std::optional<QString>> broadcastIdFor(const MessageDraft &draft);
    QCoro::Task<bool> threadRootHidden(local_db::DatabaseSession &session, QString rootId);
    // Requires a Transaction rather than a plain session, so the copy shares the fate of the
    // caller's other writes. Source comes first, copy second.
    QCoro::Task<void> insertCopy(local_db::Transaction &tx, QString sourceId, QString copyId);
    QCoro::Task<void> afterSend(local_db::Transaction &tx, QString conversationId, std::optional<QString> rootId,
                                qint64 createdAt);
    QCoro::Task<Message> sendWithFiles(QString conversationId, MessageDraft draft, QString messageId,
                                       QList<OutgoingPhoto> files, bool photos);

    // editedAt is passed in rather than read from the clock, so the source and its copies can
    // carry the same edit time.
    QCoro::Task<void> mirrorEditToCopies(local_db::DatabaseSession &session, QString sourceId, QString body,
                                         std::optional<QString> code, std::optional<QString> codeLanguage,
                                         qint64 editedAt);
    QCoro::Task<Message> editCopy(local_db::MessageRow copy, QString sourceId, QString body,
                                  std::optional<QString> code, std::optional<QString> codeLanguage,
                                  std::optional<QStringList> linkPreviews, QStringList mentionIds);
    // outer is a pointer and may be absent, unlike the references above. Give tombstoneCopies the
    // same one when a message and its copies must disappear together.
    QCoro::Task<void> tombstone(local_db::MessageRow row, bool keepState, local_db::Transaction *outer);
    QCoro::Task<void> tombstoneCopies(QString sourceId, local_db::Transaction *outer);
    // Works synchronously from the given row alone, without a session, so its answer is only as
    // fresh as that row.
    std::optional<QString> ownCopy(const local_db::MessageRow &row) const;

    QCoro::Task<bool> removalQueued(QString messageId, QString emoji, QString reactionId);
    QCoro::Task<void> storeReaction(Reaction reaction);
    // Names `messageId` at `time` to the service; the device reads through `readThrough` (else `time`).
    QCoro::Task<void> markReadAt(QString conversationId, QString messageId, std::optional<qint64> time,
                                 std::optional<qint64> readThrough);

    // Holds shared ownership of the collaborators, keeping them alive as long as the repository;
    // the engine is the exception, since only the function that looks it up is stored.
    LocalMessageRepositoryConfig _c;
};

// A top-level or thread message row as the chat's record.
Message messageOfRow(const local_db::MessageRow &row);

}  // namespace vantery::messages
