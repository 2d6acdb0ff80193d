#pragma once

#include "vantery/core/providers/provider.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vantery {
class NativeSecureValues;
}

namespace vantery::local_db {

// The store of 32-byte database keys, one keychain item per database.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The key, or none when there is no item. Throws LocalDbKeyUnreadable for an unusable
    // item and LocalDbKeysUnavailable when the keychain cannot be read.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString name) = 0;
    // Creates or replaces the item; keychain failures reach the caller unchanged.
    virtual QCoro::Task<void> write(QString name, QByteArray bytes) = 0;
    virtual QCoro::Task<void> deleteKey(QString name) = 0;
    // Deletes every item whose name passes `test`, one at a time, in listing order.
    virtual QCoro::Task<void> deleteWhere(std::function<bool(const QString &)> test) = 0;
};

// KeyStore on the keychain; items hold the standard Base64 text of the key.
class SecureKeyStore final : public KeyStore {
public:
    explicit SecureKeyStore(std::shared_ptr<NativeSecureValues> values);

    QCoro::Task<std::optional<QByteArray>> read(QString name) override;
    QCoro::Task<void> write(QString name, QByteArray bytes) override;
    QCoro::Task<void> deleteKey(QString name) override;
    QCoro::Task<void> deleteWhere(std::function<bool(const QString &)> test) override;

private:
    std::shared_ptr<NativeSecureValues> _values;
};

// The app's keychain wrapper; tests override it with a FakeKeychain.
extern const Provider<std::shared_ptr<NativeSecureValues>> nativeSecureValuesProvider;
// The one KeyStore: a SecureKeyStore over nativeSecureValuesProvider.
extern const Provider<std::shared_ptr<KeyStore>> keyStoreProvider;

}  // namespace vantery::local_db
