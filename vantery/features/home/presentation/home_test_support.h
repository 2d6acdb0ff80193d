/*
 * Gives tests an in-memory account and navigator to put behind the home shell. A test fills the
 * public fields with the answers it wants, and the overrides return them unchanged. Calls that
 * would act on the outside append to lists or raise a counter instead. The coroutines finish
 * without suspending, so their records are in place when the call returns.
 */
#pragma once

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include "vantery/features/home/application/shell_account.h"
#include "vantery/features/home/presentation/home_shell.h"

namespace vantery::test {

// A fixed account whose operations are recorded.
class FakeShellAccount final : public ShellAccount {
public:
    QString name = QStringLiteral("Ada Lovelace");
    QString id;
    QList<OrgMembership> memberships;
    std::optional<QString> current;
    QSet<QString> blocked;
    QHash<QString, OrgBadge> badges;
    QStringList wentTo;
    QList<std::pair<QString, std::optional<QString>>> switches;
    int signOuts = 0;
    bool loaded = true;

    QString displayName() const override { return name; }
    QString userId() const override { return id; }
    QList<OrgMembership> orgs() const override { return memberships; }
    bool orgsLoaded() const override { return loaded; }
    std::optional<QString> currentOrgId() const override { return current; }
    QSet<QString> twoFactorBlockedOrgIds() const override { return blocked; }
    // An id with no entry yields a default-constructed badge, so a test fills in just the ones it
    // checks.
    OrgBadge badge(const QString &orgId) const override { return badges.value(orgId); }
    // The id is not checked against `memberships`, so a test can switch to an organisation the
    // account does not list.
    QCoro::Task<void> switchTo(QString orgId, std::optional<QString> location) override {
        switches.append({orgId, location});
        current = orgId;
        co_return;
    }
    void go(const QString &location) override { wentTo.append(location); }
    QCoro::Task<void> signOut() override {
        ++signOuts;
        co_return;
    }
};

// Branches as the router would keep them; stale branches and org-place requests recorded.
class FakeNavigator final : public HomeShellNavigator {
public:
    int branch = 0;
    QSet<int> stale;
    QList<std::pair<int, bool>> goes;
    QList<std::optional<int>> orgPlaces;

    int currentBranch() const override { return branch; }
    // The new branch is set before the signal, so a listener that asks for the current branch gets
    // the new one. The signal goes out even when the branch stays the same.
    void goBranch(int b, bool initial) override {
        goes.append({b, initial});
        branch = b;
        Q_EMIT branchChanged();
    }
    bool isStale(int b) const override { return stale.contains(b); }
    void goToOrgPlace(std::optional<int> b) override { orgPlaces.append(b); }
    // Moves the branch without an entry in `goes`, as if something other than the shell had
    // navigated.
    void show(int b) {
        branch = b;
        Q_EMIT branchChanged();
    }
};

// The first `n` samples in fixed order: 0 gives an empty list, 2 the owner and the member, and
// anything above 3 still gives three.
inline QList<OrgMembership> sampleOrgs(int n) {
    const QList<OrgMembership> all = {
        {QStringLiteral("a1111111-1111-4111-8111-111111111111"), QStringLiteral("Northwind Labs"), OrgRole::owner},
        {QStringLiteral("b2222222-2222-4222-8222-222222222222"), QStringLiteral("Harbour Design"), OrgRole::member},
        {QStringLiteral("c3333333-3333-4333-8333-333333333333"), QStringLiteral("Field Notes Co"), OrgRole::guest},
    };
    return all.mid(0, n);
}

}  // namespace vantery::test
