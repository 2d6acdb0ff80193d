#pragma once

// The member directory of an organisation: the stored copy at once, then the backend's;
// it follows the stored copy while the organisation is current and reloads when the
// organisation channel reports a change of org_members.

#include <QtCore/QHash>
#include <QtCore/QPointer>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/models/orgs/org_models.h"

namespace vantery {

class LocalOrgRepository;
template <class T>
class DatabaseFollower;

using MemberMap = QHash<QString, MemberProfile>;
// Keyed by user id; a later entry of the same user wins.
MemberMap memberMapOf(const QList<MemberProfile> &members);

class OrgMembersController : public Controller<AsyncValue<MemberMap>> {
    Q_OBJECT
public:
    OrgMembersController();
    ~OrgMembersController() override;

    // Reloads from the backend; a failure keeps a map already shown.
    QCoro::Task<void> reload();

    static void start(const std::shared_ptr<OrgMembersController> &self, Ref &ref,
                      std::shared_ptr<LocalOrgRepository> repo, QString orgId);

    // How many reloads were started (tests).
    int reloadCount() const { return _reloads; }

private:
    static QCoro::Task<void> load(QPointer<OrgMembersController> self);
    void setMap(MemberMap map) { setState(AsyncValue<MemberMap>::data(std::move(map))); }

    std::shared_ptr<LocalOrgRepository> _repo;
    QString _orgId;
    std::shared_ptr<DatabaseFollower<QList<MemberProfile>>> _follower;
    std::vector<ProviderSubscription> _subscriptions;
    int _reloads = 0;
};

extern const ProviderFamily<std::shared_ptr<OrgMembersController>, QString> orgMembersProvider;
// The signed-in user's own entry in the current organisation's directory, or none.
extern const Provider<std::optional<MemberProfile>> myMemberProfileProvider;

}  // namespace vantery
