/*
 * Checks the English words that the naming functions give for user names, built-in keys, fallbacks
 * and group titles. The expected strings are the real localized texts, so rewording one of those
 * in the English localization also means changing it here.
 */
#include "vantery/features/work/domain/work_names.h"

#include <gtest/gtest.h>

#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {
namespace {

// The same status is changed step by step, so each check builds on the values set before it.
TEST(WorkNames, UserNamesWinThenBuiltInsThenFallbacks) {
    const AppLocalizations l(QStringLiteral("en"));
    WorkflowStatus status;
    status.name = QStringLiteral("  Shipping  ");
    EXPECT_EQ(workStatusName(l, status), QStringLiteral("Shipping"));
    // A blank name counts as none, which lets the system key decide.
    status.name = QStringLiteral(" ");
    status.systemKey = QStringLiteral("in_review");
    EXPECT_EQ(workStatusName(l, status), QStringLiteral("In review"));
    // The name is still blank and this key is in no table, so only the category is left.
    status.systemKey = QStringLiteral("unknown");
    status.category = WorkStatusCategory::canceled;
    EXPECT_EQ(workStatusName(l, status), QStringLiteral("Cancelled"));
    EXPECT_EQ(workTypeName(l, WorkItemType{}), QStringLiteral("Type"));
    EXPECT_EQ(workPriorityName(l, WorkPriority::none), QStringLiteral("No priority"));

    // 3 is the number stored for M; 4 lies between M (3) and L (5) and is shown as points.
    EXPECT_EQ(workEstimateText(l, 3.0, EstimateScale::tshirt), QStringLiteral("M"));
    EXPECT_EQ(workEstimateText(l, 4.0, EstimateScale::tshirt), QStringLiteral("4 pts"));
    EXPECT_EQ(workEstimateText(l, 1.0, EstimateScale::points), QStringLiteral("1 pt"));
    EXPECT_FALSE(workEstimateText(l, 4.0, EstimateScale::none));
    EXPECT_EQ(workTshirtSizeName(l, QStringLiteral("XXL")), QStringLiteral("XXL"));
    EXPECT_EQ(workColumnName(l, QStringLiteral("cf:x"), ProjectConfig{}), QStringLiteral("cf:x"));
    EXPECT_EQ(workSortFieldName(l, QStringLiteral("created_at"), std::nullopt), QStringLiteral("Created"));
    // "due_date" has a label for columns and sorting only, so grouping returns the key.
    EXPECT_EQ(workGroupByName(l, QStringLiteral("due_date"), std::nullopt), QStringLiteral("due_date"));
}

TEST(WorkNames, GroupTitles) {
    const AppLocalizations l(QStringLiteral("en"));
    QHash<QString, MemberProfile> members;
    members.insert(QStringLiteral("u1"), MemberProfile{{}, QStringLiteral("u1"), OrgRole::member, true, "Ada"});
    const QList<Sprint> sprints{Sprint{.id = QStringLiteral("s1"), .number = 1, .name = QStringLiteral("Sprint 1")}};
    ProjectConfig config;
    // A member field is not a select, so its group's text goes through the person lookup.
    CustomFieldDef member;
    member.id = QStringLiteral("m");
    member.kind = CustomFieldKind::member;
    config.fields = {member};
    struct Case {
        QString by;
        WorkGroupValue value;
        QString expected;
    };
    // std::monostate stands for a group without a value, as opposed to an id that nothing matches:
    // "gone" gives "None", no value gives "No sprint".
    const std::vector<Case> cases = {
        {"sprint", QStringLiteral("gone"), "None"},
        {"sprint", std::monostate{}, "No sprint"},
        {"sprint", QStringLiteral("s1"), "Sprint 1"},
        {"assignee", std::monostate{}, "Unassigned"},
        {"assignee", QStringLiteral("u1"), "Ada"},
        {"assignee", QStringLiteral("u9"), "Someone"},
        {"cf:m", kDeletedUserId, "Deleted user"},
        {"fix_release", std::monostate{}, "No fix version"},
        {"priority", WorkPriority::urgent, "Urgent"},
        {"", std::monostate{}, ""},
    };
    for (const Case &c : cases) {
        const WorkItemGroup group{c.by, c.value, std::nullopt, {}, {}};
        // The grouping key is printed on failure to tell which case broke.
        EXPECT_EQ(workGroupTitle(l, group, config, members, {}, sprints), c.expected) << c.by.toStdString();
    }
}

}  // namespace
}  // namespace vantery::work
