/*
 * Holds the home shell's decisions as functions without state: the sections and their badges, the
 * geometry of the account menu and top bar, the meaning of a path, and the outcome of an
 * organisation link. Sections are recognised by branch number and not by list position, so labels
 * and counts hold with or without the work section.
 */
#include "vantery/features/home/domain/shell_rules.h"

#include <QtCore/QUrl>
#include <algorithm>

#include "vantery/core/router/org_link.h"
#include "vantery/core/router/redirect.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

QString HomeSection::label(const AppLocalizations &l10n) const {
    switch (branch) {
        case kChannelsBranch:
            return l10n.homeNavChannels();
        case kDmsBranch:
            return l10n.homeNavDms();
        case kWorkBranch:
            return l10n.workHubNavWork();
        case kPagesBranch:
            return l10n.homeNavPages();
        // Schedule shares this case with any branch that has no label of its own, such as
        // kShellSettingsBranch.
        default:
            return l10n.homeNavSchedule();
    }
}

QList<HomeSection> homeSections(bool workVisible) {
    QList<HomeSection> all = {
        {QStringLiteral("channels"), LineDotGlyph::channels, kChannelsBranch},
        {QStringLiteral("dms"), LineDotGlyph::dms, kDmsBranch},
        {QStringLiteral("work"), LineDotGlyph::work, kWorkBranch},
        {QStringLiteral("pages"), LineDotGlyph::pages, kPagesBranch},
        {QStringLiteral("schedule"), LineDotGlyph::schedule, kScheduleBranch},
    };
    // Index 2 is the work entry, so this line depends on the order of the list above.
    if (!workVisible) all.removeAt(2);
    return all;
}

int BadgeCounts::of(const HomeSection &section) const {
    switch (section.branch) {
        case kChannelsBranch:
            return channels;
        case kDmsBranch:
            return dms;
        case kWorkBranch:
            return work;
        default:
            return 0;
    }
}

QString countBadgeText(int count, int cap) {
    return count > cap ? QString::number(cap) + QLatin1Char('+') : QString::number(count);
}

double oneLineNavScale(double textWidth, double available) {
    // Also keeps a zero width out of the division below.
    if (textWidth <= 0 || textWidth <= available) return 1.0;
    // The factor 0.98 leaves a little room: 120 in 100 gives about 0.817. Shrinking stops at 0.75,
    // so 200 in 100 remains too wide.
    return std::clamp(available / textWidth * 0.98, 0.75, 1.0);
}

AccountMenuPlacement accountMenuPlacement(const QRectF &anchor, double screenWidth, double screenHeight,
                                          double bottomInset, bool rightToLeft) {
    AccountMenuPlacement p;
    p.width = std::max(0.0, std::min(320.0, screenWidth - 16));
    p.top = anchor.bottom() + 4;
    const double anchorStart = rightToLeft ? screenWidth - anchor.right() : anchor.left();
    // An anchor at 900 on a screen 1000 wide would start the menu at 908; it is pulled back to 672
    // to leave 8 at the far end. The outer max makes the margin of 8 at the start win.
    p.start = std::max(8.0, std::min(anchorStart + 8, screenWidth - p.width - 8));
    // The floor of 120 holds even when less room is left under the anchor.
    p.maxHeight = std::clamp(screenHeight - p.top - bottomInset - 8, 120.0, 1200.0);
    return p;
}

bool isSectionPath(const QString &path) {
    static const char *const kSections[] = {"/conversations", "/dms", "/work", "/pages", "/schedule", "/settings"};
    for (const char *s : kSections) {
        const QString section = QString::fromLatin1(s);
        // The added slash makes the match end at a segment, so /workspace is not taken for /work.
        if (path == section || path.startsWith(section + QLatin1Char('/'))) return true;
    }
    return false;
}

std::optional<QString> conversationOfPath(const QString &location) {
    // QUrl::path drops the query: /dms/xyz?message=2 gives xyz. Segments after the second are
    // ignored.
    const QStringList segments = QUrl(location).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() < 2) return std::nullopt;
    if (segments[0] != QLatin1String("conversations") && segments[0] != QLatin1String("dms")) return std::nullopt;
    if (segments[1] == QLatin1String("browse") || segments[1] == QLatin1String("threads")) return std::nullopt;
    return segments[1];
}

TopBarSlots topBarSlots(double W, double H, double leadWidth, double endWidth, bool showSearch, bool rightToLeft,
                        bool isMacOS) {
    TopBarSlots slots;
    // l and r add up the width taken on the left and right. The lead goes first, since the end
    // slot and the search field are measured from what it leaves.
    double l = 0;
    double r = 0;
    if (!rightToLeft || isMacOS) {
        slots.lead = QRectF(0, 0, leadWidth, H);
        l = leadWidth;
    } else {
        slots.lead = QRectF(W - r - leadWidth, 0, leadWidth, H);
        r += leadWidth;
    }
    // The end slot shrinks, down to 0, before it would overlap the lead.
    const double end = std::min(endWidth, std::max(0.0, W - l - r));
    if (rightToLeft) {
        slots.end = QRectF(l, 0, end, H);
        l += end;
    } else {
        slots.end = QRectF(W - r - end, 0, end, H);
        r += end;
    }
    if (showSearch) {
        const double m = std::max(l, r);
        // A centred field must clear the wider side on both sides: W = 600 with 72 and 150 taken
        // leaves 600 - 324 = 276. At W = 400 that is 76, under 200, so the field fills the gap
        // between the slots instead, 154 wide.
        double w = W - 2 * (m + 12);
        double x = 0;
        if (w >= 200) {
            w = std::min(w, 560.0);
            x = (W - w) / 2;
        } else {
            w = std::clamp(W - l - r - 24, 0.0, 560.0);
            x = rightToLeft ? W - r - 12 - w : l + 12;
        }
        slots.search = QRectF(x, (H - 32) / 2, w, 32);
    }
    return slots;
}

OrgLinkOutcome orgLinkOutcome(const QSet<QString> &blockedOrgIds, const QList<OrgMembership> &memberships,
                              const std::optional<QString> &org, const std::optional<QString> &to) {
    const std::optional<QString> id = OrgLink::idOf(org);
    if (!id) return OrgLinkNotMember{};
    // Only the membership's id is lowered, so the match relies on idOf giving a lower-case id.
    const auto it = std::find_if(memberships.begin(), memberships.end(),
                                 [&](const OrgMembership &m) { return m.orgId.toLower() == *id; });
    if (it == memberships.end()) return OrgLinkNotMember{};
    // The set is asked for both spellings; the outcome carries the membership's own.
    if (blockedOrgIds.contains(it->orgId) || blockedOrgIds.contains(*id)) return OrgLinkLocked{it->orgId};
    QString target = QStringLiteral("/conversations");
    // The raw text is checked first, then the org is removed, then the bare path is tested. A
    // target that fails still switches the organisation and opens /conversations.
    if (to && isSafeInternalPath(*to)) {
        const QString stripped = OrgLink::withoutOrg(*to);
        if (OrgLink::appliesTo(QUrl(stripped).path())) target = stripped;
    }
    return OrgLinkSwitch{it->orgId, target};
}

}  // namespace vantery
