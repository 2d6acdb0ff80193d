/*
 * Keeps the member map of one organisation current from its stored copy, from backend fetches and
 * from change events. The provider's build calls start, which wires the listeners and queues load;
 * load shows the stored rows or, without them, waits for the backend, and then lets the follower
 * feed later local changes into the map. The coroutines hold a QPointer and check it again after a
 * wait, because the controller can go while they are suspended. The last provider picks the
 * signed-in user's entry out of the current organisation's map.
 */
#include "vantery/features/orgs/application/org_members.h"

#include <QtCore/QTimer>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/database_follower.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/orgs/data/org_repository.h"

namespace vantery {

MemberMap memberMapOf(const QList<MemberProfile> &members) {
    MemberMap map;
    map.reserve(members.size());
    for (const MemberProfile &m : members) {
        map.insert(m.userId, m);
    }
    return map;
}

OrgMembersController::OrgMembersController() = default;
OrgMembersController::~OrgMembersController() = default;

void OrgMembersController::start(const std::shared_ptr<OrgMembersController> &self, Ref &ref,
                                 std::shared_ptr<LocalOrgRepository> repo, QString orgId) {
    self->_repo = repo;
    self->_orgId = orgId;
    // The callbacks hold this guard instead of self: the controller owns its subscriptions and its
    // follower, so a strong pointer in them would be a cycle that keeps it alive for good.
    QPointer<OrgMembersController> guard(self.get());
    // Presence of this organisation is collected for as long as its members are shown.
    ref.listen<std::shared_ptr<OrgPresenceController>>(orgPresenceProvider(orgId),
                                                       [](const std::shared_ptr<OrgPresenceController> &) {});
    ref.listen<std::shared_ptr<OrgInCallController>>(orgInCallProvider(orgId),
                                                     [](const std::shared_ptr<OrgInCallController> &) {});
    std::shared_ptr<ChannelEvents> events = ref.watch(orgEventsProvider(orgId));
    self->_subscriptions.push_back(events->listen([guard](const FeedEvent &event) {
        const auto *change = std::get_if<FeedChange>(&event);
        // The event serves only as a signal. Its row is not merged into the map; the whole list is
        // fetched again.
        if (guard && change && change->change.table == QLatin1String("org_members")) {
            auto reloading = guard->reload();
            Q_UNUSED(reloading);
        }
    }));
    ProviderContainer *container = &ref.container();
    DatabaseFollower<QList<MemberProfile>>::Deps d;
    d.open = [repo, orgId] { return repo->watchMembers(orgId); };
    d.receive = [guard](const QList<MemberProfile> &members) {
        if (guard) {
            guard->setMap(memberMapOf(members));
        }
    };
    // Gives null as soon as another organisation is current, even if this one's database is still
    // open. Switching from A to B thus makes the follower of A see null instead of the object it
    // opened on: it stops, and its queued check finds nothing to start on.
    d.database = [container, orgId]() -> const void * {
        if (container->read(currentOrgIdProvider) != orgId) {
            return nullptr;
        }
        return container->read(local_db::orgDbProvider(orgId)).get();
    };
    d.alive = [guard] { return guard && guard->mounted(); };
    auto follower = std::make_shared<DatabaseFollower<QList<MemberProfile>>>(std::move(d));
    self->_follower = follower;
    // Switching away stops following (that database closes later); switching back follows the
    // reopened database. The directory never holds a database of its own.
    ref.listen<std::optional<QString>>(currentOrgIdProvider, [follower, orgId](const std::optional<QString> &current) {
        if (current == orgId) {
            follower->resume();
        } else {
            follower->databaseChanged();
        }
    });
    // Waits for the next turn of the event loop, when the build has returned. With the controller
    // as context object, Qt drops the call if the controller is destroyed first.
    QTimer::singleShot(0, self.get(), [guard] {
        auto loading = load(guard);
        Q_UNUSED(loading);
    });
}

QCoro::Task<void> OrgMembersController::load(QPointer<OrgMembersController> self) {
    if (!self || !self->mounted()) {
        co_return;
    }
    auto follower = self->_follower;
    auto reading = DatabaseFollower<QList<MemberProfile>>::first(follower);
    const std::optional<QList<MemberProfile>> stored = co_await std::move(reading);
    if (!self || !self->mounted()) {
        co_return;
    }
    // A failed read (none) and an empty copy are treated alike: neither is shown as an empty
    // directory, and the backend is asked first.
    if (stored && !stored->isEmpty()) {
        self->setMap(memberMapOf(*stored));
        follower->start();
        // The stored rows are on screen by now, so the backend's answer is fetched without holding
        // them back.
        QTimer::singleShot(0, self.data(), [self] {
            if (self) {
                auto reloading = self->reload();
                Q_UNUSED(reloading);
            }
        });
        co_return;
    }
    auto repo = self->_repo;
    const QString orgId = self->_orgId;
    std::optional<QList<MemberProfile>> fetched;
    // Kept until after the check below, so that success and failure both pass it before the
    // controller is touched.
    std::exception_ptr failure;
    try {
        auto fetching = repo->fetchMembers(orgId);
        fetched = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->mounted()) {
        co_return;
    }
    if (failure) {
        self->setState(AsyncValue<MemberMap>::failure(failure));
        co_return;
    }
    // Without a failure the fetch has assigned its result, so the optional holds a list here,
    // possibly an empty one.
    self->setMap(memberMapOf(*fetched));
    follower->start();
}

QCoro::Task<void> OrgMembersController::reload() {
    QPointer<OrgMembersController> self(this);
    // Counted before the repository is checked, so a call that returns early counts too.
    ++_reloads;
    if (!_repo) {
        co_return;
    }
    // The local copy keeps the repository alive during the fetch, even if the controller is
    // destroyed meanwhile.
    auto repo = _repo;
    AsyncValue<MemberMap> result;
    try {
        auto fetching = repo->fetchMembers(_orgId);
        result = AsyncValue<MemberMap>::data(memberMapOf(co_await std::move(fetching)));
    } catch (...) {
        result = AsyncValue<MemberMap>::failure(std::current_exception());
    }
    if (!self || !self->mounted()) {
        co_return;
    }
    // An error becomes the state only while there is no map; otherwise it is dropped and the old
    // map stays.
    if (!(result.hasError() && self->state().value)) {
        self->setState(std::move(result));
    }
}

const ProviderFamily<std::shared_ptr<OrgMembersController>, QString> orgMembersProvider(
    QStringLiteral("orgMembersProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<OrgMembersController>();
        std::shared_ptr<LocalOrgRepository> repo = ref.watch(orgRepositoryProvider);
        OrgMembersController::start(controller, ref, repo, orgId);
        return controller;
    });

const Provider<std::optional<MemberProfile>> myMemberProfileProvider(
    QStringLiteral("myMemberProfileProvider"),
    [](Ref &ref) -> std::optional<MemberProfile> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!orgId || !userId) {
            return std::nullopt;
        }
        const AsyncValue<MemberMap> state = ref.watch(orgMembersProvider(*orgId))->state();
        // Gives none while the directory is still loading, when it failed without a map, and when
        // the map has no entry for this user.
        if (!state.value || !state.value->contains(*userId)) {
            return std::nullopt;
        }
        return state.value->value(*userId);
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
