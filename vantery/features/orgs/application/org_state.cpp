/*
 * Works out which organisation is in use and what depends on it. The membership list comes from
 * the local database and the backend; together with the stored choice, the sign-in state and the
 * blocked organisations it gives the current membership. From that follow the current id,
 * announced only on a change, and the theme colour with its seed. Local deliveries and backend
 * answers both reach the list through apply, and generation numbers let only the newest of several
 * overlapping refreshes write its answer.
 */
#include "vantery/features/orgs/application/org_state.h"

#include <QtCore/QTimer>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/org_list_answers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/data/auth_repository.h"
#include "vantery/features/orgs/application/database_follower.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/orgs/data/org_repository.h"

namespace vantery {

namespace {
const AccountPref kSelectedOrg("selected_org");
}  // namespace

// The key depends on the user, so accounts sharing a device each keep their own choice.
QString SelectedOrgController::keyFor(const QString &userId) { return kSelectedOrg.key(userId); }

MyOrgsController::MyOrgsController() = default;
MyOrgsController::~MyOrgsController() = default;

void MyOrgsController::setFixed(AsyncValue<QList<OrgMembership>> state) {
    // Moves the epoch on, so that a load queued or waiting since before carries an old number and
    // can be told by live(epoch) to leave the fixed state alone.
    ++_epoch;
    setState(std::move(state));
}

void MyOrgsController::setList(QList<OrgMembership> orgs) {
    apply(AsyncValue<QList<OrgMembership>>::data(std::move(orgs)));
}

void MyOrgsController::apply(AsyncValue<QList<OrgMembership>> next) {
    // The follower and a refresh often bring the same list one after the other; equal data is not
    // announced twice. Anything other than data always passes.
    if (next.kind == AsyncValue<QList<OrgMembership>>::Kind::data && state().kind == next.kind &&
        state().value == next.value) {
        return;
    }
    setState(std::move(next));
}

void MyOrgsController::start(const std::shared_ptr<MyOrgsController> &self, Ref &ref,
                             std::shared_ptr<LocalOrgRepository> repo, QString userId) {
    self->_repo = repo;
    self->_userId = userId;
    ProviderContainer *owner = &ref.container();
    // Called by onMembershipChange once the end of a membership is confirmed. The provider is read
    // at that moment, not now, and may hold nothing.
    self->_orgGone = [owner, userId](const QString &orgId) {
        if (const auto kept = owner->read(local_db::diskFullWritesProvider)) kept->letGoOf(userId, orgId, false);
    };
    QPointer<MyOrgsController> guard(self.get());
    std::shared_ptr<ChannelEvents> events = ref.watch(userEventsProvider(userId));
    self->_events = events->listen([guard](const FeedEvent &event) {
        const auto *change = std::get_if<FeedChange>(&event);
        if (change && change->change.table == QLatin1String("org_members")) {
            // The change itself is passed on, not just the fact of one, because it is also written
            // to the local copy.
            auto handling = onMembershipChange(guard, change->change);
            Q_UNUSED(handling);
        }
    });
    // An organisation missing from one answer is confirmed (or not) by the next, asked for now.
    ref.read(local_db::orgListAnswersProvider)->setAskAgain([guard, userId](const QString &user) {
        // The question names a user; one that concerns another account's list is not answered
        // here.
        if (!guard || user != userId) return;
        // Queued, so the refresh does not run inside the call that asks for it.
        QTimer::singleShot(0, guard.data(), [guard] {
            if (!guard) return;
            auto again = guard->refresh();
            Q_UNUSED(again);
        });
    });
    ProviderContainer *container = &ref.container();
    DatabaseFollower<QList<OrgMembership>>::Deps d;
    d.open = [repo, userId] { return repo->watchMyOrgs(userId); };
    d.receive = [guard](const QList<OrgMembership> &orgs) {
        if (guard) {
            guard->setList(orgs);
        }
    };
    d.database = [container]() -> const void * { return container->read(local_db::userDbProvider).get(); };
    d.alive = [guard] { return guard && guard->mounted(); };
    auto follower = std::make_shared<DatabaseFollower<QList<OrgMembership>>>(std::move(d));
    self->_follower = follower;
    // Runs when the user database is opened, closed or replaced. The follower compares the object
    // with the one it opened on, so a call without a real change does nothing.
    ref.listen<std::shared_ptr<local_db::UserDatabase>>(
        local_db::userDbProvider,
        [follower](const std::shared_ptr<local_db::UserDatabase> &) { follower->databaseChanged(); });
    // Taken now and not when the timer fires: a state fixed in between must outdate the queued
    // load.
    const int epoch = self->_epoch;
    // The provider holds the controller only once the build returns.
    QTimer::singleShot(0, self.get(), [guard, epoch] {
        auto loading = load(guard, epoch);
        Q_UNUSED(loading);
    });
}

// Shows the stored list at once and refreshes it afterwards, or waits for the backend when nothing
// is stored. The epoch is tested again after each wait, so a state fixed meanwhile is not
// overwritten.
QCoro::Task<void> MyOrgsController::load(QPointer<MyOrgsController> self, int epoch) {
    if (!self || !self->live(epoch)) {
        co_return;
    }
    auto follower = self->_follower;
    auto reading = DatabaseFollower<QList<OrgMembership>>::first(follower);
    const std::optional<QList<OrgMembership>> stored = co_await std::move(reading);
    if (!self || !self->live(epoch)) {
        co_return;
    }
    // An empty copy does not prove that the user has no organisations, since it may never have
    // been filled; only the backend's answer is shown as an empty list.
    if (stored && !stored->isEmpty()) {
        self->setList(*stored);
        follower->start();
        // Qt drops this call when the context object is destroyed, so self still points to the
        // controller when the lambda runs.
        QTimer::singleShot(0, self.data(), [self] {
            auto refreshing = self->refresh();
            Q_UNUSED(refreshing);
        });
        co_return;
    }
    auto repo = self->_repo;
    std::optional<QList<OrgMembership>> fetched;
    std::exception_ptr failure;
    try {
        auto fetching = repo->fetchMyOrgs(self->_userId);
        fetched = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->live(epoch)) {
        co_return;
    }
    if (failure) {
        self->setState(AsyncValue<QList<OrgMembership>>::failure(failure));
        co_return;
    }
    self->setList(*fetched);
    follower->start();
}

namespace {
// The organisation whose membership of `userId` the change says ended, when it names one.
std::optional<QString> endedOrgOf(const DbChange &change, const QString &userId) {
    // A deleted row is found in the old record; for inserts and updates the new one counts.
    const QJsonObject &record = change.event == DbEvent::Delete ? change.oldRecord : change.newRecord;
    const QString orgId = record.value(QLatin1String("org_id")).toString();
    // Changes to other members' rows arrive here too and must not end this user's membership.
    if (orgId.isEmpty() || record.value(QLatin1String("user_id")).toString() != userId) return std::nullopt;
    if (change.event == DbEvent::Delete) return orgId;
    const QJsonValue status = record.value(QLatin1String("status"));
    // Any text other than "active" ends the membership. A missing or null status says nothing
    // about it and falls through to none.
    if (status.isString() && status.toString() != QLatin1String("active")) return orgId;
    return std::nullopt;
}
}  // namespace

// Writes the change to the local copy, then reads the backend's list, then lets go of an ended
// organisation. The change is taken by value because the coroutine outlives the event it came
// from.
QCoro::Task<void> MyOrgsController::onMembershipChange(QPointer<MyOrgsController> self, DbChange change) {
    if (!self) {
        co_return;
    }
    auto repo = self->_repo;
    const std::optional<QString> ended = endedOrgOf(change, self->_userId);
    auto apply = repo->applyMembershipChange(self->_userId, change);
    co_await guardLocalWrite(QStringLiteral("memberships"), std::move(apply));
    if (self && self->mounted()) {
        co_await self->refresh();
    }
    // The service's list, read again, confirms the end: what a full disk kept of that
    // organisation goes now and is named once, even while the disk cannot store the change (the
    // wipe that follows a stored one finds nothing left to let go of).
    if (!ended || !self || !self->_orgGone || !self->state().value) co_return;
    const QList<OrgMembership> &listed = *self->state().value;
    // With A and B listed and B ended, a new list of only A lets go of B. If B is still listed,
    // the end is not confirmed and nothing is dropped.
    if (std::none_of(listed.begin(), listed.end(), [&](const OrgMembership &m) { return m.orgId == *ended; })) {
        self->_orgGone(*ended);
    }
}

// Calls may overlap; each takes the next generation and only the newest one writes the state. An
// older call returns only when the newest has settled, so whoever awaited it, such as
// onMembershipChange, goes on with the latest outcome and not with a stale list.
QCoro::Task<void> MyOrgsController::refresh() {
    QPointer<MyOrgsController> self(this);
    const int generation = ++_reloadGeneration;
    if (!_repo) {
        co_return;
    }
    auto repo = _repo;
    const QString userId = _userId;
    AsyncValue<QList<OrgMembership>> result;
    try {
        auto fetching = repo->fetchMyOrgs(userId);
        result = AsyncValue<QList<OrgMembership>>::data(co_await std::move(fetching));
    } catch (...) {
        result = AsyncValue<QList<OrgMembership>>::failure(std::current_exception());
    }
    if (!self || !self->mounted()) {
        co_return;
    }
    if (generation != self->_reloadGeneration) {
        // Example: calls 1 and 2 run and 1 is answered first. Since 1 is not 2, it waits while the
        // settled generation is below 2; call 2 then settles and both return. If a call 3 starts
        // meanwhile, the condition reads the raised number and the wait goes on until 3 settles.
        // If the newest was answered first, the loop is not entered.
        while (self && self->mounted() && self->_settledGeneration < self->_reloadGeneration) {
            co_await nextSignal(self.data(), &MyOrgsController::reloadSettled);
        }
        co_return;
    }
    // An error is shown only when there is no list yet; with one on screen, the list stays.
    if (!(result.hasError() && self->state().value)) {
        self->apply(std::move(result));
    }
    // Set before the signal, because a waiter woken by it tests this number and would otherwise
    // wait again. A failed refresh settles as well, so the older calls are released either way.
    self->_settledGeneration = generation;
    Q_EMIT self->reloadSettled();
}

QCoro::Task<void> SelectedOrgController::select(QString orgId) {
    // Has to come before the state changes, while the editors of the old organisation still exist.
    // Choosing the same organisation again, or the first one, leaves nothing.
    if (_leaving && state() && *state() != orgId) _leaving(*state());
    setState(orgId);
    // The switch is visible at once; only the caller that awaits select waits for the choice to be
    // stored.
    if (_store) {
        auto stored = _store(orgId);
        co_await std::move(stored);
    }
}

void OrgThemeColorRowController::set(std::optional<OrgThemeColorRow> row) {
    // The outer optional tells whether anything was delivered, the inner one whether the
    // organisation has a row. A first delivery of "no row" is therefore announced, and only a
    // repeated one is skipped.
    if (state().value && *state().value == row) {
        return;
    }
    setState(AsyncValue<std::optional<OrgThemeColorRow>>::data(std::move(row)));
}

// Picks the selected organisation if it is open, else the first open one in list order. With A, B,
// C and B blocked, selecting C gives C, while selecting B, an unknown id or nothing gives A. With
// all of them blocked, or a second factor pending, there is none.
std::optional<OrgMembership> currentOrgOf(const QList<OrgMembership> &orgs, const std::optional<QString> &selected,
                                          bool secondFactorPending, const QSet<QString> &blocked) {
    if (orgs.isEmpty() || secondFactorPending) {
        return std::nullopt;
    }
    QList<OrgMembership> open;
    for (const OrgMembership &m : orgs) {
        if (!blocked.contains(m.orgId)) {
            open.append(m);
        }
    }
    if (open.isEmpty()) {
        return std::nullopt;
    }
    for (const OrgMembership &m : open) {
        if (selected && m.orgId == *selected) {
            return m;
        }
    }
    return open.first();
}

const Provider<std::shared_ptr<MyOrgsController>> myOrgsProvider(
    QStringLiteral("myOrgsProvider"),
    [](Ref &ref) {
        auto controller = std::make_shared<MyOrgsController>();
        std::shared_ptr<LocalOrgRepository> repo;
        try {
            repo = ref.watch(orgRepositoryProvider);
        } catch (...) {
            return controller;  // no backend client: the list is set by hand
        }
        // Watched, so signing in, signing out or changing accounts builds a new controller for the
        // new user.
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!userId) {
            controller->setOrgs({});
            return controller;
        }
        MyOrgsController::start(controller, ref, repo, *userId);
        return controller;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<SelectedOrgController>> selectedOrgIdProvider(
    QStringLiteral("selectedOrgIdProvider"),
    [](Ref &ref) {
        auto prefs = ref.read(prefsStoreProvider);
        // Another user rebuilds the controller, which then starts from the choice stored for that
        // user.
        const auto userId = ref.watch(currentUserIdProvider);
        ProviderContainer *container = &ref.container();
        // The user id at the moment of the choice: the signed-in one, else the one the
        // authentication repository already knows.
        auto store = [prefs, container](QString orgId) -> QCoro::Task<void> {
            std::optional<QString> user = container->read(currentUserIdProvider);
            if (!user) {
                std::shared_ptr<AuthRepository> auth;
                try {
                    auth = container->read(authRepositoryProvider);
                } catch (...) {
                }
                if (auth) {
                    if (const auto current = auth->currentUser()) {
                        user = current->id;
                    }
                }
            }
            if (!user) {
                // With no user there is no key to store under; a task that is already done lets
                // select await both cases alike. The enclosing lambda is a plain function that
                // returns a task, so its captures are not needed after it returns.
                return []() -> QCoro::Task<void> { co_return; }();
            }
            return prefs->setString(SelectedOrgController::keyFor(*user), orgId);
        };
        std::optional<QString> initial;
        if (userId) {
            initial = prefs->getString(SelectedOrgController::keyFor(*userId));
        }
        // What is typed in the organisation left is kept as at every exit: its editors still
        // stand, and each keep reads its text before the switch takes them down.
        auto leaving = [container](const QString &) {
            auto keeping = container->read(unsavedEditsProvider)->keepAll(UnsavedExit::orgSwitch, kKeepUnsavedLimit);
            Q_UNUSED(keeping);
        };
        return std::make_shared<SelectedOrgController>(store, initial, leaving);
    },
    ProviderLifetime::KeepAlive);

const Provider<std::optional<OrgMembership>> currentOrgProvider(
    QStringLiteral("currentOrgProvider"), [](Ref &ref) -> std::optional<OrgMembership> {
        const auto orgs = ref.watch(myOrgsProvider)->state();
        const auto selected = ref.watch(selectedOrgIdProvider)->state();
        const bool secondFactor = ref.watch(authControllerProvider)->state().secondFactor;
        QSet<QString> blocked;
        try {
            blocked = ref.watch(twoFactorBlockedOrgIdsProvider);
        } catch (...) {
            // No two-factor status without a backend: nothing is blocked.
        }
        // A list still loading, or failed without a value, counts as empty, so no organisation is
        // current until the memberships are known.
        return currentOrgOf(orgs.value.value_or(QList<OrgMembership>{}), selected, secondFactor, blocked);
    });

namespace {
// The error texts learn the user's role here: an owner or admin of the organisation in use
// gets the admins' read-only text. Installed wherever this state is linked in.
const bool kOrgAdminReaderInstalled = [] {
    // The constant exists for its initialiser, which registers the reader at program start. The
    // container is read only when the reader is called, so the role is the one held at that time.
    setOrgAdminReader([](ProviderContainer &container) {
        const std::optional<OrgMembership> membership = container.read(currentOrgProvider);
        return membership && (membership->role == OrgRole::owner || membership->role == OrgRole::admin);
    });
    return true;
}();
}  // namespace

namespace {
// The current organisation's id, announced only when it changes: re-selecting the same
// organisation or a new sign-in state with the same result re-reads nothing downstream.
class CurrentOrgIdHolder final : public Controller<std::optional<QString>> {
public:
    explicit CurrentOrgIdHolder(std::optional<QString> initial) : Controller(std::move(initial)) {}
    void follow(const std::optional<OrgMembership> &org) {
        std::optional<QString> next = org ? std::optional<QString>(org->orgId) : std::nullopt;
        if (next != state()) setState(std::move(next));
    }
};

std::optional<QString> idOf(const std::optional<OrgMembership> &org) {
    return org ? std::optional<QString>(org->orgId) : std::nullopt;
}

const Provider<std::shared_ptr<CurrentOrgIdHolder>> currentOrgIdHolderProvider(
    QStringLiteral("currentOrgIdHolderProvider"), [](Ref &ref) {
        // Read and not watched: watching would rebuild the holder on every change of the
        // membership. The listener passes each change to follow, which compares ids, so a new role
        // or colour in the same organisation is not announced.
        auto holder = std::make_shared<CurrentOrgIdHolder>(idOf(ref.read(currentOrgProvider)));
        std::weak_ptr<CurrentOrgIdHolder> weak = holder;
        ref.listen<std::optional<OrgMembership>>(currentOrgProvider, [weak](const std::optional<OrgMembership> &org) {
            if (auto h = weak.lock()) h->follow(org);
        });
        return holder;
    });
}  // namespace

const Provider<std::optional<QString>> currentOrgIdProvider(
    QStringLiteral("currentOrgIdProvider"),
    [](Ref &ref) -> std::optional<QString> { return ref.watch(currentOrgIdHolderProvider)->state(); });

const ProviderFamily<std::shared_ptr<OrgThemeColorRowController>, QString> orgThemeColorRowProvider(
    QStringLiteral("orgThemeColorRowProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<OrgThemeColorRowController>();
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        // Without an open database the controller keeps its initial state. The database provider
        // is watched, so a database opened later builds a new controller that follows it.
        if (!db) {
            return controller;
        }
        LocalQuery<std::optional<OrgThemeColorRow>> query(
            db, QStringLiteral("SELECT theme_color FROM org WHERE id = ?1"), {orgId}, {QStringLiteral("org")},
            [](const local_db::SqlResultSet &rs) -> std::optional<OrgThemeColorRow> {
                if (rs.rows.empty()) {
                    return std::nullopt;
                }
                // A row whose colour is null still gives a row, only without a colour. This
                // differs from having no row at all, and orgThemeColorProvider treats the two
                // differently.
                const auto *color = std::get_if<QString>(&rs.rows.front().at(0));
                return OrgThemeColorRow{color ? std::optional<QString>(*color) : std::nullopt};
            },
            true);
        QPointer<OrgThemeColorRowController> guard(controller.get());
        // The subscription cannot be copied, so a shared holder carries it into the dispose
        // callback, which ends the following together with the provider. The empty error handler
        // leaves the last row delivered in place.
        auto holder = std::make_shared<std::unique_ptr<QObject>>(query.follow(
            [guard](const std::optional<OrgThemeColorRow> &row) {
                if (guard) {
                    guard->set(row);
                }
            },
            [](std::exception_ptr) {}));
        ref.onDispose([holder] { holder->reset(); });
        return controller;
    });

const Provider<std::optional<QString>> orgThemeColorProvider(
    QStringLiteral("orgThemeColorProvider"), [](Ref &ref) -> std::optional<QString> {
        const std::optional<OrgMembership> org = ref.watch(currentOrgProvider);
        if (!org) {
            return std::nullopt;
        }
        std::optional<OrgThemeColorRow> row;
        try {
            const auto state = ref.watch(orgThemeColorRowProvider(org->orgId))->state();
            if (state.value && *state.value) {
                row = **state.value;
            }
        } catch (...) {
            // No organisation database: the membership's colour stands.
        }
        // A stored row wins even when it holds no colour: a row without one hides a colour in the
        // membership. The membership's colour counts only while no row is known.
        return normalizeThemeColor(row ? row->color : org->themeColor);
    });

const Provider<QRgb> orgThemeSeedProvider(QStringLiteral("orgThemeSeedProvider"), [](Ref &ref) -> QRgb {
    // No colour, or one that cannot be parsed, gives the app's default seed, so there is always a
    // seed to build a theme from.
    return parseThemeColor(ref.watch(orgThemeColorProvider)).value_or(AppTheme::kDefaultSeed);
});

}  // namespace vantery
