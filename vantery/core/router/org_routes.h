#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>

namespace vantery {

// The home-shell branch of a location, by its first path segment.
std::optional<int> homeBranchOf(const QString &location);
// The root location of a branch.
QString branchRoot(int branch);
inline constexpr int kSettingsBranch = 3;

// The last location of each organisation in each branch, kept in memory only.
class OrgRoutes {
public:
    void record(const std::optional<QString> &orgId, const QString &location);
    std::optional<QString> lastIn(const QString &orgId, std::optional<int> branch = std::nullopt) const;
    // `location` handed on to another place at once (a link that opened its item elsewhere): when
    // it is its branch's last place, the branch's place before it is the last again (or none).
    void forget(const std::optional<QString> &orgId, const QString &location);
    bool isStale(int branch, const std::optional<QString> &orgId) const;
    // Whether a switch to `orgId` is in progress; always ends it.
    bool orgChangedTo(const QString &orgId);
    void setSwitchingTo(std::optional<QString> orgId) { _switchingTo = std::move(orgId); }
    void clear();

    std::optional<QString> branchOrg(int branch) const;

    // A remembered location: the path and the query without "message", "edit" and
    // "focus"; no fragment.
    static QString reduce(const QString &location);

private:
    QHash<QString, QHash<int, QString>> _places;
    QHash<QString, QHash<int, QString>> _before;  // each branch's place before its last
    QHash<QString, int> _lastBranch;
    QHash<int, QString> _branchOrg;
    std::optional<QString> _switchingTo;
};

}  // namespace vantery
