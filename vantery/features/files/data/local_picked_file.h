#pragma once

// A file the user chose in a picker, on the local disk. It is read on a worker thread, and only
// as far as the checks need: 64 bytes to learn its type, 4096 for a video's checks.

#include <QtCore/QDateTime>

#include "vantery/features/files/domain/file_intake.h"

namespace vantery::files {

class LocalPickedMediaFile final : public OfferedFile {
public:
    LocalPickedMediaFile(QString path, QString name, std::optional<QString> sniffedType, bool movable);

    std::optional<QString> name() const override { return _name; }
    std::optional<QString> contentType() const override { return _type; }
    QCoro::Task<FileRead> read(qint64 maxBytes) override;

    const QString &path() const { return _path; }
    bool movable() const { return _movable; }
    QCoro::Task<qint64> length() const;
    // The first min(length, 4096) bytes.
    QCoro::Task<QByteArray> head() const;

private:
    QString _path;
    QString _name;
    std::optional<QString> _type;
    bool _movable;
};

// Sniffs the file's first 64 bytes (an unreadable file keeps no type) and replaces a name the
// picker made up; `sequence` numbers the names of two or more files picked together.
QCoro::Task<std::shared_ptr<LocalPickedMediaFile>> pickedMediaFileFrom(QString path, bool movable,
                                                                       std::optional<int> sequence, QDateTime now);

// The length and the first bytes of a local file, read on a worker thread; throws
// std::runtime_error when it can't be read.
QCoro::Task<qint64> localFileLength(QString path);
QCoro::Task<QByteArray> localFileHead(QString path, qint64 count);
// All bytes, unless the file is longer than `maxBytes` (then none, unread).
QCoro::Task<FileRead> readLocalFile(QString path, qint64 maxBytes);

}  // namespace vantery::files
