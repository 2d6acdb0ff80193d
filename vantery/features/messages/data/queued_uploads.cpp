/*
 * Finds the outbox entry that carries a given file id and turns it into what a view needs while
 * the upload is pending: preview data, a playable video source, or a live failed state. One
 * matcher over the queued rows serves all of these, so they agree on which entry and which part a
 * file id means. The one-off readers query the table and then fetch blob or file details. The
 * state watch runs the matcher directly on its watched rows, while the video watch repeats the
 * whole asynchronous read after each outbox change and discards results that were overtaken.
 */
#include "vantery/features/messages/data/queued_uploads.h"

#include <QtCore/QSet>

#include "vantery/core/local_db/access/column_converters.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/blobs/outbox_blobs.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/files/domain/file_models.h"

namespace vantery::messages {

using local_db::JsonMap;
using local_db::SqlResultSet;
using local_db::SqlValue;

namespace {

// The matcher reads these columns by position, so their order must stay: 0 seq, 1 state, 2
// payload, 3 progress. Sorting by seq makes the oldest entry win when several match.
const QString kQueuedRows = QStringLiteral(
    "SELECT seq, state, payload, progress FROM outbox WHERE op = 'sendMessageWithAttachment' ORDER BY seq");

// `part` is the index in the payload's `files` array and stays empty for an entry with a single
// `file`; the blob reads need the same distinction.
struct QueuedFileMatch {
    qint64 seq = 0;
    bool failed = false;
    JsonMap file;
    std::optional<int> part;
};

// A NULL column gives a null JSON value and malformed text gives a discarded one instead of an
// exception. Neither is an object, which is what the callers test.
JsonMap jsonOf(const SqlValue &v) {
    if (!std::holds_alternative<QString>(v)) {
        return JsonMap();
    }
    return JsonMap::parse(std::get<QString>(v).toStdString(), nullptr, false);
}

bool textIs(const JsonMap &map, const char *key, const std::string &value) {
    if (!map.is_object()) {
        return false;
    }
    const auto it = map.find(key);
    return it != map.end() && it->is_string() && it->get<std::string>() == value;
}

// Any JSON number is accepted and its fraction cut off: 1280.0 gives 1280 and 12.9 gives 12. A
// missing key or another type gives no value.
std::optional<qint64> numberOf(const JsonMap &map, const char *key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number()) {
        return std::nullopt;
    }
    return qint64(it->get<double>());
}

// _queuedFileOf over the rows of the attachment entries.
std::optional<QueuedFileMatch> queuedFileIn(const SqlResultSet &rows, const QString &fileId) {
    const std::string id = fileId.toStdString();
    for (const auto &row : rows.rows) {
        const JsonMap payload = jsonOf(row.at(2));
        const JsonMap progress = jsonOf(row.at(3));
        // An entry whose step is `sent` no longer counts as queued, even while its row is still in
        // the table.
        if (textIs(progress, "step", "sent") || !payload.is_object()) {
            continue;
        }
        QueuedFileMatch match;
        match.seq = std::get<qint64>(row.at(0));
        match.failed =
            std::holds_alternative<QString>(row.at(1)) && std::get<QString>(row.at(1)) == QLatin1String("failed");
        const auto files = payload.find("files");
        if (files != payload.end() && files->is_array()) {
            // Without a usable `parts` array an empty one stands in, so the index test below fails
            // and only `local_id` can match.
            const JsonMap parts = progress.is_object() && progress.contains("parts") && progress["parts"].is_array()
                                      ? progress["parts"]
                                      : JsonMap::array();
            for (size_t i = 0; i < files->size(); ++i) {
                const JsonMap &item = (*files)[i];
                if (!item.is_object()) {
                    continue;
                }
                // A file is known by its local id or by the id recorded for it in progress at the
                // same index. With three files and one recorded part, index 0 can match by either
                // id, indexes 1 and 2 only by `local_id`.
                if (textIs(item, "local_id", id) || (i < parts.size() && textIs(parts[i], "file_id", id))) {
                    match.file = item;
                    match.part = int(i);
                    return match;
                }
            }
            // An entry with a `files` array is not searched for a single `file` as well.
            continue;
        }
        const auto file = payload.find("file");
        if (file != payload.end() && file->is_object() &&
            (textIs(*file, "local_id", id) || textIs(progress, "file_id", id))) {
            match.file = *file;
            return match;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QueuedFileMatch>> queuedFileOf(local_db::OrgDatabase &db, QString fileId) {
    auto reading = db.customSelect(kQueuedRows, {});
    const SqlResultSet rows = co_await std::move(reading);
    std::optional<QueuedFileMatch> match = queuedFileIn(rows, fileId);
    co_return match;
}

// The key is tested before the const `[]`, which must not be used on a missing key. Anything but a
// string gives an empty string.
QString textOr(const JsonMap &map, const char *key) {
    return QString::fromStdString(
        map.is_object() && map.contains(key) && map[key].is_string() ? map[key].get<std::string>() : std::string());
}

}  // namespace

// await-safe: every caller awaits this at once and holds the database (a shared pointer) meanwhile
QCoro::Task<std::optional<QueuedUpload>> readQueuedUpload(local_db::OrgDatabase &db, QString fileId) {
    auto finding = queuedFileOf(db, fileId);
    const std::optional<QueuedFileMatch> match = co_await std::move(finding);
    if (!match) {
        co_return std::nullopt;
    }
    static const QSet<QString> imageTypes{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                          QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                          QStringLiteral("image/bmp")};
    QueuedUpload upload;
    upload.contentType = textOr(match->file, "content_type");
    // Bytes are loaded for these image types only; another type is still returned, with
    // `imageBytes` empty.
    if (imageTypes.contains(upload.contentType)) {
        auto reading = outbox::readOutboxBlob(db, match->seq, numberOf(match->file, "size_bytes"), match->part);
        upload.imageBytes = co_await std::move(reading);
        // An image whose bytes can't be read counts as no queued upload at all, rather than one
        // without a picture.
        if (!upload.imageBytes) {
            co_return std::nullopt;
        }
    }
    if (const auto w = numberOf(match->file, "width")) {
        upload.width = int(*w);
    }
    if (const auto h = numberOf(match->file, "height")) {
        upload.height = int(*h);
    }
    upload.blurhash = outbox::jsonText(match->file, "blurhash");
    upload.failed = match->failed;
    std::optional<QueuedUpload> out = upload;
    co_return out;
}

QCoro::Task<std::optional<QueuedVideoSource>> queuedVideoSource(local_db::OrgDatabase &db, QString fileId,
                                                                std::shared_ptr<outbox::OutboxFiles> outboxFiles) {
    auto finding = queuedFileOf(db, fileId);
    const std::optional<QueuedFileMatch> match = co_await std::move(finding);
    if (!match) {
        co_return std::nullopt;
    }
    const QString contentType = textOr(match->file, "content_type");
    const std::optional<qint64> size = numberOf(match->file, "size_bytes");
    // The size is required because the blob's completeness is checked against it.
    if (!files::isVideoType(contentType) || !size) {
        co_return std::nullopt;
    }
    const QString name = textOr(match->file, "name");
    const std::optional<QString> source = outbox::jsonText(match->file, "source");
    // Without a `source` the bytes are in the outbox blobs, and the entry is offered only once
    // they are complete. With one, the result is a path that `outboxFiles` resolves.
    if (!source) {
        auto checking = outbox::outboxBlobComplete(db, match->seq, *size, match->part);
        if (!co_await std::move(checking)) {
            co_return std::nullopt;
        }
        std::optional<QueuedVideoSource> out =
            QueuedVideoBlob{name, contentType, *size, match->failed, match->seq, match->part};
        co_return out;
    }
    if (!outboxFiles) {
        co_return std::nullopt;
    }
    auto existsRun = outboxFiles->exists(*source);
    const bool present = co_await std::move(existsRun);
    auto pathRun = outboxFiles->pathOf(*source);
    const std::optional<QString> path = co_await std::move(pathRun);
    // Both answers are needed: a path may be known for a file that no longer exists, so neither
    // alone is enough.
    if (!present || !path) {
        co_return std::nullopt;
    }
    std::optional<QueuedVideoSource> out = QueuedVideoFile{name, contentType, *size, match->failed, *path};
    co_return out;
}

QueuedUploadStateWatch::QueuedUploadStateWatch(std::shared_ptr<local_db::OrgDatabase> db, QString fileId)
    : _db(std::move(db)), _fileId(std::move(fileId)) {
    _watch = _db->watch(kQueuedRows, {}, {QStringLiteral("outbox")});
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, &QueuedUploadStateWatch::evaluate);
    // A result that is already there is evaluated during construction. Nobody can be connected to
    // `changed` yet, so that first value has to be read from the object.
    if (_watch->hasResult()) {
        evaluate();
    }
}

QueuedUploadStateWatch::~QueuedUploadStateWatch() = default;

void QueuedUploadStateWatch::evaluate() {
    const std::optional<QueuedFileMatch> match = queuedFileIn(_watch->result(), _fileId);
    // Three outcomes: no value when no entry matches, false while it is queued, true once it has
    // failed.
    const std::optional<bool> next = match ? std::optional<bool>(match->failed) : std::nullopt;
    // "No match" is itself a valid value, so `_hasValue` tells it apart from "not evaluated yet"
    // and the first evaluation always signals. Later, a mere progress change leaves false equal to
    // false and stays silent.
    if (_hasValue && next == _value) {
        return;
    }
    _hasValue = true;
    _value = next;
    Q_EMIT changed(next);
}

QueuedVideoSourceWatch::QueuedVideoSourceWatch(std::shared_ptr<local_db::OrgDatabase> db, QString fileId,
                                               std::shared_ptr<outbox::OutboxFiles> outboxFiles)
    : _db(std::move(db)), _fileId(std::move(fileId)), _files(std::move(outboxFiles)) {
    // The selected rows are not read; the query only serves as a trigger, and each run does its
    // own lookup.
    _watch = _db->watch(QStringLiteral("SELECT seq, state, progress FROM outbox"), {}, {QStringLiteral("outbox")});
    // Each change takes a new generation number, by which a run can later tell whether it is still
    // the latest.
    auto onChange = [this] { run(QPointer<QueuedVideoSourceWatch>(this), _db, _fileId, _files, ++_generation); };
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, onChange);
}

QueuedVideoSourceWatch::~QueuedVideoSourceWatch() = default;

// The watch may be destroyed while this waits, so the run holds its own references to the database
// and files and touches `self` only after testing it.
QCoro::Task<void> QueuedVideoSourceWatch::run(QPointer<QueuedVideoSourceWatch> self,
                                              std::shared_ptr<local_db::OrgDatabase> db, QString fileId,
                                              std::shared_ptr<outbox::OutboxFiles> files, quint64 generation) {
    std::optional<QueuedVideoSource> next;
    try {
        auto reading = queuedVideoSource(*db, fileId, files);
        next = co_await std::move(reading);
    } catch (...) {
        // A failed read keeps the previous value and sends no signal.
        co_return;
    }
    // If run 4 finishes after run 5 has started, `_generation` is 5 and the result of run 4 is
    // dropped, so an older read can't overwrite a newer one.
    if (!self || self->_generation != generation) {
        co_return;
    }
    if (self->_hasValue && self->_value == next) {
        co_return;
    }
    self->_hasValue = true;
    self->_value = next;
    Q_EMIT self->changed();
}

std::unique_ptr<QueuedUploadStateWatch> watchQueuedUploadState(std::shared_ptr<local_db::OrgDatabase> db,
                                                               QString fileId) {
    return std::make_unique<QueuedUploadStateWatch>(std::move(db), std::move(fileId));
}

// `db` must not be null, as the constructor opens its watch on it at once. A null `outboxFiles` is
// allowed; videos with a `source` then give no value.
std::unique_ptr<QueuedVideoSourceWatch> watchQueuedVideoSource(std::shared_ptr<local_db::OrgDatabase> db,
                                                               QString fileId,
                                                               std::shared_ptr<outbox::OutboxFiles> outboxFiles) {
    return std::make_unique<QueuedVideoSourceWatch>(std::move(db), std::move(fileId), std::move(outboxFiles));
}

}  // namespace vantery::messages
