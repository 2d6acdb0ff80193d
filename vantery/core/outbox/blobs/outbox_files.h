#pragma once

// Picked files that must outlive the picker until their upload: a per-organisation folder of
// outbox files, referred to by name only, and the outbox's private temporary files.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <optional>

namespace vantery::outbox {

// 1 to 80 letters, digits, "_" or "-", optionally a dot and 1 to 8 letters or digits.
bool isOutboxFileName(const QString &name);

// Deletes the file if it exists; a file-system failure is ignored.
void deleteFileQuietly(const QString &path);

// The outbox's private temporary folder, "vantery-outbox" in the user's cache folder: owned by
// this user, mode 0700, never a link.
// Made when missing; a StateError when the existing one is not private.
QString outboxPrivateTempDir();

// A new empty file "video_tools_in_<micros>_<random>.<ext>" in the private temporary folder,
// created exclusively (never following a link); its path.
QString outboxTempVideoPath(const QString &extension);

class OutboxFiles {
public:
    using FolderFn = std::function<QCoro::Task<std::optional<QString>>()>;
    explicit OutboxFiles(FolderFn folder) : _folder(std::move(folder)) {}

    // Copies (or with `move`, renames when it can) the source into the folder; the new name.
    QCoro::Task<QString> adopt(QString sourcePath, QString extension, bool move);
    // None for an invalid name or without a folder; neither creates nor checks anything.
    QCoro::Task<std::optional<QString>> pathOf(QString name) const;
    QCoro::Task<bool> exists(QString name) const;
    QCoro::Task<void> remove(QString name) const;
    // Deletes plain files older than an hour whose names are not kept; never fails.
    QCoro::Task<void> sweep(QSet<QString> keep) const;

    // The sweep's clock (tests move it).
    void setNowForTests(std::function<qint64()> nowMillis) { _nowMillis = std::move(nowMillis); }

private:
    QCoro::Task<QString> folder() const;
    FolderFn _folder;
    std::function<qint64()> _nowMillis;
};

}  // namespace vantery::outbox
