/*
 * Pins down which actions an item offers, how the menu arranges them, and what the dialogs
 * preselect. The helpers `type` and `context` build an ordinary item in a small project, and each
 * test alters a copy of it in the one respect it is about. Offers are compared as lists of names,
 * so both the set and the order count.
 */
#include <gtest/gtest.h>

#include "vantery/features/work_item/application/item_actions.h"

namespace vantery::work {
namespace {

// No system key is set, so `suggestType` can match such a type by id only, unless a test adds a
// key.
WorkItemType type(const char *id, WorkItemLevel level) {
    WorkItemType t;
    t.id = QString::fromUtf8(id);
    t.name = t.id;
    t.level = level;
    return t;
}

// The user "u1" is neither the reporter nor a listed project admin, so by default the rights come
// from the role alone.
ItemSectionContext context(OrgRole role, const char *typeId = "task") {
    ItemSectionContext c;
    c.item.id = QStringLiteral("i1");
    c.item.number = 12;
    c.item.typeId = QString::fromUtf8(typeId);
    c.item.reporterId = QStringLiteral("reporter");
    Project p;
    p.id = QStringLiteral("p1");
    p.key = QStringLiteral("ABC");
    c.project = p;
    ProjectConfig config;
    config.projectId = QStringLiteral("p1");
    // Two standard types leave "task" an alternative to change to, while "sub" and "epic" are each
    // alone at their level.
    config.types = {type("task", WorkItemLevel::standard), type("bug", WorkItemLevel::standard),
                    type("sub", WorkItemLevel::subtask), type("epic", WorkItemLevel::epic)};
    c.config = config;
    c.userId = QStringLiteral("u1");
    c.role = role;
    return c;
}

// A blocked entry gets an exclamation mark, as in "copyKey!"; which block it has is not compared.
QStringList names(const QList<ItemActionEntry> &entries) {
    QStringList out;
    for (const ItemActionEntry &e : entries) out << itemActionName(e.action) + (e.block ? QStringLiteral("!") : QString());
    return out;
}

TEST(ItemActions, WhatEachItemOffers) {
    // `convertToStandard` is absent because the default item already is standard.
    const QStringList all{"copyKey", "copyLink", "move", "changeType", "convertToSubtask", "createLinked", "share", "delete"};
    struct Case {
        const char *name;
        ItemSectionContext context;
        bool hasChildren;
        QStringList expected;
    };
    ItemSectionContext pending = context(OrgRole::member);
    // Without a number the item has no key and counts as not yet on the server.
    pending.item.number.reset();
    // Archived and deleted are tried with an admin, so it cannot be the role that removes the
    // actions.
    ItemSectionContext archived = context(OrgRole::admin);
    archived.project->archivedAt = 1;
    ItemSectionContext deleted = context(OrgRole::admin);
    deleted.item.deletedAt = 1;
    ItemSectionContext reporter = context(OrgRole::member);
    reporter.userId = QStringLiteral("reporter");
    ItemSectionContext listedAdmin = context(OrgRole::member);
    // A plain member gains the project admin's rights through the configuration's list.
    listedAdmin.config->adminIds = {QStringLiteral("u1")};
    ItemSectionContext loneType = context(OrgRole::admin, "epic");
    ItemSectionContext noConfig = context(OrgRole::admin);
    // The level then falls back to standard, so moving stays, but all actions that need a list of
    // types go.
    noConfig.config.reset();
    const Case cases[] = {
        {"an owner", context(OrgRole::owner), false, all},
        {"a member who neither reported nor administers", context(OrgRole::member), false,
         {"copyKey", "copyLink", "move", "changeType", "convertToSubtask", "createLinked", "share"}},
        {"the reporter", reporter, false, all},
        {"a listed project admin", listedAdmin, false, all},
        {"a guest", context(OrgRole::guest), false, {"copyKey", "copyLink", "share"}},
        {"no role", context(OrgRole::guest), false, {"copyKey", "copyLink", "share"}},
        {"not on the server yet", pending, false, {"copyKey!", "copyLink", "share!"}},
        {"an archived project", archived, false, {"copyKey", "copyLink"}},
        {"a deleted item", deleted, false, {"copyKey", "copyLink"}},
        {"live subtasks", context(OrgRole::owner), true,
         {"copyKey", "copyLink", "move", "changeType", "convertToSubtask!", "createLinked", "share", "delete"}},
        {"a subtask", context(OrgRole::owner, "sub"), false,
         {"copyKey", "copyLink", "move!", "convertToStandard", "createLinked", "share", "delete"}},
        {"the only type of its level, an epic", loneType, false, {"copyKey", "copyLink", "move", "createLinked", "share", "delete"}},
        {"no configuration yet", noConfig, false, {"copyKey", "copyLink", "move", "share", "delete"}},
    };
    for (const Case &c : cases) {
        ItemSectionContext ctx = c.context;
        // `context` takes a plain role, so the empty one is set here by the row's name; renaming
        // that row would turn it into a second guest case.
        if (QString::fromUtf8(c.name) == QLatin1String("no role")) ctx.role.reset();
        EXPECT_EQ(names(itemActionsFor(ctx, c.hasChildren)), c.expected) << c.name;
    }
}

TEST(ItemActions, TheMenuPutsDestructiveRowsAfterADividerAndOfflineKeepsOnlyTheLocalOnes) {
    const QList<ItemActionEntry> entries = itemActionsFor(context(OrgRole::owner), false);
    auto rows = itemActionRows(entries, true);
    // The owner's eight entries become nine rows, the extra one being the divider.
    ASSERT_EQ(rows.size(), entries.size() + 1);
    EXPECT_EQ(rows[rows.size() - 2].action, std::nullopt);  // the divider
    EXPECT_EQ(rows.last().action, ItemAction::remove);
    QStringList enabled;
    for (const ItemActionRow &r : rows)
        if (r.enabled) enabled << itemActionName(*r.action);
    EXPECT_EQ(enabled, (QStringList{"copyKey", "copyLink", "share"}));
    // Online every unblocked row is enabled; only destructive rows give no divider.
    rows = itemActionRows(entries, false);
    // Nothing is blocked for this item and the divider is never enabled, so the count equals the
    // number of entries.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const ItemActionRow &r) { return r.enabled; }), entries.size());
    rows = itemActionRows({{ItemAction::remove, std::nullopt}}, false);
    EXPECT_EQ(rows, (QList<ItemActionRow>{{ItemAction::remove, true}}));
    // A blocked row stays disabled online.
    rows = itemActionRows({{ItemAction::copyKey, ItemActionBlock::pending}}, false);
    EXPECT_FALSE(rows[0].enabled);
}

TEST(ItemActions, TheSectionContextsRules) {
    // One context is changed step by step, so each check depends on the changes above it and the
    // order matters.
    ItemSectionContext c = context(OrgRole::member);
    EXPECT_EQ(c.key(), QStringLiteral("ABC-12"));
    EXPECT_FALSE(c.isProjectAdmin());
    c.role = OrgRole::admin;
    EXPECT_TRUE(c.isProjectAdmin());
    // Without a project there is no key, and the item does not count as archived either.
    c.project.reset();
    EXPECT_EQ(c.key(), std::nullopt);
    EXPECT_FALSE(c.isArchived());
    c.config.reset();
    EXPECT_EQ(c.level(), WorkItemLevel::standard);
    // With the admin role, the user id and the configuration all gone, nothing is left that could
    // make an admin.
    c.role = OrgRole::member;
    c.userId.reset();
    EXPECT_FALSE(c.isProjectAdmin());
    // The reporter deletes only while they can work on the item.
    ItemSectionContext r = context(OrgRole::member);
    r.userId = QStringLiteral("reporter");
    EXPECT_TRUE(r.canDelete());
    // Archiving takes away the right to work, and with it the reporter's right to delete.
    r.project->archivedAt = 1;
    EXPECT_FALSE(r.canWork());
    EXPECT_FALSE(r.canDelete());
}

TEST(ItemActions, SuggestedTypesAndStatuses) {
    const auto status = [](const char *id, std::optional<QString> key, WorkStatusCategory category, bool initial) {
        WorkflowStatus s;
        s.id = QString::fromUtf8(id);
        s.systemKey = std::move(key);
        s.category = category;
        s.isInitial = initial;
        return s;
    };
    const WorkflowStatus backlog = status("backlog", QStringLiteral("backlog"), WorkStatusCategory::notStarted, true);
    const WorkflowStatus doing = status("doing", std::nullopt, WorkStatusCategory::started, false);
    const WorkflowStatus review = status("review", QStringLiteral("review"), WorkStatusCategory::started, false);
    // "doing" stands before "review" and both are started, so a match by key and a match by
    // category give different answers.
    const QList<WorkflowStatus> target{backlog, doing, review};
    struct Case {
        const char *name;
        std::optional<WorkflowStatus> current;
        QString expected;
    };
    const Case cases[] = {
        {"the same system key", status("x", QStringLiteral("review"), WorkStatusCategory::started, false), "review"},
        {"no shared key: the category beats the initial status",
         status("x", QStringLiteral("qa"), WorkStatusCategory::started, false), "doing"},
        {"no key, no category", status("x", std::nullopt, WorkStatusCategory::done, false), "backlog"},
        {"no current status", std::nullopt, "backlog"},
    };
    // The target list is not empty, so there is a suggestion to dereference in each row.
    for (const Case &c : cases) EXPECT_EQ(suggestStatus(target, c.current)->id, c.expected) << c.name;
    EXPECT_FALSE(suggestStatus({}, backlog));
    // With no current status and no initial one, the first of the list is taken.
    EXPECT_EQ(suggestStatus({doing, review}, std::nullopt)->id, "doing");

    WorkItemType story = type("story2", WorkItemLevel::standard);
    story.systemKey = QStringLiteral("story");
    WorkItemType like = type("story1", WorkItemLevel::standard);
    like.systemKey = QStringLiteral("story");
    // "story2" comes second and is not the preferred type, so only the shared system key can
    // select it.
    const QList<WorkItemType> types{type("task", WorkItemLevel::standard), story};
    EXPECT_EQ(suggestType(types, QStringLiteral("task"), like)->id, "story2");
    EXPECT_EQ(suggestType(types, QStringLiteral("task"))->id, "task");
    // An id that is not in the list falls back to the first type.
    EXPECT_EQ(suggestType(types, QStringLiteral("gone"))->id, "task");
    EXPECT_FALSE(suggestType({}, std::nullopt));
    // "task" and "bug" are the standard types; leaving out "task" leaves one.
    EXPECT_EQ(typesOfLevel(context(OrgRole::member).config, WorkItemLevel::standard, QStringLiteral("task")).size(), 1);
    EXPECT_TRUE(typesOfLevel(std::nullopt, WorkItemLevel::standard).isEmpty());
}

}  // namespace
}  // namespace vantery::work
