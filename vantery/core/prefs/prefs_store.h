#pragma once

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <stdexcept>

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
};

// A store in memory: starts empty, forgets everything at process end.
class MemoryPrefsStore final : public PrefsStore {
public:
    std::optional<QString> getString(const QString &key) const override;
    QCoro::Task<void> setString(const QString &key, const QString &value) override;
    QCoro::Task<void> remove(const QString &key) override;

private:
    QHash<QString, QString> _values;
};

// The preferences could not be written to disk.
class PrefsWriteException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
// atomically, so a crash leaves the old or the new contents, never a torn file.
class SharedPrefsStore final : public PrefsStore {
public:
    ~SharedPrefsStore() override;

    // Loads every stored key. `filePath` empty: the default file under the user's
    // configuration directory.
    static QCoro::Task<std::shared_ptr<SharedPrefsStore>> create(QString filePath = {});
    static QString defaultFilePath();

    std::optional<QString> getString(const QString &key) const override;
    QCoro::Task<void> setString(const QString &key, const QString &value) override;
    QCoro::Task<void> remove(const QString &key) override;

    const QString &filePath() const { return _filePath; }

private:
    struct Writer;
    SharedPrefsStore(QString filePath, QHash<QString, QString> values, QJsonObject others);
    QCoro::Task<void> persist();

    QString _filePath;
    QHash<QString, QString> _values;
    QJsonObject _others;  // stored values of other JSON types, written back untouched
    std::shared_ptr<Writer> _writer;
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
