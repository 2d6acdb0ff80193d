/*
 * Carries out changes to an organisation, its members and its invitations, each as a backend call
 * followed by a refresh of the state it affects. Input is checked before the repository is read,
 * so a refused name, picture or colour sends nothing. The tasks outlive their callers: each copies
 * what it needs into its own frame and looks at a guarded pointer again after a wait.
 * OrgAdminActions refreshes controllers it reads from the container, while OrgInvitesController
 * holds its own list and loads it again after a change.
 */
#include "vantery/features/orgs_admin/application/org_admin_actions.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/kept_alive_change.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/profiles/data/avatar_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// Built on the first call and kept for the life of the program, so the reference stays valid for
// callers.
const QList<MemberAction> &allMemberActions() {
    static const QList<MemberAction> all{MemberAction::makeOwner, MemberAction::makeAdmin, MemberAction::makeMember,
                                         MemberAction::makeGuest, MemberAction::remove,    MemberAction::restore};
    return all;
}

// apply() takes an empty result to mean a change of status instead of role. A new action without a
// role would therefore go to setActive(), and with false unless it is restore.
std::optional<OrgRole> memberActionRole(MemberAction action) {
    switch (action) {
        case MemberAction::makeOwner:
            return OrgRole::owner;
        case MemberAction::makeAdmin:
            return OrgRole::admin;
        case MemberAction::makeMember:
            return OrgRole::member;
        case MemberAction::makeGuest:
            return OrgRole::guest;
        case MemberAction::remove:
        case MemberAction::restore:
            break;
    }
    return std::nullopt;
}

// None of these switches has a default, so a compiler that warns about unhandled enum values
// points to each place a new action is missing. The return after the switch covers a value outside
// the enum.
QString memberActionLabel(const AppLocalizations &texts, MemberAction action) {
    switch (action) {
        case MemberAction::makeOwner:
            return texts.adminMemberActionMakeOwner();
        case MemberAction::makeAdmin:
            return texts.adminMemberActionMakeAdmin();
        case MemberAction::makeMember:
            return texts.adminMemberActionMakeMember();
        case MemberAction::makeGuest:
            return texts.adminMemberActionMakeGuest();
        case MemberAction::remove:
            return texts.adminMemberActionRemove();
        case MemberAction::restore:
            return texts.adminMemberActionRestore();
    }
    return {};
}

QString memberActionName(MemberAction action) {
    switch (action) {
        case MemberAction::makeOwner:
            return QStringLiteral("makeOwner");
        case MemberAction::makeAdmin:
            return QStringLiteral("makeAdmin");
        case MemberAction::makeMember:
            return QStringLiteral("makeMember");
        case MemberAction::makeGuest:
            return QStringLiteral("makeGuest");
        case MemberAction::remove:
            return QStringLiteral("remove");
        case MemberAction::restore:
            return QStringLiteral("restore");
    }
    return {};
}

namespace {
// The actions are often temporaries and the container goes with a quit: after a wait they read
// nothing of themselves, and the container only once they know it lives.
QCoro::Task<void> refreshOrgsOf(QPointer<ProviderContainer> container) {
    if (!container) co_return;
    // The shared pointer keeps the controller alive through the wait, even if the container goes
    // meanwhile.
    std::shared_ptr<MyOrgsController> orgs = container->read(myOrgsProvider);
    co_await orgs->refresh();
}

QCoro::Task<void> afterPictureOf(QPointer<ProviderContainer> container, QString orgId) {
    if (!container) co_return;
    // Evicted before the refresh, so whatever the refresh redraws does not find the old picture's
    // address in the cache.
    container->read(avatarUrlCacheProvider)->evict(AvatarTarget::org, orgId);
    co_await refreshOrgsOf(container);
}
}  // namespace

QCoro::Task<void> OrgAdminActions::refreshOrgs() { return refreshOrgsOf(_container); }

QCoro::Task<void> OrgAdminActions::apply(QString orgId, MemberProfile member, MemberAction action) {
    // Taken before the first wait, because afterwards this object may be gone and _container could
    // not be read.
    QPointer<ProviderContainer> container(_container);
    std::shared_ptr<OrgAdminRepository> repo = container->read(orgAdminRepositoryProvider);
    if (const std::optional<OrgRole> role = memberActionRole(action)) {
        co_await repo->setRole(orgId, member.userId, *role);
    } else {
        // remove passes false and restore passes true. Both change the status of the same
        // membership row, so the member's role is left as it was.
        co_await repo->setActive(orgId, member.userId, action == MemberAction::restore);
    }
    // The backend has already accepted the change here. With the container gone there is no list
    // left to reload, so the task ends without an error.
    if (!container) co_return;
    std::shared_ptr<OrgMembersController> members = container->read(orgMembersProvider(orgId));
    co_await members->reload();
}

QCoro::Task<void> OrgAdminActions::rename(QString orgId, QString name) {
    const QString trimmed = name.trimmed();
    // The limit applies after trimming and counts UTF-16 units: 100 pass, 101 are refused, and a
    // name of blanks alone counts as empty. As this is a coroutine, the error is kept in the task
    // and reaches the caller when it is awaited.
    if (trimmed.isEmpty() || trimmed.size() > kMaxNameLength) {
        throw orgNameInvalidError();
    }
    QPointer<ProviderContainer> container(_container);
    std::shared_ptr<OrgAdminRepository> repo = container->read(orgAdminRepositoryProvider);
    co_await repo->renameOrg(orgId, trimmed);
    co_await refreshOrgsOf(container);
}

QCoro::Task<void> OrgAdminActions::setOrgAvatar(QString orgId, QByteArray bytes, QString contentType) {
    // The limit is 2 × 1024 × 1024 bytes: a picture of exactly 2,097,152 bytes goes up, one byte
    // more is refused before any upload.
    if (bytes.size() > kMaxPictureBytes) {
        throw orgPictureTooLargeError();
    }
    QPointer<ProviderContainer> container(_container);
    std::shared_ptr<AvatarRepository> avatars = container->read(avatarRepositoryProvider);
    co_await avatars->upload(bytes, contentType, orgId, AvatarTarget::org);
    co_await afterPictureOf(container, orgId);
}

QCoro::Task<void> OrgAdminActions::removeOrgAvatar(QString orgId) {
    QPointer<ProviderContainer> container(_container);
    std::shared_ptr<AvatarRepository> avatars = container->read(avatarRepositoryProvider);
    co_await avatars->remove(AvatarTarget::org, orgId);
    co_await afterPictureOf(container, orgId);
}

QCoro::Task<void> OrgAdminActions::afterPicture(QString orgId) { return afterPictureOf(_container, orgId); }

QCoro::Task<void> OrgAdminActions::setThemeColor(QString orgId, std::optional<QString> color) {
    // Stays empty when no colour is given, which clears the organisation's colour in the backend.
    // A colour that was given but cannot be normalised must not end up the same way, so it throws.
    std::optional<QString> normalized;
    if (color) {
        normalized = normalizeThemeColor(color);
        if (!normalized) {
            throw themeColorInvalidError();
        }
    }
    QPointer<ProviderContainer> container(_container);
    std::shared_ptr<OrgAdminRepository> repo = container->read(orgAdminRepositoryProvider);
    const QJsonObject row = co_await repo->setThemeColor(orgId, normalized);
    if (!container) co_return;
    // The backend already holds the new colour, so a failed local write is logged rather than
    // thrown, and the refresh below still runs.
    std::exception_ptr localFailure;
    try {
        std::shared_ptr<local_db::OrgDatabase> db = container->read(local_db::orgDbProvider(orgId));
        // The row is the backend's own answer, with id, theme_color and updated_at, not the value
        // that was asked for.
        QList<local_db::ServerRow> rows{row};
        co_await local_db::upsertRows(*db, QStringLiteral("orgs"), rows, QDateTime::currentDateTimeUtc());
    } catch (...) {
        localFailure = std::current_exception();
    }
    if (localFailure) {
        logSafe(QStringLiteral("admin: the theme colour was not stored on this device"), localFailure);
    }
    co_await refreshOrgsOf(container);
}

QCoro::Task<void> OrgAdminActions::leave(QString orgId) {
    QPointer<ProviderContainer> container(_container);
    std::shared_ptr<OrgAdminRepository> repo = container->read(orgAdminRepositoryProvider);
    // A failure throws here, so the writes kept for the organisation are let go of only once the
    // backend has accepted the leave.
    co_await repo->leaveOrg(orgId);
    if (!container) co_return;
    // Left: what a full disk kept of the organisation can never be sent. The leave window
    // counted it, so the wipe that follows has nothing left to tell of.
    if (const std::optional<QString> user = container->read(local_db::localDataUserIdProvider)) {
        if (const auto kept = container->read(local_db::diskFullWritesProvider)) kept->letGoOf(*user, orgId, true);
    }
    co_await refreshOrgsOf(container);
}

void OrgInvitesController::apply(AsyncValue<QList<OrgInvite>> outcome) {
    // A failed first load has no list to fall back on, so its error is shown. A later failure
    // leaves the state untouched, and the caller of refresh() is not told of it.
    if (outcome.hasError() && state().value) {
        return;
    }
    setState(std::move(outcome));
}

QCoro::Task<void> OrgInvitesController::load(QPointer<OrgInvitesController> self) {
    if (!self) {
        co_return;
    }
    // Copied into the frame because self may be destroyed during the fetch; the repository and the
    // id must last until it ends.
    std::shared_ptr<OrgAdminRepository> repo = self->_repo;
    const QString orgId = self->_orgId;
    AsyncValue<QList<OrgInvite>> outcome;
    try {
        QList<OrgInvite> list = co_await repo->fetchOpenInvites(orgId);
        outcome = AsyncValue<QList<OrgInvite>>::data(std::move(list));
    } catch (...) {
        outcome = AsyncValue<QList<OrgInvite>>::failure(std::current_exception());
    }
    // Both checks are needed: the controller may have been deleted during the wait, or still exist
    // but no longer be mounted, when its state must not be set.
    if (self && self->mounted()) {
        self->apply(std::move(outcome));
    }
}

QCoro::Task<void> OrgInvitesController::refresh() { return load(QPointer<OrgInvitesController>(this)); }

namespace {

QCoro::Task<void> refreshAfter(QPointer<OrgInvitesController> self) {
    if (self) {
        co_await self->refresh();
    }
}

}  // namespace

// Takes a function and not a task, because a QCoro task starts running as soon as it is created.
// Passed as a function, the request is still unsent when keptAliveChange receives it.
QCoro::Task<IssuedInvite> OrgInvitesController::change(std::function<QCoro::Task<IssuedInvite>()> call) {
    QPointer<OrgInvitesController> self(this);
    // Holds the controller weakly, so the reload after a change is skipped if the controller has
    // gone. The issued invite is not used, as the whole list is read again.
    std::function<QCoro::Task<void>(IssuedInvite)> followUp = [self](IssuedInvite) { return refreshAfter(self); };
    return keptAliveChange<IssuedInvite>(*this, std::move(call), std::move(followUp),
                                         QStringLiteral("admin: the invites could not be read again"));
}

namespace {

// Revoking returns no invite, so the id is wrapped with an empty email to fit the one result type
// change() handles. revoke() drops it again.
QCoro::Task<IssuedInvite> revokeAsIssued(std::shared_ptr<OrgAdminRepository> repo, QString id) {
    co_await repo->revokeInvite(id);
    co_return IssuedInvite{id, {}};
}

}  // namespace

QCoro::Task<IssuedInvite> OrgInvitesController::create(QString email, int hours, AppLanguage language, OrgRole role) {
    std::shared_ptr<OrgAdminRepository> repo = _repo;
    const QString orgId = _orgId;
    // The lambda copies the repository and the arguments and leaves this out, so the request does
    // not depend on the controller still being there.
    return change([repo, orgId, email, hours, language, role] {
        return repo->createInvite(orgId, email, hours, language, role);
    });
}

QCoro::Task<IssuedInvite> OrgInvitesController::resend(QString id, std::optional<AppLanguage> language) {
    std::shared_ptr<OrgAdminRepository> repo = _repo;
    return change([repo, id, language] { return repo->resendInvite(id, language); });
}

QCoro::Task<void> OrgInvitesController::revoke(QString id) {
    std::shared_ptr<OrgAdminRepository> repo = _repo;
    auto running = change([repo, id] { return revokeAsIssued(repo, id); });
    co_await std::move(running);
}

const Provider<std::shared_ptr<OrgAdminActions>> orgAdminActionsProvider(QStringLiteral("orgAdminActionsProvider"),
                                                                         [](Ref &ref) {
                                                                             return std::make_shared<OrgAdminActions>(
                                                                                 &ref.container());
                                                                         });

const ProviderFamily<std::shared_ptr<OrgInvitesController>, QString> orgInvitesProvider(
    QStringLiteral("orgInvitesProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<OrgInvitesController>(ref.watch(orgAdminRepositoryProvider), orgId);
        // Waits for the event loop, so the provider has returned the controller before the first
        // load sets any state. With the controller as context, Qt drops the call if it is
        // destroyed first. The returned task is discarded and the coroutine runs on by itself,
        // which is why load() takes a guarded pointer.
        QTimer::singleShot(0, controller.get(), [self = QPointer<OrgInvitesController>(controller.get())] {
            OrgInvitesController::load(self);
        });
        return controller;
    });

// Gives a function rather than a time, so each call reads the clock afresh.
const Provider<NowFn> adminClockProvider(QStringLiteral("adminClockProvider"),
                                         [](Ref &) -> NowFn { return [] { return QDateTime::currentDateTime(); }; });

}  // namespace vantery
