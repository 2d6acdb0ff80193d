#include "tests/support/keychain/fake_keychain.h"

#include <QtCore/QTimer>

#include <coroutine>

namespace vantery::test {

namespace {
struct NextTurn {
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> h) { QTimer::singleShot(0, [h] { h.resume(); }); }
    void await_resume() const {}
};
}  // namespace

QCoro::Task<void> FakeKeychain::maybeYield() {
    if (_async) {
        co_await NextTurn{};
    }
}

void FakeKeychain::throwIfLocked() const {
    if (_locked) {
        throw SecureValuesException(SecureValuesException::Kind::Locked, QStringLiteral("the keyring is locked"));
    }
}

QCoro::Task<std::optional<QString>> FakeKeychain::read(QString name) {
    _log.append(QStringLiteral("read ") + name);
    co_await maybeYield();
    throwIfLocked();
    co_return value(name);
}

// await-safe: a test fake its test holds past every call, and each caller awaits at once
QCoro::Task<void> FakeKeychain::write(QString name, QString value) {
    _log.append(QStringLiteral("write ") + name);
    co_await maybeYield();
    throwIfLocked();
    if (_refuseWrites) {
        throw SecureValuesException(SecureValuesException::Kind::CouldNotWrite, QStringLiteral("writes refused"));
    }
    if (_onWrite) {
        _onWrite(name);
    }
    put(name, value);
}

// await-safe: a test fake its test holds past every call, and each caller awaits at once
QCoro::Task<void> FakeKeychain::remove(QString name) {
    _log.append(QStringLiteral("delete ") + name);
    co_await maybeYield();
    throwIfLocked();
    if (_refuseDeletes) {
        throw SecureValuesException(SecureValuesException::Kind::CouldNotWrite, QStringLiteral("deletes refused"));
    }
    erase(name);
}

// await-safe: a test fake its test holds past every call, and each caller awaits at once
QCoro::Task<std::vector<NativeSecureValues::Item>> FakeKeychain::readAll() {
    _log.append(QStringLiteral("list"));
    co_await maybeYield();
    throwIfLocked();
    if (_failListing) {
        throw SecureValuesException(SecureValuesException::Kind::Other, QStringLiteral("listing failed"));
    }
    // A copy by name: g++ 12 moves a member named in co_return.
    std::vector<Item> items = _items;
    co_return items;
}

// await-safe: a test fake its test holds past every call, and each caller awaits at once
QCoro::Task<std::optional<bool>> FakeKeychain::isProtectedDataAvailable() {
    co_await maybeYield();
    std::optional<bool> answer = _protectedData;
    co_return answer;
}

std::optional<QString> FakeKeychain::value(const QString &name) const {
    for (const auto &item : _items) {
        if (item.first == name) {
            return item.second;
        }
    }
    return std::nullopt;
}

void FakeKeychain::put(const QString &name, const QString &value) {
    for (auto &item : _items) {
        if (item.first == name) {
            item.second = value;
            return;
        }
    }
    _items.emplace_back(name, value);
}

void FakeKeychain::erase(const QString &name) {
    std::erase_if(_items, [&](const Item &item) { return item.first == name; });
}

QStringList FakeKeychain::names() const {
    QStringList out;
    for (const auto &item : _items) {
        out.append(item.first);
    }
    return out;
}

}  // namespace vantery::test
