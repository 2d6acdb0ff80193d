#pragma once

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/errors/app_exception.h"

#include "vantery/core/providers/provider.h"

namespace vantery {

// A store of text values under text keys, for small per-device settings.
class PrefsStore {
public:
    virtual ~PrefsStore() = default;
    // Synchronous; none when the key is not stored.
    virtual std::optional<QString> getString(const QString &key) const = 0;
    // Completes when written. The new value is readable at once, before the write completes.
    virtual QCoro::Task<void> setString(const QString &key, const QString &value) = 0;
    // Completes when removed; a missing key is no error.
    virtual QCoro::Task<void> remove(const QString &key) = 0;
    // Every stored key.
    virtual QStringList keys() const = 0;
};

// A store in memory: starts empty, forgets everything at process end.
class MemoryPrefsStore final : public PrefsStore {
public:
    std::optional<QString> getString(const QString &key) const override;
    QCoro::Task<void> setString(const QString &key, const QString &value) override;
    QCoro::Task<void> remove(const QString &key) override;
    QStringList keys() const override { return _values.keys(); }

private:
    QHash<QString, QString> _values;
};

// The preferences could not be written to disk; `diskFull` when the disk (or the user's quota)
// had no room for them.
class PrefsWriteException : public std::runtime_error, public WordedError {
public:
    explicit PrefsWriteException(const char *what, bool diskFull = false)
        : std::runtime_error(what), diskFull(diskFull) {}
    std::optional<ErrorTextKey> words() const override {
        return diskFull ? std::optional(ErrorTextKey::DiskFullNotSaved) : std::nullopt;
    }
    bool diskFull;
};

// A change the full disk refused that the store keeps in memory and writes by itself once
// there is room.
class PrefsKeptException : public PrefsWriteException {
public:
    PrefsKeptException() : PrefsWriteException("the preferences wait for room on the disk", true) {}
    std::optional<ErrorTextKey> words() const override { return ErrorTextKey::DiskFull; }
};

// The preferences file exists but cannot be read as preferences, and it could not be
// moved aside either. `path` names the file so the user can find it.
class PrefsFileUnreadableException : public std::runtime_error {
public:
    explicit PrefsFileUnreadableException(QString path)
        : std::runtime_error("the preferences file cannot be read"), path(std::move(path)) {}
    QString path;
};

// The store over a file in the user's configuration directory. Every stored key is
// cached when it is created; reads come from the cache. A write replaces the file
// atomically, so a crash leaves the old or the new contents, never a torn file. A write the
// full disk refused is tried again every few seconds until the file holds it. UI thread only.
class SharedPrefsStore final : public PrefsStore, public std::enable_shared_from_this<SharedPrefsStore> {
public:
    static constexpr std::chrono::milliseconds kRetry{3000};
    // Told when a key's value comes to be held only in memory (true) and when the file holds it
    // again (false).
    using UnstoredListener = std::function<void(const QString &key, bool unstored)>;

    ~SharedPrefsStore() override;

    // Loads every stored key. `filePath` empty: the default file under the user's
    // configuration directory.
    static QCoro::Task<std::shared_ptr<SharedPrefsStore>> create(QString filePath = {});
    static QString defaultFilePath();

    std::optional<QString> getString(const QString &key) const override;
    QCoro::Task<void> setString(const QString &key, const QString &value) override;
    QCoro::Task<void> remove(const QString &key) override;
    QStringList keys() const override { return _values.keys(); }

    const QString &filePath() const { return _filePath; }
    void setUnstoredListener(UnstoredListener listener) { _unstoredListener = std::move(listener); }
    void setRetryInterval(std::chrono::milliseconds interval) { _retry = interval; }
    // What writes the file, on the store's writer thread: writePrefsFileAtomically but in tests.
    using FileWriter = std::function<void(const QString &, const QHash<QString, QString> &, const QJsonObject &)>;
    void setFileWriter(FileWriter writer) { _fileWriter = std::move(writer); }
    // The keys whose values the file does not hold yet.
    QStringList unstoredKeys() const { return _unstored.keys(); }

private:
    struct Writer;
    SharedPrefsStore(QString filePath, QHash<QString, QString> values, QJsonObject others);
    // Writes every value; `key`, changed as change `change`, waits for room when the disk is full.
    QCoro::Task<void> persist(QString key, quint64 change);
    void retryLater();
    static QCoro::Task<void> retry(std::shared_ptr<SharedPrefsStore> self);

    QString _filePath;
    QHash<QString, QString> _values;
    QJsonObject _others;  // stored values of other JSON types, written back untouched
    std::shared_ptr<Writer> _writer;
    // The keys whose change the file misses, with the number of that change.
    QHash<QString, quint64> _unstored;
    quint64 _changes = 0;
    bool _retryPending = false;
    std::chrono::milliseconds _retry = kRetry;
    UnstoredListener _unstoredListener;
    FileWriter _fileWriter;
};

// A preferences file: its text values, and the values of other JSON types.
struct PrefsFileContents {
    QHash<QString, QString> values;
    QJsonObject others;
};

// Reads and atomically writes a preferences file (exposed for tools and tests). A missing
// file reads as empty; a file that is not a JSON object throws std::runtime_error.
PrefsFileContents readPrefsFile(const QString &path);
void writePrefsFileAtomically(const QString &path, const QHash<QString, QString> &values,
                              const QJsonObject &others = {});

// The store every feature uses. Defaults to an empty memory store; start-up overrides it.
extern const Provider<std::shared_ptr<PrefsStore>> prefsStoreProvider;

}  // namespace vantery
