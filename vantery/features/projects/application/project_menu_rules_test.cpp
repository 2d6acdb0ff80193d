/*
 * Checks the two permission rules against tables of cases and the joined names against their
 * English texts.
 */
#include "vantery/features/projects/application/project_menu_rules.h"

#include <gtest/gtest.h>

#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

TEST(ProjectMenuRules, TurnOnAndRestore) {
    using R = OrgRole;
    struct On {
        bool orgWide;
        std::optional<R> role;
        bool allowed;
    };
    // A missing role and a guest are refused even outside org-wide channels; the member rows show
    // that channel scope matters to members, while owners and admins pass in org-wide ones.
    const On on[] = {{false, std::nullopt, false}, {false, R::guest, false}, {true, R::guest, false},
                     {false, R::member, true},     {true, R::member, false}, {true, R::owner, true},
                     {true, R::admin, true},       {false, R::admin, true}};
    for (const On &c : on) EXPECT_EQ(canTurnOnProject(c.orgWide, c.role), c.allowed);
    struct Restore {
        bool someoneElse;
        bool projectAdmin;
        bool orgWide;
        std::optional<R> role;
        bool allowed;
    };
    // The rows with someoneElse set separate those who may always restore from the member who must
    // leave it to others. The last row shows that a project admin passes even as a guest.
    const Restore restore[] = {
        {true, false, true, R::owner, true},    {true, false, true, R::admin, true},
        {true, true, true, R::member, true},    {true, false, false, R::member, false},
        {false, false, false, R::member, true}, {false, false, true, R::member, false},
        {false, false, false, R::guest, false}, {false, true, false, R::guest, true},
    };
    for (const Restore &c : restore)
        EXPECT_EQ(canRestoreProject(c.someoneElse, c.projectAdmin, c.orgWide, c.role), c.allowed);
}

TEST(ProjectMenuRules, NamesJoined) {
    const AppLocalizations l(QStringLiteral("en"));
    EXPECT_EQ(joinNames(l, {}), "None");
    EXPECT_EQ(joinNames(l, {"a"}), "a");
    EXPECT_EQ(joinNames(l, {"a", "b"}), "a and b");
    // Four names take the loop in joinNames through two rounds, which two names would not reach.
    EXPECT_EQ(joinNames(l, {"a", "b", "c", "d"}), "a, b, c and d");
}

}  // namespace vantery::projects
