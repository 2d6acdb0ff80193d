#pragma once

// An in-memory keychain for tests: a NativeSecureValues that keeps items in insertion
// order and can be switched into the failure modes of a real keyring.
//
//   auto keychain = std::make_shared<vantery::test::FakeKeychain>();
//   keychain->setLocked(true);        // every operation throws SecureValuesException(Locked)
//   keychain->setRefuseWrites(true);  // write() throws CouldNotWrite; reads still work
//   keychain->setFailListing(true);   // readAll() throws
//   keychain->setProtectedDataAnswer(false);  // what isProtectedDataAvailable() answers
//
// Operations complete without touching the event loop unless setAsync(true), which makes
// each one finish on a later event-loop turn (to exercise interleavings).

#include "vantery/core/keychain/secure_values.h"

#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace vantery::test {

class FakeKeychain final : public NativeSecureValues {
public:
    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString value) override;
    QCoro::Task<void> remove(QString name) override;
    QCoro::Task<std::vector<Item>> readAll() override;
    QCoro::Task<std::optional<bool>> isProtectedDataAvailable() override;

    void setLocked(bool locked) { _locked = locked; }
    void setRefuseWrites(bool refuse) { _refuseWrites = refuse; }
    void setRefuseDeletes(bool refuse) { _refuseDeletes = refuse; }
    void setFailListing(bool fail) { _failListing = fail; }
    void setProtectedDataAnswer(std::optional<bool> answer) { _protectedData = answer; }
    void setAsync(bool async) { _async = async; }
    // Called with the item name just before a write is stored (to check what a caller did
    // before writing).
    void setOnWrite(std::function<void(const QString &name)> onWrite) { _onWrite = std::move(onWrite); }

    // Direct access for arranging and checking, bypassing failure modes.
    std::optional<QString> value(const QString &name) const;
    void put(const QString &name, const QString &value);
    void erase(const QString &name);
    QStringList names() const;
    // Every operation in call order, e.g. "write vantery.localdb.u.user".
    const QStringList &log() const { return _log; }

private:
    QCoro::Task<void> maybeYield();
    void throwIfLocked() const;

    std::vector<Item> _items;
    QStringList _log;
    bool _locked = false;
    bool _refuseWrites = false;
    bool _refuseDeletes = false;
    bool _failListing = false;
    bool _async = false;
    std::optional<bool> _protectedData;
    std::function<void(const QString &)> _onWrite;
};

}  // namespace vantery::test
