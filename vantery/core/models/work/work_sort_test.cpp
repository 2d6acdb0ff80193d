/*
 * Checks sortWorkItems and groupWorkItems on hand-built items, and WorkSortContext::project and
 * canGroupBy along the way. Small builders turn a few literals into an item, a sort or a status,
 * and results are compared as lists of ids or as group values. An item starts with the same text
 * as id and rank, so where sort keys tie the expected lists read in id order. The long test works
 * out its expected order with a comparator of its own and also compares the copying call with the
 * moving one.
 */
#include "vantery/core/models/work/work_sort.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantery::work {
namespace {

// Written in lower case here; one sort case below names the same id in capitals. Sort and group
// keys refer to the field as "cf:" followed by the id.
const QString kField = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");

// With rank equal to id, a tie settled by either looks the same. A test that must tell them apart
// has to set one of them afterwards, as the long title test does with the id.
WorkItemSummary item(const char *id) {
    WorkItemSummary i;
    i.id = id;
    i.projectId = QStringLiteral("p");
    i.rank = id;
    return i;
}

QStringList ids(const QList<WorkItemSummary> &items) {
    QStringList out;
    for (const auto &i : items) {
        out.append(i.id);
    }
    return out;
}

// The bool is the descending flag. Pairs keep their order, so the first one is the primary key.
WorkSort sortOf(std::initializer_list<std::pair<const char *, bool>> keys) {
    WorkSort s;
    for (const auto &[field, desc] : keys) {
        s.keys.append(WorkSortKey{field, desc});
    }
    return s;
}

TEST(SortWorkItems, KeysMissingValuesAndTies) {
    // The list order d, b, c, a matches no expected result, so a sort that did nothing would fail
    // each case.
    QList<WorkItemSummary> items{item("d"), item("b"), item("c"), item("a")};
    items[0].title = "Same";
    items[1].title = "same";
    items[2].title = "Other";
    items[3].title = "zzz";
    // Dates and numbers go to d and c alone, and a is the one item left without a priority, so
    // each of these keys meets missing values.
    items[0].dueDate = WorkDate{2024, 1, 2};
    items[2].dueDate = WorkDate{2024, 1, 1};
    items[0].number = 4;
    items[2].number = 2;
    items[0].priority = WorkPriority::urgent;
    items[1].priority = WorkPriority::low;
    items[2].priority = WorkPriority::high;
    const WorkSortContext none;

    struct Case {
        WorkSort sort;
        QStringList expected;
    };
    // By title, the lower-cased texts are other (c), same (b and d) and zzz (a), and the tie puts
    // b before d. Ascending priority runs low, high, urgent, which is b, c, d, with a after them.
    // A missing date stays last even when descending, while items without a number change ends
    // with the direction: a, b, d, c against c, d, a, b.
    const std::vector<Case> cases = {
        {sortOf({{"nonsense", false}, {"title", false}}), {"c", "b", "d", "a"}},  // equal titles by id
        {sortOf({{"nonsense", false}}), {"a", "b", "c", "d"}},                  // rank
        {sortOf({{"due_date", true}}), {"d", "c", "a", "b"}},                  // missing dates last
        {sortOf({{"number", true}}), {"a", "b", "d", "c"}},                    // unnumbered first descending
        {sortOf({{"number", false}}), {"c", "d", "a", "b"}},
        {sortOf({{"priority", false}}), {"b", "c", "d", "a"}},                 // none last
        {sortOf({{"cf:AAAAAAAA-0000-4000-8000-000000000001", false}}), {"a", "b", "c", "d"}},
        {sortOf({{"rank", false}, {"rank", false}, {"rank", false}, {"rank", false}, {"rank", false},
                 {"title", false}}),
         {"a", "b", "c", "d"}},  // a sixth key is ignored
    };
    for (const Case &c : cases) {
        // The cases share this one line, so the sort's JSON is what tells which of them failed.
        EXPECT_EQ(ids(sortWorkItems(items, c.sort, none)), c.expected) << c.sort.toJson().dump();
    }
    EXPECT_EQ(ids(items), (QStringList{"d", "b", "c", "a"}));  // the input stays as it was
}

// Thousands of titles (more lower-cased text than one block holds), in plain ASCII and not,
// sorted by title then priority: the same order as lower-casing each title with Qt, and the
// moving sort holds the very records the copying one gives.
TEST(SortWorkItems, ManyTitlesSortAsQtLowersThem) {
    // The characters [ and _ lie between Z and a in ASCII, so folding to upper case would order
    // "beta_" and "Beta[" differently against a longer "BETAX" than folding to lower case does.
    const QStringList words{"Alpha", "alpha", "BETA", "beta_", "Beta[", "Éclair", "éclair", "Ωmega", "zeta", "",
                            "ZZ top", "a-Z", "Straße", "STRASSE", "mid Word"};
    QList<WorkItemSummary> items;
    for (int i = 0; i < 3000; ++i) {
        WorkItemSummary s = item("");
        // 7919 and 3000 share no factor, so the ids are distinct and come in scrambled order: i =
        // 1 gives i1919. Ranks are all empty here, which leaves the id to settle full ties.
        s.id = QStringLiteral("i%1").arg((i * 7919) % 3000, 4, 10, QLatin1Char('0'));
        // Fifteen words and four suffix lengths repeat after 60 items, so a given title occurs 50
        // times. The priority follows from the word's place, so "Alpha" is high and "alpha" is
        // none, and the second sort key has ties to settle.
        s.title = words[i % words.size()] + QString(i % 4, QLatin1Char('X'));
        s.priority = i % 3 == 0 ? WorkPriority::high : WorkPriority::none;
        // Ties the record to its id, so that a sort which mixed up the contents of two records
        // shows in the last loop.
        s.labelIds = {s.id};
        items.append(s);
    }
    QList<WorkItemSummary> expected = items;
    // The reference order: lower-cased title, then priority, then id. As ids are distinct, no two
    // items compare equal and just one result is right.
    std::stable_sort(expected.begin(), expected.end(), [](const WorkItemSummary &a, const WorkItemSummary &b) {
        const int t = QString::compare(a.title.written().toLower(), b.title.written().toLower(), Qt::CaseSensitive);
        if (t != 0) {
            return t < 0;
        }
        // 99 puts items without a priority after the others, whatever number the enum gives to
        // none.
        const int pa = a.priority == WorkPriority::none ? 99 : int(a.priority);
        const int pb = b.priority == WorkPriority::none ? 99 : int(b.priority);
        return pa != pb ? pa < pb : a.id < b.id;
    });
    const WorkSort sort = sortOf({{"title", false}, {"priority", false}});
    const QList<WorkItemSummary> copied = sortWorkItems(items, sort, WorkSortContext{});
    EXPECT_EQ(ids(copied), ids(expected));
    QList<WorkItemSummary> moving = items;
    // A copied QList shares its storage with the source. Detaching first gives the moving call a
    // list that nobody else holds, so items stays intact.
    moving.detach();
    const QList<WorkItemSummary> moved = sortWorkItems(std::move(moving), sort, WorkSortContext{});
    EXPECT_EQ(moved, copied);
    for (const WorkItemSummary &s : moved) {
        ASSERT_EQ(s.labelIds, QStringList{s.id});
    }
}

TEST(SortWorkItems, NamesOptionsAndReleasesComeFromTheContext) {
    ProjectConfig config;
    config.projectId = QStringLiteral("p");
    CustomFieldDef select;
    select.id = kField;
    select.kind = CustomFieldKind::singleSelect;
    // List order and name order differ on purpose: Zebra comes first in the list, but apple comes
    // first by name when case is ignored.
    select.options = {{"o1", "Zebra", std::nullopt}, {"o2", "apple", std::nullopt}};
    config.fields = {select};
    QHash<QString, MemberProfile> members;
    // The same trick for members: by id u1 leads, by caseless name alice (u2) comes before Bob
    // (u1).
    members.insert(QStringLiteral("u1"), MemberProfile{{}, QStringLiteral("u1"), OrgRole::member, true, "Bob"});
    members.insert(QStringLiteral("u2"), MemberProfile{{}, QStringLiteral("u2"), OrgRole::member, true, "alice"});
    const WorkSortContext context = WorkSortContext::project(config, members, {}, {});

    QList<WorkItemSummary> items{item("a"), item("b"), item("c")};
    items[0].assigneeId = QStringLiteral("u1");
    items[1].assigneeId = QStringLiteral("u2");
    items[0].custom[kField.toStdString()] = "o1";
    items[1].custom[kField.toStdString()] = "o2";
    // An id that matches no option has no name to sort by; the item is expected last.
    items[2].custom[kField.toStdString()] = "gone";
    // Item c has no assignee and comes after the named ones.
    EXPECT_EQ(ids(sortWorkItems(items, sortOf({{"assignee", false}}), context)), (QStringList{"b", "a", "c"}));
    EXPECT_EQ(ids(sortWorkItems(items, WorkSort{{WorkSortKey{"cf:" + kField, false}}}, context)),
              (QStringList{"b", "a", "c"}));
    // Without a project configuration the context holds no configs.
    EXPECT_TRUE(WorkSortContext::project(std::nullopt, {}, {}, {}).configs.isEmpty());
}

// The id serves as the name too, so a status can be recognised by one word.
WorkflowStatus status(const char *id, const char *workflow, WorkStatusCategory category, int position) {
    WorkflowStatus s;
    s.id = id;
    s.workflowId = workflow;
    s.name = id;
    s.category = category;
    s.position = position;
    return s;
}

TEST(GroupWorkItems, PresetOrdersEmptyGroupsAndTheNoValueGroup) {
    QList<WorkItemSummary> items{item("a"), item("b"), item("c"), item("d")};
    items[0].priority = WorkPriority::urgent;
    items[1].priority = WorkPriority::urgent;
    // Shows u1 as "Zed" and other ids as themselves, which makes the order by name differ from the
    // order by id.
    const auto names = [](const QString &id) { return id == QLatin1String("u1") ? QStringLiteral("Zed") : id; };

    // Two groups: urgent for a and b, and the one without a value for c and d. With includeEmpty,
    // priorities that no item has get a group as well.
    EXPECT_EQ(groupWorkItems(items, QStringLiteral("priority"), std::nullopt, "me", names).size(), 2);
    WorkGroupOptions empty;
    empty.includeEmpty = true;
    EXPECT_EQ(groupWorkItems(items, QStringLiteral("priority"), std::nullopt, "me", names, empty).size(), 5);

    items[0].assigneeId = QStringLiteral("u2");
    items[1].assigneeId = QStringLiteral("me");
    items[2].assigneeId = QStringLiteral("u1");
    // "me" is the current user and leads although u2 sorts earlier among neither ids nor names by
    // chance: the rest follow by caseless name, u2 before Zed, and the unassigned item d closes
    // the list.
    const auto byAssignee = groupWorkItems(items, QStringLiteral("assignee"), std::nullopt, "me", names);
    ASSERT_EQ(byAssignee.size(), 4);
    EXPECT_EQ(std::get<QString>(byAssignee[0].value), QStringLiteral("me"));
    EXPECT_EQ(std::get<QString>(byAssignee[1].value), QStringLiteral("u2"));
    EXPECT_EQ(std::get<QString>(byAssignee[2].value), QStringLiteral("u1"));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(byAssignee[3].value));

    ProjectConfig config;
    CustomFieldDef select;
    select.id = kField;
    select.kind = CustomFieldKind::singleSelect;
    select.options = {{"o1", "One", std::nullopt}, {"o2", "Two", std::nullopt}};
    CustomFieldDef text;
    text.id = QStringLiteral("t");
    config.fields = {select, text};
    // One value outside the options, two options used in reverse order, and d without a value. The
    // groups are expected as o1, o2, stray and then no value, so option order wins over item
    // order.
    items[0].custom[kField.toStdString()] = "stray";
    items[1].custom[kField.toStdString()] = "o2";
    items[2].custom[kField.toStdString()] = "o1";
    const auto bySelect = groupWorkItems(items, "cf:" + kField, config, "me", names);
    ASSERT_EQ(bySelect.size(), 4);
    EXPECT_EQ(std::get<QString>(bySelect[0].value), QStringLiteral("o1"));
    EXPECT_EQ(std::get<QString>(bySelect[2].value), QStringLiteral("stray"));
    // Grouping by a field that cannot be grouped by gives a single group instead of failing.
    EXPECT_EQ(groupWorkItems(items, QStringLiteral("cf:t"), config, "me", names).size(), 1);
    EXPECT_FALSE(canGroupBy(QStringLiteral("cf:t"), config));
    EXPECT_TRUE(canGroupBy("cf:" + kField, config));
}

TEST(GroupWorkItems, StatusGroupsFollowTheirCategories) {
    ProjectConfig config;
    config.projectId = QStringLiteral("p");
    config.workflows = {Workflow{"w", false}};
    config.statuses = {status("done", "w", WorkStatusCategory::done, 0),
                       status("todo", "w", WorkStatusCategory::notStarted, 1),
                       status("doing", "w", WorkStatusCategory::started, 2)};
    QList<WorkItemSummary> items{item("a"), item("b"), item("c")};
    items[0].statusId = QStringLiteral("done");
    items[1].statusId = QStringLiteral("doing");
    items[2].statusId = QStringLiteral("todo");
    const auto groups = groupWorkItems(items, QStringLiteral("status"), config, "me", {});
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(std::get<QString>(groups[0].value), QStringLiteral("todo"));
    EXPECT_EQ(std::get<QString>(groups[2].value), QStringLiteral("done"));
    EXPECT_EQ(groups[2].category, WorkStatusCategory::done);
    EXPECT_EQ(groups[2].statusIds, QStringList{"done"});
}

}  // namespace
}  // namespace vantery::work
