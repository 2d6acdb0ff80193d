#include "vantery/main/account_binding.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/async/shared_task.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/keychain/secure_values.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/wipe/kept_session.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery {
namespace {

QCoro::Task<QString> rootOnceOpen(std::shared_ptr<OneShotEvent> gate, QString dir) {
    co_await gate->wait();
    co_return dir;
}

// The count of a kept copy's unsent writes reads the folder and the keys across its waits; a
// quit may let the container go meanwhile, and the count then finishes on what it holds.
TEST(KeptCopyCount, TheCountHoldsWhatItReadsWhenTheContainerGoesMeanwhile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto gate = std::make_shared<OneShotEvent>();
    const QString root = dir.path();
    auto container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        currentUserIdProvider.overrideWithValue(std::optional<QString>()),
        local_db::nativeSecureValuesProvider.overrideWithValue(
            std::shared_ptr<NativeSecureValues>(std::make_shared<test::FakeKeychain>())),
        local_db::localDbLocationProvider.overrideWith([gate, root](Ref &) {
            return std::make_shared<local_db::LocalDbLocation>([gate, root] { return rootOnceOpen(gate, root); });
        }),
    });
    const std::shared_ptr<PrefsStore> prefs = container->read(prefsStoreProvider);
    test::await(
        local_db::keepSession(*prefs, local_db::KeptSession{QStringLiteral("6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b"),
                                                            QStringLiteral("ada@example.test"), std::nullopt}));
    const std::weak_ptr<local_db::LocalDbLocation> location = container->read(local_db::localDbLocationProvider);
    const std::weak_ptr<local_db::KeyStore> keys = container->read(local_db::keyStoreProvider);

    countKeptCopy(*container);
    container.reset();
    // Letting the count go on over freed objects would crash the test run: it stops here instead.
    ASSERT_FALSE(location.expired()) << "the folder the count waits on went with the container";
    ASSERT_FALSE(keys.expired()) << "the keys the count reads next went with the container";

    gate->set();
    EXPECT_TRUE(test::processUntil([&] { return location.expired() && keys.expired(); }))
        << "the count let go of what it held once it ended";
}

}  // namespace
}  // namespace vantery
