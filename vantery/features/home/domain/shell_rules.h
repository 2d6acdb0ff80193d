#pragma once

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>
#include <variant>

#include "vantery/core/theme/line_dot_glyph.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

class AppLocalizations;

// The home shell's branches: the router's numbering.
enum HomeBranch {
    kChannelsBranch = 0,
    kPagesBranch = 1,
    kScheduleBranch = 2,
    kShellSettingsBranch = 3,
    kWorkBranch = 4,
    kDmsBranch = 5
};

struct HomeSection {
    QString id;
    LineDotGlyph glyph;
    int branch;
    QString label(const AppLocalizations &l10n) const;
};

// The sections in display order; "work" only while the work branch is visible.
QList<HomeSection> homeSections(bool workVisible);

struct BadgeCounts {
    int channels = 0;
    int dms = 0;
    int work = 0;
    bool operator==(const BadgeCounts &) const = default;
    int of(const HomeSection &section) const;
};

// A count badge's text: the number, or `cap` followed by "+" above it.
QString countBadgeText(int count, int cap = 999);

// The font scale that keeps a bottom-bar label on one line.
double oneLineNavScale(double textWidth, double available);

// Where the account menu opens (global coordinates, the menu placed by its start edge).
struct AccountMenuPlacement {
    double width;
    double top;
    double start;  // from the left edge in left-to-right text, from the right edge otherwise
    double maxHeight;
};
AccountMenuPlacement accountMenuPlacement(const QRectF &anchor, double screenWidth, double screenHeight,
                                          double bottomInset, bool rightToLeft);

// The path is one of the home sections or below one.
bool isSectionPath(const QString &path);
// The conversation a location shows, or none.
std::optional<QString> conversationOfPath(const QString &location);

// The top bar's slots for a bar of width `barWidth`: the lead box, the end slot and the
// search field (none without search).
struct TopBarSlots {
    QRectF lead;
    QRectF end;
    std::optional<QRectF> search;
};
TopBarSlots topBarSlots(double barWidth, double barHeight, double leadWidth, double endWidth, bool showSearch,
                        bool rightToLeft, bool isMacOS = true);

// What opening an organisation link does.
struct OrgLinkSwitch {
    QString orgId;
    QString target;
    bool operator==(const OrgLinkSwitch &) const = default;
};
struct OrgLinkLocked {
    QString orgId;
    bool operator==(const OrgLinkLocked &) const = default;
};
struct OrgLinkNotMember {
    bool operator==(const OrgLinkNotMember &) const = default;
};
using OrgLinkOutcome = std::variant<OrgLinkSwitch, OrgLinkLocked, OrgLinkNotMember>;

OrgLinkOutcome orgLinkOutcome(const QSet<QString> &blockedOrgIds, const QList<OrgMembership> &memberships,
                              const std::optional<QString> &org, const std::optional<QString> &to);

}  // namespace vantery
