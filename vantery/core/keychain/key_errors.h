#pragma once

#include <QtCore/QString>

#include <stdexcept>

namespace vantery::local_db {

// The three key errors carry no fields; every instance equals every other of its type.

// A key item exists but cannot be used as a key (not Base64, not 32 bytes).
class LocalDbKeyUnreadable : public std::runtime_error {
public:
    LocalDbKeyUnreadable() : std::runtime_error("LocalDbKeyUnreadable: the stored key cannot be used") {}
    QString toString() const { return QString::fromUtf8(what()); }
    bool operator==(const LocalDbKeyUnreadable &) const { return true; }
};

// The keychain cannot be read now (locked, no keyring service, access denied). Nothing
// may be deleted on this error: the key is probably still there.
class LocalDbKeysUnavailable : public std::runtime_error {
public:
    LocalDbKeysUnavailable() : std::runtime_error("LocalDbKeysUnavailable: the key store is locked until the first unlock") {}
    QString toString() const { return QString::fromUtf8(what()); }
    bool operator==(const LocalDbKeysUnavailable &) const { return true; }
};

// The stored key does not open the database file.
class LocalDbKeyMismatch : public std::runtime_error {
public:
    LocalDbKeyMismatch() : std::runtime_error("LocalDbKeyMismatch: the key does not open the file") {}
    QString toString() const { return QString::fromUtf8(what()); }
    bool operator==(const LocalDbKeyMismatch &) const { return true; }
};

}  // namespace vantery::local_db
