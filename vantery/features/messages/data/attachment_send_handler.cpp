/*
 * Replays a queued message with one or several files, from the upload request to the stored
 * message. replay hands the entry to replaySingle or replaySet; both drive steps(), which takes a
 * file through requested and uploaded to completed and saves each change of progress in the
 * database before going on. sendAndFinish sends the message once its files are completed, and
 * finish stores the answer together with the step `sent`. A restarted device therefore resumes at
 * the saved step.
 */
#include "vantery/features/messages/data/attachment_send_handler.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <deque>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/files/upload_ticket.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/blobs/outbox_blobs.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/files/application/upload_progress.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/data/thumbnail_maker.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/messages/data/attachment_enqueue.h"
#include "vantery/features/messages/data/chat_remote.h"
#include "vantery/features/messages/data/thread_state_handlers.h"

namespace vantery::messages {

using local_db::SqlArgs;
using local_db::SqlValue;
using outbox::JsonMap;
using outbox::OutboxEntry;
using outbox::OutboxResult;

namespace {

// In bytes: 250 × 1048576 = 262144000. A video of exactly this size passes, as the checks use a
// strict greater-than.
constexpr qint64 kLargestVideo = 262144000;
// Restarts allowed for one file: with 2 recorded a third is granted, with 3 recorded the upload
// ends as upload_failed.
constexpr int kMaxRestarts = 3;

// Built on first use and then shared. A type outside the set is uploaded without a thumbnail made
// here.
const QSet<QString> &thumbnailTypes() {
    static const QSet<QString> types{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                     QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                     QStringLiteral("image/bmp")};
    return types;
}

// For fields the entry can't be sent without: a missing one throws a StateError that names the
// key, where optionalText gives none.
QString textOf(const JsonMap &map, const char *key) {
    const std::optional<QString> text = outbox::jsonText(map, key);
    if (!text) {
        throw StateError(QStringLiteral("attachment payload: no ") + QLatin1String(key));
    }
    return *text;
}

// A fraction is cut toward zero, so 1500.7 reads as 1500. A missing key, another type or a map
// that isn't an object gives none.
std::optional<qint64> integerOf(const JsonMap &map, const char *key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->is_number_integer() ? it->get<qint64>() : qint64(it->get<double>());
}

// The size must be present, since the blob checks, the PUT's length and the upload request all
// rest on it.
qint64 sizeOf(const JsonMap &file) {
    const std::optional<qint64> size = integerOf(file, "size_bytes");
    if (!size) {
        throw StateError(QStringLiteral("attachment payload: no size_bytes"));
    }
    return *size;
}

// Works on a copy. A new upload request starts without the duration of an earlier one, so the key
// is there only if the current inspection found a duration.
JsonMap withoutDuration(JsonMap progress) {
    progress.erase("duration_ms");
    return progress;
}

// An entry that hasn't started has no step and reads as an empty string, which steps() takes as
// the beginning.
QString stepOf(const JsonMap &progress) { return outbox::jsonText(progress, "step").value_or(QString()); }

// Both dimensions or nothing: a file with a width but no height counts as having no image facts.
// The blurhash may be absent.
std::optional<files::ImageMeta> imageOf(const JsonMap &file) {
    const auto w = file.find("width");
    const auto h = file.find("height");
    if (w == file.end() || h == file.end() || !w->is_number() || !h->is_number()) {
        return std::nullopt;
    }
    files::ImageMeta meta;
    meta.width = int(w->get<double>());
    meta.height = int(h->get<double>());
    meta.blurhash = outbox::jsonText(file, "blurhash");
    return meta;
}

// Also false when the error gives no AppException or one without a code, so callers can compare
// without checking first.
bool isCode(const std::exception_ptr &error, const char *code) {
    const auto app = AppException::from(error);
    return app && app->code() && *app->code() == QLatin1String(code);
}

// Rethrows to find the type, since an exception_ptr can't be asked for it.
bool isAppException(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<QString> optionalText(const JsonMap &map, const char *key) { return outbox::jsonText(map, key); }

// An absent or wrongly typed member reads as an empty object, so callers can look up keys in the
// result straight away.
JsonMap objectAt(const JsonMap &map, const char *key) {
    if (map.is_object()) {
        const auto it = map.find(key);
        if (it != map.end() && it->is_object()) {
            return *it;
        }
    }
    return JsonMap::object();
}

// Feeds a blob's chunks to the PUT as the network takes them: at most two chunks are held, and
// the database read waits while the network is behind.
class BlobFeed final : public QObject {
    Q_OBJECT
public:
    // `size` is the blob's full byte count; next() ends the body once that many bytes were given,
    // without waiting for the read to report its end.
    explicit BlobFeed(qint64 size) : _size(size) {}

    // The PUT's source: a chunk, an empty array while none is read yet, none at the end.
    std::optional<QByteArray> next() {
        // The chunk leaves the queue before taken() is emitted, so a read that resumes on the
        // signal finds the free place.
        if (!_chunks.empty()) {
            QByteArray chunk = std::move(_chunks.front());
            _chunks.pop_front();
            _given += chunk.size();
            Q_EMIT taken();
            return chunk;
        }
        // The end has to be told apart from a chunk that is merely late: all bytes are given, the
        // read is over, or the feed was closed.
        if (_given == _size || _ended || _closed) {
            return std::nullopt;
        }
        return QByteArray();
    }
    // Wakes an offer() that waits for room; it sees _closed and returns false, which asks the
    // database read to stop.
    void close() {
        _closed = true;
        Q_EMIT taken();
    }
    // Holds what the database read threw. put() looks at it only after the PUT itself has failed.
    std::exception_ptr failure() const { return _failure; }

    // Static, with the feed passed as a shared pointer, so the coroutine's frame keeps the feed
    // alive while it is suspended. An exception from the read is kept in _failure instead of
    // leaving the coroutine, so awaiting the task doesn't throw it.
    static QCoro::Task<void> read(std::shared_ptr<BlobFeed> feed, std::shared_ptr<local_db::OrgDatabase> db, qint64 seq,
                                  std::optional<int> part) {
        outbox::ChunkSink sink = [feed](QByteArray chunk) { return offer(feed, std::move(chunk)); };
        try {
            auto reading = outbox::readOutboxBlobChunks(*db, seq, feed->_size, std::move(sink), part);
            co_await std::move(reading);
        } catch (...) {
            feed->_failure = std::current_exception();
        }
        // The flags go up before the signal, because the coroutine waiting in untilRead() tests
        // _done as soon as it wakes.
        feed->_ended = true;
        feed->_done = true;
        Q_EMIT feed->finished();
    }
    // Tests _done before waiting: a read that is already over emits finished() no more, and a bare
    // wait would hang.
    QCoro::Task<void> untilRead() {
        while (!_done) {
            co_await nextSignal(this, &BlobFeed::finished);
        }
    }

Q_SIGNALS:
    void taken();
    void finished();

private:
    // The back pressure: with two chunks queued, a third waits here until next() takes one. The
    // condition is tested again after each wake-up, since close() emits the same signal. False
    // tells the reader to stop.
    static QCoro::Task<bool> offer(std::shared_ptr<BlobFeed> feed, QByteArray chunk) {
        while (feed->_chunks.size() >= 2 && !feed->_closed) {
            co_await nextSignal(feed.get(), &BlobFeed::taken);
        }
        if (feed->_closed) {
            co_return false;
        }
        feed->_chunks.push_back(std::move(chunk));
        co_return true;
    }

    qint64 _size;
    // Bytes handed out by next(), which can be ahead of what the network has sent.
    qint64 _given = 0;
    std::deque<QByteArray> _chunks;
    bool _ended = false;
    bool _closed = false;
    bool _done = false;
    std::exception_ptr _failure;
};

// Runs in the caller's transaction and filters by entry alone, so the blobs of all parts of a set
// go together.
QCoro::Task<void> deleteBlobIn(local_db::Transaction &tx, qint64 seq) {
    SqlArgs args{seq};
    auto deleting = tx.customUpdate(QStringLiteral("DELETE FROM outbox_blobs WHERE seq = ?"), std::move(args));
    co_await std::move(deleting);
}

// Moves the local files row from `previousId` to `fileId`, carrying its columns.
QCoro::Task<void> moveFileRow(local_db::Transaction &tx, QString previousId, QString fileId) {
    // A row that already stands under the new id is cleared first, so the rename leaves a single
    // row there. With L1 and F1, the row L1 ends up as F1 with its columns intact.
    SqlArgs gone{fileId};
    auto clearing = tx.customUpdate(QStringLiteral("DELETE FROM files WHERE id = ?"), std::move(gone));
    co_await std::move(clearing);
    SqlArgs args{fileId, previousId};
    auto moving = tx.customUpdate(QStringLiteral("UPDATE files SET id = ? WHERE id = ?"), std::move(args));
    co_await std::move(moving);
}

// Writes only the facts that were found: with a duration alone the statement sets duration_ms, and
// width, height and blurhash keep their values. Arguments are added in the order of the set
// clauses, the id last.
QCoro::Task<void> writeVideoFacts(local_db::Transaction &tx, QString fileId,
                                  std::optional<AttachmentVideoFacts> video) {
    if (!video || video->isEmpty()) {
        co_return;
    }
    QStringList sets;
    SqlArgs args;
    if (video->image) {
        sets << QStringLiteral("width = ?") << QStringLiteral("height = ?");
        args.emplace_back(qint64(video->image->width));
        args.emplace_back(qint64(video->image->height));
        if (video->image->blurhash) {
            sets << QStringLiteral("blurhash = ?");
            args.emplace_back(*video->image->blurhash);
        }
    }
    if (video->durationMs) {
        sets << QStringLiteral("duration_ms = ?");
        args.emplace_back(*video->durationMs);
    }
    // Facts with neither an image nor a duration would give an empty SET clause, which isn't valid
    // SQL.
    if (sets.isEmpty()) {
        co_return;
    }
    args.emplace_back(fileId);
    auto updating = tx.customUpdate(
        QStringLiteral("UPDATE files SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?"),
        std::move(args));
    co_await std::move(updating);
}

// Used when the completion is recorded, so the local row turns synced and ready in the same commit
// as the step.
QCoro::Task<void> markFileReady(local_db::Transaction &tx, QString fileId) {
    SqlArgs args{fileId};
    auto marking = tx.customUpdate(
        QStringLiteral("UPDATE files SET local_state = 'synced', status = 'ready' WHERE id = ?"), std::move(args));
    co_await std::move(marking);
}

// _record: the progress of a single file and the rows that follow from it, together.
QCoro::Task<void> recordSingle(local_db::OrgDatabase &db, OutboxEntry entry, JsonMap progress,
                               std::optional<QString> previousId, bool completed,
                               std::optional<AttachmentVideoFacts> video) {
    // One transaction for the step and the rows: a crash leaves either the old step with the old
    // file id or the new step with the new one. Progress without a file_id writes the step alone.
    auto tx = db.transaction();
    auto writing = outbox::writeOutboxProgress(*tx, entry.seq, progress);
    co_await std::move(writing);
    const std::optional<QString> fileId = outbox::jsonText(progress, "file_id");
    if (fileId) {
        // Each new ticket can bring a new file id. The row L1 becomes F1 at the first request; if
        // the upload restarts and the next ticket says F2, F1 becomes F2, and the message follows
        // each time.
        if (previousId && *previousId != *fileId) {
            auto moving = moveFileRow(*tx, *previousId, *fileId);
            co_await std::move(moving);
            SqlArgs own{*fileId, entry.entityId};
            auto rebinding =
                tx->customUpdate(QStringLiteral("UPDATE messages SET file_id = ? WHERE id = ?"), std::move(own));
            co_await std::move(rebinding);
            // Broadcast copies of the message are changed only where they still point at the
            // replaced file id.
            SqlArgs copies{*fileId, entry.entityId, *previousId};
            auto copying = tx->customUpdate(
                QStringLiteral("UPDATE messages SET file_id = ? WHERE broadcast_of_id = ? AND file_id = ?"),
                std::move(copies));
            co_await std::move(copying);
        }
        auto facts = writeVideoFacts(*tx, *fileId, video);
        co_await std::move(facts);
        if (completed) {
            auto ready = markFileReady(*tx, *fileId);
            co_await std::move(ready);
        }
    }
    co_await tx->commit();
}

// _recordSet: the whole set's progress and the rows of one part.
QCoro::Task<void> recordPart(local_db::OrgDatabase &db, OutboxEntry entry, JsonMap parts, int index, bool fileReady,
                             std::optional<QString> rebindFrom, std::optional<AttachmentVideoFacts> video) {
    // The progress column holds the whole set, so the array of all parts is written each time,
    // although only the part at `index` has changed.
    auto tx = db.transaction();
    JsonMap progress = JsonMap::object();
    progress["parts"] = parts;
    auto writing = outbox::writeOutboxProgress(*tx, entry.seq, progress);
    co_await std::move(writing);
    const std::optional<QString> fileId = outbox::jsonText(parts.at(size_t(index)), "file_id");
    if (fileId) {
        if (rebindFrom && *rebindFrom != *fileId) {
            auto moving = moveFileRow(*tx, *rebindFrom, *fileId);
            co_await std::move(moving);
            // The message and its broadcast copies each hold the file list as JSON text, so the
            // new id has to be written into every one of these lists, in the same transaction as
            // the step.
            SqlArgs key{entry.entityId, entry.entityId};
            auto reading = tx->customSelect(
                QStringLiteral("SELECT id, files, file_id FROM messages WHERE (id = ? OR broadcast_of_id = ?) "
                               "AND files IS NOT NULL"),
                std::move(key));
            const local_db::SqlResultSet rows = co_await std::move(reading);
            for (const auto &row : rows.rows) {  // await-safe: over `rows`, this frame's own
                const QString id = std::get<QString>(row.at(0));
                const std::string text = std::get<QString>(row.at(1)).toStdString();
                // Parsed without exceptions: text that isn't JSON fails the array test below and
                // the row stays as it was. ordered_json keeps the keys in their stored order when
                // the list is written back.
                nlohmann::ordered_json list = nlohmann::ordered_json::parse(text, nullptr, false);
                if (!list.is_array()) {
                    continue;
                }
                for (auto &item : list) {
                    if (item.is_object() && item.contains("id") && item["id"].is_string() &&
                        QString::fromStdString(item["id"].get<std::string>()) == *rebindFrom) {
                        item["id"] = fileId->toStdString();
                    }
                }
                // file_id changes only if it held the replaced id. With files [L1, L2] and file_id
                // L1, a new id for L2 rewrites the list and leaves file_id alone.
                const bool wasFirst =
                    std::holds_alternative<QString>(row.at(2)) && std::get<QString>(row.at(2)) == *rebindFrom;
                SqlArgs args{QString::fromStdString(list.dump())};
                // The arguments follow the placeholders: files, then file_id if it is set, then
                // id.
                QString sql = QStringLiteral("UPDATE messages SET files = ?");
                if (wasFirst) {
                    sql += QStringLiteral(", file_id = ?");
                    args.emplace_back(*fileId);
                }
                sql += QStringLiteral(" WHERE id = ?");
                args.emplace_back(id);
                auto updating = tx->customUpdate(sql, std::move(args));
                co_await std::move(updating);
            }
        }
        auto facts = writeVideoFacts(*tx, *fileId, video);
        co_await std::move(facts);
        if (fileReady) {
            auto ready = markFileReady(*tx, *fileId);
            co_await std::move(ready);
        }
    }
    co_await tx->commit();
}

// _writeFileEntry: the rewritten payload and the file row's name, type and size, together.
QCoro::Task<void> writeFileEntry(local_db::Transaction &tx, qint64 seq, JsonMap payload, JsonMap file, QString rowId) {
    // Later checks compare the blob with the payload's size_bytes, so a caller that stores a new
    // blob does it in this same transaction.
    SqlArgs entry{QString::fromStdString(payload.dump()), seq};
    auto writing = tx.customUpdate(QStringLiteral("UPDATE outbox SET payload = ? WHERE seq = ?"), std::move(entry));
    co_await std::move(writing);
    SqlArgs row{textOf(file, "name"), textOf(file, "content_type"), sizeOf(file), rowId};
    auto updating =
        tx.customUpdate(QStringLiteral("UPDATE files SET file_name = ?, content_type = ?, size_bytes = ? WHERE id = ?"),
                        std::move(row));
    co_await std::move(updating);
}

// Without `compress` a later replay doesn't compress the file again; without `source`
// queuedSources() no longer lists its outbox file.
JsonMap withoutCompression(JsonMap file) {
    file.erase("compress");
    file.erase("source");
    return file;
}

// A free coroutine with its arguments by value: params and the abort signal live in its own frame
// until the call has answered, which the captures of a coroutine lambda would not if the lambda
// went away first.
QCoro::Task<QJsonObject> runSend(SupabaseClient *client, QJsonObject params, std::shared_ptr<AbortSignal> abort) {
    const QJsonValue answer = co_await client->rpc(QStringLiteral("send_message"), params, abort.get());
    QJsonObject row = answer.toObject();
    co_return row;
}

QCoro::Task<std::optional<QJsonObject>> fetchStored(std::shared_ptr<ChatRemote> chat, QString id) {
    auto fetching = chat->fetchMessage(id);
    std::optional<QJsonObject> row = co_await std::move(fetching);
    co_return row;
}

}  // namespace

// ---- the remote ----

SupabaseMessageSendRemote::SupabaseMessageSendRemote(ClientReader client, RequestLimits limits)
    : _client(std::move(client)), _limits(std::move(limits)) {}

// Absent options are left out of the parameters instead of being sent as null. An empty mentions
// list is left out too, while a linkPreviews list that is present but empty goes out as an empty
// array, so none and empty stay distinct.
QCoro::Task<QJsonObject> SupabaseMessageSendRemote::send(
    QString body, std::optional<QString> broadcastId, std::optional<QString> code, std::optional<QString> codeLanguage,
    QString conversationId, QString fileId, QString id, std::optional<QStringList> linkPreviews, QStringList mentions,
    std::optional<QString> parentId, std::optional<QString> replyToId, std::optional<QList<SentFileRef>> files) {
    QJsonObject params{{QStringLiteral("p_conversation_id"), conversationId},
                       {QStringLiteral("p_body"), body},
                       {QStringLiteral("p_id"), id},
                       {QStringLiteral("p_file_id"), fileId}};
    const auto putIf = [&params](const char *key, const std::optional<QString> &value) {
        if (value) {
            params.insert(QLatin1String(key), *value);
        }
    };
    putIf("p_parent_id", parentId);
    putIf("p_reply_to_id", replyToId);
    putIf("p_code", code);
    putIf("p_code_language", codeLanguage);
    if (!mentions.isEmpty()) {
        params.insert(QStringLiteral("p_mentions"), QJsonArray::fromStringList(mentions));
    }
    putIf("p_broadcast_id", broadcastId);
    if (linkPreviews) {
        params.insert(QStringLiteral("p_link_previews"), QJsonArray::fromStringList(*linkPreviews));
    }
    // One object for each file in the order given; a missing alt text is sent as an explicit null.
    if (files) {
        QJsonArray list;
        for (const SentFileRef &f : *files) {
            list.append(QJsonObject{{QStringLiteral("file_id"), f.fileId},
                                    {QStringLiteral("alt"), f.alt ? QJsonValue(*f.alt) : QJsonValue()}});
        }
        params.insert(QStringLiteral("p_files"), list);
    }
    // The client is asked for at each send instead of being kept from construction. The lambda
    // holds its own copy of params, so it can be called more than once.
    SupabaseClient *client = _client();
    std::function<QCoro::Task<QJsonObject>(std::shared_ptr<AbortSignal>)> request =
        [client, params](std::shared_ptr<AbortSignal> abort) { return runSend(client, params, std::move(abort)); };
    auto running = _limits.run<QJsonObject>(std::move(request));
    QJsonObject row = co_await std::move(running);
    co_return row;
}

// ---- the helpers tests reach ----

namespace attachment_send {

// The form kept in the outbox progress, so an upload can go on with the same ticket after a
// restart. The expiry is written in UTC. The file id isn't part of it: steps() stores that beside
// `upload`, where ticketOf() looks for it.
JsonMap ticketJson(const UploadTicket &ticket) {
    JsonMap upload = JsonMap::object();
    upload["url"] = ticket.url.toString(QUrl::FullyEncoded).toStdString();
    JsonMap headers = JsonMap::object();
    for (const auto &[name, value] : ticket.headers) {
        headers[name.toStdString()] = value.toStdString();
    }
    upload["headers"] = headers;
    upload["expires_at"] = ticket.expiresAt.toUTC().toString(Qt::ISODateWithMs).toStdString();
    return upload;
}

// An upload object that can't be read is treated like a missing one, so steps() asks for a new
// ticket instead of failing the entry.
std::optional<UploadTicket> ticketOf(const JsonMap &progress) {
    if (!progress.is_object() || !progress.contains("upload") || !progress["upload"].is_object()) {
        return std::nullopt;
    }
    try {
        const QJsonObject upload = local_db::toQtJson(progress["upload"]).toObject();
        UploadTicket ticket = UploadTicket::fromJson(upload, outbox::jsonText(progress, "file_id").value_or(QString()));
        return ticket;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A fresh progress without a step, so the loop asks for a new ticket; the old ticket and the
// duration are dropped. file_id is carried over because the local files row stands under it and
// has to be moved from there. A count of 1 becomes 2; with 3 the result is none.
std::optional<JsonMap> restarted(const JsonMap &progress) {
    const qint64 n = integerOf(progress, "restarts").value_or(0);
    if (n + 1 > kMaxRestarts) {
        return std::nullopt;
    }
    JsonMap next = JsonMap::object();
    next["restarts"] = n + 1;
    if (const auto fileId = outbox::jsonText(progress, "file_id")) {
        next["file_id"] = fileId->toStdString();
    }
    return next;
}

// A ticket that merely ran out while the entry waited costs no restart: the count is carried over
// unchanged. With `restart` set the attempt is charged like a failed upload, and the result can be
// none.
std::optional<JsonMap> expired(const JsonMap &progress, bool restart) {
    if (restart) {
        return restarted(progress);
    }
    JsonMap next = JsonMap::object();
    if (const auto n = integerOf(progress, "restarts")) {
        next["restarts"] = *n;
    }
    if (const auto fileId = outbox::jsonText(progress, "file_id")) {
        next["file_id"] = fileId->toStdString();
    }
    return next;
}

// clip.mov becomes clip.mp4 and a.b.mov becomes a.b.mp4. A name whose only dot is in front, such
// as .clip, is kept whole and becomes .clip.mp4.
QString withExtension(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return base + QStringLiteral(".mp4");
}

}  // namespace attachment_send

// ---- one file's run ----

struct AttachmentSendHandler::Facts {
    // What the upload request tells of a file beyond its name, type and size. For a video, `video`
    // holds the inspected facts, from which image and thumbnail are filled.
    std::optional<files::ImageMeta> image;
    std::optional<files::ThumbnailUpload> thumbnail;
    AttachmentVideoFacts video;
};

// One file's state while steps() works on it, held by a shared pointer so the nested coroutines
// change the same object. The two functions hide from steps() whether the file stands alone or in
// a set.
struct AttachmentSendHandler::Run {
    // The entry as replay received it. It isn't refreshed as steps are recorded, so the current
    // values are those in `file` and `progress`.
    OutboxEntry entry;
    QString conversationId;
    JsonMap file;
    JsonMap progress;
    // The file's index in the payload's `files`; none for a single file.
    std::optional<int> part;
    // The whole payload with `file` in this file's place.
    std::function<JsonMap(const JsonMap &)> rebuild;
    // Records the progress and what follows from it.
    std::function<QCoro::Task<void>(JsonMap progress, std::optional<QString> previousId, bool completed,
                                    std::optional<AttachmentVideoFacts> video)>
        record;
};

AttachmentSendHandler::AttachmentSendHandler(AttachmentSendContext context) : _c(std::move(context)) {
    // compressVideo() and factsOf() use _c.video without testing it, so a null one is replaced
    // here.
    if (!_c.video) {
        _c.video = std::make_shared<MissingVideoTools>();
    }
}

AttachmentSendHandler::~AttachmentSendHandler() = default;

// Fetched on first use and then kept. If none is available the call throws, and the next call asks
// again.
FileRepository &AttachmentSendHandler::files() {
    if (!_files) {
        _files = _c.files();
        if (!_files) {
            throw StateError(QStringLiteral("outbox: no file repository"));
        }
    }
    return *_files;
}

// A payload with a `files` array is replayed as a set; anything else must hold a single `file`
// object.
QCoro::Task<OutboxResult> AttachmentSendHandler::replay(OutboxEntry entry) {
    if (!_c.database) {
        throw StateError(QStringLiteral("outbox: the organisation database is not open"));
    }
    // Left-over files are cleared before the entry is worked on. A failed sweep is logged in
    // sweep() and doesn't stop the entry.
    auto sweeping = sweep();
    co_await std::move(sweeping);
    if (entry.payload.contains("files") && entry.payload["files"].is_array()) {
        auto set = replaySet(entry);
        OutboxResult result = co_await std::move(set);
        co_return result;
    }
    auto single = replaySingle(entry);
    OutboxResult result = co_await std::move(single);
    co_return result;
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<OutboxResult> AttachmentSendHandler::replaySingle(OutboxEntry entry) {
    // Takes the one file through steps() and sends the message when that ends at `completed`. A
    // result from steps() means the file stopped early, and the message isn't sent.
    if (!entry.payload.contains("file") || !entry.payload["file"].is_object()) {
        throw StateError(QStringLiteral("attachment payload: no file"));
    }
    if (!entry.conversationId) {
        throw StateError(QStringLiteral("attachment entry: no conversation"));
    }
    auto run = std::make_shared<Run>();
    run->entry = entry;
    run->conversationId = *entry.conversationId;
    run->file = entry.payload["file"];
    run->progress = entry.progress && entry.progress->is_object() ? *entry.progress : JsonMap::object();
    const JsonMap payload = entry.payload;
    // The payload is captured as a copy, so each call starts from the message as queued and swaps
    // only the file.
    run->rebuild = [payload](const JsonMap &file) {
        JsonMap out = payload;
        out["file"] = file;
        return out;
    };
    auto db = _c.database;
    run->record = [db, entry](JsonMap progress, std::optional<QString> previousId, bool completed,
                              std::optional<AttachmentVideoFacts> video) {
        return recordSingle(*db, entry, std::move(progress), std::move(previousId), completed, std::move(video));
    };
    std::optional<OutboxResult> stopped;
    try {
        auto stepping = steps(run);
        stopped = co_await std::move(stepping);
    } catch (...) {
        co_return outbox::replayErrorResult(std::current_exception());
    }
    if (stopped) {
        co_return *stopped;
    }
    const QString step = stepOf(run->progress);
    // finish() stores `sent` in the same commit as the message, so an entry found at this step
    // needs only the clean-up and isn't sent again.
    if (step == QLatin1String("sent")) {
        auto deleting = outbox::deleteOutboxBlob(*_c.database, entry.seq);
        co_await std::move(deleting);
        co_return OutboxResult::done();
    }
    // steps() ends without a result at any step it doesn't handle, so what isn't `completed` here
    // is a step this code doesn't know.
    if (step != QLatin1String("completed")) {
        co_return OutboxResult::permanent(QStringLiteral("unexpected"));
    }
    const QString fileId = textOf(run->progress, "file_id");
    // `sent` is prepared here but stored only by finish(). A send that fails leaves `completed` in
    // the outbox, and the next replay goes straight to the send without another upload.
    JsonMap sent = run->progress;
    sent["step"] = "sent";
    try {
        auto sending = sendAndFinish(entry, sent, fileId, std::nullopt);
        OutboxResult result = co_await std::move(sending);
        co_return result;
    } catch (...) {
        co_return outbox::replayErrorResult(std::current_exception());
    }
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<OutboxResult> AttachmentSendHandler::replaySet(OutboxEntry entry) {
    // The files are taken one after another and the message is sent only when all of them are
    // completed. The first file that stops ends the replay with its result; the progress of the
    // parts before it is already stored.
    try {
        JsonMap parts = entry.payload["files"];
        const JsonMap stored = entry.progress && entry.progress->is_object() ? *entry.progress : JsonMap::object();
        if (stepOf(stored) == QLatin1String("sent")) {
            auto deleting = outbox::deleteOutboxBlob(*_c.database, entry.seq);
            co_await std::move(deleting);
            co_return OutboxResult::done();
        }
        if (!entry.conversationId) {
            throw StateError(QStringLiteral("attachment entry: no conversation"));
        }
        // Shared because the record functions below write into it. It gets one item for each file,
        // padded with empty objects: three files with one stored part give [stored, {}, {}], so
        // the first resumes and the others start from the beginning.
        auto partProgress = std::make_shared<JsonMap>(JsonMap::array());
        const JsonMap storedParts = stored.contains("parts") ? stored["parts"] : JsonMap::array();
        for (size_t i = 0; i < parts.size(); ++i) {
            const bool held = storedParts.is_array() && i < storedParts.size() && storedParts[i].is_object();
            partProgress->push_back(held ? storedParts[i] : JsonMap::object());
        }
        // Compression rewrites a file's payload record while entry.payload stays as it was queued.
        // rebuild() therefore starts from this list, so that writing file 1 keeps the compressed
        // form of file 0.
        auto currentParts = std::make_shared<JsonMap>(parts);
        auto db = _c.database;
        for (size_t i = 0; i < parts.size(); ++i) {
            auto run = std::make_shared<Run>();
            run->entry = entry;
            run->conversationId = *entry.conversationId;
            run->file = (*currentParts)[i];
            run->progress = (*partProgress)[i];
            run->part = int(i);
            const JsonMap payload = entry.payload;
            run->rebuild = [payload, currentParts, i](const JsonMap &file) {
                JsonMap out = payload;
                out["files"] = *currentParts;
                out["files"][i] = file;
                return out;
            };
            // The record function updates the shared array before saving, since recordPart()
            // writes the progress of all parts at once.
            const int index = int(i);
            run->record = [db, entry, partProgress, index](JsonMap progress, std::optional<QString> previousId,
                                                           bool completed, std::optional<AttachmentVideoFacts> video) {
                (*partProgress)[size_t(index)] = progress;
                return recordPart(*db, entry, *partProgress, index, completed, std::move(previousId), std::move(video));
            };
            auto stepping = steps(run);
            const std::optional<OutboxResult> stopped = co_await std::move(stepping);
            (*currentParts)[i] = run->file;
            (*partProgress)[i] = run->progress;
            if (stopped) {
                co_return *stopped;
            }
            if (stepOf(run->progress) != QLatin1String("completed")) {
                co_return OutboxResult::permanent(QStringLiteral("unexpected"));
            }
        }
        // The ids come from the progress, where the tickets put them, and the alt texts from the
        // payload. The order is the payload's, and the first file also goes out as the message's
        // own file id.
        QList<SentFileRef> refs;
        for (size_t i = 0; i < parts.size(); ++i) {
            refs.append(SentFileRef{textOf((*partProgress)[i], "file_id"), optionalText((*currentParts)[i], "alt")});
        }
        JsonMap sent = JsonMap::object();
        sent["step"] = "sent";
        sent["parts"] = *partProgress;
        const QString first = refs.first().fileId;
        auto sending = sendAndFinish(entry, sent, first, refs);
        OutboxResult result = co_await std::move(sending);
        co_return result;
    } catch (...) {
        co_return outbox::classifyOutboxError(std::current_exception());
    }
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<std::optional<OutboxResult>> AttachmentSendHandler::steps(std::shared_ptr<Run> run) {
    // A state machine over run->progress: no step asks for a ticket, `requested` does the PUT,
    // `uploaded` completes the file, and any other step leaves the loop with none. Each pass
    // stores the new progress before run->progress takes it, so the run doesn't get ahead of the
    // database. A result means the file can't go on; thrown errors are turned into results by the
    // callers.
    bool requestedNow = false;
    for (;;) {
        const QString step = stepOf(run->progress);
        if (step.isEmpty()) {
            // Compression comes before the request, because the ticket is asked for with the final
            // name, type and size, which compressVideo() puts into run->file.
            if (run->file.contains("compress") && run->file["compress"].is_boolean() &&
                run->file["compress"].get<bool>()) {
                // The id the local files row has at this moment: the last ticket's, or the local
                // id before the first ticket.
                const QString compressionId =
                    outbox::jsonText(run->progress, "file_id").value_or(textOf(run->file, "local_id"));
                auto compressing = compressVideo(run, compressionId);
                const std::optional<OutboxResult> ended = co_await std::move(compressing);
                if (ended) {
                    co_return ended;
                }
            }
            auto working = factsOf(run);
            const std::optional<Facts> facts = co_await std::move(working);
            if (!facts) {
                co_return OutboxResult::permanent(QStringLiteral("attachment_missing"));
            }
            auto requesting =
                files().requestUpload(textOf(run->file, "content_type"), run->conversationId, textOf(run->file, "name"),
                                      facts->image, sizeOf(run->file), facts->thumbnail);
            const UploadTicket ticket = co_await std::move(requesting);
            // The id the local row is moved away from. The argument of value_or is evaluated in
            // either case, so the payload needs a local_id even when a file_id is held.
            const QString previousId =
                outbox::jsonText(run->progress, "file_id").value_or(textOf(run->file, "local_id"));
            auto keeping = videoFacts(ticket.fileId, facts->video, previousId);
            co_await std::move(keeping);
            JsonMap next = withoutDuration(run->progress);
            next["step"] = "requested";
            next["file_id"] = ticket.fileId.toStdString();
            next["upload"] = attachment_send::ticketJson(ticket);
            if (facts->video.durationMs) {
                next["duration_ms"] = *facts->video.durationMs;
            }
            auto recording = run->record(next, previousId, false, facts->video);
            co_await std::move(recording);
            run->progress = next;
            requestedNow = true;
            continue;
        }
        if (step == QLatin1String("requested")) {
            const std::optional<UploadTicket> ticket = attachment_send::ticketOf(run->progress);
            // A ticket received in this replay is used whatever the local clock says.
            const QDateTime now = _c.clock ? _c.clock() : systemNow();
            // A stored ticket needs more than 60 seconds left: one that expires at 12:10:00 is
            // used at 12:08:59 but not at 12:09:00.
            const bool valid = ticket && (requestedNow || ticket->expiresAt > now.addSecs(60));
            std::optional<JsonMap> next;
            if (valid) {
                const qint64 size = sizeOf(run->file);
                // Checked before the PUT, so a missing or short blob ends the entry at once
                // instead of using up restarts on uploads that can't succeed.
                auto checking = outbox::outboxBlobComplete(*_c.database, run->entry.seq, size, run->part);
                if (!co_await std::move(checking)) {
                    co_return OutboxResult::permanent(QStringLiteral("attachment_missing"));
                }
                std::exception_ptr failure;
                try {
                    auto putting = put(run, *ticket);
                    co_await std::move(putting);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) {
                    // Only a refused PUT that isn't transient leads to a new ticket. Other
                    // failures are rethrown with `requested` still stored, so a later replay can
                    // use the same ticket and no restart is spent.
                    if (!isCode(failure, "put_failed") || outbox::isTransientError(failure)) {
                        std::rethrow_exception(failure);
                    }
                    next = attachment_send::restarted(run->progress);
                    if (!next) {
                        co_return OutboxResult::permanent(QStringLiteral("upload_failed"));
                    }
                } else {
                    // The ticket stays in the progress, since a completion that finds the upload
                    // missing may go back to it.
                    next = run->progress;
                    (*next)["step"] = "uploaded";
                }
            } else {
                // A ticket received in this replay is valid above if it can be read, so a restart
                // is charged here only for an unreadable or missing ticket. One that ran out keeps
                // the count as it is.
                next = attachment_send::expired(run->progress, requestedNow || !ticket);
                if (!next) {
                    co_return OutboxResult::permanent(QStringLiteral("upload_failed"));
                }
            }
            auto recording = run->record(*next, std::nullopt, false, std::nullopt);
            co_await std::move(recording);
            run->progress = *next;
            continue;
        }
        if (step == QLatin1String("uploaded")) {
            const QString fileId = textOf(run->progress, "file_id");
            std::exception_ptr failure;
            try {
                // The duration comes from the stored progress, so a device restarted between the
                // PUT and the completion doesn't have to inspect the video again.
                auto completing = files().complete(fileId, integerOf(run->progress, "duration_ms"));
                co_await std::move(completing);
            } catch (...) {
                failure = std::current_exception();
            }
            std::optional<JsonMap> next;
            if (failure) {
                // Errors that are no AppException, like codes not named below, leave `uploaded`
                // stored, and the next replay asks for the completion again without another PUT.
                if (!isAppException(failure)) {
                    std::rethrow_exception(failure);
                }
                // The server reports no bytes. With more than 60 seconds left on the ticket, the
                // step goes back to `requested` and the same ticket is used again without spending
                // a restart; otherwise a new one is needed.
                if (isCode(failure, "upload_missing")) {
                    const std::optional<UploadTicket> ticket = attachment_send::ticketOf(run->progress);
                    const QDateTime now = _c.clock ? _c.clock() : systemNow();
                    if (ticket && ticket->expiresAt > now.addSecs(60)) {
                        next = run->progress;
                        (*next)["step"] = "requested";
                    } else {
                        next = attachment_send::restarted(run->progress);
                    }
                } else if (isCode(failure, "upload_mismatch") || isCode(failure, "not_found")) {
                    // A mismatch or a file the server doesn't find isn't retried with the same
                    // ticket: the upload starts over and counts as a restart.
                    next = attachment_send::restarted(run->progress);
                } else {
                    std::rethrow_exception(failure);
                }
                if (!next) {
                    co_return OutboxResult::permanent(QStringLiteral("upload_failed"));
                }
                auto recording = run->record(*next, std::nullopt, false, std::nullopt);
                co_await std::move(recording);
                run->progress = *next;
                continue;
            }
            // The ticket has served its purpose and is dropped, while file_id stays for the send.
            // The local file row is marked ready in the same commit.
            JsonMap done = run->progress;
            done.erase("upload");
            done["step"] = "completed";
            auto recording = run->record(done, std::nullopt, true, std::nullopt);
            co_await std::move(recording);
            run->progress = done;
            // Comes after the step is stored, so a crash during this optional copy doesn't cause
            // another upload or completion.
            auto caching = uploaded(run, fileId);
            co_await std::move(caching);
            continue;
        }
        // `completed`, `sent` and unknown steps all end here; the callers tell them apart.
        co_return std::nullopt;
    }
}

// Streams the blob into the PUT while BlobFeed::read fills the feed from the database, so the
// whole file isn't held in memory here. Returns or throws only when both the PUT and the read are
// over.
QCoro::Task<void> AttachmentSendHandler::put(std::shared_ptr<Run> run, UploadTicket ticket) {
    const qint64 size = sizeOf(run->file);
    auto feed = std::make_shared<BlobFeed>(size);
    auto reading = BlobFeed::read(feed, _c.database, run->entry.seq, run->part);
    std::weak_ptr<BlobFeed> weak = feed;
    // Holds the feed weakly: a source that the network side keeps after the PUT doesn't keep the
    // feed alive, and reports the end of the body.
    ChunkSource source = [weak]() -> std::optional<QByteArray> {
        if (auto f = weak.lock()) {
            return f->next();
        }
        return std::nullopt;
    };
    const QString fileId = ticket.fileId;
    // Progress is reported under the file id, so without one there is nothing to report to.
    std::shared_ptr<files::UploadProgress> progress = fileId.isEmpty() ? nullptr : _c.progress;
    ProgressFn onProgress;
    if (progress) {
        onProgress = [progress, fileId, size](qint64 sent) { progress->update(fileId, sent, size); };
    }
    std::exception_ptr failure;
    try {
        auto putting = files().putStream(std::move(ticket), std::move(source), size, std::move(onProgress));
        co_await std::move(putting);
    } catch (...) {
        failure = std::current_exception();
    }
    // The order matters. After a PUT that broke off early nobody takes chunks any more, and a read
    // waiting for room would wait for good. Closing the feed wakes it, and only then can the wait
    // for its end return.
    feed->close();
    auto ending = feed->untilRead();
    co_await std::move(ending);
    co_await std::move(reading);
    // Dropped after a failure as well as a success, so no entry stays behind for an upload that
    // isn't running.
    if (progress) {
        progress->drop(fileId);
    }
    if (failure) {
        // A blob with a gap or the wrong total is what broke the body.
        if (const std::exception_ptr cause = feed->failure()) {
            std::rethrow_exception(cause);
        }
        std::rethrow_exception(failure);
    }
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<std::optional<AttachmentSendHandler::Facts>> AttachmentSendHandler::factsOf(std::shared_ptr<Run> run) {
    // Gathers what the upload request says of the file's picture or video. None means the blob is
    // missing or incomplete; an image or thumbnail that can't be had just stays empty.
    const QString name = textOf(run->file, "name");
    const QString contentType = textOf(run->file, "content_type");
    const qint64 size = sizeOf(run->file);
    Facts facts;
    if (files::isVideoType(contentType)) {
        // A video's blob is only checked, not read into memory. It is copied to a temporary file
        // when the video tools can inspect it, as they work on a path.
        auto checking = outbox::outboxBlobComplete(*_c.database, run->entry.seq, size, run->part);
        if (!co_await std::move(checking)) {
            co_return std::nullopt;
        }
        if (_c.video->inspects()) {
            const QString path =
                outbox::outboxTempVideoPath(files::videoExtensionFor(contentType).value_or(QStringLiteral("mp4")));
            std::exception_ptr failure;
            try {
                auto copying = outbox::copyOutboxBlobToFile(*_c.database, run->entry.seq, path, size, run->part);
                co_await std::move(copying);
                auto inspecting = _c.video->inspect(path, name, contentType, size);
                facts.video = co_await std::move(inspecting);
            } catch (const StateError &) {
                // A StateError counts as a missing attachment. This branch returns early, so it
                // removes the temporary copy itself; the other outcomes reach the removal below.
                outbox::deleteFileQuietly(path);
                co_return std::nullopt;
            } catch (...) {
                failure = std::current_exception();
            }
            outbox::deleteFileQuietly(path);
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
        // Measured dimensions come first; the payload's are used when the inspection gave none.
        facts.image = facts.video.image ? facts.video.image : imageOf(run->file);
        facts.thumbnail = facts.video.poster;
        std::optional<Facts> out = facts;
        co_return out;
    }
    // Other files are read whole, since the thumbnail maker takes the bytes in memory.
    auto reading = outbox::readOutboxBlob(*_c.database, run->entry.seq, size, run->part);
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    if (!bytes) {
        co_return std::nullopt;
    }
    facts.image = imageOf(run->file);
    auto making = thumbnail(name, *bytes, contentType, facts.image);
    facts.thumbnail = co_await std::move(making);
    std::optional<Facts> out = facts;
    co_return out;
}

QCoro::Task<std::optional<files::ThumbnailUpload>> AttachmentSendHandler::thumbnail(
    QString name, QByteArray bytes, QString contentType, std::optional<files::ImageMeta> image) {
    // A thumbnail needs an image with known dimensions, a maker and one of the listed types.
    if (!image || !_c.thumbnails || !thumbnailTypes().contains(contentType)) {
        co_return std::nullopt;
    }
    try {
        files::PickedFile picked{name, bytes, std::nullopt, 0, false, contentType, false};
        auto making = _c.thumbnails->make(std::move(picked));
        std::optional<files::ThumbnailUpload> made = co_await std::move(making);
        co_return made;
    } catch (...) {
        // Thumbnails are optional: whatever goes wrong in the maker, the file is uploaded without
        // one.
        co_return std::nullopt;
    }
}

QCoro::Task<void> AttachmentSendHandler::videoFacts(std::optional<QString> fileId, AttachmentVideoFacts facts,
                                                    QString previousId) {
    // Skipped without an id, without facts or without a taker. A failure below is logged and goes
    // no further, as the upload doesn't depend on the preview.
    if (!fileId || fileId->isEmpty() || facts.isEmpty() || !_c.keepVideoPreview) {
        co_return;
    }
    try {
        auto keeping = _c.keepVideoPreview(*fileId, facts, previousId);
        co_await std::move(keeping);
    } catch (...) {
        logSafe(QStringLiteral("outbox: keeping the video preview failed"), std::current_exception());
    }
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<std::optional<OutboxResult>> AttachmentSendHandler::compressVideo(std::shared_ptr<Run> run,
                                                                              QString compressionId) {
    // Puts the compressed form of a picked video into the entry's blob. None means run->file now
    // describes what is to be uploaded; a result ends the entry. If compressing fails without a
    // cancel, the original is sent instead, provided it is within the size limit.
    const qint64 size = sizeOf(run->file);
    const QString contentType = textOf(run->file, "content_type");
    // With `source` the video lies in the outbox folder under that name. Without it the bytes are
    // in the blob and are first copied to a temporary file, because the compressor takes a path.
    const std::optional<QString> source = outbox::jsonText(run->file, "source");
    // Registered before any work, so a cancel that arrives during the copy is seen as well.
    // Without a registration the run counts as not canceled.
    const std::shared_ptr<VideoCompressionRun> registration = _c.video->begin(compressionId, _c.userId, _c.orgId);
    std::optional<QString> tempInput;
    std::optional<QString> input;
    std::optional<QString> output;
    std::optional<OutboxResult> result;
    std::exception_ptr failure;
    const auto canceled = [&registration] { return registration && registration->canceled(); };
    try {
        if (!source) {
            tempInput =
                outbox::outboxTempVideoPath(files::videoExtensionFor(contentType).value_or(QStringLiteral("mp4")));
            try {
                auto copying = outbox::copyOutboxBlobToFile(*_c.database, run->entry.seq, *tempInput, size, run->part);
                co_await std::move(copying);
                input = tempInput;
            } catch (const StateError &) {
                result = OutboxResult::permanent(QStringLiteral("attachment_missing"));
            }
        } else {
            std::optional<QString> path;
            bool present = false;
            if (_c.outboxFiles) {
                auto pathRun = _c.outboxFiles->pathOf(*source);
                path = co_await std::move(pathRun);
                auto existsRun = _c.outboxFiles->exists(*source);
                present = co_await std::move(existsRun);
            }
            if (!path || !present) {
                result = OutboxResult::permanent(QStringLiteral("attachment_missing"));
            } else {
                input = path;
            }
        }
        // Asked before the long compression and once more after it, since a cancel may arrive
        // while the tool runs and the tool may still finish.
        if (!result && canceled()) {
            result = OutboxResult::permanent(QStringLiteral("video_canceled"));
        }
        if (!result) {
            auto compressing = _c.video->compress(*input, registration);
            const CompressedAttachmentVideo compressed = co_await std::move(compressing);
            // Noted before the checks below, so the clean-up at the end finds the file even when
            // they turn it down.
            output = compressed.path;
            if (canceled()) {
                result = OutboxResult::permanent(QStringLiteral("video_canceled"));
            } else if (compressed.sizeBytes > kLargestVideo) {
                result = OutboxResult::permanent(QStringLiteral("video_too_large"));
            } else {
                // The new record has neither `compress` nor `source`, so a replay after the commit
                // uploads the blob instead of compressing again.
                JsonMap next = withoutCompression(run->file);
                const QString oldName = textOf(run->file, "name");
                // A video that was compressed gets the extension mp4; one the tool passed through
                // keeps its name.
                next["name"] =
                    (compressed.passedThrough ? oldName : attachment_send::withExtension(oldName)).toStdString();
                next["content_type"] = compressed.contentType.toStdString();
                next["size_bytes"] = compressed.sizeBytes;
                // Blob, payload and files row change in one commit. Written separately, a crash in
                // between could leave size_bytes and the blob in disagreement, and the later
                // completeness check would end the entry.
                auto tx = _c.database->transaction();
                auto storing =
                    outbox::writeOutboxBlobFromFile(*_c.database, run->entry.seq, compressed.path, run->part, tx.get());
                const qint64 stored = co_await std::move(storing);
                // Throws before the commit, so the payload isn't switched to a blob of the wrong
                // length.
                if (stored != compressed.sizeBytes) {
                    throw StateError(QStringLiteral("compressed video: ") + QString::number(stored) +
                                     QStringLiteral(" bytes stored"));
                }
                auto rewriting = writeFileEntry(*tx, run->entry.seq, run->rebuild(next), next, compressionId);
                co_await std::move(rewriting);
                co_await tx->commit();
                // The outbox file goes only after the commit. Until then the stored payload still
                // names it, and a replay after a crash has to read it again.
                if (source && _c.outboxFiles) {
                    auto removing = _c.outboxFiles->remove(*source);
                    co_await std::move(removing);
                }
                // steps() goes on with this record, so the request carries the new name, type and
                // size.
                run->file = next;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancel wins over other failures, as stopping the tool can itself surface as an error. The
    // type test covers a cancel that the registration doesn't show.
    if (failure) {
        if (canceled()) {
            result = OutboxResult::permanent(QStringLiteral("video_canceled"));
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const VideoCompressionCanceled &) {
                result = OutboxResult::permanent(QStringLiteral("video_canceled"));
            } catch (...) {
            }
        }
        if (!result) {
            std::exception_ptr fallbackFailure;
            try {
                // Tools that aren't there are an expected case: nothing is logged, and
                // sentOriginal() isn't called for it.
                bool unavailable = false;
                try {
                    std::rethrow_exception(failure);
                } catch (const VideoToolsUnavailable &) {
                    unavailable = true;
                } catch (...) {
                    logSafe(QStringLiteral("outbox: video compression failed, sending the original"), failure);
                }
                // The uncompressed file has to meet the same limit, since it now goes up as it is.
                if (size > kLargestVideo) {
                    result = OutboxResult::permanent(QStringLiteral("video_too_large"));
                } else {
                    JsonMap next = withoutCompression(run->file);
                    auto tx = _c.database->transaction();
                    if (source && input) {
                        // The upload reads only the blob, so a video from the outbox folder is
                        // copied into it; one without a `source` was in the blob from the start.
                        auto storing =
                            outbox::writeOutboxBlobFromFile(*_c.database, run->entry.seq, *input, run->part, tx.get());
                        const qint64 stored = co_await std::move(storing);
                        if (stored != size) {
                            throw StateError(QStringLiteral("original video: ") + QString::number(stored) +
                                             QStringLiteral(" bytes stored"));
                        }
                    }
                    auto rewriting = writeFileEntry(*tx, run->entry.seq, run->rebuild(next), next, compressionId);
                    co_await std::move(rewriting);
                    co_await tx->commit();
                    if (source && input && _c.outboxFiles) {
                        auto removing = _c.outboxFiles->remove(*source);
                        co_await std::move(removing);
                    }
                    if (!unavailable) {
                        _c.video->sentOriginal(compressionId);
                    }
                    run->file = next;
                }
            } catch (...) {
                fallbackFailure = std::current_exception();
            }
            if (fallbackFailure) {
                if (tempInput) {
                    outbox::deleteFileQuietly(*tempInput);
                }
                if (output) {
                    outbox::deleteFileQuietly(*output);
                }
                std::rethrow_exception(fallbackFailure);
            }
        }
    }
    if (tempInput) {
        outbox::deleteFileQuietly(*tempInput);
    }
    // An output that is the input path itself isn't deleted here: a temporary input is already
    // gone, and files of the outbox folder are removed by name.
    if (output && output != input) {
        outbox::deleteFileQuietly(*output);
    }
    co_return result;
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<void> AttachmentSendHandler::uploaded(std::shared_ptr<Run> run, QString fileId) {
    // Offers the uploaded bytes to keepUploaded as an opener that streams them from the blob, so
    // they aren't loaded here. Failures are swallowed, because the file is already completed on
    // the server.
    if (!_c.keepUploaded) {
        co_return;
    }
    try {
        const qint64 size = sizeOf(run->file);
        // Possible only now: finish() deletes the blob together with the sent message.
        auto checking = outbox::outboxBlobComplete(*_c.database, run->entry.seq, size, run->part);
        if (!co_await std::move(checking)) {
            co_return;
        }
        // The opener captures the database pointer and plain values rather than the run, so it
        // depends on nothing else in this frame.
        auto db = _c.database;
        const qint64 seq = run->entry.seq;
        const std::optional<int> part = run->part;
        BlobOpener open = [db, seq, size, part](outbox::ChunkSink sink) {
            return outbox::readOutboxBlobChunks(*db, seq, size, std::move(sink), part);
        };
        auto keeping = _c.keepUploaded(fileId, std::move(open), size,
                                       outbox::jsonText(run->file, "content_type").value_or(QString()));
        co_await std::move(keeping);
    } catch (...) {
    }
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<OutboxResult> AttachmentSendHandler::sendAndFinish(OutboxEntry entry, JsonMap progress, QString fileId,
                                                               std::optional<QList<SentFileRef>> refs) {
    // Sends under entry.entityId, the id chosen before the send, which lets the server refuse a
    // second copy. Both callers have checked that the entry has a conversation, so it is read
    // below without a test.
    const JsonMap message = objectAt(entry.payload, "message");
    // None leaves the previews parameter out, while an empty array in the payload sends an empty
    // list. Items that aren't text are skipped.
    std::optional<QStringList> links;
    if (message.contains("link_previews") && message["link_previews"].is_array()) {
        links = QStringList();
        for (const auto &item : message["link_previews"]) {
            if (item.is_string()) {
                links->append(QString::fromStdString(item.get<std::string>()));
            }
        }
    }
    QStringList mentions;
    if (message.contains("mentions") && message["mentions"].is_array()) {
        for (const auto &item : message["mentions"]) {
            if (item.is_string()) {
                mentions.append(QString::fromStdString(item.get<std::string>()));
            }
        }
    }
    const QString conversationId = *entry.conversationId;
    std::optional<QJsonObject> row;
    std::exception_ptr failure;
    try {
        auto sending =
            _c.remote->send(optionalText(message, "body").value_or(QString()), optionalText(message, "broadcast_id"),
                            optionalText(message, "code"), optionalText(message, "code_language"), conversationId,
                            fileId, entry.entityId, links, mentions, optionalText(message, "parent_id"),
                            optionalText(message, "reply_to_id"), refs);
        row = co_await std::move(sending);
    } catch (const PostgrestException &e) {
        // 23505 is the Postgres code for a unique violation; other errors go to the caller. This
        // one is only noted here, since the look-up needs a co_await and C++ doesn't allow that in
        // a catch block.
        if (e.code != QLatin1String("23505")) {
            throw;
        }
        failure = std::current_exception();
    }
    if (failure) {
        // The id is ours: an earlier send went through and its answer was lost.
        if (!_c.chat) {
            // Without a way to look up the stored message it can't be told whether it is this one,
            // so the entry ends.
            co_return OutboxResult::permanent(QStringLiteral("id_taken"));
        }
        auto fetching = fetchStored(_c.chat, entry.entityId);
        const std::optional<QJsonObject> stored = co_await std::move(fetching);
        const QString me = _c.chat->currentUserId().value_or(_c.userId);
        // The stored message counts as this send only if sender and conversation both match.
        // Another message under the id, none at all or an unknown user ends the entry as id_taken.
        if (!stored || me.isEmpty() || stored->value(QLatin1String("sender_id")).toString() != me ||
            stored->value(QLatin1String("conversation_id")).toString() != conversationId) {
            co_return OutboxResult::permanent(QStringLiteral("id_taken"));
        }
        // The stored row takes the place of the lost answer, so both ways go through the same
        // finish().
        row = stored;
    }
    auto finishing = finish(entry, progress, *row);
    co_await std::move(finishing);
    co_return OutboxResult::done();
}

// Writes what follows from a sent message in one commit: the step, the blob's removal, the
// message's state and its server row. A crash before the commit leaves `completed` stored; the
// next replay sends again, meets the unique violation and comes back here with the stored row.
QCoro::Task<void> AttachmentSendHandler::finish(OutboxEntry entry, JsonMap progress, QJsonObject row) {
    auto &db = *_c.database;  // await-safe: the handler's context holds it; this runs inside replay, which the outbox
                              // queue awaits while it holds this handler (a shared pointer)
    const QDateTime now = _c.clock ? _c.clock() : systemNow();
    auto tx = db.transaction();
    auto writing = outbox::writeOutboxProgress(*tx, entry.seq, progress);
    co_await std::move(writing);
    auto deleting = deleteBlobIn(*tx, entry.seq);
    co_await std::move(deleting);
    auto settling =
        local_db::setLocalState(db, QStringLiteral("messages"), entry.entityId, local_db::LocalState::synced, tx.get());
    co_await std::move(settling);
    QList<local_db::ServerRow> rows{row};
    auto upserting = local_db::upsertRows(db, QStringLiteral("messages"), std::move(rows), now, tx.get());
    co_await std::move(upserting);
    if (entry.payload.contains("message") && entry.payload["message"].is_object()) {
        const JsonMap message = entry.payload["message"];
        auto replied =
            replySent(db, *tx, optionalText(message, "broadcast_id"), optionalText(message, "parent_id"), entry.seq);
        co_await std::move(replied);
    }
    co_await tx->commit();
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<void> AttachmentSendHandler::sweep() {
    // Runs once for each handler and keeps the outbox files that queued attachments name. The
    // names are gathered from all such entries, not just the one being replayed, as the videos of
    // others may still be waiting in the folder.
    if (_swept || !_c.outboxFiles) {
        co_return;
    }
    // Set before the first await, so a replay that starts in the meantime doesn't sweep too. A
    // sweep that failed isn't tried again by this handler.
    _swept = true;
    try {
        auto reading = _c.database->customSelect(
            QStringLiteral("SELECT payload FROM outbox WHERE op = 'sendMessageWithAttachment'"), {});
        const local_db::SqlResultSet rows = co_await std::move(reading);
        QSet<QString> keep;
        for (const auto &row : rows.rows) {
            if (!std::holds_alternative<QString>(row.at(0))) {
                continue;
            }
            const JsonMap payload = JsonMap::parse(std::get<QString>(row.at(0)).toStdString(), nullptr, false);
            for (const QString &name : queuedSources(payload)) {
                keep.insert(name);
            }
        }
        auto sweeping = _c.outboxFiles->sweep(keep);
        co_await std::move(sweeping);
    } catch (...) {
        logSafe(QStringLiteral("outbox: sweeping queued files failed"), std::current_exception());
    }
}

// Works in the caller's transaction and leaves the commit to the caller. Without a database it
// does nothing.
QCoro::Task<void> AttachmentSendHandler::discarded(OutboxEntry entry, local_db::Transaction &transaction) {
    if (!_c.database) {
        co_return;
    }
    auto discarding = discardAttachmentSend(*_c.database, transaction, entry, _c.outboxFiles);
    co_await std::move(discarding);
}

// Undoes what queuing the message left behind: the blob, the local files rows and the files in the
// outbox folder. It uses the given transaction and doesn't commit it.
QCoro::Task<void> discardAttachmentSend(local_db::OrgDatabase &db, local_db::Transaction &transaction,
                                        const OutboxEntry &entry, std::shared_ptr<outbox::OutboxFiles> outboxFiles) {
    auto deleting = deleteBlobIn(transaction, entry.seq);
    co_await std::move(deleting);
    const JsonMap progress = entry.progress && entry.progress->is_object() ? *entry.progress : JsonMap::object();
    // After `sent` the files rows belong to a stored message and stay. The blob and the outbox
    // files go in either case.
    if (stepOf(progress) != QLatin1String("sent")) {
        QStringList ids;
        if (entry.payload.contains("files") && entry.payload["files"].is_array()) {
            const JsonMap parts = progress.contains("parts") ? progress["parts"] : JsonMap::array();
            const JsonMap &list = entry.payload["files"];
            for (size_t i = 0; i < list.size(); ++i) {
                // A part with a ticket has its row under the ticket's file_id, one not yet
                // requested under its local_id. With F1 recorded for the first of two files and
                // nothing for the second, the ids are F1 and L2.
                std::optional<QString> id;
                if (parts.is_array() && i < parts.size()) {
                    id = outbox::jsonText(parts[i], "file_id");
                }
                if (!id && list[i].is_object()) {
                    id = outbox::jsonText(list[i], "local_id");
                }
                if (id) {
                    ids.append(*id);
                }
            }
        } else {
            std::optional<QString> id = outbox::jsonText(progress, "file_id");
            if (!id) {
                id = outbox::jsonText(objectAt(entry.payload, "file"), "local_id");
            }
            if (id) {
                ids.append(*id);
            }
        }
        if (!ids.isEmpty()) {
            auto removing = local_db::deleteRows(db, QStringLiteral("files"), ids, true, &transaction);
            co_await std::move(removing);
        }
    }
    if (outboxFiles) {
        for (const QString &name : queuedSources(entry.payload)) {
            auto removing = outboxFiles->remove(name);
            co_await std::move(removing);
        }
    }
}

}  // namespace vantery::messages

#include "attachment_send_handler.moc"
