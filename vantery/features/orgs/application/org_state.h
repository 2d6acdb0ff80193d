#pragma once

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QCoroTask>

#include <memory>
#include <optional>

namespace vantery {

// A member's role in an organisation; any other role text reads as guest.
enum class OrgRole { owner, admin, member, guest };
OrgRole orgRoleFromText(const QString &text);

// One of the user's organisations.
struct OrgMembership {
    QString orgId;
    QString name;
    OrgRole role = OrgRole::member;
    bool operator==(const OrgMembership &) const = default;
};

// The signed-in user's organisations as they load.
class MyOrgsController : public Controller<AsyncValue<QList<OrgMembership>>> {
    Q_OBJECT
public:
    void setLoading() { setState(AsyncValue<QList<OrgMembership>>::loading()); }
    void setOrgs(QList<OrgMembership> orgs) { setState(AsyncValue<QList<OrgMembership>>::data(std::move(orgs))); }
    void setFailed(std::exception_ptr e) { setState(AsyncValue<QList<OrgMembership>>::failure(std::move(e))); }
};

// The selected organisation, stored per user under "selected_org." + user id.
class SelectedOrgController : public Controller<std::optional<QString>> {
    Q_OBJECT
public:
    using StoreFn = std::function<QCoro::Task<void>(QString orgId)>;
    explicit SelectedOrgController(StoreFn store = {}) : _store(std::move(store)) {}
    // Takes effect at once; completes when stored.
    QCoro::Task<void> select(QString orgId);

private:
    StoreFn _store;
};

extern const Provider<std::shared_ptr<MyOrgsController>> myOrgsProvider;
extern const Provider<std::shared_ptr<SelectedOrgController>> selectedOrgIdProvider;
// The organisation the app shows: the selected one when the user belongs to it, else the
// first membership; none without memberships.
extern const Provider<std::optional<QString>> currentOrgIdProvider;
extern const Provider<std::optional<OrgMembership>> currentOrgProvider;

}  // namespace vantery
