#include "vantery/core/keychain/secure_values.h"

#include <gtest/gtest.h>

#include <QtCore/QUuid>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusInterface>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>

#include "tests/support/task_helpers.h"
#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/keychain/key_store.h"

// A secret as the Secret Service passes it: session, parameters, value, content type.
struct TestServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
Q_DECLARE_METATYPE(TestServiceSecret)

QDBusArgument &operator<<(QDBusArgument &arg, const TestServiceSecret &s) {
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, TestServiceSecret &s) {
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

namespace vantery {
namespace {

// The throwaway keyring that scripts/with-test-keyring.sh starts on a private session bus;
// its password comes in VANTERY_TEST_KEYRING_PASSWORD.
class TestKeyring {
public:
    static QByteArray password() { return qgetenv("VANTERY_TEST_KEYRING_PASSWORD"); }

    TestKeyring()
        : _service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                   QStringLiteral("org.freedesktop.Secret.Service"), QDBusConnection::sessionBus()) {
        qDBusRegisterMetaType<TestServiceSecret>();
        const QDBusReply<QDBusObjectPath> alias = _service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
        _collection = alias.isValid() ? alias.value() : QDBusObjectPath();
    }

    bool lock() {
        const QDBusMessage answer =
            _service.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{_collection}));
        return answer.type() == QDBusMessage::ReplyMessage;
    }

    // Unlocks with the password, without a prompt (gnome-keyring's own interface).
    bool unlock() {
        const QDBusMessage session = _service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                                   QVariant::fromValue(QDBusVariant(QString())));
        if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() < 2) {
            return false;
        }
        TestServiceSecret secret{
            session.arguments().at(1).value<QDBusObjectPath>(), {}, password(), QStringLiteral("text/plain")};
        QDBusInterface internal(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                QDBusConnection::sessionBus());
        const QDBusMessage answer = internal.call(QStringLiteral("UnlockWithMasterPassword"),
                                                  QVariant::fromValue(_collection), QVariant::fromValue(secret));
        return answer.type() == QDBusMessage::ReplyMessage;
    }

    bool found() const { return !_collection.path().isEmpty() && _collection.path() != QLatin1String("/"); }

private:
    QDBusInterface _service;
    QDBusObjectPath _collection;
};

// A real keyring where the test run started one; CI requires it.
bool haveTestKeyring() {
    if (!TestKeyring::password().isEmpty()) {
        return true;
    }
    if (qgetenv("VANTERY_REQUIRE_TEST_KEYRING") == "1") {
        ADD_FAILURE() << "no test keyring: run the tests through scripts/with-test-keyring.sh";
    }
    return false;
}

// A locked keyring is no lost key: reads fail as "unavailable", the key store deletes
// nothing, and the key is there again once the keyring is unlocked.
TEST(SystemSecureValuesTest, ALockedKeyringFailsTheOpenAndDeletesNothing) {
    if (!haveTestKeyring()) {
        GTEST_SKIP() << "no test keyring (scripts/test.sh starts one)";
    }
    TestKeyring keyring;
    ASSERT_TRUE(keyring.found());
    const QString service = QStringLiteral("app.vantery.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    local_db::SecureKeyStore keys(NativeSecureValues::createSystem(service));
    const QString name = QStringLiteral("vantery.localdb.u1.user");
    const QByteArray key(32, 'k');
    test::await(keys.write(name, key));
    ASSERT_EQ(test::await(keys.read(name)), key) << "the round trip";

    ASSERT_TRUE(keyring.lock());
    EXPECT_THROW(test::await(keys.read(name)), local_db::LocalDbKeysUnavailable);
    EXPECT_THROW(test::await(keys.deleteWhere([](const QString &) { return true; })), local_db::LocalDbKeysUnavailable);

    ASSERT_TRUE(keyring.unlock());
    EXPECT_EQ(test::await(keys.read(name)), key) << "nothing was deleted";
    test::await(keys.deleteKey(name));
    EXPECT_EQ(test::await(keys.read(name)), std::nullopt);
}

// Against whatever keychain this machine has (the test keyring under scripts/test.sh).
// Without a keyring service the wrapper must fail; it must never answer "no such item",
// which would make callers drop data.
TEST(SystemSecureValuesTest, ReadsFailOrRoundTripNeverPretendMissing) {
    const QString service = QStringLiteral("app.vantery.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto values = NativeSecureValues::createSystem(service);
    const QString name = QStringLiteral("probe");
    bool reachable = true;
    try {
        test::await(values->write(name, QStringLiteral("v1")));
    } catch (const SecureValuesException &) {
        reachable = false;
    }
    if (!reachable) {
        EXPECT_THROW(test::await(values->read(name)), SecureValuesException);
        EXPECT_THROW(test::await(values->readAll()), SecureValuesException);
        return;
    }
    EXPECT_EQ(test::await(values->read(name)), QStringLiteral("v1"));
    test::await(values->write(QStringLiteral("second"), QStringLiteral("v2")));
    const auto items = test::await(values->readAll());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (NativeSecureValues::Item{name, QStringLiteral("v1")}));
    test::await(values->remove(name));
    test::await(values->remove(name));  // already gone: no error
    test::await(values->remove(QStringLiteral("second")));
    EXPECT_EQ(test::await(values->read(name)), std::nullopt);
    EXPECT_TRUE(test::await(values->readAll()).empty());
}

}  // namespace
}  // namespace vantery
