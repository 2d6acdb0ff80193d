/*
 * Remembers, for each organisation and branch, the last reduced location and the one before it,
 * and which organisation each branch was last recorded for. record fills these maps, lastIn and
 * isStale read them, and forget takes one branch back by one place. A switch of organisation is a
 * separate one-shot mark, set from outside and consumed by orgChangedTo.
 */
#include "vantery/core/router/org_routes.h"

#include "vantery/core/router/location.h"

namespace vantery {

std::optional<int> homeBranchOf(const QString &location) {
    const QString path = Location::parse(location).path;
    const QString first = path.split(QLatin1Char('/'), Qt::SkipEmptyParts).value(0);
    // The index is the branch number, so the order has to match the roots in branchRoot and
    // kSettingsBranch, where settings is 3.
    static const char *names[] = {"conversations", "pages", "schedule", "settings", "work", "dms"};
    for (int i = 0; i < 6; ++i) {
        if (first == QLatin1String(names[i])) {
            return i;
        }
    }
    return std::nullopt;
}

QString branchRoot(int branch) {
    static const char *roots[] = {"/conversations", "/pages", "/schedule", "/settings", "/work", "/dms"};
    // A number out of range, such as -1 or 6, falls back to the conversations root.
    return branch >= 0 && branch < 6 ? QString::fromLatin1(roots[branch]) : QStringLiteral("/conversations");
}

QString OrgRoutes::reduce(const QString &location) {
    Location l = Location::parse(location);
    l.fragment.reset();
    // /pages/p1?edit=1&x=2#top becomes /pages/p1?x=2, so locations that differ only in these parts
    // count as one place in record and forget.
    for (const char *transient : {"message", "edit", "focus"}) {
        l = l.without(QString::fromLatin1(transient));
    }
    return l.toString();
}

void OrgRoutes::record(const std::optional<QString> &orgId, const QString &location) {
    const auto branch = homeBranchOf(location);
    if (!orgId || !branch) {
        return;
    }
    _branchOrg.insert(*branch, *orgId);
    const QString place = reduce(location);
    QHash<int, QString> &places = _places[*orgId];
    // Runs before the insert below, which replaces *was. Recording the same place twice leaves
    // _before alone, so it does not end up equal to the current place.
    if (const auto was = places.constFind(*branch); was != places.constEnd() && *was != place) {
        _before[*orgId].insert(*branch, *was);
    }
    places.insert(*branch, place);
    // Settings is remembered as a place, but lastIn without a branch keeps answering with the last
    // branch other than settings.
    if (*branch != kSettingsBranch) {
        _lastBranch.insert(*orgId, *branch);
    }
}

std::optional<QString> OrgRoutes::lastIn(const QString &orgId, std::optional<int> branch) const {
    int b = 0;
    if (branch) {
        b = *branch;
    } else {
        auto it = _lastBranch.constFind(orgId);
        if (it == _lastBranch.constEnd()) {
            return std::nullopt;
        }
        b = *it;
    }
    auto places = _places.constFind(orgId);
    if (places == _places.constEnd()) {
        return std::nullopt;
    }
    // forget may have removed the place although _lastBranch still names its branch.
    auto place = places->constFind(b);
    if (place == places->constEnd()) {
        return std::nullopt;
    }
    return *place;
}

void OrgRoutes::forget(const std::optional<QString> &orgId, const QString &location) {
    const auto branch = homeBranchOf(location);
    if (!orgId || !branch) return;
    QHash<int, QString> &places = _places[*orgId];
    // A branch that has moved on since then keeps its newer place.
    if (places.value(*branch) != reduce(location)) return;
    // take removes the entry, so there is a single step back: after A, B and forget(B) the place
    // is A, and forget(A) then leaves none.
    const QString before = _before[*orgId].take(*branch);
    if (before.isEmpty()) {
        places.remove(*branch);
    } else {
        places.insert(*branch, before);
    }
}

bool OrgRoutes::isStale(int branch, const std::optional<QString> &orgId) const {
    if (!orgId) {
        return false;
    }
    auto it = _branchOrg.constFind(branch);
    return it != _branchOrg.constEnd() && *it != *orgId;
}

bool OrgRoutes::orgChangedTo(const QString &orgId) {
    // Compared before the reset. The mark is dropped even for another id, so a second call gives
    // false.
    const bool was = _switchingTo && *_switchingTo == orgId;
    _switchingTo.reset();
    return was;
}

std::optional<QString> OrgRoutes::branchOrg(int branch) const {
    auto it = _branchOrg.constFind(branch);
    if (it == _branchOrg.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void OrgRoutes::clear() {
    _places.clear();
    _before.clear();
    _lastBranch.clear();
    _branchOrg.clear();
    _switchingTo.reset();
}

}  // namespace vantery
