/*
 * Runs a HomeShell, its navigator and the router on fake time to check where choosing a branch
 * lands after the organisation changed. The fixture overrides two providers: timers come from
 * `time`, and the place check goes to runCheck, which answers from `exists`, delayed while
 * `slowCheck` is set. Tests build history with router().go and switchTo, then call select or
 * goToOrgPlace. A landing finishes in a coroutine, so events are drained before its result is
 * read.
 */
#include "vantery/app/home_shell_navigator.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/app/app_router.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/home/application/connectivity_bar_controller.h"
#include "vantery/features/home/presentation/home_test_support.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

const QString kOrgA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kOrgB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");

// Declared ahead because SetUp calls runCheck, while its body needs the complete fixture.
struct ShellRouting;
QCoro::Task<std::optional<bool>> runCheck(ShellRouting *fixture, QString location);

struct ShellRouting : ::testing::Test {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    // nullopt means the check cannot tell. The b-page step of the first test expects a remembered
    // page to open even so; only false turns it away.
    std::function<std::optional<bool>(QString)> exists = [](QString) { return std::nullopt; };
    bool slowCheck = false;
    std::unique_ptr<ProviderContainer> container;
    test::FakeShellAccount account;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<RouterShellNavigator> navigator;
    HomeShell *shell = nullptr;

    void SetUp() override {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            timerFactoryProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
            orgLocationCheckProvider.overrideWith([this](Ref &) -> OrgLocationCheck {
                // A plain lambda that forwards to a coroutine: the fixture pointer and location
                // are copied into runCheck's frame, so a suspended check does not depend on this
                // lambda's captures.
                return [this](QString, QString location) { return runCheck(this, location); };
            }),
        });
        container->read(myOrgsProvider)->setOrgs({{kOrgA, QStringLiteral("A")}, {kOrgB, QStringLiteral("B")}});
        container->read(authControllerProvider)->setSnapshot(AuthSnapshot{QStringLiteral("user-1")});
        navigator = std::make_unique<RouterShellNavigator>(*container);
        window = std::make_unique<QWidget>();
        L10nScope::install(window.get(), {});
        shell = new HomeShell(&account, navigator.get(), new QLabel, std::make_shared<ConnectivityBarController>(time),
                              0xFF7318A7, window.get());
    }
    Router &router() { return container->read(routerProvider)->router(); }
    void switchTo(const QString &org) { test::await(OrgSwitch(*container).to(org)); }
};

QCoro::Task<std::optional<bool>> runCheck(ShellRouting *fixture, QString location) {
    if (fixture->slowCheck) {
        auto wait = delayFor(*fixture->time, std::chrono::milliseconds(500));
        co_await std::move(wait);
    }
    // Read after the wait, so an `exists` replaced during the delay is the one that answers.
    auto answer = fixture->exists(location);
    co_return answer;
}

TEST_F(ShellRouting, AStaleBranchLandsOnTheCurrentOrganisationsPlace) {
    router().go(QStringLiteral("/pages/a-page"));
    router().go(QStringLiteral("/conversations/a-chan"));
    switchTo(kOrgB);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/conversations"));
    // Branch 1 last showed A's page, so reopening it as it stands would show A's content under B.
    EXPECT_TRUE(navigator->isStale(1));
    shell->select(1);
    test::drainEvents();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/pages")) << "B never visited pages: not A's page";

    // B's own remembered page, unless it is gone.
    router().go(QStringLiteral("/pages/b-page"));
    router().go(QStringLiteral("/conversations"));
    switchTo(kOrgA);
    switchTo(kOrgB);
    // Leaves branch 1 first; selecting the branch already shown would go to its root instead of
    // its remembered page.
    router().go(QStringLiteral("/conversations"));
    shell->select(1);
    test::drainEvents();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/pages/b-page"));

    // A deleted place of B reopens B's landing instead.
    router().go(QStringLiteral("/conversations"));
    switchTo(kOrgA);
    switchTo(kOrgB);
    router().go(QStringLiteral("/conversations"));
    exists = [](QString location) -> std::optional<bool> { return location != QLatin1String("/pages/b-page"); };
    // Makes branch 1 stale for B again. Through goBranch the remembered b-page would reopen
    // without the check being asked; the landing asks it, gets false and falls back to "/pages".
    container->read(orgRoutesProvider)->record(kOrgA, QStringLiteral("/pages/a-page"));
    ASSERT_TRUE(navigator->isStale(1));
    shell->select(1);
    test::drainEvents();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/pages"));
}

TEST_F(ShellRouting, ReselectingReturnsToTheFirstLocation) {
    router().go(QStringLiteral("/pages/p1"));
    // Branch 1 is already current, so this goes to its root. goBranch navigates directly, so no
    // events need draining here.
    shell->select(1);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/pages"));
    router().go(QStringLiteral("/pages/p2"));
    shell->select(0);
    shell->select(1);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/pages/p2")) << "another section keeps its place";
}

TEST_F(ShellRouting, NothingMovesWhenTheOrganisationChangesDuringTheLanding) {
    router().go(QStringLiteral("/pages/a-page"));
    switchTo(kOrgB);
    router().go(QStringLiteral("/pages/b-page"));
    switchTo(kOrgA);
    // A slow check: the landing waits for it; meanwhile B becomes current.
    slowCheck = true;
    // Gives A a place in branch 2, so the landing has somewhere specific to go if it is wrongly
    // carried out.
    container->read(orgRoutesProvider)->record(kOrgA, QStringLiteral("/schedule/s1"));
    router().go(QStringLiteral("/conversations"));
    navigator->goToOrgPlace(2);
    test::await(container->read(selectedOrgIdProvider)->select(kOrgB));
    test::drainEvents();  // the router follows the new organisation on its own
    const QString before = router().currentLocation();
    // Two seconds outlast the 500 ms check. landThenGo then resumes holding A's id, finds B
    // current and returns without navigating.
    time->advance(std::chrono::seconds(2));
    test::drainEvents();
    EXPECT_EQ(router().currentLocation(), before);
    // Rules out `before` having been A's place already, which the comparison above would let
    // through.
    EXPECT_NE(router().currentLocation(), QStringLiteral("/schedule/s1"));
}

}  // namespace
}  // namespace vantery
