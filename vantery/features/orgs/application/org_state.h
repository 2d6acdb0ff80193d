#pragma once

// The signed-in user's organisations, the remembered choice among them and the current
// organisation every organisation-keyed service works on, with its theme colour.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtGui/QRgb>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/models/orgs/org_models.h"

namespace vantery {

class LocalOrgRepository;
template <class T>
class DatabaseFollower;

// The organisation list: the stored copy at once, then the backend's; reloads when the
// user's memberships change on the user channel. A failed reload never replaces a list.
class MyOrgsController : public Controller<AsyncValue<QList<OrgMembership>>> {
    Q_OBJECT
public:
    MyOrgsController();
    ~MyOrgsController() override;

    // Reloads from the backend; completes when the newest reload has finished.
    QCoro::Task<void> refresh();

    // Fixed states for screens' tests without a backend; a load in flight is dropped.
    void setLoading() { setFixed(AsyncValue<QList<OrgMembership>>::loading()); }
    void setOrgs(QList<OrgMembership> orgs) { setFixed(AsyncValue<QList<OrgMembership>>::data(std::move(orgs))); }
    void setFailed(std::exception_ptr e) { setFixed(AsyncValue<QList<OrgMembership>>::failure(std::move(e))); }

    // Starts following user `userId`'s organisations (the provider's build).
    static void start(const std::shared_ptr<MyOrgsController> &self, Ref &ref, std::shared_ptr<LocalOrgRepository> repo,
                      QString userId);

Q_SIGNALS:
    void reloadSettled();

private:
    void setFixed(AsyncValue<QList<OrgMembership>> state);
    // An equal list is not announced again.
    void setList(QList<OrgMembership> orgs);
    void apply(AsyncValue<QList<OrgMembership>> next);
    static QCoro::Task<void> load(QPointer<MyOrgsController> self, int epoch);
    static QCoro::Task<void> onMembershipChange(QPointer<MyOrgsController> self, DbChange change);
    bool live(int epoch) const { return mounted() && epoch == _epoch; }

    std::shared_ptr<LocalOrgRepository> _repo;
    QString _userId;
    std::shared_ptr<DatabaseFollower<QList<OrgMembership>>> _follower;
    ProviderSubscription _events;
    // Lets go of what a full disk kept of an organisation the service says the user left.
    std::function<void(const QString &orgId)> _orgGone;
    int _epoch = 0;
    int _reloadGeneration = 0;
    int _settledGeneration = 0;
};

// The remembered organisation of the signed-in user (preferences "selected_org." + user id).
class SelectedOrgController : public Controller<std::optional<QString>> {
    Q_OBJECT
public:
    using StoreFn = std::function<QCoro::Task<void>(QString orgId)>;
    // Runs as the shown organisation is about to change, while its screens still stand: the
    // keeps of every exit start there and then (each reads its text at once), whoever switches.
    using LeavingFn = std::function<void(QString fromOrgId)>;
    explicit SelectedOrgController(StoreFn store = {}, std::optional<QString> initial = std::nullopt,
                                   LeavingFn leaving = {})
        : Controller(std::move(initial)), _store(std::move(store)), _leaving(std::move(leaving)) {}
    // Takes effect at once; completes when stored.
    QCoro::Task<void> select(QString orgId);
    static QString keyFor(const QString &userId);

private:
    StoreFn _store;
    LeavingFn _leaving;
};

// The stored theme colour of an organisation row.
struct OrgThemeColorRow {
    std::optional<QString> color;
    bool operator==(const OrgThemeColorRow &) const = default;
};
// Loading, or the row (none when the organisation row does not exist).
class OrgThemeColorRowController : public Controller<AsyncValue<std::optional<OrgThemeColorRow>>> {
    Q_OBJECT
public:
    void set(std::optional<OrgThemeColorRow> row);
};

extern const Provider<std::shared_ptr<MyOrgsController>> myOrgsProvider;
extern const Provider<std::shared_ptr<SelectedOrgController>> selectedOrgIdProvider;
// The organisation in use: none without organisations, during a second-factor sign-in, or
// when every organisation is locked by a two-factor requirement; else the remembered one
// when listed and not locked, else the first of the list. The fallback is not remembered.
extern const Provider<std::optional<OrgMembership>> currentOrgProvider;
extern const Provider<std::optional<QString>> currentOrgIdProvider;
extern const ProviderFamily<std::shared_ptr<OrgThemeColorRowController>, QString> orgThemeColorRowProvider;
// The current organisation's colour, normalised: the organisation row's once read, else the
// membership's.
extern const Provider<std::optional<QString>> orgThemeColorProvider;
extern const Provider<QRgb> orgThemeSeedProvider;

// The choice of the current organisation (pure).
std::optional<OrgMembership> currentOrgOf(const QList<OrgMembership> &orgs, const std::optional<QString> &selected,
                                          bool secondFactorPending, const QSet<QString> &blocked);

}  // namespace vantery
