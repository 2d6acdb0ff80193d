/*
 * Tests SecureKeyStore against a fake keychain: the stored Base64 form, the split between unusable
 * items and an unreadable keychain, and which failures pass through unchanged. The fixture keeps
 * its own pointer to the fake, so a test can plant items or failures behind the store and inspect
 * what is left afterwards.
 */
#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/keychain/key_store.h"

#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>

namespace vantery::local_db {
namespace {

QByteArray bytesOf(int n, char fill = 'k') { return QByteArray(n, fill); }

class KeyStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    // Initialised from keychain, so it must stay declared after it.
    SecureKeyStore store{keychain};
};

TEST_F(KeyStoreTest, WriteThenReadGivesTheSameKeyStoredAsBase64) {
    QByteArray key;
    for (int i = 0; i < 32; ++i) {
        // The cast wraps past 255: i = 0 gives 200, i = 8 gives 256 and so byte 0, and i = 31
        // gives 417 and so 161. The key thus holds a zero byte and bytes above 127, which a
        // careless text conversion would damage.
        key.append(char(i * 7 + 200));
    }
    test::await(store.write(QStringLiteral("k"), key));
    EXPECT_EQ(keychain->value(QStringLiteral("k")), QString::fromLatin1(key.toBase64()));
    // 32 bytes are ten groups of three, giving 40 characters, and two left over, giving three
    // characters and one "=": 44.
    EXPECT_EQ(keychain->value(QStringLiteral("k"))->size(), 44);
    EXPECT_EQ(test::await(store.read(QStringLiteral("k"))), key);
}

TEST_F(KeyStoreTest, MissingItemIsNoKeyNotAnError) {
    EXPECT_EQ(test::await(store.read(QStringLiteral("absent"))), std::nullopt);
}

TEST_F(KeyStoreTest, UnusableItemsAreUnreadable) {
    // The 31, 33 and 16 byte items are valid Base64 and fail on length alone. The last item keeps
    // its 44 characters, but its first lies outside the Base64 alphabet, so decoding aborts.
    const QString cases[] = {
        QString::fromLatin1(bytesOf(31).toBase64()),
        QString::fromLatin1(bytesOf(33).toBase64()),
        QString::fromLatin1(bytesOf(16).toBase64()),
        QStringLiteral("this is not base64 at all!"),
        QString(),
        QStringLiteral("ü") + QString::fromLatin1(bytesOf(32).toBase64()).mid(1),
    };
    for (const QString &text : cases) {
        SCOPED_TRACE(text.toStdString());
        keychain->put(QStringLiteral("k"), text);
        EXPECT_THROW(test::await(store.read(QStringLiteral("k"))), LocalDbKeyUnreadable);
    }
}

// Whatever the platform says about protected data, a failing keychain read must not
// look like a bad item: the opener would delete the database for it.
TEST_F(KeyStoreTest, AFailingKeychainReadIsUnavailableNeverUnreadable) {
    // The item is a valid key, so only the lock can make the read fail.
    keychain->put(QStringLiteral("k"), QString::fromLatin1(bytesOf(32).toBase64()));
    keychain->setLocked(true);
    for (std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
        keychain->setProtectedDataAnswer(answer);
        EXPECT_THROW(test::await(store.read(QStringLiteral("k"))), LocalDbKeysUnavailable);
    }
}

TEST_F(KeyStoreTest, WriteFailuresReachTheCaller) {
    keychain->setRefuseWrites(true);
    // write() catches nothing, unlike read(), so the keychain's own exception type arrives here.
    EXPECT_THROW(test::await(store.write(QStringLiteral("k"), bytesOf(32))), SecureValuesException);
}

TEST_F(KeyStoreTest, DeleteWhereRemovesOnlyMatchingItems) {
    // The closing dot matters: without it the prefix would also match a longer id such as u12.
    const QString mine = QStringLiteral("vantery.localdb.u1.");
    for (const QString &name : {mine + "user", QStringLiteral("vantery.localdb.u2.user"), mine + "o1",
                                QStringLiteral("session"), mine + "o1.files"}) {
        keychain->put(name, QStringLiteral("x"));
    }
    test::await(store.deleteWhere([&](const QString &name) { return name.startsWith(mine); }));
    EXPECT_EQ(keychain->names(), (QStringList{QStringLiteral("vantery.localdb.u2.user"), QStringLiteral("session")}));
}

TEST_F(KeyStoreTest, DeleteWhereWithFailingListingDeletesNothing) {
    keychain->put(QStringLiteral("a"), QStringLiteral("x"));
    keychain->setFailListing(true);
    // The listing fails before the loop starts, so even a test that accepts every name removes
    // nothing.
    EXPECT_THROW(test::await(store.deleteWhere([](const QString &) { return true; })), LocalDbKeysUnavailable);
    EXPECT_EQ(keychain->names(), QStringList{QStringLiteral("a")});
}

TEST_F(KeyStoreTest, DeleteWhereStopsAtTheFirstFailingDeletion) {
    keychain->put(QStringLiteral("a"), QStringLiteral("x"));
    keychain->put(QStringLiteral("b"), QStringLiteral("x"));
    keychain->setRefuseDeletes(true);
    EXPECT_THROW(test::await(store.deleteWhere([](const QString &) { return true; })), SecureValuesException);
    // Both items match, yet one deletion is logged: the exception from the first leaves the loop
    // before the second is tried.
    EXPECT_EQ(keychain->log().filter(QStringLiteral("delete")).size(), 1);
}

TEST(KeyErrorsTest, TextsAreFixed) {
    // Compared in full, so a change to a text in key_errors.h has to be made here too.
    EXPECT_STREQ(LocalDbKeyUnreadable().what(), "LocalDbKeyUnreadable: the stored key cannot be used");
    EXPECT_STREQ(LocalDbKeysUnavailable().what(), "LocalDbKeysUnavailable: the key store is locked until the first unlock");
    EXPECT_STREQ(LocalDbKeyMismatch().what(), "LocalDbKeyMismatch: the key does not open the file");
}

}  // namespace
}  // namespace vantery::local_db
