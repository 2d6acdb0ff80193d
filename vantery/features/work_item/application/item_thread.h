#pragma once

// An item's comment thread: the chat thread of the project's channel whose root id is the item
// id. The newest comments are read from the organisation database in a window (50 at first) and
// read again after every change of messages, reactions or the outbox.

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/message_draft.h"
#include "vantery/core/models/chat/reactions.h"
#include "vantery/core/outbox/outbox_views.h"

namespace vantery::messages {
class LocalMessageRepository;
class ChangeNotice;
template <class T>
class LiveValue;
}  // namespace vantery::messages

namespace vantery::work {

inline constexpr int kItemThreadWindow = 50;
inline constexpr int kItemThreadMore = 50;
inline constexpr int kItemThreadRevealStep = 200;
inline constexpr int kItemThreadRevealMax = 1000;

struct ItemThreadData {
    QList<Message> comments;  // oldest first, ties by id
    QList<Reaction> reactions;
    bool moreExists = false;  // the device holds more comments than the window
    friend bool operator==(const ItemThreadData &a, const ItemThreadData &b) {
        return a.moreExists == b.moreExists && a.comments == b.comments && a.reactions == b.reactions;
    }
};

// The window of the newest `limit` comments of an item.
QCoro::Task<ItemThreadData> readItemThread(std::shared_ptr<messages::LocalMessageRepository> repo, QString itemId,
                                           int limit);

// The live window: read again after each change, one read at a time; `changed` only when the
// data differs.
class ItemThreadSource final : public QObject {
    Q_OBJECT
public:
    ItemThreadSource(std::shared_ptr<messages::LocalMessageRepository> repo, QString itemId, QString conversationId,
                     QObject *parent = nullptr);
    ~ItemThreadSource() override;

    const std::optional<ItemThreadData> &data() const { return _data; }
    const outbox::MessageOutboxState &outbox() const { return _outbox; }
    int limit() const { return _limit; }
    void setLimit(int limit);
    int reads() const { return _reads; }

Q_SIGNALS:
    void changed();

private:
    void reread();
    QCoro::Task<void> run();

    std::shared_ptr<messages::LocalMessageRepository> _repo;
    QString _itemId;
    std::unique_ptr<messages::ChangeNotice> _changes;
    std::unique_ptr<messages::LiveValue<outbox::MessageOutboxState>> _outboxValue;
    outbox::MessageOutboxState _outbox;
    std::optional<ItemThreadData> _data;
    int _limit = kItemThreadWindow;
    bool _running = false;
    bool _dirty = false;
    int _reads = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Comments the full disk kept out of the store: each is shown in its item's thread as not sent
// while it is tried again, until it is stored or the user discards it. One for the app, so a
// thread opened again still shows them. UI thread only.
class KeptItemComments final : public QObject {
    Q_OBJECT
public:
    struct Kept {
        Message shown;
        QString conversationId;
        MessageDraft draft;
    };
    void keep(Kept kept);
    // Stored, or discarded by the user.
    void drop(const QString &id);
    bool keeps(const QString &id) const { return _kept.contains(id); }
    std::optional<Kept> kept(const QString &id) const;
    // The item's kept comments, oldest first.
    QList<Message> of(const QString &itemId) const;

Q_SIGNALS:
    void changed();

private:
    QHash<QString, Kept> _kept;
};

extern const Provider<std::shared_ptr<KeptItemComments>> keptItemCommentsProvider;

// The id the full disk's tries keep a comment under.
QString keptCommentWriteId(const QString &commentId);

// The stored comments with the kept ones the store does not hold yet, oldest first.
QList<Message> withKeptComments(QList<Message> stored, const QList<Message> &kept);

// Stores a new comment through `store`; one the full disk refuses is kept (shown as not sent,
// counted among the unstored writes) and tried again until stored. The failure still reaches
// the caller. `orgId`: the organisation it is written in; its sender is the account it is of.
QCoro::Task<void> storeCommentOrKeep(std::shared_ptr<local_db::DiskFullWrites> writes, QString orgId,
                                     std::shared_ptr<KeptItemComments> kept, KeptItemComments::Kept comment,
                                     std::function<QCoro::Task<void>()> store);

}  // namespace vantery::work
