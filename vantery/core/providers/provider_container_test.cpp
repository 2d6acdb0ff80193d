/*
 * Checks the container through its public calls: local providers whose build lambdas count, record
 * or throw are read, listened to, invalidated and closed, and the results are compared with what
 * the lambdas noted. What those lambdas capture is declared before the container, because
 * clean-ups still run, and still write to it, while the container is destroyed. Providers nobody
 * listens to go in a deferred pass, so tests call flushDisposals() or drain the event loop before
 * checking for it. Subscriptions are kept in locals, since destroying one ends the listening.
 */
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/providers/built_services.h"

#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace vantery {
namespace {

// Tallies kept outside the provider, so they survive the disposal of its state and can tell a
// rebuild from a kept value.
struct Counter {
    int builds = 0;
    int disposals = 0;
};

TEST(ProviderContainer, FamiliesAreKeyedAndOverridesReplaceDefaults) {
    // The key is handed to the build: "a" gives "org a", "b" gives "org b". If the key did not
    // separate the two states, the second read would return the first one's value.
    ProviderFamily<QString, QString> orgName(QStringLiteral("orgName"),
                                             [](Ref &, const QString &id) { return QStringLiteral("org ") + id; });
    Provider<int> answer(QStringLiteral("answer"), [](Ref &) { return 1; });

    ProviderContainer plain;
    EXPECT_EQ(plain.read(orgName(QStringLiteral("a"))), QStringLiteral("org a"));
    EXPECT_EQ(plain.read(orgName(QStringLiteral("b"))), QStringLiteral("org b"));
    EXPECT_EQ(plain.read(answer), 1);

    // Covers the three forms of override: a fixed value, a whole family, and one key of a family.
    // The key "special" matches both of the last two, and its own override, listed after the
    // family's, wins.
    ProviderContainer overridden({
        answer.overrideWithValue(42),
        orgName.overrideWith([](Ref &, const QString &id) { return QStringLiteral("fake ") + id; }),
        orgName(QStringLiteral("special")).overrideWithValue(QStringLiteral("one key")),
    });
    EXPECT_EQ(overridden.read(answer), 42);
    EXPECT_EQ(overridden.read(orgName(QStringLiteral("a"))), QStringLiteral("fake a"));
    EXPECT_EQ(overridden.read(orgName(QStringLiteral("special"))), QStringLiteral("one key"));
}

TEST(ProviderContainer, AutoDisposeRunsOnDisposeWhenNobodyListens) {
    Counter counter;
    // Returning the build count makes the value name the build it came from: 1 while first
    // listened to, 2 when read again after disposal.
    Provider<int> service(QStringLiteral("service"), [&](Ref &ref) {
        ++counter.builds;
        ref.onDispose([&] { ++counter.disposals; });
        return counter.builds;
    });
    // Same clean-up but KeepAlive, so having no listener does not dispose it. Its clean-up still
    // runs when the container is destroyed and then touches `counter`.
    Provider<int> keptService(
        QStringLiteral("kept"), [&](Ref &ref) {
            ref.onDispose([&] { ++counter.disposals; });
            return 7;
        },
        ProviderLifetime::KeepAlive);

    ProviderContainer container;
    {
        // Listening builds the provider, and the end of this block destroys `sub`, which is the
        // only thing holding it.
        auto sub = container.listen<int>(service, [](const int &) {});
        container.flushDisposals();
        EXPECT_EQ(counter.disposals, 0) << "a listened provider stays";
        EXPECT_TRUE(container.exists(service));
    }
    container.flushDisposals();
    EXPECT_EQ(counter.disposals, 1);
    EXPECT_FALSE(container.exists(service));

    // A plain read without listeners is disposed on the next turn of the event loop.
    EXPECT_EQ(container.read(service), 2);
    // Nothing is flushed by hand here, so the second disposal can only come from the pass that the
    // read left to the event loop.
    test::drainEvents();
    EXPECT_EQ(counter.disposals, 2);

    container.read(keptService);
    test::drainEvents();
    EXPECT_TRUE(container.exists(keptService));
}

TEST(ProviderContainer, WatchedDependencyStaysAliveAndRebuildsItsWatchers) {
    Counter base;
    Provider<int> source(QStringLiteral("source"), [&](Ref &ref) {
        ref.onDispose([&] { ++base.disposals; });
        return ++base.builds;
    });
    // With `source` returning its build count, the first build gives 1 * 2 = 2 and the one after
    // the invalidation gives 2 * 2 = 4.
    Provider<int> doubled(QStringLiteral("doubled"), [&](Ref &ref) { return ref.watch(source) * 2; });

    ProviderContainer container;
    std::vector<int> seen;
    // The final `true` delivers the current value at once, which is where the leading 2 in `seen`
    // comes from.
    auto sub = container.listen<int>(doubled, [&](const int &v) { seen.push_back(v); }, true);
    container.flushDisposals();
    EXPECT_TRUE(container.exists(source)) << "watched by a listened provider";
    // Invalidating the dependency rebuilds the listened watcher before the call returns: `seen` is
    // checked next, with no turn of the event loop between.
    container.invalidate(source);
    EXPECT_EQ(seen, (std::vector<int>{2, 4}));
    sub.close();
    // A single flush must clear the whole chain. `source` becomes unused only once `doubled` has
    // gone and given up its watch.
    container.flushDisposals();
    EXPECT_FALSE(container.exists(doubled));
    EXPECT_FALSE(container.exists(source));
}

TEST(ProviderContainer, FailedBuildStaysFailedUntilInvalidated) {
    int attempts = 0;
    bool fail = true;
    Provider<int> flaky(
        QStringLiteral("flaky"),
        [&](Ref &) {
            // Counted before the throw, so failed builds show up in `attempts` as well.
            ++attempts;
            if (fail) {
                throw std::runtime_error("boom");
            }
            return 5;
        },
        ProviderLifetime::KeepAlive);

    ProviderContainer container;
    EXPECT_THROW(container.read(flaky), std::runtime_error);
    // From here a new build would succeed and return 5, so the throw that follows can only be the
    // stored error of the first attempt.
    fail = false;
    EXPECT_THROW(container.read(flaky), std::runtime_error) << "no retry";
    EXPECT_EQ(attempts, 1);
    container.invalidate(flaky);
    EXPECT_EQ(container.read(flaky), 5);
    EXPECT_EQ(attempts, 2);
    fail = true;
    // The provider holds a good 5 at this point. refresh() drops it first, so the new failure is
    // what the caller gets, not the earlier value.
    EXPECT_THROW(container.refresh(flaky), std::runtime_error);
}

// The smallest controller whose state can be changed from outside. The tests rely on it starting
// at 0 and rising by one per call.
class CountController : public Controller<int> {
public:
    void increment() { setState(state() + 1); }
};

TEST(ProviderContainer, ControllerChangesReachListenersAndWatchers) {
    // The provided value is the controller pointer, which survives a change of state. `label` goes
    // from 0 to 10 after one increment, whereas a freshly built controller would hold 0 again.
    Provider<std::shared_ptr<CountController>> countProvider(QStringLiteral("countProvider"),
                                                             [](Ref &) { return std::make_shared<CountController>(); });
    Provider<int> label(QStringLiteral("label"), [&](Ref &ref) { return ref.watch(countProvider)->state() * 10; });

    ProviderContainer container;
    int notified = 0;
    // Without the immediate call, `notified` counts changes alone, while `labels` below also
    // receives the starting 0.
    auto sub = container.listen<std::shared_ptr<CountController>>(countProvider, [&](const auto &) { ++notified; });
    std::vector<int> labels;
    auto labelSub = container.listen<int>(label, [&](const int &v) { labels.push_back(v); }, true);
    auto controller = container.read(countProvider);
    EXPECT_TRUE(controller->mounted());
    controller->increment();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(labels, (std::vector<int>{0, 10}));

    // Both must close, because `label` watches the controller's provider and would keep it alive
    // by itself. The controller is then unmounted even though this test still holds a pointer to
    // it.
    sub.close();
    labelSub.close();
    container.flushDisposals();
    EXPECT_FALSE(controller->mounted());
}

// A store closed by its provider's clean-up fails what still waits on it at once: everything
// that watches the store, directly or through another provider, is gone by then, whether the
// store was invalidated or a controller it watches changed. Each comes back on the new store,
// its listeners told once.
TEST(ProviderContainer, WatchersGoBeforeWhatTheyWatchIsClosedAndComeBackOnItsNewValue) {
    // `generation` copies the session's state at the time of the build, which shows which session
    // value a consumer has reached.
    struct Store {
        int generation = 0;
        bool closed = false;
    };
    class Session : public Controller<int> {
    public:
        void next() { setState(state() + 1); }
    };
    // `stores` keeps each store ever built, so its `closed` flag can be read after the container
    // lets go. `live` holds the names of the consumers now built, and `liveAtClose` collects those
    // still there when a store closes.
    std::vector<std::shared_ptr<Store>> stores;
    std::set<QString> live;
    std::vector<QString> liveAtClose;
    Provider<std::shared_ptr<Session>> session(
        QStringLiteral("session"), [](Ref &) { return std::make_shared<Session>(); }, ProviderLifetime::KeepAlive);
    Provider<std::shared_ptr<Store>> store(
        QStringLiteral("store"),
        [&](Ref &ref) {
            auto opened = std::make_shared<Store>();
            opened->generation = ref.watch(session)->state();
            // The copy of `live` is taken at the moment of closing. It stays empty only if the
            // clean-ups of all consumers ran earlier, since those are what erase the names.
            ref.onDispose([&, opened] {
                opened->closed = true;
                liveAtClose.insert(liveAtClose.end(), live.begin(), live.end());
            });
            stores.push_back(opened);
            return opened;
        },
        ProviderLifetime::KeepAlive);
    // A consumer of the store, and one that reaches it through the first.
    const auto consumer = [&](const QString &name, auto watchStore) {
        // `name` and `watchStore` are parameters of this helper and end with its call, so the
        // build copies them. `live` belongs to the test and can be held by reference.
        return Provider<std::shared_ptr<Store>>(name, [&, name, watchStore](Ref &ref) {
            std::shared_ptr<Store> used = watchStore(ref);
            live.insert(name);
            ref.onDispose([&, name] { live.erase(name); });
            return used;
        });
    };
    const Provider<std::shared_ptr<Store>> direct =
        consumer(QStringLiteral("direct"), [&](Ref &ref) { return ref.watch(store); });
    const Provider<std::shared_ptr<Store>> through =
        consumer(QStringLiteral("through"), [&](Ref &ref) { return ref.watch(direct); });

    ProviderContainer container;
    std::map<QString, std::vector<int>> seen;
    // Listening builds both consumers without calling back. They share one store, hence the size
    // of 1 checked below.
    auto directSub = container.listen<std::shared_ptr<Store>>(
        direct, [&](const auto &s) { seen[QStringLiteral("direct")].push_back(s->generation); });
    auto throughSub = container.listen<std::shared_ptr<Store>>(
        through, [&](const auto &s) { seen[QStringLiteral("through")].push_back(s->generation); });
    ASSERT_EQ(stores.size(), 1u);

    // The cases share one container and run in order. Invalidating the store leaves the session at
    // 0, so the new store has generation 0 again; next() then moves the session to 1 and the store
    // after it has generation 1.
    const std::vector<std::pair<const char *, std::function<void()>>> changes = {
        {"the store invalidated", [&] { container.invalidate(store); }},
        {"the session it watches changed", [&] { container.read(session)->next(); }},
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        seen.clear();
        liveAtClose.clear();
        const std::shared_ptr<Store> before = stores.back();
        change();
        EXPECT_TRUE(before->closed);
        EXPECT_EQ(liveAtClose, std::vector<QString>{}) << "a consumer was still live when its store closed";
        const std::shared_ptr<Store> now = stores.back();
        // The generation may repeat, as in the first case, so a new store is recognised by its
        // pointer.
        ASSERT_NE(now, before);
        EXPECT_FALSE(now->closed);
        EXPECT_EQ(container.read(direct), now);
        EXPECT_EQ(container.read(through), now);
        // A list of exactly one value also rules out repeated notices, which `through` could get
        // if each step of the chain reported separately.
        EXPECT_EQ(seen[QStringLiteral("direct")], std::vector<int>{now->generation});
        EXPECT_EQ(seen[QStringLiteral("through")], std::vector<int>{now->generation});
    }

    // So too when the container goes (the app's quit).
    liveAtClose.clear();
    {
        // This container builds its own session and store, and `stores.back()` is now that store.
        // `live` holds names, not instances, so the clean-ups here empty it although the outer
        // container's consumers are still built.
        ProviderContainer closing;
        closing.read(through);
        ASSERT_FALSE(stores.back()->closed);
    }
    EXPECT_TRUE(stores.back()->closed);
    EXPECT_EQ(liveAtClose, std::vector<QString>{}) << "a consumer was still live when the container closed its store";
}

// A rebuild that reads (without watching) a provider the same change reaches gets the new
// value: a service that captures who is signed in at its build must never keep the one of
// before the change. Many readers, so the order in which the change reaches them cannot hide
// a stale read.
TEST(ProviderContainer, ARebuildReadsWhatTheSameChangeHasReached) {
    Provider<std::shared_ptr<CountController>> selection(
        QStringLiteral("selection"), [](Ref &) { return std::make_shared<CountController>(); },
        ProviderLifetime::KeepAlive);
    Provider<int> current(QStringLiteral("current"), [&](Ref &ref) { return ref.watch(selection)->state(); });
    // What the store layer sees of the same selection, as the app binds it.
    Provider<int> mirrored(QStringLiteral("mirrored"), [&](Ref &ref) { return ref.watch(current); });
    // The pair puts the watched and the merely read view of one selection side by side. As
    // `mirrored` is not watched, no dependency of the reader on it forces it to be renewed first.
    // The key is ignored and only yields distinct readers.
    ProviderFamily<std::pair<int, int>, int> reader(QStringLiteral("reader"), [&](Ref &ref, const int &) {
        const int watched = ref.watch(current);
        return std::make_pair(watched, ref.read(mirrored));
    });

    ProviderContainer container;
    std::vector<ProviderSubscription> subs;
    for (int key = 0; key < 24; ++key) {
        subs.push_back(container.listen<std::pair<int, int>>(reader(key), [](const auto &) {}));
        // `mirrored` gets its own listener after twelve readers have subscribed and before the
        // other twelve do.
        if (key == 11) {
            subs.push_back(container.listen<int>(mirrored, [](const int &) {}));
        }
    }
    // The selection starts at 0, so after step 2 each reader must hold (2, 2). A stale read would
    // show as (2, 1).
    for (int step = 1; step <= 3; ++step) {
        container.read(selection)->increment();
        for (int key = 0; key < 24; ++key) {
            SCOPED_TRACE(key);
            EXPECT_EQ(container.read(reader(key)), std::make_pair(step, step));
        }
    }
}

// Clean-ups (and what they resume) run while the container goes: nothing is built again on
// it, and a service already let go reads as closed, never as an empty value.
TEST(ProviderContainer, ClosingContainerBuildsNothingAndReadsLetGoServicesAsClosed) {
    int lateBuilds = 0;
    Provider<int> late(QStringLiteral("late"), [&](Ref &) { return ++lateBuilds; }, ProviderLifetime::KeepAlive);
    enum class Outcome { value, closed, other };
    std::vector<Outcome> lateReads;
    std::vector<Outcome> peerReads;
    // Sorts a read by how it ends. A refusal is expected as std::logic_error; std::bad_any_cast,
    // which reading an empty std::any would raise, is not one and lands in `other`.
    const auto attempt = [](auto &&read) {
        try {
            read();
            return Outcome::value;
        } catch (const std::logic_error &) {
            return Outcome::closed;
        } catch (...) {
            return Outcome::other;
        }
    };
    std::unique_ptr<Provider<int>> peerA;
    std::unique_ptr<Provider<int>> peerB;
    // Each peer reads the other, so one must be made while the other pointer is still null. That
    // works because `other` refers to the pointer itself and is dereferenced only in the clean-up.
    const auto peer = [&](const char *name, std::unique_ptr<Provider<int>> &other) {
        return std::make_unique<Provider<int>>(
            QString::fromLatin1(name),
            [&, &other = other](Ref &ref) {
                // The `Ref` is a parameter of the build, so the clean-up, which runs later, keeps
                // the container's pointer instead.
                ProviderContainer *c = &ref.container();
                ref.onDispose([&, c] {
                    lateReads.push_back(attempt([&] { c->read(late); }));
                    peerReads.push_back(attempt([&] { c->read(*other); }));
                });
                return 1;
            },
            ProviderLifetime::KeepAlive);
    };
    peerA = peer("peerA", peerB);
    peerB = peer("peerB", peerA);
    {
        ProviderContainer container;
        container.read(*peerA);
        container.read(*peerB);
        EXPECT_TRUE(container.built(*peerA));
        EXPECT_FALSE(container.built(late));
    }
    EXPECT_EQ(lateBuilds, 0) << "a first build on a closing container";
    EXPECT_EQ(lateReads, (std::vector<Outcome>{Outcome::closed, Outcome::closed}));
    // Whichever goes second finds the first let go.
    ASSERT_EQ(peerReads.size(), 2u);
    // The order of the two clean-ups is not assumed, as results are stored in the order they ran:
    // the first finds its peer still built, the second finds it gone.
    EXPECT_EQ(peerReads[0], Outcome::value);
    EXPECT_EQ(peerReads[1], Outcome::closed);
}

// What a late step reads: a service's value only while it is built, with no build, no
// rethrown failure, and nothing at all once the container is gone.
TEST(ProviderContainer, BuiltServicesReadOnlyWhatIsBuiltAndNothingOnceTheContainerIsGone) {
    int builds = 0;
    Provider<int> service(QStringLiteral("service"), [&](Ref &) { return ++builds; }, ProviderLifetime::KeepAlive);
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    Provider<int> failing(
        QStringLiteral("failing"), [](Ref &) -> int { throw std::runtime_error("no"); }, ProviderLifetime::KeepAlive);
    Provider<int> passing(QStringLiteral("passing"), [&](Ref &) { return 9; });
    // `read` is what the services should return, with nullopt for nothing. `buildsAfter` counts
    // builds of `service` alone, so it stays 0 for the failing provider.
    struct Case {
        const char *name;
        const Provider<int> *asked;
        std::function<void(ProviderContainer &)> before;
        std::optional<int> read;
        int buildsAfter;
    };
    // In the invalidated case the first read builds once, and with no listener the invalidation
    // rebuilds nothing: the count stays 1 while the value is gone.
    const std::vector<Case> cases = {
        {"never read", &service, [](ProviderContainer &) {}, std::nullopt, 0},
        {"built", &service, [&](ProviderContainer &c) { c.read(service); }, 1, 1},
        {"invalidated, not rebuilt", &service, [&](ProviderContainer &c) {
             c.read(service);
             c.invalidate(service);
         }, std::nullopt, 1},
        {"its build failed", &failing, [&](ProviderContainer &c) {
             EXPECT_THROW(c.read(failing), std::runtime_error);
         }, std::nullopt, 0},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.name);
        // The cases share `service` and its counter. Starting from 0 makes its value 1 in
        // whichever case builds it.
        builds = 0;
        ProviderContainer container;
        one.before(container);
        const BuiltServices services(container);
        EXPECT_EQ(services.get(*one.asked), one.read);
        EXPECT_EQ(builds, one.buildsAfter) << "a read built it";
    }
    // A provider nobody watches goes at the next disposal pass: read through the services
    // once it went, it is not built again.
    {
        ProviderContainer container;
        container.read(passing);
        container.flushDisposals();
        const BuiltServices services(container);
        EXPECT_EQ(services.get(passing), std::nullopt);
        EXPECT_FALSE(container.exists(passing));
    }
    // A step that outlives the container reads nothing (where a kept pointer read freed memory).
    std::optional<BuiltServices> late;
    {
        auto container = std::make_unique<ProviderContainer>();
        container->read(service);
        // `late` is declared outside this block and so outlives the container. The value is 1
        // because the last case reset the counter and never built `service`.
        late.emplace(*container);
        EXPECT_EQ(late->get(service), 1);
    }
    EXPECT_EQ(late->get(service), std::nullopt);
}

}  // namespace
}  // namespace vantery
