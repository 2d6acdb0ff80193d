/*
 * Reads the comments of an item from the local database, keeps that reading current, and carries
 * comments the disk had no room for. ItemThreadSource repeats readItemThread on each change notice
 * and emits changed() when the result differs. A comment goes through storeCommentOrKeep: if the
 * write fails but is held for a later try, the comment is put into KeptItemComments, and a
 * successful store takes it out again. withKeptComments merges those kept rows into the stored
 * ones.
 */
#include "vantery/features/work_item/application/item_thread.h"

#include <algorithm>

#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/messages/data/message_watch.h"

namespace vantery::work {

// The arguments are taken by value because the coroutine suspends, and references could dangle by
// the time it resumes.
QCoro::Task<ItemThreadData> readItemThread(std::shared_ptr<messages::LocalMessageRepository> repo, QString itemId,
                                           int limit) {
    ItemThreadData out;
    if (!repo) co_return out;
    auto reading = repo->database().customSelect(
        QStringLiteral("SELECT id FROM messages WHERE parent_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2"),
        {itemId, qint64(limit) + 1});
    const local_db::SqlResultSet rs = co_await std::move(reading);
    QSet<QString> ids;
    int n = 0;
    for (const std::vector<local_db::SqlValue> &row : rs.rows) {
        if (n++ == limit) break;
        if (const auto *id = row.empty() ? nullptr : std::get_if<QString>(&row.front())) ids.insert(*id);
    }
    out.moreExists = int(rs.rows.size()) > limit;
    auto messages = repo->readMessages(ids);
    messages::MessageReads reads = co_await std::move(messages);
    // The ids went through a set, which loses the order of the query, so the messages are sorted
    // here, oldest first and by id at equal times.
    std::sort(reads.messages.begin(), reads.messages.end(), [](const Message &a, const Message &b) {
        if (a.createdAtMicros != b.createdAtMicros) return a.createdAtMicros < b.createdAtMicros;
        return a.id < b.id;
    });
    out.comments = std::move(reads.messages);
    out.reactions = std::move(reads.reactions);
    co_return out;
}

ItemThreadSource::ItemThreadSource(std::shared_ptr<messages::LocalMessageRepository> repo, QString itemId,
                                   QString conversationId, QObject *parent)
    : QObject(parent), _repo(std::move(repo)), _itemId(std::move(itemId)) {
    if (!_repo) {
        // Without a repository the thread counts as read and empty from the start, and no notice
        // is connected.
        _data = ItemThreadData{};
        return;
    }
    _changes = _repo->windowChanges();
    connect(_changes.get(), &messages::ChangeNotice::changed, this, &ItemThreadSource::reread);
    _outboxValue = _repo->watchOutboxState(conversationId);
    auto takeOutbox = [this] {
        if (!_outboxValue->hasValue() || _outboxValue->value() == _outbox) return;
        _outbox = _outboxValue->value();
        // Before the first read the new outbox state is only stored; the changed() of that read
        // then announces both.
        if (_data) Q_EMIT changed();
    };
    connect(_outboxValue.get(), &messages::LiveValueBase::valueChanged, this, takeOutbox);
    // A value already present may send no signal, so it is taken directly.
    if (_outboxValue->hasValue()) _outbox = _outboxValue->value();
    reread();
}

// A run still waiting for its read holds its own reference to this flag and learns from it that
// the source is gone.
ItemThreadSource::~ItemThreadSource() { *_alive = false; }

void ItemThreadSource::setLimit(int limit) {
    if (limit == _limit) return;
    _limit = limit;
    reread();
}

void ItemThreadSource::reread() {
    if (!_repo) return;
    if (_running) {
        // One run at a time: however many notices arrive during a read, they cause a single
        // further round, which also picks up a limit changed meanwhile.
        _dirty = true;
        return;
    }
    // A QCoro task starts at once and continues after its task object is dropped, so nobody needs
    // to await it.
    auto running = run();
    Q_UNUSED(running);
}

QCoro::Task<void> ItemThreadSource::run() {
    // Copied into the coroutine before the first suspension, as members cannot be touched after it
    // until the flag has been checked.
    std::shared_ptr<bool> alive = _alive;
    _running = true;
    do {
        // Cleared before the read, so a notice that comes in during it survives to the loop test.
        _dirty = false;
        ++_reads;
        try {
            auto reading = readItemThread(_repo, _itemId, _limit);
            ItemThreadData data = co_await std::move(reading);
            if (!*alive) co_return;
            // The first result is announced even when it is empty, since _data is still unset;
            // later equal results stay silent.
            if (!_data || !(*_data == data)) {
                _data = std::move(data);
                Q_EMIT changed();
            }
        } catch (...) {
            if (!*alive) co_return;
            // A failed read keeps the data shown so far. The exception ends here because no caller
            // awaits this task.
            logSafe(QStringLiteral("work: an item thread not read"), std::current_exception());
        }
    } while (_dirty);
    _running = false;
}

}  // namespace vantery::work

namespace vantery::work {

void KeptItemComments::keep(Kept kept) {
    // The id is copied out first, because the next line moves `kept` away.
    const QString id = kept.shown.id;
    _kept.insert(id, std::move(kept));
    Q_EMIT changed();
}

void KeptItemComments::drop(const QString &id) {
    if (_kept.remove(id) > 0) Q_EMIT changed();
}

std::optional<KeptItemComments::Kept> KeptItemComments::kept(const QString &id) const {
    const auto it = _kept.constFind(id);
    if (it == _kept.constEnd()) return std::nullopt;
    return *it;
}

QList<Message> KeptItemComments::of(const QString &itemId) const {
    QList<Message> out;
    for (const Kept &k : _kept) {
        // Only while the full disk still holds it for the account signed in: another account's
        // sign-in lets go of it, and it is never shown to that one.
        if (k.shown.parentId == itemId && local_db::appUnstoredWrites().text(keptCommentWriteId(k.shown.id))) {
            out.push_back(k.shown);
        }
    }
    std::sort(out.begin(), out.end(), [](const Message &a, const Message &b) {
        if (a.createdAtMicros != b.createdAtMicros) return a.createdAtMicros < b.createdAtMicros;
        return a.id < b.id;
    });
    return out;
}

const Provider<std::shared_ptr<KeptItemComments>> keptItemCommentsProvider(
    QStringLiteral("keptItemCommentsProvider"), [](Ref &) { return std::make_shared<KeptItemComments>(); },
    ProviderLifetime::KeepAlive);

// storeCommentOrKeep files the write under this id and KeptItemComments::of looks it up by the
// same one, so both must build it here.
QString keptCommentWriteId(const QString &commentId) { return QStringLiteral("comment:") + commentId; }

QList<Message> withKeptComments(QList<Message> stored, const QList<Message> &kept) {
    if (kept.isEmpty()) return stored;
    QSet<QString> ids;
    for (const Message &m : stored) ids.insert(m.id);
    bool added = false;
    for (const Message &m : kept) {
        // A comment that is already stored wins over its kept copy, so it does not show twice.
        if (ids.contains(m.id)) continue;
        stored.push_back(m);
        added = true;
    }
    if (added) {
        // Compares times only; being stable, it leaves a stored comment ahead of a kept one of the
        // same time.
        std::stable_sort(stored.begin(), stored.end(),
                         [](const Message &a, const Message &b) { return a.createdAtMicros < b.createdAtMicros; });
    }
    return stored;
}

namespace {
// Holding `store` by value keeps its captures alive across the await. The weak pointer lets a late
// try run without prolonging the life of the list, and a throwing store skips the drop.
QCoro::Task<void> storeThenForget(std::function<QCoro::Task<void>()> store, std::weak_ptr<KeptItemComments> kept,
                                  QString id) {
    auto storing = store();
    co_await std::move(storing);
    if (const auto k = kept.lock()) k->drop(id);
}
}  // namespace

QCoro::Task<void> storeCommentOrKeep(std::shared_ptr<local_db::DiskFullWrites> writes, QString orgId,
                                     std::shared_ptr<KeptItemComments> kept, KeptItemComments::Kept comment,
                                     std::function<QCoro::Task<void>()> store) {
    const QString id = comment.shown.id;
    const QString writeId = keptCommentWriteId(id);
    // The tries after this one need no screen: once stored, the kept row gives way to the stored one.
    local_db::DiskFullWrites::Attempt again = [store, weak = std::weak_ptr<KeptItemComments>(kept), id] {
        return storeThenForget(store, weak, id);
    };
    try {
        auto storing = local_db::storeOrKeep(
            writes, local_db::KeptOwner{comment.shown.senderId.value_or(QString()), orgId}, writeId,
            local_db::UnstoredKind::comment, comment.draft.body, store, std::move(again));
        co_await std::move(storing);
    } catch (...) {
        // Keeps the comment visible only if the write is really held for another try. Any failure
        // is passed on to the caller, including one whose comment was kept.
        if (kept && writes && writes->keeps(writeId)) kept->keep(std::move(comment));
        throw;
    }
    // Clears a row kept from an earlier failed attempt at the same comment; without one, drop()
    // does nothing and emits nothing.
    if (kept) kept->drop(id);
}

}  // namespace vantery::work
