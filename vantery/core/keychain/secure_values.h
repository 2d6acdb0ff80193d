#pragma once

// NativeSecureValues: the app's one door to the platform keychain (qtkeychain, Secret
// Service on Linux). The database key store and the backend session storage both keep
// their items through it. Tests inject tests/support/keychain's FakeKeychain instead.
//
// Contract of every implementation:
// - read() answers std::nullopt only when the item does not exist; any other keychain
//   trouble (locked keyring, no keyring service, access denied, ...) throws
//   SecureValuesException. Never treat a failed read as "missing".
// - remove() of an item that does not exist succeeds.
// - Values and keys are never logged.

#include <QtCore/QString>
#include <QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantery {

// A keychain operation failed (anything but "no such item").
class SecureValuesException : public std::runtime_error {
public:
    enum class Kind {
        Locked,         // the keyring is locked or access was denied
        NoBackend,      // no keyring service on this machine
        CouldNotWrite,  // the item could not be written or deleted
        Other,
    };
    SecureValuesException(Kind kind_, QString message_)
        : std::runtime_error("keychain error"), kind(kind_), message(std::move(message_)) {}
    Kind kind;
    QString message;  // the keychain's own description; holds no item value
};

class NativeSecureValues {
public:
    using Item = std::pair<QString, QString>;  // name, value

    virtual ~NativeSecureValues() = default;

    // The item's text, or std::nullopt when there is no item of that name.
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    // Creates or replaces the item.
    virtual QCoro::Task<void> write(QString name, QString value) = 0;
    // Removes the item; an item that does not exist is no error.
    virtual QCoro::Task<void> remove(QString name) = 0;
    // Every item of this store, in listing order.
    virtual QCoro::Task<std::vector<Item>> readAll() = 0;
    // Whether the platform says protected data can be read now; std::nullopt when the
    // platform has no answer.
    virtual QCoro::Task<std::optional<bool>> isProtectedDataAvailable() = 0;

    // False only when the platform says so: no answer or a failing question gives true.
    QCoro::Task<bool> available();

    // The system keychain, all items under `service`, no insecure fallback.
    static std::shared_ptr<NativeSecureValues> createSystem(QString service = QStringLiteral("app.vantery"));
};

}  // namespace vantery
