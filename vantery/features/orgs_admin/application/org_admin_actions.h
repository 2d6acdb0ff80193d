#pragma once

// What the settings screens call to change an organisation: the call, then a refresh of
// whatever the change affects. Nothing changes on the device before the backend agrees.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs_admin/data/org_admin_repository.h"

namespace vantery {

class AppLocalizations;

enum class MemberAction { makeOwner, makeAdmin, makeMember, makeGuest, remove, restore };

// Every action in declaration order.
const QList<MemberAction> &allMemberActions();
// The role the action grants, none for remove and restore.
std::optional<OrgRole> memberActionRole(MemberAction action);
QString memberActionLabel(const AppLocalizations &texts, MemberAction action);
// "makeOwner", ... (used in control keys).
QString memberActionName(MemberAction action);

class OrgAdminActions {
public:
    static constexpr qint64 kMaxPictureBytes = 2'097'152;
    static constexpr int kMaxNameLength = 100;

    explicit OrgAdminActions(ProviderContainer *container) : _container(container) {}

    QCoro::Task<void> apply(QString orgId, MemberProfile member, MemberAction action);
    QCoro::Task<void> rename(QString orgId, QString name);
    QCoro::Task<void> setOrgAvatar(QString orgId, QByteArray bytes, QString contentType);
    QCoro::Task<void> removeOrgAvatar(QString orgId);
    QCoro::Task<void> setThemeColor(QString orgId, std::optional<QString> color);
    QCoro::Task<void> leave(QString orgId);

private:
    QCoro::Task<void> afterPicture(QString orgId);
    QCoro::Task<void> refreshOrgs();
    ProviderContainer *_container;
};

// The open invitations of one organisation, newest first.
class OrgInvitesController : public Controller<AsyncValue<QList<OrgInvite>>> {
    Q_OBJECT
public:
    OrgInvitesController(std::shared_ptr<OrgAdminRepository> repo, QString orgId)
        : _repo(std::move(repo)), _orgId(std::move(orgId)) {}

    // Loads again; an error keeps a list already shown.
    QCoro::Task<void> refresh();
    QCoro::Task<IssuedInvite> create(QString email, int hours, AppLanguage language, OrgRole role);
    QCoro::Task<IssuedInvite> resend(QString id, std::optional<AppLanguage> language);
    QCoro::Task<void> revoke(QString id);

    const QString &orgId() const { return _orgId; }
    static QCoro::Task<void> load(QPointer<OrgInvitesController> self);

private:
    QCoro::Task<IssuedInvite> change(std::function<QCoro::Task<IssuedInvite>()> call);
    void apply(AsyncValue<QList<OrgInvite>> outcome);

    std::shared_ptr<OrgAdminRepository> _repo;
    QString _orgId;
};

extern const Provider<std::shared_ptr<OrgAdminActions>> orgAdminActionsProvider;
extern const ProviderFamily<std::shared_ptr<OrgInvitesController>, QString> orgInvitesProvider;
// "Now" of the invitation list, replaceable in tests.
extern const Provider<NowFn> adminClockProvider;

}  // namespace vantery
