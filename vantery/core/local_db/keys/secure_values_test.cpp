#include "vantery/core/local_db/keys/secure_values.h"

#include "tests/support/task_helpers.h"

#include <QtCore/QUuid>

#include <gtest/gtest.h>

namespace vantery {
namespace {

// Against whatever keychain this machine has. Without a keyring service (CI) the wrapper
// must fail; it must never answer "no such item", which would make callers drop data.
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
