#pragma once

// A provider container with the local store on a temporary folder, a fake keychain and hand-
// driven time, for tests of the store and of what builds on it. Test code only.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/async/shared_task.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db::store_test {

// What the app binds: the signed-in user and the current organisation.
class Selection final : public Controller<std::pair<std::optional<QString>, std::optional<QString>>> {
public:
    void set(std::optional<QString> user, std::optional<QString> org) { setState({std::move(user), std::move(org)}); }
};
inline const Provider<std::shared_ptr<Selection>> selectionProvider(
    QStringLiteral("storeTestSelection"), [](Ref &) { return std::make_shared<Selection>(); },
    ProviderLifetime::KeepAlive);

inline QCoro::Task<QString> rootAt(QString root) { co_return root; }

// The store's overrides: files under `root`, keys in `keychain`, timers and clock of `time`,
// user and organisation from selectionProvider. Add a test's own overrides after them.
inline std::vector<ProviderOverride> overrides(const QString &root, std::shared_ptr<test::FakeKeychain> keychain,
                                               std::shared_ptr<test::FakeTime> time) {
    return {
        nativeSecureValuesProvider.overrideWithValue(std::move(keychain)),
        localDbLocationProvider.overrideWith(
            [root](Ref &) { return std::make_shared<LocalDbLocation>([root] { return rootAt(root); }); }),
        timerFactoryProvider.overrideWithValue(time),
        clockProvider.overrideWithValue(time->nowFn()),
        localDataUserIdProvider.overrideWith([](Ref &ref) { return ref.watch(selectionProvider)->state().first; }),
        localDataCurrentOrgIdProvider.overrideWith(
            [](Ref &ref) { return ref.watch(selectionProvider)->state().second; }),
    };
}

// The end of a hold that never ends.
inline QCoro::Task<void> neverEnds() {
    OneShotEvent never;
    co_await never.wait();
}

// Closes every database the container opened and keeps them closed, as the app does when it
// quits (call before destroying the container, and the container before its folder). Without
// the hold, a provider still watched would open its database again at once, and write into the
// folder after the test removed it.
inline void closeStore(ProviderContainer &container) {
    if (container.exists(localDatabasesProvider)) {
        const std::shared_ptr<LocalDatabases> databases = container.read(localDatabasesProvider);
        if (const std::optional<QString> user = container.read(localDataUserIdProvider)) {
            databases->holdClosed(*user, neverEnds());
        }
        test::await(databases->closeAll());
    }
}

}  // namespace vantery::local_db::store_test
