#include "vantery/core/prefs/account_prefs.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

const AccountPref kSaved("test.saved");
const AccountPref kTabs("test.tab");

// Another account's sign-in removes the previous account's entries of every declared name, its
// own and the device's stay; a key only like a declared one is no account's.
TEST(AccountPrefs, AnotherAccountsSignInRemovesThePreviousAccountsEntriesOnly) {
    auto store = std::make_shared<MemoryPrefsStore>();
    const QString ada = QStringLiteral("11111111-1111-4111-8111-111111111111");
    const QString ben = QStringLiteral("22222222-2222-4222-8222-222222222222");
    const struct {
        QString key;
        bool kept;
    } cases[] = {
        {kSaved.key(ada), false},
        {kTabs.key(ada, QStringLiteral("channel-1")), false},
        {kSaved.key(ben), true},
        {kTabs.key(ben, QStringLiteral("channel-1")), true},
        {QStringLiteral("theme"), true},
        {QStringLiteral("test.saved"), true},
        {QStringLiteral("test.saved."), true},
        {QStringLiteral("test.savedgifs.") + ada, true},
    };
    for (const auto &c : cases) test::await(store->setString(c.key, QStringLiteral("x")));
    test::await(forgetOtherAccounts(store, ben));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(store->getString(c.key).has_value(), c.kept);
    }
    EXPECT_EQ(AccountPref::accountOf(kTabs.key(ada, QStringLiteral("c"))), ada);
    EXPECT_TRUE(AccountPref::names().contains(QStringLiteral("test.saved")));
}

}  // namespace
}  // namespace vantery
