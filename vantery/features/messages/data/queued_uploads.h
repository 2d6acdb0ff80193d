#pragma once

// What the message views know of a file that is still queued for upload: whether it is queued
// and whether its entry failed, a queued photo's own bytes with its facts, and where a queued
// video's bytes are. A file is found by its local id or by the server id the sender recorded.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <variant>

namespace vantery::local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace vantery::local_db

namespace vantery::outbox {
class OutboxFiles;
}

namespace vantery::messages {

struct QueuedUpload {
    std::optional<QByteArray> imageBytes;  // the whole stored file, images only
    QString contentType;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<QString> blurhash;
    bool failed = false;

    QueuedUpload withFailed(bool f) const {
        QueuedUpload out = *this;
        out.failed = f;
        return out;
    }
    bool operator==(const QueuedUpload &) const = default;
};

// A queued video held in the entry's blob.
struct QueuedVideoBlob {
    QString name;
    QString contentType;
    qint64 size = 0;
    bool failed = false;
    qint64 seq = 0;
    std::optional<int> part;
    bool operator==(const QueuedVideoBlob &) const = default;
};

// A queued video waiting in the outbox folder.
struct QueuedVideoFile {
    QString name;
    QString contentType;
    qint64 size = 0;
    bool failed = false;
    QString path;
    bool operator==(const QueuedVideoFile &) const = default;
};

using QueuedVideoSource = std::variant<QueuedVideoBlob, QueuedVideoFile>;

QCoro::Task<std::optional<QueuedUpload>> readQueuedUpload(local_db::OrgDatabase &db, QString fileId);
QCoro::Task<std::optional<QueuedVideoSource>> queuedVideoSource(local_db::OrgDatabase &db, QString fileId,
                                                                std::shared_ptr<outbox::OutboxFiles> outboxFiles);

// Follows the outbox: none (not queued), false (queued), true (its entry failed). Equal values
// in a row are told once.
class QueuedUploadStateWatch final : public QObject {
    Q_OBJECT
public:
    QueuedUploadStateWatch(std::shared_ptr<local_db::OrgDatabase> db, QString fileId);
    ~QueuedUploadStateWatch() override;
    bool hasValue() const { return _hasValue; }
    std::optional<bool> value() const { return _value; }

Q_SIGNALS:
    void changed(std::optional<bool> state);

private:
    void evaluate();
    std::shared_ptr<local_db::OrgDatabase> _db;
    QString _fileId;
    std::unique_ptr<local_db::QueryWatch> _watch;
    bool _hasValue = false;
    std::optional<bool> _value;
};

// Follows queuedVideoSource over every change of the outbox; equal results are told once.
class QueuedVideoSourceWatch final : public QObject {
    Q_OBJECT
public:
    QueuedVideoSourceWatch(std::shared_ptr<local_db::OrgDatabase> db, QString fileId,
                           std::shared_ptr<outbox::OutboxFiles> outboxFiles);
    ~QueuedVideoSourceWatch() override;
    bool hasValue() const { return _hasValue; }
    const std::optional<QueuedVideoSource> &value() const { return _value; }

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<QueuedVideoSourceWatch> self, std::shared_ptr<local_db::OrgDatabase> db,
                                 QString fileId, std::shared_ptr<outbox::OutboxFiles> files, quint64 generation);
    std::shared_ptr<local_db::OrgDatabase> _db;
    QString _fileId;
    std::shared_ptr<outbox::OutboxFiles> _files;
    std::unique_ptr<local_db::QueryWatch> _watch;
    quint64 _generation = 0;
    bool _hasValue = false;
    std::optional<QueuedVideoSource> _value;
};

std::unique_ptr<QueuedUploadStateWatch> watchQueuedUploadState(std::shared_ptr<local_db::OrgDatabase> db,
                                                               QString fileId);
std::unique_ptr<QueuedVideoSourceWatch> watchQueuedVideoSource(std::shared_ptr<local_db::OrgDatabase> db,
                                                               QString fileId,
                                                               std::shared_ptr<outbox::OutboxFiles> outboxFiles);

}  // namespace vantery::messages
