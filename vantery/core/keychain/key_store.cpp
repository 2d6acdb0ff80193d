#include "vantery/core/keychain/key_store.h"

#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/keychain/secure_values.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {
constexpr int kKeyLength = 32;
}

SecureKeyStore::SecureKeyStore(std::shared_ptr<NativeSecureValues> values) : _values(std::move(values)) {}

QCoro::Task<std::optional<QByteArray>> SecureKeyStore::read(QString name) {
    std::optional<QString> text;
    try {
        text = co_await _values->read(name);
    } catch (const SecureValuesException &) {
        // On Linux a failing read is a locked keyring, a missing keyring service or denied
        // access, never a bad item: the caller must not take the key for lost.
        throw LocalDbKeysUnavailable();
    }
    if (!text) {
        co_return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kKeyLength) {
        throw LocalDbKeyUnreadable();
    }
    co_return decoded.decoded;
}

QCoro::Task<void> SecureKeyStore::write(QString name, QByteArray bytes) {
    const QString text = QString::fromLatin1(bytes.toBase64());
    co_await _values->write(name, text);
}

QCoro::Task<void> SecureKeyStore::deleteKey(QString name) { co_await _values->remove(name); }

// await-safe: every caller awaits it at once through the shared_ptr it holds the store by
QCoro::Task<void> SecureKeyStore::deleteWhere(std::function<bool(const QString &)> test) {
    std::vector<NativeSecureValues::Item> items;
    try {
        items = co_await _values->readAll();
    } catch (const SecureValuesException &) {
        throw LocalDbKeysUnavailable();
    }
    for (const auto &item : items) {
        if (test(item.first)) {
            co_await _values->remove(item.first);
        }
    }
}

const Provider<std::shared_ptr<NativeSecureValues>> nativeSecureValuesProvider(
    QStringLiteral("nativeSecureValuesProvider"), [](Ref &) { return NativeSecureValues::createSystem(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<KeyStore>> keyStoreProvider(
    QStringLiteral("keyStoreProvider"),
    [](Ref &ref) -> std::shared_ptr<KeyStore> {
        return std::make_shared<SecureKeyStore>(ref.read(nativeSecureValuesProvider));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
