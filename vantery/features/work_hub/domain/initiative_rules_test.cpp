/*
 * Exercises the initiative and work-search rules on small values built in memory. Two helpers make
 * an initiative and a work item with few fields set, and several tests run a table of cases
 * through one function. Row reading, edit rights, progress, changed columns, form checks and the
 * archive time come first, then the search mode, the sort fields and the header clicks. The tests
 * share no state, so each can run alone and in any order.
 */
#include <gtest/gtest.h>

#include "vantery/features/work_hub/domain/initiative_rules.h"

namespace vantery::work_hub {
namespace {

using work::Initiative;
using work::InitiativeStatus;
using work::Json;
using work::WorkDate;
using work::WorkItemSummary;
using work::WorkStatusCategory;

// Passing nullopt gives an initiative without an owner, which the edit test needs. The name
// "Launch" matters to the changed-columns test, which compares a padded copy of it.
Initiative initiativeOwnedBy(std::optional<QString> owner) {
    Initiative i;
    i.id = QStringLiteral("i1");
    i.number = 1;
    i.name = MemberText(QStringLiteral("Launch"));
    i.ownerId = std::move(owner);
    return i;
}

WorkItemSummary item(WorkStatusCategory category) {
    WorkItemSummary s;
    s.statusCategory = category;
    return s;
}

// A status word it does not know and a status that is not a string both read as planned instead of
// failing the row, and a missing version reads as 1. The second row has no org_id, name or
// description and counts as limited; the first has all three keys, and its null description does
// not make it so.
TEST(InitiativeRules, ReadsRowsLeniently) {
    const Initiative full = Initiative::fromRow(Json::parse(
        R"({"id": "i1", "org_id": "o1", "number": 12, "name": "Go", "status": "shipping", "description": null})"));
    EXPECT_EQ(full.initiativeStatus(), InitiativeStatus::planned);
    EXPECT_EQ(full.version, 1);
    EXPECT_FALSE(full.limited);
    EXPECT_EQ(full.keyWith(QStringLiteral("INIT")), "INIT-12");
    const Initiative limited = Initiative::fromRow(Json::parse(R"({"id": "i1", "number": 1, "status": 3})"));
    EXPECT_TRUE(limited.limited);
    EXPECT_EQ(limited.initiativeStatus(), InitiativeStatus::planned);
    EXPECT_EQ(Initiative::fromRow(Json::parse(R"({"id": "i", "number": 1, "status": "canceled"})")).initiativeStatus(),
              InitiativeStatus::canceled);
}

// A member edits only what they own, while admins and owners edit others' initiatives too. Being
// the owner does not help a guest or someone without a role, and a limited initiative is closed
// even to an admin.
TEST(InitiativeRules, WhoMayEdit) {
    const Initiative mine = initiativeOwnedBy(QStringLiteral("me"));
    const Initiative theirs = initiativeOwnedBy(QStringLiteral("them"));
    Initiative limited = mine;
    limited.limited = true;
    struct Case {
        std::optional<OrgRole> role;
        // Points at the locals above, so they must outlive the table.
        const Initiative *initiative;
        bool edits;
    };
    const Case cases[] = {
        {OrgRole::member, &mine, true},     {OrgRole::member, &theirs, false}, {OrgRole::admin, &theirs, true},
        {OrgRole::owner, &theirs, true},    {OrgRole::guest, &mine, false},    {std::nullopt, &mine, false},
        {OrgRole::admin, &limited, false},
    };
    for (const Case &c : cases) {
        const InitiativeAccess access{c.role, QStringLiteral("me")};
        EXPECT_EQ(access.canEdit(*c.initiative), c.edits) << (c.role ? orgRoleName(*c.role) : QStringLiteral("none")).toStdString();
    }
    // Neither side has an id here. Two empty optionals compare equal, so a bare comparison of user
    // and owner would wrongly make this member the owner.
    EXPECT_FALSE((InitiativeAccess{OrgRole::member, std::nullopt}).canEdit(initiativeOwnedBy(std::nullopt)));
    EXPECT_TRUE((InitiativeAccess{OrgRole::member, QStringLiteral("me")}).canCreate());
    EXPECT_FALSE((InitiativeAccess{OrgRole::member, QStringLiteral("me")}).canRenamePrefix());
    EXPECT_TRUE((InitiativeAccess{OrgRole::guest, QStringLiteral("me")}).isGuest());
}

// Of done, canceled and started, two items count and one of them is done, giving 1 of 2. Adding
// one more done item gives 2 of 3. The calls on `epics` return new values and leave it at 1 of 2,
// so the later checks can start from it again.
TEST(InitiativeRules, ProgressSkipsCanceledItems) {
    const WorkProgress epics =
        WorkProgress{}.plus({item(WorkStatusCategory::done), item(WorkStatusCategory::canceled),
                             item(WorkStatusCategory::started)});
    EXPECT_EQ(epics, (WorkProgress{1, 2}));
    EXPECT_EQ(epics.plus({item(WorkStatusCategory::done)}), (WorkProgress{2, 3}));
    EXPECT_EQ(epics.plus({item(WorkStatusCategory::canceled)}), epics);
    EXPECT_EQ(WorkProgress{}.plus({}), (WorkProgress{0, 0}));
}

TEST(InitiativeRules, ChangedColumnsOnly) {
    Initiative i = initiativeOwnedBy(QStringLiteral("me"));
    i.startDate = WorkDate::parse(QStringLiteral("2026-03-01"));
    // Spaces around the name and an empty description against none are no change.
    InitiativeValues same = InitiativeValues::of(i);
    same.name = QStringLiteral("  Launch ");
    EXPECT_TRUE(same.changesFrom(i).isEmpty());

    // Starts from the padded name, which must stay out of the changes while the four edited
    // columns go in.
    InitiativeValues changed = same;
    changed.ownerId.reset();
    changed.startDate.reset();
    changed.status = InitiativeStatus::active;
    changed.description = QStringLiteral(" why ");
    const QJsonObject changes = changed.changesFrom(i);
    // QJsonObject returns its keys sorted, so this list is alphabetical: it fixes which columns
    // are written, not the order in which they were added.
    EXPECT_EQ(changes.keys(), (QStringList{"description", "owner_id", "start_date", "status"}));
    // A cleared field has to be present as JSON null. A key that was left out would read as
    // undefined, for which isNull() is false.
    EXPECT_TRUE(changes.value("owner_id").isNull());
    EXPECT_TRUE(changes.value("start_date").isNull());
    // The description keeps its outer spaces, unlike the name, which is compared trimmed.
    EXPECT_EQ(changes.value("description").toString(), " why ");
    EXPECT_EQ(changes.value("status").toString(), "active");

    const InitiativeValues fresh = InitiativeValues::fresh(QStringLiteral("me"));
    EXPECT_EQ(fresh.status, InitiativeStatus::planned);
    EXPECT_EQ(fresh.ownerId, QStringLiteral("me"));
}

// A target on the start day is valid and one a day earlier is not. With an empty name as well, the
// same bad dates leave `datesInvalid` false, because the dates are then not the only problem. A
// target without a start has nothing to be compared with and passes.
TEST(InitiativeRules, FormChecksNameAndDates) {
    const auto day = [](const char *text) { return std::optional<WorkDate>(WorkDate::parse(QString::fromLatin1(text))); };
    struct Case {
        const char *name;
        std::optional<WorkDate> start, target;
        bool valid, datesInvalid;
    };
    const Case cases[] = {
        {"Launch", day("2026-03-10"), day("2026-03-10"), true, false},
        {"Launch", day("2026-03-10"), day("2026-03-09"), false, true},
        {"", day("2026-03-10"), day("2026-03-09"), false, false},
        {"   ", std::nullopt, std::nullopt, false, false},
        {"Launch", std::nullopt, day("2026-03-09"), true, false},
    };
    for (const Case &c : cases) {
        const InitiativeFormCheck check = checkInitiativeForm(QString::fromLatin1(c.name), c.start, c.target);
        EXPECT_EQ(check.valid, c.valid) << c.name;
        EXPECT_EQ(check.datesInvalid, c.datesInvalid) << c.name;
    }
    // The limit is inclusive: 120 characters pass, 121 fail.
    EXPECT_TRUE(checkInitiativeForm(QString(120, u'x'), std::nullopt, std::nullopt).valid);
    EXPECT_FALSE(checkInitiativeForm(QString(121, u'x'), std::nullopt, std::nullopt).valid);
}

TEST(InitiativeRules, ArchiveTimeIsUtcWithSixDigits) {
    // The offset is 7200 seconds, two hours ahead of UTC, so 11:30 becomes 09:30. QDateTime holds
    // milliseconds, so 250 is padded to 250000.
    const QDateTime local(QDate(2026, 3, 5), QTime(11, 30, 0, 250), QTimeZone(7200));
    EXPECT_EQ(initiativeArchiveTime(local), "2026-03-05T09:30:00.250000Z");
}

TEST(InitiativeRules, SearchModeAndSortFields) {
    work::WorkFilter filter;
    EXPECT_EQ(workSearchModeOf(filter), WorkSearchMode::start);
    // Punctuation alone has no letter or digit to search for, so the mode stays at the start page.
    filter.text = QStringLiteral("?!-");
    EXPECT_EQ(workSearchModeOf(filter), WorkSearchMode::start);
    filter.text = QStringLiteral("WEB-42");
    EXPECT_EQ(workSearchModeOf(filter), WorkSearchMode::text);
    // The text is still set, yet the added condition outranks it.
    filter.statusCategories = {WorkStatusCategory::started};
    EXPECT_EQ(workSearchModeOf(filter), WorkSearchMode::filter);

    work::WorkFilter one;
    one.projects = {QStringLiteral("p1")};
    work::Project plain;
    plain.id = QStringLiteral("p1");
    const QStringList fields = workHubSortFieldsFor(one, {{QStringLiteral("p1"), plain}});
    EXPECT_TRUE(fields.contains("type"));
    EXPECT_FALSE(fields.contains("sprint"));
    EXPECT_FALSE(fields.contains("fix_release"));
    // With an empty map the project is unknown, so sprint is offered, unlike for the known plain
    // project above.
    EXPECT_TRUE(workHubSortFieldsFor(one, {}).contains("sprint"));
    one.projects << QStringLiteral("p2");
    // With two projects, type, sprint and fix_release are gone, although both projects are
    // unknown. The comparison covers the order of the fields too.
    EXPECT_EQ(workHubSortFieldsFor(one, {}),
              (QStringList{"updated_at", "created_at", "due_date", "priority", "status_category", "assignee", "number",
                           "title"}));
}

TEST(InitiativeRules, TableHeadersSortAndARankSortRunsByLatestChange) {
    using work::WorkSort;
    using work::WorkSortKey;
    // The bool of a sort key means descending, so this sort is by title, ascending.
    const WorkSort byTitle{{WorkSortKey{"title", false}}};
    struct Case {
        WorkSort current;
        const char *field;
        WorkSortKey expected;
    };
    for (const Case &c : {Case{byTitle, "updated_at", {"updated_at", true}},
                          Case{WorkSort{{WorkSortKey{"updated_at", true}}}, "updated_at", {"updated_at", false}},
                          Case{byTitle, "title", {"title", true}}, Case{byTitle, "priority", {"priority", true}},
                          Case{byTitle, "due_date", {"due_date", false}},
                          // Only the first key decides: a second key on the field is no flip.
                          Case{WorkSort{{WorkSortKey{"title", false}, WorkSortKey{"number", false}}}, "number",
                               {"number", false}}}) {
        // The expected sort holds a single key, so a click replaces the whole sort and drops any
        // further keys.
        EXPECT_EQ(workHubSortBy(c.current, QString::fromLatin1(c.field)), WorkSort{{c.expected}}) << c.field;
    }
    // A rank sort and an empty one both become latest change first; a sort by title passes through
    // unchanged.
    EXPECT_EQ(workHubSortOf(WorkSort::rank()), (WorkSort{{WorkSortKey{"updated_at", true}}}));
    EXPECT_EQ(workHubSortOf(WorkSort{}), (WorkSort{{WorkSortKey{"updated_at", true}}}));
    EXPECT_EQ(workHubSortOf(byTitle), byTitle);
}

TEST(InitiativeRules, GroupsRunActiveFirst) {
    EXPECT_EQ(initiativeGroupOrder(), (QList<InitiativeStatus>{InitiativeStatus::active, InitiativeStatus::planned,
                                                               InitiativeStatus::done, InitiativeStatus::canceled}));
}

}  // namespace
}  // namespace vantery::work_hub
