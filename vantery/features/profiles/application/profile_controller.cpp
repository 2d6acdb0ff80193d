/*
 * Loads and changes the user's profile with its per-organisation overrides, and holds the push
 * preview setting. Each profile change goes through change(), which runs the write and then
 * afterChange: cached picture links are evicted when asked, the member directories and the profile
 * provider are invalidated, and the newly read controller is awaited. The push preview setting
 * instead shows a new value at once, takes it back if the write fails, and repeats failed reads
 * with growing delays. Coroutines hold a QPointer to their controller where they use it after a
 * wait, because it may be deleted meanwhile.
 */
#include "vantery/features/profiles/application/profile_controller.h"

#include <QtCore/QTimer>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/logging/kept_alive_change.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/profiles/data/avatar_repository.h"
#include "vantery/features/profiles/data/profile_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

ProfileController::ProfileController(ProviderContainer *container, std::optional<QString> userId, QStringList orgIds)
    : _container(container), _userId(std::move(userId)), _orgIds(std::move(orgIds)) {}

// Static, with the controller passed as a QPointer: the coroutine may outlive it, and the pointer
// turns null on deletion. Anything thrown inside the try block, the missing sign-in included,
// becomes the failure state instead of leaving the task.
QCoro::Task<void> ProfileController::load(QPointer<ProfileController> self) {
    if (!self) {
        co_return;
    }
    AsyncValue<ProfileState> result;
    try {
        if (!self->_userId) {
            throw AppException(ErrorTextKey::SignInRequired, std::nullopt);
        }
        auto repo = self->_container->read(profileRepositoryProvider);
        const QString userId = *self->_userId;
        // Every read starts at once; then all are awaited.
        auto profileRead = repo->fetchMyProfile(userId);
        std::vector<QCoro::Task<OrgOverride>> overrideReads;
        for (const QString &orgId : self->_orgIds) {
            overrideReads.push_back(repo->fetchOrgOverride(orgId, userId));
        }
        ProfileState state;
        state.profile = co_await std::move(profileRead);
        // Awaited in the order of _orgIds, so the overrides keep that order whichever read ends
        // first. One failing read makes the whole load a failure.
        for (auto &read : overrideReads) {
            state.overrides.append(co_await std::move(read));
        }
        result = AsyncValue<ProfileState>::data(std::move(state));
    } catch (...) {
        result = AsyncValue<ProfileState>::failure(std::current_exception());
    }
    if (self) {
        // The state is set before the signal, because loaded() checks isLoading() again when
        // settled wakes it; the other way round it could go back to waiting.
        self->setState(std::move(result));
        Q_EMIT self->settled();
    }
}

// Returns at once when the state is no longer loading, whether it holds data or a failure; a
// failed load is not thrown here. `self` is tested before state() so that a deleted controller is
// not read.
QCoro::Task<void> ProfileController::loaded() {
    QPointer<ProfileController> self(this);
    while (self && state().isLoading()) {
        co_await nextSignal(this, &ProfileController::settled);
    }
}

QStringList ProfileController::membershipOrgIds() const {
    QStringList ids;
    const auto orgs = _container->read(myOrgsProvider)->state();
    // While the membership list has no value the result is empty, just as for a user without
    // organisations.
    for (const OrgMembership &m : orgs.value.value_or(QList<OrgMembership>{})) {
        ids.append(m.orgId);
    }
    return ids;
}

namespace {

// Gives a write without a result the bool that keptAliveChange<bool> works with. An exception from
// the write passes through, so true means that it finished.
QCoro::Task<bool> runWrite(std::function<QCoro::Task<void>()> write) {
    auto writing = write();
    co_await std::move(writing);
    co_return true;
}

// After a saved change: evict the user's cached picture links when asked, let the member
// directories of the affected organisations and the profile read again.
QCoro::Task<void> afterChange(ProviderContainer *container, QStringList affected, bool evict,
                              std::optional<QString> evictOrgId, std::optional<QString> userId) {
    // With evictOrgId only the user's picture in that organisation is dropped. Without it, a user
    // in A and B loses three groups of entries: the profile picture, the member picture in A and
    // the one in B.
    if (evict && userId) {
        auto cache = container->read(avatarUrlCacheProvider);
        if (evictOrgId) {
            cache->evict(AvatarTarget::orgMember, *evictOrgId, *userId);
        } else {
            cache->evict(AvatarTarget::profile, *userId);
            for (const QString &orgId : affected) {
                cache->evict(AvatarTarget::orgMember, orgId, *userId);
            }
        }
    }
    for (const QString &orgId : affected) {
        container->invalidate(orgMembersProvider(orgId));
    }
    // Invalidate comes before read, so that the controller awaited here is the one that reads the
    // saved data. `next` also holds it alive during the wait.
    container->invalidate(profileControllerProvider);
    std::shared_ptr<ProfileController> next = container->read(profileControllerProvider);
    co_await next->loaded();
}

}  // namespace

QCoro::Task<void> ProfileController::change(std::function<QCoro::Task<void>()> write, QStringList affected, bool evict,
                                            std::optional<QString> evictOrgId) {
    // The follow-up invalidates the provider that made this controller, so it works on copies of
    // the container and user id and never captures `this`.
    ProviderContainer *container = _container;
    const std::optional<QString> userId = _userId;
    std::function<QCoro::Task<bool>()> run = [write] { return runWrite(write); };
    std::function<QCoro::Task<void>(bool)> followUp = [container, affected, evict, evictOrgId, userId](bool) {
        return afterChange(container, affected, evict, evictOrgId, userId);
    };
    co_await keptAliveChange<bool>(*this, run, followUp,
                                   QStringLiteral("profile: the change was saved, but not read again"));
}

QCoro::Task<void> ProfileController::saveName(QString name) {
    auto repo = _container->read(profileRepositoryProvider);
    const QString userId = _userId.value_or(QString());
    auto write = [repo, userId, name] { return repo->updateDisplayName(userId, name); };
    // A changed profile name affects the member directories of all the user's organisations.
    // Pictures stay as they are, so nothing is evicted.
    const QStringList affected = membershipOrgIds();
    co_await change(write, affected, false, std::nullopt);
}

QCoro::Task<void> ProfileController::saveOrgName(QString orgId, std::optional<QString> name) {
    auto repo = _container->read(profileRepositoryProvider);
    const QString userId = _userId.value_or(QString());
    auto write = [repo, orgId, userId, name] { return repo->setOrgDisplayName(orgId, userId, name); };
    // The name belongs to one organisation, so the other member directories keep what they have.
    const QStringList affected{orgId};
    co_await change(write, affected, false, std::nullopt);
}

namespace {
// The arguments are taken by value and so stay in the coroutine's frame for as long as the upload
// runs.
QCoro::Task<void> uploadOnly(std::shared_ptr<AvatarRepository> avatars, QByteArray bytes, QString type,
                             std::optional<QString> id, AvatarTarget target) {
    auto uploading = avatars->upload(bytes, type, id, target);
    co_await std::move(uploading);  // the key comes back with the profile read again
}
}  // namespace

QCoro::Task<void> ProfileController::uploadAvatar(QByteArray bytes, QString contentType, std::optional<QString> orgId) {
    // Checked before anything is sent; a picture of exactly kMaxAvatarBytes still passes. Being a
    // coroutine, it delivers the exception when the task is awaited.
    if (bytes.size() > kMaxAvatarBytes) {
        throw AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.profileAvatarTooLarge(2); }, false,
            QStringLiteral("too_large"));
    }
    auto avatars = _container->read(avatarRepositoryProvider);
    // orgId settles the target, the directories to refresh and the links to evict. With orgId A
    // these are orgMember, {A} and the user's entry in A; without it, profile, every membership,
    // and the profile entry plus one for each membership.
    const AvatarTarget target = orgId ? AvatarTarget::orgMember : AvatarTarget::profile;
    auto write = [avatars, bytes, contentType, orgId, target] {
        return uploadOnly(avatars, bytes, contentType, orgId, target);
    };
    const QStringList affected = orgId ? QStringList{*orgId} : membershipOrgIds();
    co_await change(write, affected, true, orgId);
}

QCoro::Task<void> ProfileController::removeAvatar(std::optional<QString> orgId) {
    auto avatars = _container->read(avatarRepositoryProvider);
    const AvatarTarget target = orgId ? AvatarTarget::orgMember : AvatarTarget::profile;
    auto write = [avatars, target, orgId] { return avatars->remove(target, orgId); };
    // Same scope rule as in uploadAvatar: one organisation when given, otherwise all memberships.
    const QStringList affected = orgId ? QStringList{*orgId} : membershipOrgIds();
    co_await change(write, affected, true, orgId);
}

// Without a user there is nothing to read, so the state starts as full and never loads. The base
// class looks at userId before the last initialiser moves it away.
PushPreviewController::PushPreviewController(std::shared_ptr<ProfileRepository> repo, std::optional<QString> userId)
    : Controller(userId ? AsyncValue<PushPreview>::loading() : AsyncValue<PushPreview>::data(PushPreview::full)),
      _repo(std::move(repo)),
      _userId(std::move(userId)) {
    // Single shot, because each failed read starts the timer again with its own delay.
    _retry.setSingleShot(true);
    connect(&_retry, &QTimer::timeout, this, &PushPreviewController::refresh);
}

QCoro::Task<void> PushPreviewController::load(QPointer<PushPreviewController> self) {
    if (!self || !self->_userId) {
        co_return;
    }
    auto repo = self->_repo;
    // Both counters are noted before the wait to recognise an outdated answer. If read 1 is still
    // out when refresh() starts read 2, _reads is 2 and answer 1 is dropped; a set() in between
    // raises _writes and has the same effect.
    const quint64 writes = self->_writes;
    const quint64 asked = ++self->_reads;
    std::optional<PushPreview> read;
    std::exception_ptr failure;
    try {
        auto reading = repo->fetchPushPreview(*self->_userId);
        read = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->mounted() || self->_writes != writes || self->_reads != asked) {
        co_return;
    }
    if (read) {
        self->_failures = 0;
        self->_retry.stop();
        // An unchanged value is not set again, so a refresh that brings nothing new leaves the
        // state untouched.
        if (self->state().value != read) {
            self->setState(AsyncValue<PushPreview>::data(*read));
        }
        co_return;
    }
    // A value read earlier stays what is known; without one, the failure is shown.
    if (!self->state().value) {
        self->setState(AsyncValue<PushPreview>::failure(failure));
    }
    // Only the first failure in a row is logged; a successful read resets the count, so a later
    // series is logged once more. The increment also feeds the delay below.
    if (self->_failures++ == 0) {
        logSafe(QStringLiteral("push: the preview setting is not readable; tried again"), failure);
    }
    // 5, 10, 20, 40 s, then each minute.
    const int step = std::min(self->_failures - 1, 4);
    // The first failure gives step 0 and 5 s, the fourth step 3 and 5 * 8 = 40 s. From the fifth
    // on, step stays at 4 and the wait at 60 s.
    self->_retry.start(step < 4 ? std::chrono::seconds(5) * (1 << step) : std::chrono::seconds(60));
}

// While loading, or after a failure with no earlier value, the answer is none; a controller
// without a user answers full.
PushPreview PushPreviewController::effective() const {
    return state().value.value_or(PushPreview::none);
}

void PushPreviewController::refresh() {
    if (!_userId) {
        return;
    }
    // Not awaited: load reports through the state, and a read still under way is outdated by the
    // new one.
    auto loading = load(QPointer<PushPreviewController>(this));
    Q_UNUSED(loading);
}

QCoro::Task<void> PushPreviewController::set(PushPreview value) {
    if (!_userId) {
        co_return;
    }
    QPointer<PushPreviewController> self(this);
    // Kept so that a failed write can put back what was shown before.
    const AsyncValue<PushPreview> before = state();
    // Raised before the write starts, so that a read already under way cannot replace the new
    // value with the old one.
    ++_writes;
    setState(AsyncValue<PushPreview>::data(value));
    auto repo = _repo;
    std::exception_ptr failure;
    try {
        auto writing = repo->setPushPreview(*_userId, value);
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self && self->mounted()) {
            self->setState(before);
        }
        // The caller learns of the failure even when the controller is gone and there is no state
        // left to restore.
        std::rethrow_exception(failure);
    }
}

const Provider<std::shared_ptr<ProfileController>> profileControllerProvider(
    QStringLiteral("profileControllerProvider"), [](Ref &ref) {
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        const std::optional<QString> current = ref.watch(currentOrgIdProvider);
        const auto orgs = ref.watch(myOrgsProvider)->state();
        QStringList orgIds;
        // The open organisation comes first and is skipped in the loop: with B open and
        // memberships A, B, C the order is B, A, C. It is included even while the membership list
        // has no value.
        if (current) {
            orgIds.append(*current);
        }
        for (const OrgMembership &m : orgs.value.value_or(QList<OrgMembership>{})) {
            if (m.orgId != current) {
                orgIds.append(m.orgId);
            }
        }
        auto controller = std::make_shared<ProfileController>(&ref.container(), userId, orgIds);
        QPointer<ProfileController> guard(controller.get());
        // Loading starts from the event loop, after this function has returned the controller.
        // With the controller as context, the timer does not fire once it is deleted.
        QTimer::singleShot(0, controller.get(), [guard] {
            auto loading = ProfileController::load(guard);
            Q_UNUSED(loading);
        });
        return controller;
    });

const Provider<std::shared_ptr<PushPreviewController>> pushPreviewProvider(
    QStringLiteral("pushPreviewProvider"), [](Ref &ref) {
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!userId) {
            return std::make_shared<PushPreviewController>(nullptr, std::nullopt);  // full, no request
        }
        auto controller = std::make_shared<PushPreviewController>(ref.watch(profileRepositoryProvider), userId);
        QPointer<PushPreviewController> guard(controller.get());
        // Chosen on another device: the user's settings row changes on the user's channel; a
        // channel joined again may have missed a change.
        controller->keep(ref.watch(userEventsProvider(*userId))->listen([guard](const FeedEvent &event) {
            const auto *change = std::get_if<FeedChange>(&event);
            const bool settings = change && change->change.table == QLatin1String("user_settings");
            // Changes to other tables are ignored. The guard is needed because the event may
            // arrive after the controller has been deleted.
            if (guard && (settings || std::holds_alternative<FeedReady>(event))) guard->refresh();
        }));
        // If a channel event has already started a read, this one outdates it, and the answer to
        // the latest read counts.
        QTimer::singleShot(0, controller.get(), [guard] {
            auto loading = PushPreviewController::load(guard);
            Q_UNUSED(loading);
        });
        return controller;
    });

}  // namespace vantery
